// Whether the Studio engine's weights are already on disk, and in which folder.
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string_view>

namespace velmora {

inline constexpr std::string_view studioWeightsRepository = "mlx-community/SeedVR2-3B-mlx-int8";

// The files that make up a complete weights folder, in download order.
inline constexpr std::array<std::string_view, 4> studioWeightFiles = {
    "config.json", "pos_emb.safetensors", "vae.safetensors", "transformer.safetensors"};

// Our own cache folder: <cache>/vantremo/mlx-community--SeedVR2-3B-mlx-int8.
std::optional<std::filesystem::path> ownWeightsCacheFolder();

// The hub cache's snapshot folders of the repository: <hub>/models--mlx-community--.../snapshots.
std::optional<std::filesystem::path> hubSnapshotsFolder();

// True when the named file exists in the folder with a size above 0. Symbolic links are followed
// (hub snapshots link into blobs), so a dangling link is not a present file.
bool weightFilePresent(std::string_view name, const std::filesystem::path& folder);

// True when every file of studioWeightFiles is present in the folder.
bool weightsComplete(const std::filesystem::path& folder);

// The first folder holding complete weights: our own cache folder, then each snapshot of the hub
// cache (in name order). Nothing is created, repaired or deleted.
std::optional<std::filesystem::path> localWeightsDirectory(
    const std::optional<std::filesystem::path>& ownCache,
    const std::optional<std::filesystem::path>& hubSnapshots);
std::optional<std::filesystem::path> localWeightsDirectory();

// Whether the Studio engine can start without a download.
bool studioWeightsInstalled();

}  // namespace velmora
