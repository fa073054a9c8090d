/*
 * Builds a ready-to-run transformer and VAE from loaded weights, then restores one image at a time
 * with them. Construction quantises, compares, loads and evaluates, in that order. An upscale call
 * encodes the image, samples a new latent from seeded noise with the encoded image as condition,
 * and decodes it; it is const and leaves the members as they are.
 */
#include "vantremo/upscaler.h"

#include "vantremo/sampler.h"

#include <mlx/mlx.h>
#include <stdexcept>

namespace mx = mlx::core;

namespace vantremo {

// The lines keep a fixed order, unused keys first and shape mismatches last, so a cut at the limit
// drops the later kinds first.
std::vector<std::string> weightMismatchLines(const std::string& file, const nn::WeightCheck& check,
                                             std::size_t limit) {
    std::vector<std::string> all;
    for (const auto& key : check.unusedKeys) all.push_back(file + ": unused key " + key);
    for (const auto& key : check.unsetParameters) all.push_back(file + ": no weight for " + key);
    for (const auto& line : check.shapeMismatches) all.push_back(file + ": shape mismatch " + line);
    // One line over the limit is still printed, as a summary would take the same room. With limit
    // 4, five mismatches give five lines, and six give four plus one that counts 2 more.
    if (all.size() <= limit + 1) return all;
    const std::size_t rest = all.size() - limit;
    all.resize(limit);
    all.push_back(file + ": " + std::to_string(rest) + " more mismatches (" +
                  std::to_string(check.unusedKeys.size()) + " unused keys, " +
                  std::to_string(check.unsetParameters.size()) + " unset parameters, " +
                  std::to_string(check.shapeMismatches.size()) + " shape mismatches in all)");
    return all;
}

// Takes the weights by value, so both maps can be emptied during loading. The config member is
// declared before the transformer, which is built from it.
SeedVR2Upscaler::SeedVR2Upscaler(SeedVR2Weights weights)
    : config(weights.config), transformer(config), textEmb(weights.posEmb) {
    // Quantised before loading, so that the packed weights land in layers of their kind.
    if (weights.quantization)
        SeedVR2Quant::quantizeTransformer(transformer, int(weights.quantization->groupSize),
                                          int(weights.quantization->bits));
    // Loading stays lax; what it passes over is kept for the caller to report.
    weightMismatches = weightMismatchLines("transformer.safetensors",
                                           transformer.checkWeights(weights.transformer));
    for (std::string& line : weightMismatchLines("vae.safetensors", vae.checkWeights(weights.vae)))
        weightMismatches.push_back(std::move(line));
    transformer.loadWeights(weights.transformer);
    // Drops the map's handles before the VAE is loaded, so arrays that no layer took needn't stay
    // in memory.
    weights.transformer.clear();
    vae.loadWeights(weights.vae);
    weights.vae.clear();
    // MLX is lazy: without this the pending work on the weights would fall to the first upscale.
    // The copied handles share their data with the layers' arrays, so evaluating them settles the
    // layers too.
    std::vector<mx::array> parameters;
    for (auto& [key, value] : transformer.parameters()) parameters.push_back(value);
    for (auto& [key, value] : vae.parameters()) parameters.push_back(value);
    mx::eval(parameters);
}

SeedVR2Upscaler::SeedVR2Upscaler(const std::filesystem::path& directory)
    : SeedVR2Upscaler(SeedVR2Weights(directory)) {}

std::unique_ptr<SeedVR2Upscaler> SeedVR2Upscaler::fromRepo(const std::string& repoId,
                                                           const std::string& revision) {
    return std::make_unique<SeedVR2Upscaler>(SeedVR2Weights::from(repoId, revision));
}

mx::array SeedVR2Upscaler::upscale(const mx::array& processedImage, std::uint64_t seed,
                                   int numSteps) const {
    // processedImage: [1, 3, H, W] -> [1, 3, 1, H, W]
    const mx::Shape s = processedImage.shape();
    const bool oneFrame = s.size() == 4 || (s.size() == 5 && s[2] == 1);
    // The rank is tested first, so a short shape is never indexed out of range. Zero sizes need
    // their own test because 0 % 16 is 0.
    if (s.size() < 4 || s.size() > 5 || s[0] != 1 || s[1] != 3 || !oneFrame || s.back() % 16 != 0 ||
        s[s.size() - 2] % 16 != 0 || s.back() == 0 || s[s.size() - 2] == 0)
        throw std::invalid_argument(
            "[SeedVR2Upscaler.upscale] expects one image [1, 3, H, W] with H and W "
            "positive multiples of 16, got " +
            nn::shapeText(s));
    if (numSteps < 0)
        throw std::invalid_argument("[SeedVR2Upscaler.upscale] the step count " +
                                    std::to_string(numSteps) + " is negative");
    // The VAE shrinks each side by 8, so a 512 x 768 image gives h = 64 and w = 96, the size the
    // noise below must have.
    const mx::array z = vae.encode(processedImage);  // [1, 16, 1, h, w]
    const mx::array condition = SeedVR2LatentCreator::condition(z);
    const mx::array noise =
        SeedVR2LatentCreator::noiseLatents(seed, z.shape(3), z.shape(4), 1, vae.latentChannels);
    const mx::array latent = sampleEuler(noise, condition, numSteps,
                                         [this](const mx::array& input, const mx::array& timestep) {
                                             return transformer(input, textEmb, timestep);
                                         });
    // The decoder evaluates layer by layer, so the pending sampling work runs inside this call;
    // only its last steps are returned lazy.
    return vae.decode(latent);
}

}  // namespace vantremo
