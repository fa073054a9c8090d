// How much more memory this process can be given before an allocation fails or the kernel's
// out-of-memory killer ends it, so that an engine refuses a job too large for the machine.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace velmora {

// Bytes this process can still take: the least of the machine's available memory
// (MemAvailable, without swap), every memory control group on the process's own path up to its
// hierarchy's root (cgroup v2 and v1: the limit less the use that reclaiming file cache cannot
// give back), and the process's address-space and data-size limits less what it already maps.
// Everything is read under `proc`, the proc file system's root; control groups where its mount
// table says. Absent when none of these can be read.
std::optional<std::uint64_t> memoryHeadroom(const std::filesystem::path& proc = "/proc");

// True when `bytes` more fit in this process's headroom, or when the headroom is unknown.
bool memoryFits(std::uint64_t bytes);

}  // namespace velmora
