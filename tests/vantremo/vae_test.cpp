/*
 * Checks the VAE's parameter tree, its convolutions, its shapes and its memory use with random
 * weights, so no weight file is needed. The causal convolution and the upsampler's channel layout
 * are compared with reference values computed in plain loops over host memory, while the whole
 * model is checked for shapes, finite output and rejected input. Modules go through randomize
 * first wherever their values matter, then run on MLX arrays, and hostData brings the results back
 * for element-by-element comparison. randomize reseeds MLX's global generator, so the inputs a
 * test draws afterwards follow from that seed too.
 */
#include <gtest/gtest.h>
#include <mlx/mlx.h>

#include "vantremo/model_fixtures.h"
#include "vantremo/vae.h"

#include <cmath>
#include <map>
#include <set>

namespace mx = mlx::core;
using vantremo::fixtures::maxAbsDiff;
namespace nn = vantremo::nn;
using vantremo::CausalConv3d;
using vantremo::SeedVR2VAE;
using vantremo::Triple;

namespace {

// Random weights scaled by fan-in for every tensor of two or more axes; norms keep 1 and 0.
void randomize(nn::Module& m, std::uint64_t seed) {
    // Seeds the global generator rather than a local key, so a caller's later mx::random calls are
    // repeatable as well.
    mx::random::seed(seed);
    nn::WeightMap weights;
    for (const auto& [key, value] : m.parameters()) {
        if (value.ndim() < 2) {
            // The size check keeps size() - 5 from wrapping on a short key. Matching one-axis
            // tensors get small noise, so a bias that is dropped or misplaced changes the output;
            // the other one-axis tensors stay out of the map and keep their constructed values.
            if (key.size() > 5 && key.compare(key.size() - 5, 5, ".bias") == 0)
                weights.insert({key, mx::random::normal(value.shape(), mx::float32, 0.0f, 0.05f)});
            continue;
        }
        // Weights are stored with the output axis first, so the size divided by shape(0) is the
        // number of inputs per output. A {128, 3, 3, 3, 3} kernel has a fan-in of 81 and a
        // deviation of 1/9, which keeps activations from growing layer by layer.
        const float fanIn = float(value.size()) / float(value.shape(0));
        weights.insert(
            {key, mx::random::normal(value.shape(), mx::float32, 0.0f, 1.0f / std::sqrt(fanIn))});
    }
    m.loadWeights(weights);
    m.evalParameters();
}

// data() exposes the raw buffer, which for a transposed or strided view is not in row-major order,
// hence contiguous. The array is lazy, so it must be evaluated before its pointer is read; the
// returned vector is a copy that outlives c.
std::vector<float> hostData(const mx::array& a) {
    mx::array c = mx::contiguous(mx::astype(a, mx::float32));
    mx::eval(c);
    return {c.data<float>(), c.data<float>() + c.size()};
}

}  // namespace

TEST(Vae, FullWidthTreeHasTheModelsKeysAndParameterTotal) {
    SeedVR2VAE vae;  // lazy zeros: nothing of the 250 M parameters is allocated
    std::size_t encoder = 0, decoder = 0;
    std::set<std::string> keys;
    std::map<std::string, mx::Shape> shapes;
    // Keys outside "encoder." count towards the decoder, so an unexpected third subtree would
    // upset the decoder's sum. The two expected sums add up to the total: 100046496 + 150601731 =
    // 250648227.
    for (const auto& [key, value] : vae.parameters()) {
        (key.rfind("encoder.", 0) == 0 ? encoder : decoder) += value.size();
        keys.insert(key);
        shapes[key] = value.shape();
    }
    EXPECT_EQ(vae.parameterCount(), 250648227u);
    EXPECT_EQ(encoder, 100046496u);
    EXPECT_EQ(decoder, 150601731u);
    // Convolution weights are laid out as {out, time, height, width, in}. The upscale convolutions
    // widen their output for the later channel shuffle: 512 * 4 * 2 = 4096 where time doubles too,
    // and 256 * 4 = 1024 where only space does.
    const std::pair<const char*, mx::Shape> expected[] = {
        {"encoder.conv_in.weight", {128, 3, 3, 3, 3}},
        {"encoder.down_blocks.0.downsamplers.0.conv.weight", {128, 1, 3, 3, 128}},
        {"encoder.down_blocks.1.resnets.0.conv1.weight", {256, 3, 3, 3, 128}},
        {"encoder.down_blocks.1.resnets.0.conv_shortcut.weight", {256, 1, 1, 1, 128}},
        {"encoder.down_blocks.2.downsamplers.0.conv.weight", {512, 3, 3, 3, 512}},
        {"encoder.mid_block.attentions.0.to_out.0.weight", {512, 512}},
        {"encoder.mid_block.attentions.0.group_norm.bias", {512}},
        {"encoder.mid_block.resnets.1.norm2.weight", {512}},
        {"encoder.conv_norm_out.weight", {512}},
        {"encoder.conv_out.weight", {32, 3, 3, 3, 512}},
        {"decoder.conv_in.weight", {512, 3, 3, 3, 16}},
        {"decoder.up_blocks.0.upsamplers.0.upscale_conv.weight", {4096, 1, 1, 1, 512}},
        {"decoder.up_blocks.1.upsamplers.0.conv.weight", {512, 3, 3, 3, 512}},
        {"decoder.up_blocks.2.upsamplers.0.upscale_conv.weight", {1024, 1, 1, 1, 256}},
        {"decoder.up_blocks.2.resnets.0.conv_shortcut.weight", {256, 1, 1, 1, 512}},
        {"decoder.up_blocks.3.resnets.2.conv2.weight", {128, 3, 3, 3, 128}},
        {"decoder.conv_norm_out.weight", {128}},
        {"decoder.conv_out.weight", {3, 3, 3, 3, 128}},
        {"decoder.conv_out.bias", {3}},
    };
    for (const auto& [key, shape] : expected) {
        ASSERT_TRUE(shapes.count(key)) << key;
        EXPECT_EQ(shapes[key], shape) << key;
    }
    // A shortcut exists only where a resnet changes its width, and the last block on each side
    // does not resample.
    for (const char* absent : {"encoder.down_blocks.0.resnets.0.conv_shortcut.weight",
                               "encoder.down_blocks.3.downsamplers.0.conv.weight",
                               "decoder.up_blocks.3.upsamplers.0.conv.weight",
                               "decoder.up_blocks.0.resnets.0.conv_shortcut.weight"})
        EXPECT_FALSE(keys.count(absent)) << absent;
    // The set drops repeats, so equal sizes prove that no key is listed twice.
    EXPECT_EQ(keys.size(), vae.parameters().size());
}

namespace {

// The causal convolution written out as loops over host data, from its definition.
std::vector<float> directCausalConv(const std::vector<float>& x, mx::Shape xs,
                                    const CausalConv3d& conv) {
    const auto w = hostData(conv.weight), b = hostData(conv.bias);
    const int B = xs[0], C = xs[1], T = xs[2], H = xs[3], W = xs[4];
    const int O = conv.weight.shape(0), kT = conv.kernel[0], kH = conv.kernel[1],
              kW = conv.kernel[2];
    const auto [sT, sH, sW] = conv.stride;
    const auto [pT, pH, pW] = conv.padding;
    // Temporal padding goes in front only, as copies of frame 0, and replaces the symmetric zero
    // padding. With a kernel of 3 and a padding of 1 both rules give 2 copies: kT - 1 = 2 and 2 *
    // pT = 2. A kernel of one frame needs no history and keeps the ordinary padding.
    int repeated = 0, timePad = pT;
    if (conv.causalTemporal && kT > 1) {
        repeated = conv.usePaddingCausal ? (pT < 1 ? 0 : 2 * pT) : kT - 1;
        timePad = 0;
    }
    const int Tp = T + repeated;
    // Integer division drops a last partial step. Five frames with 2 repeated, kernel 3 and stride
    // 2 give (7 - 3) / 2 + 1 = 3; a width of 6 without padding gives (6 - 3) / 2 + 1 = 2.
    const int To = (Tp + 2 * timePad - kT) / sT + 1, Ho = (H + 2 * pH - kH) / sH + 1,
              Wo = (W + 2 * pW - kW) / sW + 1;
    std::vector<float> y(std::size_t(B) * O * To * Ho * Wo);
    // Reads one input value by padded position. Time still includes its padding, which is removed
    // here, whereas the caller has already subtracted pH and pW from h and ww. Outside the
    // extended input the value is zero.
    auto at = [&](int bb, int c, int t, int h, int ww) -> float {
        t -= timePad;
        if (t < 0 || t >= Tp || h < 0 || h >= H || ww < 0 || ww >= W) return 0.0f;
        // With 2 repeated frames, t = 0, 1 and 2 read frame 0 and t = 3 reads frame 1.
        const int src = std::max(0, t - repeated);  // the repeated frames are copies of frame 0
        return x[(((std::size_t(bb) * C + c) * T + src) * H + h) * W + ww];
    };
    for (int bb = 0; bb < B; ++bb)
        for (int o = 0; o < O; ++o)
            for (int t = 0; t < To; ++t)
                for (int h = 0; h < Ho; ++h)
                    for (int ww = 0; ww < Wo; ++ww) {
                        // Summing in double keeps the reference's own rounding far below the
                        // test's tolerance.
                        double sum = b[o];
                        // The weight index runs over {O, kT, kH, kW, C} with channels last, while
                        // the input that at() reads has its channels before time and space.
                        for (int dt = 0; dt < kT; ++dt)
                            for (int dh = 0; dh < kH; ++dh)
                                for (int dw = 0; dw < kW; ++dw)
                                    for (int c = 0; c < C; ++c)
                                        sum +=
                                            double(w[(((std::size_t(o) * kT + dt) * kH + dh) * kW +
                                                      dw) *
                                                         C +
                                                     c]) *
                                            at(bb, c, t * sT + dt, h * sH + dh - pH,
                                               ww * sW + dw - pW);
                        y[(((std::size_t(bb) * O + o) * To + t) * Ho + h) * Wo + ww] = float(sum);
                    }
    return y;
}

}  // namespace

TEST(Vae, CausalConvMatchesADirectLoop) {
    struct Case {
        const char* name;
        Triple kernel, stride, padding;
        bool paddingCausal;
        int frames;
    };
    // The one-frame cases matter because every time tap then reads frame 0, so the result must
    // equal a convolution with the kernel summed over time.
    const Case cases[] = {
        {"3x3x3, several frames", {3, 3, 3}, {1, 1, 1}, {1, 1, 1}, false, 4},
        {"3x3x3, one frame (kernel summed over time)", {3, 3, 3}, {1, 1, 1}, {1, 1, 1}, false, 1},
        {"padding-causal, several frames", {3, 3, 3}, {1, 1, 1}, {1, 1, 1}, true, 3},
        {"padding-causal, one frame", {3, 3, 3}, {1, 1, 1}, {1, 1, 1}, true, 1},
        {"time and space stride", {3, 3, 3}, {2, 2, 2}, {1, 0, 0}, false, 5},
        {"time and space stride, one frame", {3, 3, 3}, {2, 2, 2}, {1, 0, 0}, false, 1},
        {"1x1x1", {1, 1, 1}, {1, 1, 1}, {0, 0, 0}, false, 2},
        {"spatial only 1x3x3 stride 2", {1, 3, 3}, {1, 2, 2}, {0, 0, 0}, false, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CausalConv3d conv(4, 5, c.kernel, c.stride, c.padding, true, c.paddingCausal);
        randomize(conv, 11);
        // Height, width and the two channel counts all differ, so swapped axes cannot pass
        // unnoticed.
        const mx::Shape xs{1, 4, c.frames, 7, 6};
        const mx::array x = mx::random::normal(xs);
        const mx::array y = conv(x);
        const auto expected = directCausalConv(hostData(x), xs, conv);
        const auto got = hostData(y);
        ASSERT_EQ(got.size(), expected.size());
        for (std::size_t i = 0; i < got.size(); ++i) ASSERT_NEAR(got[i], expected[i], 1e-4) << i;
    }
}

TEST(Vae, UpsampleChannelMappingFollowsItsFormula) {
    struct Case {
        bool temporalUp;
        int frames;
        int outFrames;
    };
    // A single frame stays single even when time is upsampled; two frames become four.
    for (const Case& c : {Case{false, 1, 1}, Case{true, 2, 4}, Case{true, 1, 1}}) {
        SCOPED_TRACE(::testing::Message() << "tf " << (c.temporalUp ? 2 : 1) << ", T " << c.frames);
        const int C = 32, tf = c.temporalUp ? 2 : 1, H = 3, W = 2;
        vantremo::Upsample3D up(C, c.temporalUp);
        randomize(up, 5);
        // "conv" passes the current frame through unchanged: a delta on the last time tap.
        std::vector<float> delta(std::size_t(C) * 27 * C, 0.0f);
        // The causal padding puts two earlier frames in front, so time tap 2 is the current frame,
        // and tap 1 in height and width is the centre. Each output channel copies the input
        // channel of the same number.
        for (int o = 0; o < C; ++o)
            delta[((std::size_t(o) * 3 + 2) * 3 * 3 + 1 * 3 + 1) * C + o] = 1.0f;
        // Only the two "conv" tensors are replaced; the upscale convolution keeps its random
        // weights, so its output is the sole source of the expected values.
        nn::WeightMap identity;
        identity.insert({"conv.weight", mx::array(delta.data(), {C, 3, 3, 3, C})});
        identity.insert({"conv.bias", mx::zeros({C})});
        up.loadWeights(identity);

        const mx::array x = mx::random::normal({1, C, c.frames, H, W});
        const mx::array y = up(x);
        ASSERT_EQ(y.shape(), (mx::Shape{1, C, c.outFrames, 2 * H, 2 * W}));
        const auto in = hostData(up.upscaleConv(x));  // [1, 4*tf*C, T, H, W]
        const auto out = hostData(y);
        for (int ch = 0; ch < C; ++ch)
            for (int t = 0; t < c.outFrames; ++t)
                for (int oh = 0; oh < 2 * H; ++oh)
                    for (int ow = 0; ow < 2 * W; ++ow) {
                        // k, i and j are the position inside the upsampled cell. For tf = 2, t =
                        // 1, oh = 3, ow = 2 they are 1, 1 and 0, so src = ((2 * 1 + 0) * 2 + 1) *
                        // 32 + ch = 160 + ch, read at frame 0, row 1, column 1.
                        const int k = t % tf, i = oh % 2, j = ow % 2;
                        const int src = ((2 * i + j) * tf + k) * C + ch;
                        const float e =
                            in[((std::size_t(src) * c.frames + t / tf) * H + oh / 2) * W + ow / 2];
                        const float g =
                            out[((std::size_t(ch) * c.outFrames + t) * 2 * H + oh) * 2 * W + ow];
                        ASSERT_NEAR(g, e, 1e-4) << ch << " " << t << " " << oh << " " << ow;
                    }
    }
}

TEST(Vae, ShapesThroughBlocksAndTheWholeModel) {
    vantremo::UpBlock3D up(32, 32, 1, true, true);
    randomize(up, 2);
    EXPECT_EQ(up(mx::random::normal({1, 32, 3, 4, 4})).shape(), (mx::Shape{1, 32, 6, 8, 8}));
    EXPECT_EQ(up(mx::random::normal({1, 32, 1, 4, 4})).shape(), (mx::Shape{1, 32, 1, 8, 8}));
    // Left without random weights, since only shapes are read. An odd height of 5 rounds down to
    // 2, while 5 frames round up to 3 because of the causal front padding.
    vantremo::Downsample3D down(32, false);
    EXPECT_EQ(down(mx::zeros({1, 32, 1, 5, 6})).shape(), (mx::Shape{1, 32, 1, 2, 3}));
    EXPECT_EQ(down(mx::zeros({1, 32, 5, 4, 4})).shape(), (mx::Shape{1, 32, 3, 2, 2}));

    SeedVR2VAE small({32, 32, 64, 64});
    randomize(small, 3);
    // Two sizes confirm the factor of 8: sides of 16 and 32 give latents of 2 and 4.
    for (int side : {16, 32}) {
        const mx::array image =
            mx::random::uniform(mx::array(-1.0f), mx::array(1.0f), {1, 3, side, side});
        const mx::array z = small.encode(image);
        ASSERT_EQ(z.shape(), (mx::Shape{1, 16, 1, side / 8, side / 8}));
        const mx::array back = small.decode(z);
        ASSERT_EQ(back.shape(), (mx::Shape{1, 3, 1, side, side}));
        EXPECT_TRUE(mx::all(mx::isfinite(back)).item<bool>());
        // A four-axis latent decodes the same as its one-frame form.
        EXPECT_LT(maxAbsDiff(small.decode(mx::squeeze(z, 2)), back), 1e-5f);
    }
    // Five frames become 3 after one temporal halving, as with the block above, and 2 after a
    // second.
    EXPECT_EQ(small.encode(mx::zeros({1, 3, 5, 16, 16})).shape(), (mx::Shape{1, 16, 2, 2, 2}));

    SeedVR2VAE full;  // the model's widths on one 16-pixel frame
    // The input has no time axis; encode treats it as one frame and returns five axes.
    const mx::array z = full.encode(mx::zeros({1, 3, 16, 16}));
    EXPECT_EQ(z.shape(), (mx::Shape{1, 16, 1, 2, 2}));
    EXPECT_EQ(full.decode(z).shape(), (mx::Shape{1, 3, 1, 16, 16}));
}

TEST(Vae, WrongShapesAreClearErrors) {
    SeedVR2VAE small({32, 32, 64, 64});
    EXPECT_THROW(small.encode(mx::zeros({1, 4, 16, 16})), std::invalid_argument);
    EXPECT_THROW(small.encode(mx::zeros({3, 16, 16})), std::invalid_argument);
    EXPECT_THROW(small.decode(mx::zeros({1, 8, 2, 2})), std::invalid_argument);
    // The four-axis form is a convenience of encode and decode; the attention block and the
    // upsampler below want the time axis spelled out.
    EXPECT_THROW(small.decoder.midBlock.attentions[0]->operator()(mx::zeros({1, 64, 2, 2})),
                 std::invalid_argument);
    vantremo::Upsample3D up(32, false);
    EXPECT_THROW(up(mx::zeros({1, 32, 2, 2})), std::invalid_argument);
}

TEST(Vae, DecodeKeepsOnlyAFewFullResolutionActivationsAlive) {
    // Built lazily as a whole, the decoder's queued ops hold their outputs at once (a dozen
    // full-resolution activations' worth here); evaluated layer by layer, the live arrays stay
    // within a few of them.
    SeedVR2VAE small({32, 32, 64, 64});
    randomize(small, 4);
    const int side = 256;
    const mx::array z = mx::random::normal({1, 16, side / 8, side / 8});
    // Evaluated before the baseline is taken, like the weights in randomize, so that neither
    // counts towards decoding.
    mx::eval(z);
    const std::size_t before = mx::get_active_memory();
    mx::reset_peak_memory();
    const mx::array image = small.decode(z);
    // Any work that decode leaves pending must run before the peak is read.
    mx::eval(image);
    // 256 * 256 * 32 * 4 = 8388608 bytes, or 8 MiB, so the limit below is 56 MiB. The peak
    // includes memory already in use, which is why the baseline is subtracted.
    const double activation = double(side) * side * 32 * 4;  // 32 float32 channels
    const double peak = double(mx::get_peak_memory() - before);
    EXPECT_LT(peak, 7 * activation) << peak / activation << " activations";
}
