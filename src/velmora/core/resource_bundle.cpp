/*
 * Builds a list of folders from the running process, picks the first that contains the bundle
 * directory, and keeps that answer for the life of the process.
 */
#include "velmora/core/resource_bundle.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <system_error>

namespace velmora {

namespace fs = std::filesystem;

std::vector<fs::path> resourceBundleCandidates() {
    std::error_code error;
    const fs::path executable = fs::read_symlink("/proc/self/exe", error);
    std::vector<fs::path> candidates;
    // For /opt/app/bin/tool, the two parent_path calls leave /opt/app, which gives
    // /opt/app/share/velmora.
    if (!error) candidates.push_back(executable.parent_path().parent_path() / "share" / "velmora");
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&resourceBundleCandidates), &info) && info.dli_fname) {
        // Kept apart from `error`, which still decides below whether the executable's own folder
        // is added.
        std::error_code ignored;
        const fs::path code = fs::canonical(info.dli_fname, ignored);
        if (!ignored) candidates.push_back(code.parent_path());
    }
    if (!error) candidates.push_back(executable.parent_path());
    return candidates;
}

std::optional<fs::path> findResourceBundle(const std::vector<fs::path>& candidates) {
    for (const fs::path& folder : candidates) {
        std::error_code error;
        const fs::path bundle = folder / resourceBundleName;
        // With an error code, a missing or unreadable folder counts as no match instead of
        // throwing.
        if (fs::is_directory(bundle, error)) return bundle;
    }
    return std::nullopt;
}

fs::path resourceBundleOrDie(const std::vector<fs::path>& candidates) {
    if (auto bundle = findResourceBundle(candidates)) return *bundle;
    std::fputs("Fatal error: unable to find bundle named Velmora_Velmora\n", stderr);
    std::fflush(stderr);
    std::abort();
}

const fs::path& resourceBundle() {
    // Initialised on the first call, even with several threads calling, so the returned reference
    // stays valid.
    static const fs::path bundle = resourceBundleOrDie(resourceBundleCandidates());
    return bundle;
}

}  // namespace velmora
