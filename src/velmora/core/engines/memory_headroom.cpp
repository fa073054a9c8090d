#include "velmora/core/engines/memory_headroom.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

namespace fs = std::filesystem;

namespace {

std::optional<std::uint64_t> parseNumber(std::string_view text) {
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end == text.data()) return std::nullopt;
    return value;
}

// The first word of a file holding one number; absent for "max" (no limit) or no file.
std::optional<std::uint64_t> readNumber(const fs::path& file) {
    std::ifstream in(file);
    std::string word;
    if (!(in >> word)) return std::nullopt;
    return parseNumber(word);
}

// The value after `key` in a file of "key value" lines (meminfo, memory.stat, status), times
// `unit`.
std::optional<std::uint64_t> readKeyed(const fs::path& file, std::string_view key,
                                       std::uint64_t unit = 1) {
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string name, value;
        if (words >> name >> value && name == key)
            if (const auto number = parseNumber(value)) return *number * unit;
    }
    return std::nullopt;
}

std::vector<std::string> split(std::string_view text, char separator) {
    std::vector<std::string> parts;
    for (std::size_t start = 0;;) {
        const std::size_t end = text.find(separator, start);
        parts.emplace_back(text.substr(start, end - start));
        if (end == std::string_view::npos) return parts;
        start = end + 1;
    }
}

// Mount table fields escape white space and backslashes as three octal digits ("\040").
std::string unescapeMountField(std::string_view field) {
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size()) {
            const std::string_view digits = field.substr(i + 1, 3);
            if (std::all_of(digits.begin(), digits.end(),
                            [](char c) { return c >= '0' && c <= '7'; })) {
                out += char((digits[0] - '0') * 64 + (digits[1] - '0') * 8 + (digits[2] - '0'));
                i += 3;
                continue;
            }
        }
        out += field[i];
    }
    return out;
}

struct CgroupMount {
    std::string root;  // the hierarchy's folder that is mounted
    fs::path point;    // where
};

// The cgroup v2 mount and the cgroup v1 mount that carries the memory controller, if any.
void findCgroupMounts(const fs::path& proc, std::optional<CgroupMount>& v2,
                      std::optional<CgroupMount>& v1) {
    std::ifstream in(proc / "self" / "mountinfo");
    std::string line;
    while (std::getline(in, line)) {
        const std::vector<std::string> fields = split(line, ' ');
        const auto dash = std::find(fields.begin(), fields.end(), "-");
        if (dash - fields.begin() < 6 || fields.end() - dash < 4) continue;
        const std::string& type = dash[1];
        CgroupMount mount{unescapeMountField(fields[3]), unescapeMountField(fields[4])};
        if (type == "cgroup2" && !v2) v2 = std::move(mount);
        if (type == "cgroup" && !v1) {
            const std::vector<std::string> options = split(dash[3], ',');
            if (std::find(options.begin(), options.end(), "memory") != options.end())
                v1 = std::move(mount);
        }
    }
}

// The folder of a cgroup path inside its mount; absent when the path lies outside what is
// mounted (a process placed above a container's own root).
std::optional<fs::path> cgroupFolder(const CgroupMount& mount, const std::string& path) {
    std::string_view inside = path;
    if (mount.root != "/") {
        if (!inside.starts_with(mount.root)) return std::nullopt;
        inside.remove_prefix(mount.root.size());
        if (!inside.empty() && inside.front() != '/') return std::nullopt;
    }
    fs::path folder = mount.point;
    for (const std::string& part : split(inside, '/')) {
        if (part == "..") return std::nullopt;
        if (!part.empty() && part != ".") folder /= part;
    }
    return folder;
}

// The least headroom over the group's folder and every folder above it up to the mount point.
// Use is counted without the inactive file cache, which the kernel reclaims before it fails an
// allocation.
std::optional<std::uint64_t> groupHeadroom(const fs::path& folder, const fs::path& top,
                                           const char* limitFile, const char* usageFile,
                                           const char* inactiveKey) {
    std::optional<std::uint64_t> least;
    for (fs::path level = folder;; level = level.parent_path()) {
        const auto limit = readNumber(level / limitFile);
        const auto usage = readNumber(level / usageFile);
        if (limit && usage) {
            const std::uint64_t inactive =
                readKeyed(level / "memory.stat", inactiveKey).value_or(0);
            const std::uint64_t used = *usage > inactive ? *usage - inactive : 0;
            const std::uint64_t room = *limit > used ? *limit - used : 0;
            least = std::min(least.value_or(room), room);
        }
        if (level == top || level == level.parent_path() || !level.has_relative_path()) break;
    }
    return least;
}

// The soft limit of a /proc/<pid>/limits row ("Max address space  unlimited  ...  bytes").
std::optional<std::uint64_t> readLimit(const fs::path& file, std::string_view row) {
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.starts_with(row)) continue;
        std::istringstream words(line.substr(row.size()));
        std::string soft;
        if (words >> soft) return parseNumber(soft);  // "unlimited" does not parse
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::uint64_t> memoryHeadroom(const fs::path& proc) {
    std::optional<std::uint64_t> least;
    const auto consider = [&](std::optional<std::uint64_t> room) {
        if (room) least = std::min(least.value_or(*room), *room);
    };
    consider(readKeyed(proc / "meminfo", "MemAvailable:", 1024));

    std::optional<CgroupMount> v2, v1;
    findCgroupMounts(proc, v2, v1);
    std::ifstream groups(proc / "self" / "cgroup");
    std::string line;
    while (std::getline(groups, line)) {
        // "hierarchy:controllers:path"; v2 is hierarchy 0 with no controllers named.
        const std::size_t first = line.find(':'), second = line.find(':', first + 1);
        if (first == std::string::npos || second == std::string::npos) continue;
        const std::string hierarchy = line.substr(0, first);
        const std::vector<std::string> controllers =
            split(std::string_view(line).substr(first + 1, second - first - 1), ',');
        const std::string path = line.substr(second + 1);
        if (hierarchy == "0" && v2) {
            if (const auto folder = cgroupFolder(*v2, path))
                consider(groupHeadroom(*folder, v2->point, "memory.max", "memory.current",
                                       "inactive_file"));
        } else if (v1 && std::find(controllers.begin(), controllers.end(), "memory") !=
                             controllers.end()) {
            if (const auto folder = cgroupFolder(*v1, path))
                consider(groupHeadroom(*folder, v1->point, "memory.limit_in_bytes",
                                       "memory.usage_in_bytes", "total_inactive_file"));
        }
    }

    // Limits of the process itself: past them an allocation fails rather than being killed,
    // but the failure may come anywhere in the middle of the work.
    const fs::path limits = proc / "self" / "limits", status = proc / "self" / "status";
    for (const auto& [row, key] :
         {std::pair("Max address space", "VmSize:"), std::pair("Max data size", "VmData:")}) {
        const auto limit = readLimit(limits, row);
        const auto mapped = readKeyed(status, key, 1024);
        if (limit && mapped) consider(*limit > *mapped ? *limit - *mapped : 0);
    }
    return least;
}

bool memoryFits(std::uint64_t bytes) {
    const auto room = memoryHeadroom();
    return !room || bytes <= *room;
}

}  // namespace velmora
