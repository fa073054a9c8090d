/*
 * Builds a weights folder from random values: each module's parameters() supplies names and
 * shapes, and randomWeights fills them. The transformer is loaded, quantised and read back before
 * it is saved, while the VAE's values go straight to disk. The seeds are fixed.
 */
#include "support/tiny_seedvr2_weights.h"

#include "vantremo/nn/linear.h"
#include "vantremo/upscaler.h"

#include <mlx/mlx.h>
#include <cmath>
#include <fstream>

namespace velmora::testing {

namespace mx = mlx::core;
namespace nn = vantremo::nn;

namespace {

// Random values for every parameter of a tree: norm weights near 1, the rest scaled by fan-in.
// Each tensor is a slice of one shared pool of normal values, so that the VAE's 250 M values
// cost no more than copying them.
nn::WeightMap randomWeights(const nn::Module& tree, std::uint64_t seed, mx::Dtype type) {
    // 8,388,608 values. A tensor with more would break the offset range below.
    const int pool = 1 << 23;  // above the largest tensor
    const mx::array normal =
        mx::random::normal({pool}, mx::float32, 0.0f, 1.0f, mx::random::key(seed));
    nn::WeightMap out;
    std::uint64_t n = seed;
    for (const auto& [key, value] : tree.parameters()) {
        const int size = int(value.size());
        // Steps a generator modulo 2^64, giving each tensor its own draw.
        n = n * 6364136223846793005ull + 1442695040888963407ull;
        // The shift leaves 24 bits, enough to reach every start in the pool; the + 1 admits the
        // last one that fits.
        const int offset = int((n >> 40) % std::uint64_t(pool - size + 1));
        const mx::array noise =
            mx::reshape(mx::slice(normal, {offset}, {offset + size}), value.shape());
        const bool norm =
            key.find("norm") != std::string::npos || key.find("scale") != std::string::npos;
        // For two or more dimensions, the fan-in is the size divided by the first dimension: a 64
        // x 32 weight has 2048 / 64 = 32, so its noise is scaled by about 0.177.
        mx::array a = noise;
        if (norm)
            a = mx::add(mx::multiply(noise, mx::array(0.1f)), mx::array(1.0f));
        else if (key.ends_with("freqs"))
            a = mx::abs(noise);
        else if (value.ndim() >= 2)
            a = mx::multiply(noise,
                             mx::array(1.0f / std::sqrt(float(value.size() / value.shape(0)))));
        else
            a = mx::multiply(noise, mx::array(0.05f));
        out.insert({key, mx::astype(a, type)});
    }
    return out;
}

}  // namespace

void writeTinySeedVR2Weights(const std::filesystem::path& folder) {
    // The overrides must match those applied to config below, and the quantization values the 32
    // and 8 passed to quantizeTransformer, or the file would not describe the saved tensors.
    std::ofstream(folder / "config.json") << R"({
        "variant": "seedvr2-3b",
        "transformer_overrides": {"vid_dim": 64, "heads": 1, "num_layers": 2, "mm_layers": 1, "rope_dim": 48},
        "quantization": {"bits": 8, "group_size": 32}
    })";
    vantremo::SeedVR2Config config;
    config.apply(
        {{"vid_dim", 64}, {"heads", 1}, {"num_layers", 2}, {"mm_layers", 1}, {"rope_dim", 48}});
    vantremo::SeedVR2Transformer transformer(config);
    transformer.loadWeights(randomWeights(transformer, 100, mx::float32));
    vantremo::SeedVR2Quant::quantizeTransformer(transformer, 32, 8);
    nn::WeightMap t;
    // Collected only after quantising, so the map holds the parameters in their stored form.
    for (const auto& [key, value] : transformer.parameters()) t.insert({key, value});
    mx::save_safetensors((folder / "transformer.safetensors").string(), t);

    vantremo::SeedVR2VAE vae;
    mx::save_safetensors((folder / "vae.safetensors").string(),
                         randomWeights(vae, 200, mx::bfloat16));
    mx::save_safetensors((folder / "pos_emb.safetensors").string(),
                         {{"embedding", mx::random::normal({3, 5120}, mx::float32, 0.0f, 1.0f,
                                                           mx::random::key(7))}});
    // Returns the buffers MLX keeps for reuse, which are large after the VAE.
    mx::clear_cache();
}

}  // namespace velmora::testing
