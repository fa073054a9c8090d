/*
 * Looks up per-user folders from environment variables, falling back to fixed paths under the home
 * folder. Each function tries its sources in order and returns the first absolute path; the result
 * is empty only when that chain runs out. Nothing is cached, created or checked for existence, so
 * callers must expect a path with no folder behind it.
 */
#include "velmora/platform/folders.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace velmora {

namespace fs = std::filesystem;

namespace {

// A variable that is set to a non-empty absolute path; relative values are ignored, as the XDG
// base directory rules ask.
std::optional<fs::path> absoluteVariable(const char* name) {
    const char* value = std::getenv(name);
    if (!value || !*value) return std::nullopt;
    fs::path path(value);
    if (!path.is_absolute()) return std::nullopt;
    return path;
}

}  // namespace

std::optional<fs::path> homeFolder() {
    if (auto home = absoluteVariable("HOME")) return home;
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf() gives -1 when the system states no limit; 16384 bytes are used then.
    std::vector<char> buffer(size > 0 ? std::size_t(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    // A user without an entry yields 0 with a null `found`, so both are tested. pw_dir points into
    // `buffer`, so the path is copied out before returning.
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
        found->pw_dir && found->pw_dir[0] == '/')
        return fs::path(found->pw_dir);
    return std::nullopt;
}

std::optional<fs::path> userDataFolder() {
    if (auto data = absoluteVariable("XDG_DATA_HOME")) return data;
    if (auto home = homeFolder()) return *home / ".local" / "share";
    return std::nullopt;
}

std::optional<fs::path> userCacheFolder() {
    if (auto cache = absoluteVariable("XDG_CACHE_HOME")) return cache;
    if (auto home = homeFolder()) return *home / ".cache";
    return std::nullopt;
}

std::optional<fs::path> userConfigFolder() {
    if (auto config = absoluteVariable("XDG_CONFIG_HOME")) return config;
    if (auto home = homeFolder()) return *home / ".config";
    return std::nullopt;
}

std::optional<fs::path> hubCacheFolder() {
    if (auto hub = absoluteVariable("HF_HUB_CACHE")) return hub;
    if (auto hfHome = absoluteVariable("HF_HOME")) return *hfHome / "hub";
    if (auto cache = userCacheFolder()) return *cache / "huggingface" / "hub";
    return std::nullopt;
}

}  // namespace velmora
