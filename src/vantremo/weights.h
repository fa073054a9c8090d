// The restoration model's weights folder: config.json, the three tensor files, and the
// group-wise quantisation of the transformer's dense layers that must precede loading.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

#include "vantremo/config.h"
#include "vantremo/nn/module.h"

namespace vantremo {

// A fault of the weights folder. what() is the text the user sees: for `missing` the name of the
// missing item ("pos_emb.embedding"), for `invalid` what is wrong with config.json.
class WeightError : public std::runtime_error {
public:
    enum class Kind { missing, invalid };

    static WeightError missing(const std::string& name) { return {Kind::missing, name}; }
    static WeightError invalid(const std::string& message) { return {Kind::invalid, message}; }

    Kind kind() const { return kind_; }

private:
    WeightError(Kind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}
    Kind kind_;
};

struct SeedVR2Weights {
    SeedVR2Config config;
    nn::WeightMap transformer;  // the whole of transformer.safetensors
    nn::WeightMap vae;          // the whole of vae.safetensors
    mlx::core::array posEmb;    // [1, L, txtInDim]
    std::optional<SeedVR2Quantization> quantization;

    // Reads config.json and loads the three tensor files (lazily, on the CPU stream). Throws the
    // file-read or JSON error for config.json, WeightError::invalid for configuration values the
    // model cannot be built with, MLX's load error for the first unreadable tensor file (in the
    // order transformer, VAE, positional embedding), and WeightError::missing("pos_emb.embedding").
    explicit SeedVR2Weights(const std::filesystem::path& directory);

    // Downloads what is missing of the repository into the cache folder, then loads it.
    static SeedVR2Weights from(const std::string& repoId, const std::string& revision = "main");
};

namespace SeedVR2Quant {

// Replaces, in place, every dense layer of the tree whose input width is a whole multiple of
// groupSize by its affine group-wise quantised form; other layers stay. Expects the bits and group
// sizes MLX quantises (bits 2, 3, 4, 5, 6, 8; group size 32, 64, 128), which the weights folder
// is checked for; a group size below 1 chooses nothing.
void quantizeTransformer(nn::Module& transformer, int groupSize, int bits);

}  // namespace SeedVR2Quant

}  // namespace vantremo
