// A complete weights folder for the Studio engine in the real file formats: a tiny transformer at
// small widths (config.json overrides, stored quantised) and the VAE at its own widths in bfloat16,
// all random.
#pragma once

#include <filesystem>

namespace velmora::testing {

// Writes config.json, pos_emb.safetensors, vae.safetensors (about 500 MB) and
// transformer.safetensors into the folder, which must exist.
void writeTinySeedVR2Weights(const std::filesystem::path& folder);

}  // namespace velmora::testing
