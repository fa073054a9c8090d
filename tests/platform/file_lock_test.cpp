#include "velmora/platform/file_lock.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace velmora {
namespace {

using Kind = FileLock::Kind;

TEST(FileLock, TwoOpensConflictAsTwoProcessesWould) {
    testing::TempDir temp;
    const struct {
        Kind first;
        Kind second;
        bool conflict;
    } cases[] = {
        {Kind::exclusive, Kind::exclusive, true},
        {Kind::exclusive, Kind::shared, true},
        {Kind::shared, Kind::exclusive, true},
        {Kind::shared, Kind::shared, false},
    };
    for (const auto& c : cases) {
        const FileLock first(temp / "a.lock", c.first, false);
        ASSERT_TRUE(first.held());
        const FileLock second(temp / "a.lock", c.second, false);
        EXPECT_EQ(second.held(), !c.conflict);
        EXPECT_EQ(second.busy(), c.conflict);
    }
    // Each holder's end lets go: nothing above is held any more.
    EXPECT_TRUE(FileLock(temp / "a.lock", Kind::exclusive, false).held());

    // A file that cannot be made is not held, and not busy either: nobody else holds it.
    const FileLock nowhere(temp / "missing" / "a.lock", Kind::exclusive, false);
    EXPECT_FALSE(nowhere.held() || nowhere.busy());
}

TEST(FileLock, AWaitingLockIsTakenOnceTheHolderLetsGo) {
    testing::TempDir temp;
    auto holder = std::make_unique<FileLock>(temp / "a.lock", Kind::exclusive, false);
    std::atomic<bool> taken = false;
    std::thread waiter([&] {
        const FileLock shared(temp / "a.lock", Kind::shared, true);
        taken = shared.held();
    });
    // Whenever the waiter gets there, it waits until the holder lets go and then takes it.
    holder.reset();
    waiter.join();
    EXPECT_TRUE(taken);
}

}  // namespace
}  // namespace velmora
