#include "vantremo/parallel.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <atomic>
#include <fstream>
#include <stdexcept>
#include <thread>
#include <vector>

using vantremo::parallelFor;

TEST(ParallelFor, CoversEveryIndexOnceForAnyCountAndGrain) {
    for (std::size_t count : {0u, 1u, 7u, 1000u, 100003u})
        for (std::size_t grain : {0u, 1u, 64u, 1u << 20}) {
            std::vector<std::atomic<int>> hits(count);
            parallelFor(count, grain, [&](std::size_t begin, std::size_t end) {
                ASSERT_LE(begin, end);
                ASSERT_LE(end, count);
                for (std::size_t i = begin; i < end; ++i) hits[i]++;
            });
            for (std::size_t i = 0; i < count; ++i)
                ASSERT_EQ(hits[i].load(), 1) << "count " << count << " grain " << grain;
        }
}

TEST(ParallelFor, NestedAndConcurrentLoopsFinishAndRethrowTheFirstError) {
    std::atomic<long> total{0};
    auto nested = [&] {
        parallelFor(64, 1, [&](std::size_t begin, std::size_t end) {
            for (std::size_t i = begin; i < end; ++i)
                parallelFor(100, 1, [&](std::size_t b, std::size_t e) { total += long(e - b); });
        });
    };
    std::thread other(nested);
    nested();
    other.join();
    EXPECT_EQ(total.load(), 2 * 64 * 100);

    EXPECT_THROW(parallelFor(1000, 1,
                             [](std::size_t begin, std::size_t) {
                                 if (begin >= 500) throw std::runtime_error("late chunk");
                             }),
                 std::runtime_error);
    // The pool still works after a loop that threw.
    std::atomic<std::size_t> seen{0};
    parallelFor(1000, 1, [&](std::size_t b, std::size_t e) { seen += e - b; });
    EXPECT_EQ(seen.load(), 1000u);
}

TEST(ParallelFor, APoolWhoseWorkersCannotStartStillRunsTheLoop) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer maps far more address space than any such limit allows";
#endif
    // The pool starts with its first loop (this test runs in a process of its own under
    // ctest). Under an address-space limit that leaves no room for a worker's stack, the loop
    // runs on the threads that did start, here the caller's alone, instead of hanging.
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_AS, &saved), 0);
    std::ifstream status("/proc/self/status");
    std::string key;
    std::size_t kib = 0;
    while (status >> key && key != "VmSize:") status.ignore(1 << 10, '\n');
    ASSERT_TRUE(status >> kib);
    rlimit tight = saved;
    tight.rlim_cur = rlim_t(kib + 2048) * 1024;  // 2 MiB: less than one thread's stack
    ASSERT_EQ(::setrlimit(RLIMIT_AS, &tight), 0);
    std::atomic<std::size_t> seen{0};
    parallelFor(1000, 1, [&](std::size_t b, std::size_t e) { seen += e - b; });
    ASSERT_EQ(::setrlimit(RLIMIT_AS, &saved), 0);
    EXPECT_EQ(seen.load(), 1000u);
}
