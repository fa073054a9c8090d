// The diffusion transformer: patch and time embeddings, the stack of joint video/text blocks and
// the patch output that turns video tokens back into a latent.
#pragma once

#include "vantremo/config.h"
#include "vantremo/nn/linear.h"
#include "vantremo/rms_norm.h"
#include "vantremo/window_attention.h"

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace vantremo {

enum class AdaLayer : std::uint8_t { attn = 0, mlp = 1 };
enum class AdaMode : std::uint8_t { modIn = 0, modOut = 1 };

// Learned shift, scale (initially 1) and gate of the attention and the MLP, each [dim].
class AdaParams : public nn::Module {
public:
    explicit AdaParams(int dim);
    mlx::core::array attnShift, attnScale, attnGate;
    mlx::core::array mlpShift, mlpScale, mlpGate;
};

// Adaptive modulation from the time embedding emb [B, D, 2, 3] (layer: 0 attention, 1 MLP;
// role: 0 shift, 1 scale, 2 gate) plus the learned parameters.
class AdaModulation : public nn::Module {
public:
    AdaModulation(int dim, bool shared, bool isLastLayer);

    // x: [B, n, D] -> [B, n, D]. modIn: x * (scale + p.scale) + (shift + p.shift);
    // modOut: x * (gate + p.gate).
    mlx::core::array modulateVid(const mlx::core::array& x, const mlx::core::array& emb,
                                 AdaLayer layer, AdaMode mode) const;
    // As modulateVid; in the last block the text passes through unchanged.
    mlx::core::array modulateTxt(const mlx::core::array& x, const mlx::core::array& emb,
                                 AdaLayer layer, AdaMode mode) const;

    // The block's uses of the above in one pass each: modIn of the RMS-normalised x (unit weight,
    // epsilon eps), and residual + modOut of x.
    mlx::core::array normModulateVid(const mlx::core::array& x, const mlx::core::array& emb,
                                     AdaLayer layer, float eps) const;
    mlx::core::array normModulateTxt(const mlx::core::array& x, const mlx::core::array& emb,
                                     AdaLayer layer, float eps) const;
    mlx::core::array gatedAddVid(const mlx::core::array& residual, const mlx::core::array& x,
                                 const mlx::core::array& emb, AdaLayer layer) const;
    mlx::core::array gatedAddTxt(const mlx::core::array& residual, const mlx::core::array& x,
                                 const mlx::core::array& emb, AdaLayer layer) const;

    bool shared() const { return shared_; }
    bool isLastLayer() const { return isLastLayer_; }

    std::unique_ptr<AdaParams> paramsAll;  // shared blocks
    std::unique_ptr<AdaParams> paramsVid;  // separate blocks
    std::unique_ptr<AdaParams> paramsTxt;  // separate blocks other than the last

private:
    bool shared_;
    bool isLastLayer_;
};

// proj_out(silu(proj_in_gate(x)) * proj_in(x)), hidden width rounded up to multipleOf.
class SwiGLUMLP : public nn::UnaryLayer {
public:
    SwiGLUMLP(int dim, int expandRatio, int multipleOf);
    static int hiddenWidth(int dim, int expandRatio, int multipleOf);
    mlx::core::array operator()(
        const mlx::core::array& x) const override;  // [..., dim] -> [..., dim]

    std::unique_ptr<nn::Linear> projIn;
    std::unique_ptr<nn::Linear> projInGate;
    std::unique_ptr<nn::Linear> projOut;
};

class MMSwiGLU : public nn::Module {
public:
    MMSwiGLU(int vidDim, int txtDim, int expandRatio, bool shared, bool isLastLayer);
    // In the last block the text passes through unchanged.
    std::pair<mlx::core::array, mlx::core::array> operator()(const mlx::core::array& vid,
                                                             const mlx::core::array& txt) const;

    bool shared() const { return shared_; }
    bool isLastLayer() const { return isLastLayer_; }

    std::unique_ptr<SwiGLUMLP> all;  // shared blocks
    std::unique_ptr<SwiGLUMLP> vid;  // separate blocks
    std::unique_ptr<SwiGLUMLP> txt;  // separate blocks other than the last

private:
    bool shared_;
    bool isLastLayer_;
};

// Sinusoidal timestep features (all sines, then all cosines) through three dense layers.
class TimeEmbedding : public nn::Module {
public:
    TimeEmbedding(int sinusoidalDim, int hiddenDim, int outputDim);
    mlx::core::array operator()(
        const mlx::core::array& t) const;  // t: 0-d or [B] -> [B, outputDim]
    int sinusoidalDim() const { return sinusoidalDim_; }

    std::unique_ptr<nn::Linear> projIn;
    std::unique_ptr<nn::Linear> projHid;
    std::unique_ptr<nn::Linear> projOut;

private:
    int sinusoidalDim_;
};

class PatchIn : public nn::Module {
public:
    PatchIn(int inChannels, const GridShape& patchSize, int dim);
    // x: [B, C, T, H, W] -> ([B, T'*H'*W', dim], [T', H', W']); tokens t' outermost, w' innermost.
    std::pair<mlx::core::array, GridShape> operator()(const mlx::core::array& x) const;
    const GridShape& patch() const { return patch_; }

    std::unique_ptr<nn::Linear> proj;

private:
    GridShape patch_;
};

class PatchOut : public nn::Module {
public:
    PatchOut(int outChannels, const GridShape& patchSize, int dim);
    // x: [B, T'*H'*W', dim], vidShape [T', H', W'] -> [B, Co, T'*pt, H'*ph, W'*pw].
    mlx::core::array operator()(const mlx::core::array& x, const GridShape& vidShape) const;
    const GridShape& patch() const { return patch_; }

    std::unique_ptr<nn::Linear> proj;

private:
    GridShape patch_;
};

class TransformerBlock : public nn::Module {
public:
    TransformerBlock(int vidDim, int txtDim, int heads, int headDim, int expandRatio, float normEps,
                     int ropeDim, bool ropeOnText, bool shared, bool isLastLayer,
                     const GridShape& window, bool shift);

    // vid: [1, Nv, D], txt: [1, L, D], emb: [B, D, 2, 3], vidShape: one [T', H', W'] per sample,
    // txtLen = L -> (vid [1, Nv, D], txt [1, L, D]). The last block returns txt as it came in.
    std::pair<mlx::core::array, mlx::core::array> operator()(const mlx::core::array& vid,
                                                             const mlx::core::array& txt,
                                                             const mlx::core::array& emb,
                                                             const std::vector<GridShape>& vidShape,
                                                             int txtLen) const;

    bool isLastLayer() const { return isLastLayer_; }
    float eps() const { return eps_; }

    MMAttention attn;
    MMSwiGLU mlp;
    AdaModulation ada;

private:
    bool isLastLayer_;
    float eps_;
};

// The denoising network. Build it from a configuration (parameters are lazy initial values, so
// the full-size tree costs no memory until weights are loaded or parameters are evaluated),
// optionally quantise its dense layers, then loadWeights with the transformer's weight map.
class SeedVR2Transformer : public nn::Module {
public:
    explicit SeedVR2Transformer(const SeedVR2Config& config);

    // vid: [B, Cin, T, Hl, Wl] (noisy latent joined with the condition), txt: [B, L, txtInDim],
    // timestep: 0-d or [B] -> velocity [B, Cout, T, Hl, Wl]. The attention needs B = 1.
    // The result is lazy; the caller evaluates it.
    mlx::core::array operator()(const mlx::core::array& vid, const mlx::core::array& txt,
                                const mlx::core::array& timestep) const;

    int vidDim() const { return vidDim_; }

    PatchIn vidIn;
    std::unique_ptr<nn::Linear> txtIn;
    TimeEmbedding embIn;
    std::vector<std::unique_ptr<TransformerBlock>> blocks;
    SeedVR2RMSNorm vidOutNorm;
    mlx::core::array outShift;  // [D], initially 0
    mlx::core::array outScale;  // [D], initially 1
    PatchOut vidOut;

private:
    int vidDim_;
};

}  // namespace vantremo
