/*
 * Searches the disk for a folder that already holds the Studio weights, touching nothing it finds.
 * Two candidate locations are worked out, the engine's own cache folder and the hub cache's
 * snapshots, and the search tests the first before listing the second. A folder qualifies only if
 * each file in the hub's list passes the presence check, so an interrupted snapshot is passed
 * over. File system errors end as "not found".
 */
#include "velmora/core/engines/studio/studio_weights.h"

#include "vantremo/hub.h"
#include "velmora/platform/folders.h"

#include <algorithm>
#include <string>
#include <system_error>
#include <vector>

namespace velmora {

namespace fs = std::filesystem;

namespace {

// "mlx-community/SeedVR2-3B-mlx-int8" -> "mlx-community--SeedVR2-3B-mlx-int8"
std::string flatRepository() {
    std::string flat;
    for (char c : studioWeightsRepository) {
        if (c == '/')
            flat += "--";
        else
            flat += c;
    }
    return flat;
}

}  // namespace

std::optional<fs::path> ownWeightsCacheFolder() {
    try {
        // The lookup reports failure by throwing; turning that into an absent folder lets the
        // search still go on to the hub snapshots.
        return vantremo::HFHub::cacheFolder(std::string(studioWeightsRepository));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<fs::path> hubSnapshotsFolder() {
    auto hub = hubCacheFolder();
    if (!hub) return std::nullopt;
    // Only the path is composed here; the folder may not exist, which the search finds out when it
    // opens it.
    return *hub / ("models--" + flatRepository()) / "snapshots";
}

bool weightFilePresent(std::string_view name, const fs::path& folder) {
    std::error_code error;
    const fs::path file = folder / fs::path(name);
    if (!fs::is_regular_file(file, error)) return false;  // follows links; dangling -> false
    const auto size = fs::file_size(file, error);
    // On failure file_size returns the largest value its type holds, which would pass as a size
    // above 0, so the error is tested first.
    return !error && size > 0;
}

bool weightsComplete(const fs::path& folder) {
    const auto& files = vantremo::HFHub::seedvr2Files;
    return std::all_of(files.begin(), files.end(),
                       [&](const std::string& name) { return weightFilePresent(name, folder); });
}

std::optional<fs::path> localWeightsDirectory(const std::optional<fs::path>& ownCache,
                                              const std::optional<fs::path>& hubSnapshots) {
    if (ownCache && weightsComplete(*ownCache)) return ownCache;
    if (!hubSnapshots) return std::nullopt;
    std::error_code error;
    std::vector<fs::path> snapshots;
    // The error_code overloads keep a missing or unreadable folder from throwing: the loop ends
    // and the check after it returns absent.
    for (fs::directory_iterator it(*hubSnapshots, error), end; !error && it != end;
         it.increment(error))
        snapshots.push_back(it->path());
    if (error) return std::nullopt;
    // Directory iteration has no defined order, so sorting makes the choice repeatable when
    // several snapshots are complete.
    std::sort(snapshots.begin(), snapshots.end());
    for (const fs::path& snapshot : snapshots)
        if (weightsComplete(snapshot)) return snapshot;
    return std::nullopt;
}

std::optional<fs::path> localWeightsDirectory() {
    return localWeightsDirectory(ownWeightsCacheFolder(), hubSnapshotsFolder());
}

bool studioWeightsInstalled() {
    return localWeightsDirectory().has_value();
}

}  // namespace velmora
