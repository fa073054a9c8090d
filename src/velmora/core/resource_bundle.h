// Finding the resource bundle folder that holds the Instant network and the sample photos.
#pragma once

#include <filesystem>
#include <optional>
#include <vector>

namespace velmora {

inline constexpr const char* resourceBundleName = "Velmora_Velmora.bundle";

// The folders that may hold the bundle, in the order they are tried: the installed data folder
// (<prefix>/share/velmora), the folder of the code, and the executable's own folder.
std::vector<std::filesystem::path> resourceBundleCandidates();

// The first candidate that holds the bundle folder.
std::optional<std::filesystem::path> findResourceBundle(
    const std::vector<std::filesystem::path>& candidates);

// Like findResourceBundle, but a missing bundle ends the process with
// "unable to find bundle named Velmora_Velmora".
std::filesystem::path resourceBundleOrDie(const std::vector<std::filesystem::path>& candidates);

// The bundle of this process, found once.
const std::filesystem::path& resourceBundle();

}  // namespace velmora
