// What the model benchmarks measure with: wall time, the process's peak resident memory, and the
// float32 GEMM rate of this machine in the same run (absolute times drift on a shared machine;
// ratios to the GEMM do not).
#pragma once

#include <mlx/mlx.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>

namespace bench {

inline double seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

inline double peakResidentGiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / (1024.0 * 1024.0);
}

// [4096 x 2560] x [2560 x 2560] in float32, best of 3, in GFLOP/s.
inline double gemmGflops() {
    namespace mx = mlx::core;
    const mx::array a = mx::random::normal({4096, 2560});
    const mx::array b = mx::random::normal({2560, 2560});
    mx::eval(a, b);
    mx::eval(mx::matmul(a, b));
    double best = 1e30;
    for (int i = 0; i < 3; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        mx::eval(mx::matmul(a, b));
        best = std::min(best, seconds(t0));
    }
    return 2.0 * 4096 * 2560 * 2560 / best * 1e-9;
}

}  // namespace bench
