// Whether the Studio engine's weights are already on disk, and in which folder.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace velmora {

inline constexpr std::string_view studioWeightsRepository = "mlx-community/SeedVR2-3B-mlx-int8";

// Our own cache folder, where the hub download puts the weights:
// <cache>/vantremo/mlx-community--SeedVR2-3B-mlx-int8. Absent when there is no home folder.
std::optional<std::filesystem::path> ownWeightsCacheFolder();

// The hub cache's snapshot folders of the repository: <hub>/models--mlx-community--.../snapshots.
std::optional<std::filesystem::path> hubSnapshotsFolder();

// True when the named file exists in the folder with a size above 0. Symbolic links are followed
// (hub snapshots link into blobs), so a dangling link is not a present file.
bool weightFilePresent(std::string_view name, const std::filesystem::path& folder);

// True when every file of the weights folder (HFHub::seedvr2Files) is present in the folder.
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
