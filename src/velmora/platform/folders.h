// The user's standard folders: the XDG data, cache and config folders, the home folder and the hub
// cache.
#pragma once

#include <filesystem>
#include <optional>

namespace velmora {

// $HOME, else the password database's entry for this user; absent when neither names a folder.
std::optional<std::filesystem::path> homeFolder();

// $XDG_DATA_HOME when it is an absolute path, else ~/.local/share.
std::optional<std::filesystem::path> userDataFolder();

// $XDG_CACHE_HOME when it is an absolute path, else ~/.cache.
std::optional<std::filesystem::path> userCacheFolder();

// $XDG_CONFIG_HOME when it is an absolute path, else ~/.config.
std::optional<std::filesystem::path> userConfigFolder();

// The model hub's cache as the hub's own tools find it: $HF_HUB_CACHE, else $HF_HOME/hub, else
// the user's cache folder + huggingface/hub.
std::optional<std::filesystem::path> hubCacheFolder();

}  // namespace velmora
