// The restoration model's entry point: builds the VAE and transformer from a weights folder and
// restores one pre-scaled image tile from a seed.
#pragma once

#include "vantremo/config.h"
#include "vantremo/transformer.h"
#include "vantremo/vae.h"
#include "vantremo/weights.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace vantremo {

// Where a weight file and its layer tree disagree, as lines for a person to read: one per unused
// key, unset parameter or shape mismatch, each starting with the file's name, at most `limit` of
// them and then one line counting the rest. Empty when they agree.
std::vector<std::string> weightMismatchLines(const std::string& file, const nn::WeightCheck& check,
                                             std::size_t limit = 4);

class SeedVR2Upscaler {
public:
    // Builds the transformer (quantised first when the weights say so), loads both weight maps
    // into their trees without verification and evaluates every parameter.
    explicit SeedVR2Upscaler(SeedVR2Weights weights);
    // Reads the weights folder, then continues as above. Throws what either step throws.
    explicit SeedVR2Upscaler(const std::filesystem::path& directory);
    // Downloads the repository's weights into the cache first.
    static std::unique_ptr<SeedVR2Upscaler> fromRepo(const std::string& repoId,
                                                     const std::string& revision = "main");

    // processedImage: [1, 3, H, W] in [-1, 1], H and W multiples of 16 -> [1, 3, 1, H, W], lazy.
    // Throws std::invalid_argument for another shape or a negative step count.
    mlx::core::array upscale(const mlx::core::array& processedImage, std::uint64_t seed,
                             int numSteps) const;

    const SeedVR2Config config;
    SeedVR2Transformer transformer;
    SeedVR2VAE vae;
    const mlx::core::array textEmb;  // [1, L, txtInDim], the text input of every transformer call
    // What the lax loading passed over (weightMismatchLines of both files); empty when the files
    // match the trees exactly.
    std::vector<std::string> weightMismatches;
};

}  // namespace vantremo
