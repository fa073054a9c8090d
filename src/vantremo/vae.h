// The causal 3-D VAE: encodes images or short clips into 16-channel latents and decodes them.
#pragma once

#include "vantremo/nn/layers.h"
#include "vantremo/nn/linear.h"
#include "vantremo/nn/module.h"

#include <array>
#include <memory>
#include <optional>
#include <vector>

namespace vantremo {

// Every layer takes and returns [B, C, T, H, W] through its call operator. Inside the VAE the
// layers pass channels-last arrays [B, T, H, W, C] to each other (forwardChannelsLast), which
// computes the same values without a transpose around every convolution and normalisation.
// Each layer evaluates its result before it returns, so that only the arrays of the layer at
// hand are live; the VAE is for inference, not for MLX's function transforms.

using Triple = std::array<int, 3>;  // time, height, width

class CausalConv3d : public nn::Module {
public:
    CausalConv3d(int inChannels, int outChannels, Triple kernel, Triple stride, Triple padding,
                 bool causalTemporal, bool usePaddingCausal);
    mlx::core::array operator()(const mlx::core::array& x) const;
    // extraPadBottomRight adds zero rows below and zero columns to the right of the input; a
    // residual [B, T', H', W', Cout] is added to the result in the same pass.
    mlx::core::array forwardChannelsLast(
        const mlx::core::array& x, int extraPadBottomRight = 0,
        const std::optional<mlx::core::array>& residual = std::nullopt) const;

    mlx::core::array weight;  // [out, kT, kH, kW, in]
    mlx::core::array bias;    // [out]
    const Triple kernel, stride, padding;
    const bool causalTemporal, usePaddingCausal;

private:
    friend class Upsample3D;
    mlx::core::array run(const mlx::core::array& x, const mlx::core::array& w,
                         const mlx::core::array& b, int extraPad,
                         const std::optional<mlx::core::array>& residual = std::nullopt) const;
};

class ResnetBlock3D : public nn::Module {
public:
    ResnetBlock3D(int inChannels, int outChannels);
    mlx::core::array operator()(const mlx::core::array& x) const;
    mlx::core::array forwardChannelsLast(const mlx::core::array& x) const;

    nn::GroupNorm norm1, norm2;
    CausalConv3d conv1, conv2;
    std::unique_ptr<CausalConv3d> convShortcut;  // present only when the widths differ
};

class Attention3D : public nn::Module {
public:
    explicit Attention3D(int channels);
    mlx::core::array operator()(const mlx::core::array& x) const;
    mlx::core::array forwardChannelsLast(const mlx::core::array& x) const;

    nn::GroupNorm groupNorm;
    nn::Dense toQ, toK, toV;
    std::vector<std::unique_ptr<nn::Dense>> toOut;  // one item
    const float scale;
};

class Downsample3D : public nn::Module {
public:
    Downsample3D(int channels, bool spatialOnly);
    mlx::core::array operator()(const mlx::core::array& x) const;
    mlx::core::array forwardChannelsLast(const mlx::core::array& x) const;

    CausalConv3d conv;
};

class Upsample3D : public nn::Module {
public:
    Upsample3D(int channels, bool temporalUp);
    mlx::core::array operator()(const mlx::core::array& x) const;
    mlx::core::array forwardChannelsLast(const mlx::core::array& x) const;

    CausalConv3d conv;
    CausalConv3d upscaleConv;
    const int sf = 2;  // spatial factor
    const int tf;      // temporal factor: 2 or 1

private:
    int channels_;
};

class MidBlock3D : public nn::Module {
public:
    explicit MidBlock3D(int channels);
    mlx::core::array operator()(const mlx::core::array& x) const;
    mlx::core::array forwardChannelsLast(const mlx::core::array& x) const;

    std::vector<std::unique_ptr<Attention3D>> attentions;  // one item
    std::vector<std::unique_ptr<ResnetBlock3D>> resnets;   // two items
};

class DownBlock3D : public nn::Module {
public:
    DownBlock3D(int inChannels, int outChannels, int numLayers, bool addDownsample,
                bool temporalDown);
    mlx::core::array operator()(const mlx::core::array& x) const;
    mlx::core::array forwardChannelsLast(const mlx::core::array& x) const;

    std::vector<std::unique_ptr<ResnetBlock3D>> resnets;
    std::vector<std::unique_ptr<Downsample3D>> downsamplers;  // zero or one item
};

class UpBlock3D : public nn::Module {
public:
    UpBlock3D(int inChannels, int outChannels, int numLayers, bool addUpsample, bool temporalUp);
    mlx::core::array operator()(const mlx::core::array& x) const;
    mlx::core::array forwardChannelsLast(const mlx::core::array& x) const;

    std::vector<std::unique_ptr<ResnetBlock3D>> resnets;
    std::vector<std::unique_ptr<Upsample3D>> upsamplers;  // zero or one item
};

class Encoder3D : public nn::Module {
public:
    Encoder3D(int inChannels, int outChannels, const std::vector<int>& blockOut, int layersPerBlock,
              int temporalDownBlocks);
    mlx::core::array operator()(const mlx::core::array& x) const;
    mlx::core::array forwardChannelsLast(const mlx::core::array& x) const;

    CausalConv3d convIn;
    std::vector<std::unique_ptr<DownBlock3D>> downBlocks;
    MidBlock3D midBlock;
    nn::GroupNorm convNormOut;
    CausalConv3d convOut;
};

class Decoder3D : public nn::Module {
public:
    Decoder3D(int inChannels, int outChannels, const std::vector<int>& blockOut, int layersPerBlock,
              int temporalUpBlocks);
    mlx::core::array operator()(const mlx::core::array& x) const;
    mlx::core::array forwardChannelsLast(const mlx::core::array& x) const;

    CausalConv3d convIn;
    MidBlock3D midBlock;
    std::vector<std::unique_ptr<UpBlock3D>> upBlocks;
    nn::GroupNorm convNormOut;
    CausalConv3d convOut;
};

class SeedVR2VAE : public nn::Module {
public:
    SeedVR2VAE();
    // Smaller widths for tests; the argument-less form is the model's own.
    SeedVR2VAE(const std::vector<int>& blockOut);

    // [B, 3, H, W] or [B, 3, T, H, W] in [-1, 1] -> [B, 16, T', H/8, W/8]
    mlx::core::array encode(const mlx::core::array& x) const;
    // [B, 16, h, w] or [B, 16, T', h, w] -> [B, 3, T'', 8h, 8w]
    mlx::core::array decode(const mlx::core::array& z) const;

    Encoder3D encoder;
    Decoder3D decoder;
    const float scalingFactor = 0.9152f;
    const int latentChannels = 16;
};

}  // namespace vantremo
