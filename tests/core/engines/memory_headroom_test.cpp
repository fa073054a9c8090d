// The memory a job may still take, read from proc and control group file trees laid out as the
// kernel lays them out: nested groups, both cgroup versions, container mounts, process limits.
#include "velmora/core/engines/memory_headroom.h"

#include "support/files.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace velmora {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::writeFile;

constexpr std::uint64_t MiB = 1024 * 1024;

// One fixture and its answer: the files map is written under a fresh folder, and the headroom
// found there must match exactly.
struct Case {
    const char* name;
    // Path under the fixture -> content; "@" in a content stands for the fixture's folder.
    std::map<std::string, std::string> files;
    // Empty means that no source could be read, which is a different answer from 0, where a group
    // is already full.
    std::optional<std::uint64_t> headroom;
};

// Each case makes a different source the tightest. In the v2 case the process's own group says
// "max", so its parent binds: 2048 - 1536 + 300 = 812 MiB, well under the machine's 8192. In the
// v1 case the mount's root /docker/abc is taken off the process path, which leads to memory/job:
// 1024 - (900 - 100) = 224 MiB.
TEST(MemoryHeadroom, TheTightestLimitAlongTheProcessPathWins) {
    // The two fields differ on purpose: 8388608 kB is the 8192 MiB expected below, so reading
    // MemTotal instead would fail the first case.
    const std::string meminfo = "MemTotal: 16000000 kB\nMemAvailable: 8388608 kB\n";  // 8 GiB
    const Case cases[] = {
        {"the machine alone", {{"proc/meminfo", meminfo}}, 8192 * MiB},
        {"cgroup v2: the limit of a group above the process's own binds, and inactive file "
         "cache counts as free",
         {{"proc/meminfo", meminfo},
          {"proc/self/mountinfo",
           "25 1 0:22 / / rw - ext4 /dev/root rw\n"
           "30 25 0:26 / @/cg rw,nosuid - cgroup2 cgroup2 rw,nsdelegate\n"},
          {"proc/self/cgroup", "0::/user.slice/job.scope\n"},
          {"cg/user.slice/job.scope/memory.max", "max\n"},
          {"cg/user.slice/job.scope/memory.current", "524288000\n"},
          {"cg/user.slice/memory.max", "2147483648\n"},                         // 2 GiB
          {"cg/user.slice/memory.current", "1610612736\n"},                     // 1.5 GiB used,
          {"cg/user.slice/memory.stat", "anon 1\ninactive_file 314572800\n"}},  // 300 MiB cache
         (2048 - 1536 + 300) * MiB},
        {"cgroup v1 beside an empty v2 mount, in a container that mounts its own group",
         {{"proc/meminfo", meminfo},
          {"proc/self/mountinfo",
           "30 25 0:26 / @/unified rw - cgroup2 cgroup2 rw\n"
           "31 25 0:27 /docker/abc @/memory rw,nosuid - cgroup cgroup rw,memory\n"},
          {"proc/self/cgroup", "4:memory:/docker/abc/job\n1:cpu,cpuacct:/docker/abc\n0::/\n"},
          {"memory/job/memory.limit_in_bytes", "1073741824\n"},  // 1 GiB
          {"memory/job/memory.usage_in_bytes", "943718400\n"},   // 900 MiB
          {"memory/job/memory.stat", "cache 1\ntotal_inactive_file 104857600\n"},
          {"memory/memory.limit_in_bytes", "9223372036854771712\n"},
          {"memory/memory.usage_in_bytes", "3221225472\n"}},
         (1024 - 800) * MiB},
        {"a group used beyond its limit has no room",
         {{"proc/self/mountinfo", "30 25 0:26 / @/cg rw - cgroup2 cgroup2 rw\n"},
          {"proc/self/cgroup", "0::/full\n"},
          {"cg/full/memory.max", "1048576\n"},
          {"cg/full/memory.current", "2097152\n"}},
         0},
        {"the process's address-space limit less what it maps",
         {{"proc/meminfo", meminfo},
          {"proc/self/limits",
           "Limit                     Soft Limit           Hard Limit           Units\n"
           "Max data size             unlimited            unlimited            bytes\n"
           "Max address space         3221225472           unlimited            bytes\n"},
          {"proc/self/status", "Name:\tvelmora\nVmSize:\t 1048576 kB\nVmData:\t 524288 kB\n"}},
         2048 * MiB},
        {"nothing readable", {}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder for each case keeps files from an earlier one out of the lookup; the last
        // case depends on finding none.
        TempDir dir;
        // The pair is taken by value because the content is edited below while the case itself is
        // const.
        for (auto [path, content] : c.files) {
            // Each pass replaces one "@" and searches again from the front, so the loop ends only
            // if the folder's own path holds no "@".
            for (std::size_t at; (at = content.find('@')) != std::string::npos;)
                content.replace(at, 1, dir.path().string());
            writeFile(dir / path, content);
        }
        EXPECT_EQ(memoryHeadroom(dir / "proc"), c.headroom);
    }
}

TEST(MemoryHeadroom, ThisProcessHasSome) {
    // The real machine's figure is unknown here, so only bounds are checked. The assertion stops
    // the test before an empty optional is dereferenced.
    const auto room = memoryHeadroom();
    ASSERT_TRUE(room);
    EXPECT_GT(*room, 0u);
    EXPECT_TRUE(memoryFits(1));
    // 2^62 bytes is 4 EiB, beyond any real machine. The cast comes before the shift because an int
    // is too narrow for it.
    EXPECT_FALSE(memoryFits(std::uint64_t(1) << 62));
}

}  // namespace
}  // namespace velmora
