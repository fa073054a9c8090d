#include "vantremo/vae.h"

#include "vantremo/nn/attention.h"
#include "vantremo/nn/conv.h"
#include "vantremo/nn/norm_silu.h"

#include <mlx/mlx.h>
#include <cmath>
#include <stdexcept>
#include <string>

namespace mx = mlx::core;

namespace vantremo {

namespace {

mx::array toChannelsLast(const mx::array& x) {
    return mx::transpose(x, {0, 2, 3, 4, 1});
}
mx::array toChannelsFirst(const mx::array& x) {
    return mx::transpose(x, {0, 4, 1, 2, 3});
}

void requireFiveAxes(const char* where, const mx::array& x) {
    if (x.ndim() != 5)
        throw std::invalid_argument(std::string("[") + where + "] expects [B, C, T, H, W], got " +
                                    nn::shapeText(x.shape()));
}

// Statistics in float32, the normalised values handed on as bfloat16.
mx::array normStep(const nn::GroupNorm& norm, const mx::array& x) {
    return mx::astype(norm(mx::astype(x, mx::float32)), mx::bfloat16);
}

mx::array scalarLike(float value, const mx::array& like) {
    return mx::array(value, like.dtype());
}

// Evaluates a layer's result as soon as the layer is built. MLX's CPU stream lets the graph run
// far ahead of the op being computed, each queued op holding its output buffer from the moment
// it is queued, so an encoder or decoder built lazily as a whole keeps most of its
// full-resolution activations alive at once; evaluated layer by layer, only the arrays of the
// layer at hand are.
mx::array settled(mx::array a) {
    mx::eval(a);
    return a;
}

}  // namespace

// ---- CausalConv3d

CausalConv3d::CausalConv3d(int inChannels, int outChannels, Triple kernel_, Triple stride_,
                           Triple padding_, bool causalTemporal_, bool usePaddingCausal_)
    : weight(mx::zeros({outChannels, kernel_[0], kernel_[1], kernel_[2], inChannels})),
      bias(mx::zeros({outChannels})),
      kernel(kernel_),
      stride(stride_),
      padding(padding_),
      causalTemporal(causalTemporal_),
      usePaddingCausal(usePaddingCausal_) {
    registerParameter("weight", weight);
    registerParameter("bias", bias);
}

mx::array CausalConv3d::operator()(const mx::array& x) const {
    // x: [B, Cin, T, H, W] -> [B, Cout, T', H', W']
    requireFiveAxes("CausalConv3d", x);
    return toChannelsFirst(forwardChannelsLast(toChannelsLast(x)));
}

mx::array CausalConv3d::forwardChannelsLast(const mx::array& x, int extraPad,
                                            const std::optional<mx::array>& residual) const {
    return run(x, weight, bias, extraPad, residual);
}

mx::array CausalConv3d::run(const mx::array& input, const mx::array& w, const mx::array& b,
                            int extraPad, const std::optional<mx::array>& residual) const {
    // input: [B, T, H, W, Cin] -> [B, T', H', W', Cout], in the weight's element type
    const int kT = kernel[0];
    int repeated = 0;  // copies of the first frame put in front
    int timePad = padding[0];
    if (causalTemporal && kT > 1) {
        repeated = usePaddingCausal ? (padding[0] < 1 ? 0 : 2 * padding[0]) : kT - 1;
        timePad = 0;
    }
    const mx::Dtype type = w.dtype();  // the input is cast to it, and so is every result
    const int frames = input.shape(1);
    const std::vector<int> lo{padding[1], padding[2]};
    const std::vector<int> hi{padding[1] + extraPad, padding[2] + extraPad};

    if (frames == 1 && timePad == 0 && repeated == kT - 1) {
        // Every time tap sees the one frame: a 2-D convolution with the kernel summed over time.
        const mx::array w2 = mx::sum(mx::astype(w, mx::float32), 1);  // [out, kH, kW, in]
        std::optional<mx::array> r2;
        if (residual) r2 = mx::squeeze(*residual, 1);
        const mx::array y = nn::convBias(mx::squeeze(input, 1), w2, b, r2, {stride[1], stride[2]},
                                         lo, hi, type);  // [B, H', W', out]
        return mx::expand_dims(y, 1);
    }
    mx::array x = input;
    if (repeated > 0) {
        const mx::array first =
            mx::slice(x, {0, 0, 0, 0, 0}, {x.shape(0), 1, x.shape(2), x.shape(3), x.shape(4)});
        x = mx::concatenate({mx::repeat(first, repeated, 1), x}, 1);
    }
    return nn::convBias(x, w, b, residual, {stride[0], stride[1], stride[2]},
                        {timePad, lo[0], lo[1]}, {timePad, hi[0], hi[1]}, type);
}

// ---- ResnetBlock3D

ResnetBlock3D::ResnetBlock3D(int in, int out)
    : norm1(in),
      norm2(out),
      conv1(in, out, {3, 3, 3}, {1, 1, 1}, {1, 1, 1}, true, false),
      conv2(out, out, {3, 3, 3}, {1, 1, 1}, {1, 1, 1}, true, false) {
    if (in != out)
        convShortcut = std::make_unique<CausalConv3d>(in, out, Triple{1, 1, 1}, Triple{1, 1, 1},
                                                      Triple{0, 0, 0}, true, false);
    registerChild("norm1", norm1);
    registerChild("norm2", norm2);
    registerChild("conv1", conv1);
    registerChild("conv2", conv2);
    registerChild("conv_shortcut", convShortcut);
}

mx::array ResnetBlock3D::operator()(const mx::array& x) const {
    // x: [B, Cin, T, H, W] -> [B, Cout, T, H, W]
    requireFiveAxes("ResnetBlock3D", x);
    return toChannelsFirst(forwardChannelsLast(toChannelsLast(x)));
}

mx::array ResnetBlock3D::forwardChannelsLast(const mx::array& x) const {
    // The normalised activations are bfloat16 values, handed on in that type; the residual joins
    // the second convolution's pass.
    const mx::array h =
        settled(conv1.forwardChannelsLast(nn::groupNormSilu(norm1, x, mx::bfloat16)));
    const mx::array residual = convShortcut ? convShortcut->forwardChannelsLast(x) : x;
    return settled(
        conv2.forwardChannelsLast(nn::groupNormSilu(norm2, h, mx::bfloat16), 0, residual));
}

// ---- Attention3D

Attention3D::Attention3D(int channels)
    : groupNorm(channels),
      toQ(channels, channels),
      toK(channels, channels),
      toV(channels, channels),
      scale(1.0f / std::sqrt(float(channels))) {
    toOut.push_back(std::make_unique<nn::Dense>(channels, channels));
    registerChild("group_norm", groupNorm);
    registerChild("to_q", toQ);
    registerChild("to_k", toK);
    registerChild("to_v", toV);
    registerChildren("to_out", toOut);
}

mx::array Attention3D::operator()(const mx::array& x) const {
    // x: [B, C, T, H, W] -> same
    requireFiveAxes("Attention3D", x);
    return toChannelsFirst(forwardChannelsLast(toChannelsLast(x)));
}

mx::array Attention3D::forwardChannelsLast(const mx::array& x) const {
    // x: [B, T, H, W, C] -> same; single-head attention among the positions of each frame
    const mx::Shape shape = x.shape();
    const int c = shape[4];
    mx::array h = mx::reshape(x, {shape[0] * shape[1], shape[2] * shape[3], c});  // [B*T, H*W, C]
    h = normStep(groupNorm, h);
    h = nn::attention(toQ(h), toK(h), toV(h), scale);  // [B*T, H*W, C]
    h = (*toOut[0])(h);
    return settled(mx::add(mx::reshape(h, shape), x));
}

// ---- Downsample3D

Downsample3D::Downsample3D(int channels, bool spatialOnly)
    : conv(channels, channels, {spatialOnly ? 1 : 3, 3, 3}, {spatialOnly ? 1 : 2, 2, 2},
           {spatialOnly ? 0 : 1, 0, 0}, true, false) {
    registerChild("conv", conv);
}

mx::array Downsample3D::operator()(const mx::array& x) const {
    // x: [B, C, T, H, W] -> [B, C, T', H/2, W/2]
    requireFiveAxes("Downsample3D", x);
    return toChannelsFirst(forwardChannelsLast(toChannelsLast(x)));
}

mx::array Downsample3D::forwardChannelsLast(const mx::array& x) const {
    // One zero row at the bottom and one zero column at the right, folded into the convolution.
    return settled(conv.forwardChannelsLast(x, 1));
}

// ---- Upsample3D

Upsample3D::Upsample3D(int channels, bool temporalUp)
    : conv(channels, channels, {3, 3, 3}, {1, 1, 1}, {1, 1, 1}, true, true),
      upscaleConv(channels, 4 * (temporalUp ? 2 : 1) * channels, {1, 1, 1}, {1, 1, 1}, {0, 0, 0},
                  true, false),
      tf(temporalUp ? 2 : 1),
      channels_(channels) {
    registerChild("conv", conv);
    registerChild("upscale_conv", upscaleConv);
}

mx::array Upsample3D::operator()(const mx::array& x) const {
    // x: [B, C, T, H, W] -> [B, C, T*tf (1 when T = 1), 2H, 2W]
    requireFiveAxes("Upsample3D", x);
    return toChannelsFirst(forwardChannelsLast(toChannelsLast(x)));
}

mx::array Upsample3D::forwardChannelsLast(const mx::array& x) const {
    // x: [B, T, H, W, C] -> [B, T*tf, 2H, 2W, C]; output (t*tf + k, 2h + i, 2w + j, c) is
    // upscale_conv channel ((2i + j)*tf + k)*C + c at (t, h, w).
    const mx::Shape s = x.shape();
    const int c = channels_;
    int factor = tf;
    mx::array w = upscaleConv.weight;
    mx::array b = upscaleConv.bias;
    if (s[1] == 1 && tf > 1) {
        // A single frame keeps only its first frame (k = 0): compute just those channels.
        const int in = int(w.shape(4));
        w = mx::reshape(mx::slice(mx::reshape(w, {4, tf, c, in}), {0, 0, 0, 0}, {4, 1, c, in}),
                        {4 * c, 1, 1, 1, in});
        b = mx::reshape(mx::slice(mx::reshape(b, {4, tf, c}), {0, 0, 0}, {4, 1, c}), {4 * c});
        factor = 1;
    }
    mx::array y = upscaleConv.run(x, w, b, 0);                        // [B, T, H, W, 4*f*C]
    y = mx::reshape(y, {s[0], s[1], s[2], s[3], sf, sf, factor, c});  // [B, T, H, W, i, j, k, C]
    y = mx::transpose(y, {0, 1, 6, 2, 4, 3, 5, 7});                   // [B, T, k, H, i, W, j, C]
    // The reshape copies the interleaved pixels; once it is done the wide result can go.
    y = settled(mx::reshape(y, {s[0], s[1] * factor, s[2] * sf, s[3] * sf, c}));
    return settled(conv.forwardChannelsLast(y));
}

// ---- MidBlock3D, DownBlock3D, UpBlock3D

MidBlock3D::MidBlock3D(int channels) {
    attentions.push_back(std::make_unique<Attention3D>(channels));
    resnets.push_back(std::make_unique<ResnetBlock3D>(channels, channels));
    resnets.push_back(std::make_unique<ResnetBlock3D>(channels, channels));
    registerChildren("attentions", attentions);
    registerChildren("resnets", resnets);
}

mx::array MidBlock3D::operator()(const mx::array& x) const {
    requireFiveAxes("MidBlock3D", x);
    return toChannelsFirst(forwardChannelsLast(toChannelsLast(x)));
}

mx::array MidBlock3D::forwardChannelsLast(const mx::array& x) const {
    mx::array h = resnets[0]->forwardChannelsLast(x);
    h = attentions[0]->forwardChannelsLast(h);
    return resnets[1]->forwardChannelsLast(h);
}

DownBlock3D::DownBlock3D(int in, int out, int numLayers, bool addDownsample, bool temporalDown) {
    for (int i = 0; i < numLayers; ++i)
        resnets.push_back(std::make_unique<ResnetBlock3D>(i == 0 ? in : out, out));
    if (addDownsample) downsamplers.push_back(std::make_unique<Downsample3D>(out, !temporalDown));
    registerChildren("resnets", resnets);
    registerChildren("downsamplers", downsamplers);
}

mx::array DownBlock3D::operator()(const mx::array& x) const {
    requireFiveAxes("DownBlock3D", x);
    return toChannelsFirst(forwardChannelsLast(toChannelsLast(x)));
}

mx::array DownBlock3D::forwardChannelsLast(const mx::array& x) const {
    mx::array h = x;
    for (const auto& r : resnets) h = r->forwardChannelsLast(h);
    for (const auto& d : downsamplers) h = d->forwardChannelsLast(h);
    return h;
}

UpBlock3D::UpBlock3D(int in, int out, int numLayers, bool addUpsample, bool temporalUp) {
    for (int i = 0; i < numLayers; ++i)
        resnets.push_back(std::make_unique<ResnetBlock3D>(i == 0 ? in : out, out));
    if (addUpsample) upsamplers.push_back(std::make_unique<Upsample3D>(out, temporalUp));
    registerChildren("resnets", resnets);
    registerChildren("upsamplers", upsamplers);
}

mx::array UpBlock3D::operator()(const mx::array& x) const {
    requireFiveAxes("UpBlock3D", x);
    return toChannelsFirst(forwardChannelsLast(toChannelsLast(x)));
}

mx::array UpBlock3D::forwardChannelsLast(const mx::array& x) const {
    mx::array h = x;
    for (const auto& r : resnets) h = r->forwardChannelsLast(h);
    for (const auto& u : upsamplers) h = u->forwardChannelsLast(h);
    return h;
}

// ---- Encoder3D, Decoder3D

Encoder3D::Encoder3D(int inChannels, int outChannels, const std::vector<int>& blockOut,
                     int layersPerBlock, int temporalDownBlocks)
    : convIn(inChannels, blockOut.at(0), {3, 3, 3}, {1, 1, 1}, {1, 1, 1}, true, false),
      midBlock(blockOut.back()),
      convNormOut(blockOut.back()),
      convOut(blockOut.back(), 2 * outChannels, {3, 3, 3}, {1, 1, 1}, {1, 1, 1}, true, false) {
    const int n = int(blockOut.size());
    for (int i = 0; i < n; ++i) {
        const bool addDownsample = i < n - 1;
        const bool temporalDown = addDownsample && i >= n - temporalDownBlocks - 1;
        downBlocks.push_back(std::make_unique<DownBlock3D>(blockOut[i == 0 ? 0 : i - 1],
                                                           blockOut[i], layersPerBlock,
                                                           addDownsample, temporalDown));
    }
    registerChild("conv_in", convIn);
    registerChildren("down_blocks", downBlocks);
    registerChild("mid_block", midBlock);
    registerChild("conv_norm_out", convNormOut);
    registerChild("conv_out", convOut);
}

mx::array Encoder3D::operator()(const mx::array& x) const {
    // x: [B, Cin, T, H, W] -> [B, 2*Cout, T', H/8, W/8]
    requireFiveAxes("Encoder3D", x);
    return toChannelsFirst(forwardChannelsLast(toChannelsLast(x)));
}

mx::array Encoder3D::forwardChannelsLast(const mx::array& x) const {
    mx::array h = settled(convIn.forwardChannelsLast(x));
    for (const auto& d : downBlocks) h = d->forwardChannelsLast(h);
    h = midBlock.forwardChannelsLast(h);
    return convOut.forwardChannelsLast(nn::groupNormSilu(convNormOut, h, mx::bfloat16));
}

namespace {
std::vector<int> reversed(std::vector<int> v) {
    return {v.rbegin(), v.rend()};
}
}  // namespace

Decoder3D::Decoder3D(int inChannels, int outChannels, const std::vector<int>& blockOut,
                     int layersPerBlock, int temporalUpBlocks)
    : convIn(inChannels, blockOut.back(), {3, 3, 3}, {1, 1, 1}, {1, 1, 1}, true, false),
      midBlock(blockOut.back()),
      convNormOut(blockOut.front()),
      convOut(blockOut.front(), outChannels, {3, 3, 3}, {1, 1, 1}, {1, 1, 1}, true, false) {
    const std::vector<int> r = reversed(blockOut);
    const int n = int(r.size());
    for (int j = 0; j < n; ++j)
        upBlocks.push_back(std::make_unique<UpBlock3D>(r[j == 0 ? 0 : j - 1], r[j], layersPerBlock,
                                                       j < n - 1, j < temporalUpBlocks));
    registerChild("conv_in", convIn);
    registerChild("mid_block", midBlock);
    registerChildren("up_blocks", upBlocks);
    registerChild("conv_norm_out", convNormOut);
    registerChild("conv_out", convOut);
}

mx::array Decoder3D::operator()(const mx::array& x) const {
    // x: [B, Cin, T, h, w] -> [B, Cout, T'', 8h, 8w]
    requireFiveAxes("Decoder3D", x);
    return toChannelsFirst(forwardChannelsLast(toChannelsLast(x)));
}

mx::array Decoder3D::forwardChannelsLast(const mx::array& x) const {
    mx::array h = settled(convIn.forwardChannelsLast(x));
    h = midBlock.forwardChannelsLast(h);
    for (const auto& u : upBlocks) h = u->forwardChannelsLast(h);
    return convOut.forwardChannelsLast(nn::groupNormSilu(convNormOut, h, mx::bfloat16));
}

// ---- SeedVR2VAE

SeedVR2VAE::SeedVR2VAE() : SeedVR2VAE(std::vector<int>{128, 256, 512, 512}) {}

SeedVR2VAE::SeedVR2VAE(const std::vector<int>& blockOut)
    : encoder(3, 16, blockOut, 2, 2), decoder(16, 3, blockOut, 3, 2) {
    registerChild("encoder", encoder);
    registerChild("decoder", decoder);
}

mx::array SeedVR2VAE::encode(const mx::array& image) const {
    // image: [B, 3, H, W] or [B, 3, T, H, W] -> [B, 16, T', H/8, W/8]
    if ((image.ndim() != 4 && image.ndim() != 5) || image.shape(1) != 3)
        throw std::invalid_argument(
            "[SeedVR2VAE.encode] expects [B, 3, H, W] or [B, 3, T, H, W], got " +
            nn::shapeText(image.shape()));
    const mx::array x = image.ndim() == 4 ? mx::expand_dims(image, 2) : image;
    mx::array h = encoder.forwardChannelsLast(toChannelsLast(x));  // [B, T', h, w, 32]
    const mx::Shape s = h.shape();
    h = mx::slice(h, {0, 0, 0, 0, 0}, {s[0], s[1], s[2], s[3], latentChannels});  // the mean
    return toChannelsFirst(mx::multiply(h, scalarLike(scalingFactor, h)));
}

mx::array SeedVR2VAE::decode(const mx::array& latent) const {
    // latent: [B, 16, h, w] or [B, 16, T', h, w] -> [B, 3, T'', 8h, 8w]
    if ((latent.ndim() != 4 && latent.ndim() != 5) || latent.shape(1) != latentChannels)
        throw std::invalid_argument(
            "[SeedVR2VAE.decode] expects [B, 16, h, w] or [B, 16, T, h, w], got " +
            nn::shapeText(latent.shape()));
    mx::array z = latent.ndim() == 4 ? mx::expand_dims(latent, 2) : latent;
    z = mx::divide(z, scalarLike(scalingFactor, z));
    return toChannelsFirst(decoder.forwardChannelsLast(toChannelsLast(z)));
}

}  // namespace vantremo
