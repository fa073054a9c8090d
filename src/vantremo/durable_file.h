// Files that are either whole or absent after a crash or a power cut: locked temporaries that a
// later sweep can tell from live ones, and renames whose folder is synced.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace vantremo {

// Creates and opens a temporary file from a mkstemp template ("...XXXXXX", rewritten to the
// chosen name) and holds an exclusive lock on it for as long as the descriptor stays open, so
// that sweepTemporaries() never removes a file that a live process is still writing. Returns
// the descriptor, or -1 with errno set.
int createLockedTemporary(std::string& pathTemplate);

// Syncs the folder, so that a rename or unlink inside it survives a power cut.
bool syncFolder(const std::filesystem::path& folder);

// rename(2) followed by a sync of the destination's folder; false (errno set) when the rename
// failed. A failed sync after a successful rename still returns true: the file is in place.
bool durableRename(const std::filesystem::path& from, const std::filesystem::path& to);

// Runs `write` on a locked temporary beside the destination (its descriptor and its name), syncs
// it, renames it into place while still locked and syncs the folder: the destination holds either
// its old content or all of the new. When `write` or a later step fails, the temporary is removed.
// Only a regular file or a symbolic link (replaced as a link) at the destination is replaced:
// anything else there (a device, a FIFO, a socket, a folder) fails the call before anything is
// written, and stays as it was.
bool writeFileDurably(const std::filesystem::path& file,
                      const std::function<bool(int fd, const std::string& temporary)>& write);

// The same with bytes in memory.
bool writeFileDurably(const std::filesystem::path& file, const void* data, std::size_t size);

// write(2) until every byte is written, again after an interrupting signal; false on an error.
bool writeAll(int fd, const void* data, std::size_t size);

// Removes the regular files of the folder whose names start with `prefix` and contain `marker`
// and that no live process holds locked (leftovers of a crashed writer). Returns how many.
std::size_t sweepTemporaries(const std::filesystem::path& folder, std::string_view prefix,
                             std::string_view marker);

}  // namespace vantremo
