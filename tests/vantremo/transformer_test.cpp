/*
 * Checks the video transformer from its parameter tree down to single layers. Video is cut into
 * patch tokens, runs with the text tokens through blocks modulated by a time embedding, and is
 * normalised, modulated and patched back to a grid. Full-size models are only inspected by key and
 * shape, while tiny ones with seeded random weights are actually run. Several layer tests
 * recompute the expected values with plain loops on the host, so a wrong axis order shows up as a
 * wrong number.
 */
#include <gtest/gtest.h>
#include <mlx/mlx.h>

#include "model_fixtures.h"
#include "vantremo/transformer.h"
#include "vantremo/weights.h"

#include <cmath>
#include <map>

namespace mx = mlx::core;

using namespace vantremo;
namespace fx = vantremo::fixtures;

namespace {

// Reads shapes only, which does not evaluate the arrays, so it can be used on the full-size models
// without filling memory.
std::map<std::string, mx::Shape> shapes(const nn::Module& m) {
    std::map<std::string, mx::Shape> out;
    for (const auto& [key, value] : m.parameters()) out.emplace(key, value.shape());
    return out;
}

// Width 40, text width 36, 2 heads of 24 (attention width 48), MLP width 256, 5 input and 3 output
// channels (20 and 12 per patch), 3 blocks, 18 rotated channels per head.
SeedVR2Config tinyConfig(bool ropeOnText, int mmLayers) {
    SeedVR2Config c;
    c.vidInChannels = 5;
    c.vidOutChannels = 3;
    c.vidDim = 40;
    c.txtInDim = 36;
    c.heads = 2;
    c.headDim = 24;
    c.numLayers = 3;
    // Counts the leading blocks that keep separate video and text weights; the blocks after them
    // share one set. With three layers, 1 gives both kinds and 3 gives no shared block.
    c.mmLayers = mmLayers;
    c.ropeDim = 18;
    c.ropeOnText = ropeOnText;
    return c;
}

bool allFinite(const mx::array& a) {
    return mx::all(mx::isfinite(a)).item<bool>();
}

}  // namespace

TEST(SeedVR2Transformer, FullSizeTreesHaveTheWeightFilesKeysWithoutAllocatingThem) {
    // Must be read before the models are built, as the later check looks at the growth from this
    // point.
    const std::size_t before = mx::get_active_memory();
    SeedVR2Transformer r3b(SeedVR2Config::r3B);
    SeedVR2Transformer r7b(SeedVR2Config::r7B);
    const auto s3 = shapes(r3b);
    const auto s7 = shapes(r7b);
    EXPECT_EQ(s3.size(), 745u);
    // In float32 this many values would take about 16 GB, so the count has to come from arrays
    // that are described but not evaluated.
    EXPECT_EQ(r3b.parameterCount(), 3968255200u);
    EXPECT_EQ(s7.size(), 1050u);
    EXPECT_LT(mx::get_active_memory() - before, std::size_t(64) << 20);  // nothing materialised

    // The sizes follow from the width 2560: 132 inputs are 33 channels x 4 per patch, 15360 is six
    // modulation values per channel, 7680 is query, key and value together, and 64 is 16 channels
    // x 4. Block 9 still has text weights of its own and block 12 has shared ones.
    const std::vector<std::pair<std::string, mx::Shape>> r3bShapes = {
        {"vid_in.proj.weight", {2560, 132}},
        {"txt_in.weight", {2560, 5120}},
        {"emb_in.proj_in.weight", {2560, 256}},
        {"emb_in.proj_out.weight", {15360, 2560}},
        {"emb_in.proj_out.bias", {15360}},
        {"blocks.0.attn.proj_qkv_vid.weight", {7680, 2560}},
        {"blocks.0.attn.proj_out_txt.weight", {2560, 2560}},
        {"blocks.0.attn.proj_out_txt.bias", {2560}},
        {"blocks.0.attn.norm_k_txt.weight", {128}},
        {"blocks.0.attn.rope.freqs", {21}},
        {"blocks.9.mlp.txt.proj_in_gate.weight", {6912, 2560}},
        {"blocks.9.ada.params_txt.mlp_gate", {2560}},
        {"blocks.12.mlp.all.proj_in.weight", {6912, 2560}},
        {"blocks.12.mlp.all.proj_out.weight", {2560, 6912}},
        {"blocks.31.ada.params_all.attn_scale", {2560}},
        {"vid_out_norm.weight", {2560}},
        {"out_shift", {2560}},
        {"vid_out.proj.weight", {64, 2560}},
    };
    for (const auto& [key, shape] : r3bShapes) {
        ASSERT_TRUE(s3.count(key)) << key;
        EXPECT_EQ(s3.at(key), shape) << key;
    }
    // Pins the boundary from both sides: block 10 has no separate weights and block 9 no shared
    // ones.
    for (const std::string absent :
         {"blocks.10.mlp.vid.proj_in.weight", "blocks.10.ada.params_txt.attn_gate",
          "blocks.9.mlp.all.proj_in.weight", "blocks.31.mlp.txt.proj_in.weight"})
        EXPECT_FALSE(s3.count(absent)) << absent;

    // Here the separate weights run to the last block, 35. That block still projects text for
    // attention, because the video attends to it.
    const std::vector<std::pair<std::string, mx::Shape>> r7bShapes = {
        {"blocks.35.mlp.vid.proj_in.weight", {8192, 3072}},
        {"blocks.35.ada.params_vid.attn_shift", {3072}},
        {"blocks.34.mlp.txt.proj_out.weight", {3072, 8192}},
        {"blocks.35.attn.proj_qkv_txt.weight", {9216, 3072}},
        {"blocks.0.attn.rope.freqs", {10}},
    };
    for (const auto& [key, shape] : r7bShapes) {
        ASSERT_TRUE(s7.count(key)) << key;
        EXPECT_EQ(s7.at(key), shape) << key;
    }
    // The last block has no MLP or MLP modulation for text, since its text output is not changed.
    // Block 34 above still has them.
    for (const std::string absent :
         {"blocks.35.mlp.txt.proj_in.weight", "blocks.35.ada.params_txt.mlp_scale",
          "blocks.20.mlp.all.proj_in.weight"})
        EXPECT_FALSE(s7.count(absent)) << absent;
    // Both values agree with two thirds of four times the width, rounded up to a multiple of 256:
    // 2560 gives 6826.7 and so 27 x 256 = 6912, while 3072 gives exactly 8192.
    EXPECT_EQ(SwiGLUMLP::hiddenWidth(2560, 4, 256), 6912);
    EXPECT_EQ(SwiGLUMLP::hiddenWidth(3072, 4, 256), 8192);
}

TEST(SeedVR2Transformer, TinyStacksRunEndToEnd) {
    // Shared blocks after the first, text rotated; then every block separate, video rotated only.
    for (auto [ropeOnText, mm] : {std::pair{true, 1}, std::pair{false, 3}}) {
        SCOPED_TRACE(ropeOnText ? "shared" : "separate");
        SeedVR2Transformer model(tinyConfig(ropeOnText, mm));
        fx::loadRandomWeights(model, ropeOnText ? 10 : 20);
        // 5 frames of 6 x 8 tokens: three time windows, plain and shifted.
        const mx::array vid = fx::randomNormal({1, 5, 5, 12, 16}, 1);
        const mx::array txt = fx::randomNormal({1, 7, 36}, 2);
        const mx::array out = model(vid, txt, mx::array(0.7f));
        // Frames, height and width are kept, and only the channels change, from 5 in to 3 out.
        EXPECT_EQ(out.shape(), (mx::Shape{1, 3, 5, 12, 16}));
        EXPECT_TRUE(allFinite(out));
        // An output of all zeros would pass the finite check, so some value must be clearly away
        // from zero.
        EXPECT_GT(mx::max(mx::abs(out)).item<float>(), 1e-3f);
        const mx::array batched = model(vid, txt, mx::array({0.7f}));
        EXPECT_TRUE(mx::allclose(out, batched).item<bool>());  // a 0-d timestep is a batch of one
    }
}

TEST(TransformerBlock, LastBlockReturnsItsTextUnchanged) {
    for (bool shared : {true, false}) {
        SCOPED_TRACE(shared ? "shared" : "separate");
        TransformerBlock block(40, 40, 2, 24, 4, 1e-5f, 18, true, shared, /*isLastLayer=*/true,
                               {4, 3, 3}, true);
        fx::loadRandomWeights(block, 30);
        // One row per token of the 5 x 6 x 8 grid, 240 in all; the grid passed to the block must
        // multiply out to this number.
        const mx::array vid = fx::randomNormal({1, 5 * 6 * 8, 40}, 3);
        const mx::array txt = fx::randomNormal({1, 7, 40}, 4);
        // The axes after the batch are channel, layer (attention or MLP) and role (shift, scale,
        // gate).
        const mx::array emb = fx::randomNormal({1, 40, 2, 3}, 5, 0.2f);
        auto [v, t] = block(vid, txt, emb, {{5, 6, 8}}, 7);
        EXPECT_TRUE(mx::array_equal(t, txt).item<bool>());
        EXPECT_TRUE(allFinite(v));
        // Without this a block that did nothing at all would pass.
        EXPECT_FALSE(mx::allclose(v, vid).item<bool>());
    }
}

TEST(AdaModulation, ReadsTheEmbeddingAsChannelLayerRole) {
    constexpr int D = 5;
    // emb from a [1, 6D] vector: channel d, layer l, role m is element d*6 + l*3 + m.
    const mx::array flat = fx::randomNormal({1, 6 * D}, 40);
    // Reshaping is row-major, so the role varies fastest, then the layer, then the channel. The -1
    // becomes the batch size, here 1.
    const mx::array emb = mx::reshape(flat, {-1, D, 2, 3});
    const auto e = fx::host(flat);
    const mx::array x = fx::randomNormal({1, 4, D}, 41);
    const auto xs = fx::host(x);
    // Neither shared nor last, so video and text each have their own parameters and both pointers
    // below can be dereferenced.
    AdaModulation ada(D, false, false);
    fx::loadRandomWeights(ada, 42);
    for (AdaLayer layer : {AdaLayer::attn, AdaLayer::mlp})
        for (AdaMode mode : {AdaMode::modIn, AdaMode::modOut})
            for (bool video : {true, false}) {
                const AdaParams& p = video ? *ada.paramsVid : *ada.paramsTxt;
                const bool attn = layer == AdaLayer::attn;
                const auto shift = fx::host(attn ? p.attnShift : p.mlpShift);
                const auto scale = fx::host(attn ? p.attnScale : p.mlpScale);
                const auto gate = fx::host(attn ? p.attnGate : p.mlpGate);
                const auto y = fx::host(video ? ada.modulateVid(x, emb, layer, mode)
                                              : ada.modulateTxt(x, emb, layer, mode));
                // Relies on the enum values being the positions on the layer axis: attention 0 and
                // MLP 1.
                const int l = int(layer);
                for (int n = 0; n < 4; ++n)
                    for (int d = 0; d < D; ++d) {
                        // Picks role m for the current channel and layer. For channel 2, the MLP
                        // layer and the scale this is 2 x 6 + 3 + 1 = 16.
                        auto E = [&](int m) { return e[d * 6 + l * 3 + m]; };
                        const float v = xs[n * D + d];
                        // On the way in, x is multiplied by the summed scales and moved by the
                        // summed shifts; on the way out, it is multiplied by the summed gates. No
                        // 1 is added to the scale, so the learned part has to supply it.
                        const float want = mode == AdaMode::modIn
                                               ? v * (E(1) + scale[d]) + (E(0) + shift[d])
                                               : v * (E(2) + gate[d]);
                        EXPECT_NEAR(y[n * D + d], want, 1e-5f);
                    }
            }
    // In the last block the text's MLP modulation hands x back exactly, even with a random
    // embedding.
    AdaModulation last(D, true, true);
    EXPECT_TRUE(
        mx::array_equal(last.modulateTxt(x, emb, AdaLayer::mlp, AdaMode::modOut), x).item<bool>());
    // Initial parameters with a zero embedding: modIn is the identity and modOut gives zero.
    AdaModulation fresh(D, true, false);
    // A zero embedding leaves only the learned parameters, so these two results show that they
    // start as scale 1, shift 0 and gate 0.
    const mx::array zero = mx::zeros({1, D, 2, 3});
    EXPECT_TRUE(mx::array_equal(fresh.modulateTxt(x, zero, AdaLayer::attn, AdaMode::modIn), x)
                    .item<bool>());
    EXPECT_EQ(
        mx::max(mx::abs(fresh.modulateVid(x, zero, AdaLayer::mlp, AdaMode::modOut))).item<float>(),
        0.0f);
}

TEST(SeedVR2Transformer, OutputModulationAndGatedBlocksAroundThePatchLayers) {
    // Width 8 = 2 channels x patch 4, with identity patch projections: blocks whose gates are all 0
    // leave the tokens alone, so the output is norm(x) * (1 + scale) + shift, patched back out.
    SeedVR2Config c;
    c.vidInChannels = 2;
    c.vidOutChannels = 2;
    c.vidDim = 8;
    c.txtInDim = 6;
    c.heads = 1;
    c.headDim = 8;
    // Two layers with one separate give one block of each kind, so both have to honour the closed
    // gates.
    c.numLayers = 2;
    c.mmLayers = 1;
    c.ropeDim = 6;
    SeedVR2Transformer model(c);
    fx::loadRandomWeights(model, 50);
    // A block has either the shared set or the separate ones, and the pointers it does not use are
    // null, hence the test before the write. This clears only the learned half of each gate; the
    // half from the embedding is cleared further down.
    for (auto& block : model.blocks)
        for (AdaParams* p :
             {block->ada.paramsAll.get(), block->ada.paramsVid.get(), block->ada.paramsTxt.get()})
            if (p) p->attnGate = p->mlpGate = mx::zeros({8});
    // The cast to a reference throws if the slot holds another kind of layer, so the test cannot
    // go on with the wrong weights.
    dynamic_cast<nn::Dense&>(*model.vidIn.proj).weight = mx::eye(8);
    dynamic_cast<nn::Dense&>(*model.vidIn.proj).bias = mx::zeros({8});
    dynamic_cast<nn::Dense&>(*model.vidOut.proj).weight = mx::eye(8);
    dynamic_cast<nn::Dense&>(*model.vidOut.proj).bias = mx::zeros({8});
    // The time embedding is its last bias: gates 0, shifts and scales random.
    auto& embOut = dynamic_cast<nn::Dense&>(*model.embIn.projOut);
    // With zero weights the timestep has no influence, and the output is the bias: 48 = 8 channels
    // x 2 layers x 3 roles.
    embOut.weight = mx::zeros({48, 8});
    std::vector<float> e = fx::host(fx::randomNormal({48}, 51));
    // Offsets 2 and 5 are the gate role of the attention and the MLP layer. Left random, they
    // would open the gates and the blocks would change the tokens.
    for (int d = 0; d < 8; ++d) e[d * 6 + 2] = e[d * 6 + 5] = 0.0f;
    embOut.bias = mx::array(e.data(), {48});

    // One frame of 6 x 4 in patches of 2 x 2 gives 3 x 2 = 6 tokens of 8 values.
    const mx::array vid = fx::randomNormal({1, 2, 1, 6, 4}, 52);
    const mx::array out = model(vid, fx::randomNormal({1, 3, 6}, 53), mx::array(0.3f));
    const auto tokens = fx::host(model.vidIn(vid).first);  // identity projection: the raw patches
    // Patching the output again puts it in the same token order as the input, so the two can be
    // compared entry by entry.
    const auto got = fx::host(model.vidIn(out).first);
    const auto outScale = fx::host(model.outScale), outShift = fx::host(model.outShift);
    const auto normWeight = fx::host(model.vidOutNorm.weight);
    for (int n = 0; n < 6; ++n) {
        // Root mean square normalisation by hand: the mean of the squares over 8 channels, with
        // the epsilon added inside the root. Doubles keep the reference's own rounding out of the
        // comparison.
        double ss = 0;
        for (int d = 0; d < 8; ++d) ss += double(tokens[n * 8 + d]) * tokens[n * 8 + d];
        const double r = 1.0 / std::sqrt(ss / 8 + 1e-5);
        for (int d = 0; d < 8; ++d) {
            // The output modulation reads the first layer's shift and scale, entries d*6 and d*6 +
            // 1, and adds the learned ones to them.
            const double want =
                tokens[n * 8 + d] * r * normWeight[d] * (e[d * 6 + 1] + outScale[d]) + e[d * 6] +
                outShift[d];
            EXPECT_NEAR(got[n * 8 + d], want, 1e-4) << "token " << n << " channel " << d;
        }
    }
}

TEST(PatchLayers, TokenLayoutAndRoundTrip) {
    // Patch [2, 1, 2] over 3 channels: a token's vector runs channel fastest, then pw, ph, pt.
    const GridShape patch = {2, 1, 2};
    // The token width equals the patch content, 3 x 2 x 1 x 2 = 12, so that an identity matrix can
    // serve as the projection.
    PatchIn in(3, patch, 12);
    PatchOut out(3, patch, 12);
    dynamic_cast<nn::Dense&>(*in.proj).weight = mx::eye(12);
    dynamic_cast<nn::Dense&>(*out.proj).weight = mx::eye(12);
    // Each of the 216 values is different and exact in float32, so an entry in the wrong place
    // cannot go unnoticed.
    const mx::array x = mx::reshape(mx::arange(0.0f, float(3 * 4 * 3 * 6), 1.0f), {1, 3, 4, 3, 6});
    auto [tokens, grid] = in(x);
    EXPECT_EQ(grid, (GridShape{2, 3, 3}));
    ASSERT_EQ(tokens.shape(), (mx::Shape{1, 18, 12}));
    const auto t = fx::host(tokens);
    for (int c = 0; c < 3; ++c)
        for (int tt = 0; tt < 4; ++tt)
            for (int h = 0; h < 3; ++h)
                for (int w = 0; w < 6; ++w) {
                    // For channel 1, frame 3, row 2, column 5 the value is 143. It belongs to
                    // token (1 x 3 + 2) x 3 + 2 = 17, the last one, at entry (1 x 2 + 1) x 3 + 1 =
                    // 10.
                    const float value = float(((c * 4 + tt) * 3 + h) * 6 + w);
                    const int token = ((tt / 2) * 3 + h) * 3 + w / 2;
                    const int entry = ((tt % 2) * 1 * 2 + 0 + w % 2) * 3 + c;
                    ASSERT_EQ(t[token * 12 + entry], value)
                        << c << " " << tt << " " << h << " " << w;
                }
    // With identity projections on both sides, patching out must undo patching in exactly.
    EXPECT_TRUE(mx::array_equal(out(tokens, grid), x).item<bool>());
}

TEST(TimeEmbedding, SinesThenCosinesThroughThreeLayers) {
    TimeEmbedding emb(8, 6, 10);
    fx::loadRandomWeights(emb, 60);
    // A reference layer in double precision. The weight is stored by rows, one row for each
    // output, so output o reads w[o * in] onwards.
    auto dense = [](const std::unique_ptr<nn::Linear>& l, const std::vector<double>& x) {
        const auto& d = dynamic_cast<nn::Dense&>(*l);
        const auto w = fx::host(d.weight), b = fx::host(*d.bias);
        const int in = d.inputDims(), out = d.outputDims();
        std::vector<double> y(out);
        for (int o = 0; o < out; ++o) {
            y[o] = b[o];
            for (int i = 0; i < in; ++i) y[o] += w[o * in + i] * x[i];
        }
        return y;
    };
    auto silu = [](std::vector<double> x) {
        for (double& v : x) v = v / (1 + std::exp(-v));
        return x;
    };
    const std::vector<float> ts = {0.5f, 999.0f};
    const auto got = fx::host(emb(mx::array(ts.data(), {2})));
    ASSERT_EQ(got.size(), 20u);
    for (int b = 0; b < 2; ++b) {
        std::vector<double> s(8);
        for (int k = 0; k < 4; ++k) {
            // The four frequencies are 1, 0.1, 0.01 and 0.001. The angle is kept in float32 on
            // purpose: near 999 its rounding is large enough to shift the sine, and a double angle
            // would not follow that.
            const float a = ts[b] * std::exp(float(k) * float(-std::log(10000.0) / 4));
            s[k] = std::sin(double(a));
            s[k + 4] = std::cos(double(a));
        }
        // Sines fill the first half and cosines the second. The activation sits between the layers
        // but not after the last one.
        const auto want = dense(emb.projOut, silu(dense(emb.projHid, silu(dense(emb.projIn, s)))));
        for (int o = 0; o < 10; ++o) EXPECT_NEAR(got[b * 10 + o], want[o], 1e-4) << b << " " << o;
    }
    EXPECT_EQ(emb(mx::array(0.5f)).shape(), (mx::Shape{1, 10}));
}

TEST(SeedVR2Transformer, DegenerateGridsAndWindowsFailClearly) {
    SeedVR2Config c = tinyConfig(true, 1);
    // Building a model with a zero window is allowed; the error comes when it is called with a
    // grid to divide.
    c.window = {4, 0, 3};
    SeedVR2Transformer zeroWindow(c);
    const mx::array txt = mx::zeros({1, 7, 36});
    EXPECT_THROW(zeroWindow(mx::zeros({1, 5, 1, 8, 8}), txt, mx::array(0.5f)),
                 std::invalid_argument);
    SeedVR2Transformer model(tinyConfig(true, 1));
    // A height of zero leaves no tokens, and the next call lacks the frame axis. Both must throw
    // from the call itself, since nothing here evaluates a result.
    EXPECT_THROW(model(mx::zeros({1, 5, 1, 0, 8}), txt, mx::array(0.5f)), std::invalid_argument);
    EXPECT_THROW(model(mx::zeros({1, 5, 8, 8}), txt, mx::array(0.5f)), std::invalid_argument);
}

TEST(SeedVR2Transformer, QuantisedDenseLayersTakeTheirSlotsAndKeepTheResult) {
    // Widths that split into groups of 32, except the patch input (5 x 4 = 20 inputs).
    SeedVR2Config c = tinyConfig(true, 1);
    c.vidDim = 64;
    c.txtInDim = 96;
    c.headDim = 48;
    c.ropeDim = 24;
    SeedVR2Transformer model(c);
    fx::loadRandomWeights(model, 70);
    const mx::array vid = fx::randomNormal({1, 5, 5, 12, 16}, 71);
    const mx::array txt = fx::randomNormal({1, 7, 96}, 72);
    const mx::array plain = model(vid, txt, mx::array(0.4f));
    mx::eval(plain);

    SeedVR2Quant::quantizeTransformer(model, 32, 8);
    model.evalParameters();
    // Its 20 inputs do not split into groups of 32, so this layer has to stay dense while the ones
    // below are replaced.
    EXPECT_NE(dynamic_cast<nn::Dense*>(model.vidIn.proj.get()), nullptr);
    EXPECT_NE(dynamic_cast<nn::QuantizedDense*>(model.blocks[0]->attn.projQkvVid.get()), nullptr);
    // Block 2 comes after the single separate block, so its MLP is found in the shared slot.
    EXPECT_NE(dynamic_cast<nn::QuantizedDense*>(model.blocks[2]->mlp.all->projOut.get()), nullptr);
    EXPECT_NE(dynamic_cast<nn::QuantizedDense*>(model.embIn.projOut.get()), nullptr);
    const mx::array quantised = model(vid, txt, mx::array(0.4f));
    // The error is measured as the length of the difference against the length of the plain
    // result, so the 5 percent limit does not depend on the output's scale.
    const float error = mx::sqrt(mx::sum(mx::square(mx::subtract(quantised, plain)))).item<float>();
    const float size = mx::sqrt(mx::sum(mx::square(plain))).item<float>();
    EXPECT_LT(error, 0.05f * size);
    // An error of exactly zero would mean that the quantised weights were not used.
    EXPECT_GT(error, 0.0f);
}
