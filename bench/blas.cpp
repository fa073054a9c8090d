// Measures MLX float32 matmul, a large element-wise op and a 3x3 convolution, with and without
// OpenBLAS in front of MLX and with and without our allocator, all in one run.
//
//   bench_blas            runs the three builds of this file side by side and prints a table
//   bench_blas --child    measures in this process only and prints one line of figures
#include <mlx/mlx.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace mx = mlx::core;

namespace {

// Seconds of the fastest of the runs made within the time budget (at least one after warm-up).
template <typename F>
double bestSeconds(F&& run, double budget, int maxRuns) {
    run();
    double best = 1e30, spent = 0;
    for (int i = 0; i < maxRuns && (i == 0 || spent < budget); ++i) {
        const auto start = std::chrono::steady_clock::now();
        run();
        const double s =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        best = std::min(best, s);
        spent += s;
    }
    return best;
}

int child() {
    const int n = 2048;
    mx::array a = mx::random::normal({n, n});
    mx::array b = mx::random::normal({n, n});
    mx::eval(a, b);
    const double matmul = bestSeconds([&] { mx::eval(mx::matmul(a, b)); }, 3.0, 5);

    mx::array big = mx::random::normal({8 << 20});  // 32 MB of float32
    mx::eval(big);
    const double add = bestSeconds([&] { mx::eval(mx::multiply(big, mx::array(1.5f))); }, 1.0, 20);

    mx::array huge = mx::random::normal({64 << 20});  // 256 MB of float32
    mx::eval(huge);
    const double addHuge =
        bestSeconds([&] { mx::eval(mx::multiply(huge, mx::array(1.5f))); }, 1.0, 10);

    mx::array x = mx::random::normal({1, 128, 128, 64});
    mx::array w = mx::random::normal({64, 3, 3, 64});
    mx::eval(x, w);
    const double conv = bestSeconds([&] { mx::eval(mx::conv2d(x, w, {1, 1}, {1, 1})); }, 2.0, 10);

    std::printf("%.1f %.2f %.2f %.1f %.1f\n", 2.0 * n * n * n / matmul / 1e9, add * 1e3,
                addHuge * 1e3, conv * 1e3, 2.0 * 128 * 128 * 64 * 64 * 9 / conv / 1e9);
    return 0;
}

struct Row {
    const char* label;
    std::string figures;
};

std::string runChild(const std::filesystem::path& exe) {
    const std::string command = exe.string() + " --child";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return "failed";
    char line[256] = {};
    std::string out = std::fgets(line, sizeof line, pipe) ? line : "failed";
    pclose(pipe);
    if (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && std::strcmp(argv[1], "--child") == 0) return child();

    const auto dir = std::filesystem::read_symlink("/proc/self/exe").parent_path();
    const Row rows[] = {
        {"OpenBLAS + heap reuse (ours)", runChild(dir / "bench_blas")},
        {"OpenBLAS + glibc defaults", runChild(dir / "bench_blas_glibc")},
        {"wheel's BLAS + heap reuse", runChild(dir / "bench_blas_refblas")},
    };
    std::printf("%-34s %12s %12s %13s %10s %10s\n", "build", "matmul GF/s", "32MB mul ms",
                "256MB mul ms", "conv ms", "conv GF/s");
    for (const Row& row : rows) {
        double g = 0, e = 0, h = 0, c = 0, cg = 0;
        if (std::sscanf(row.figures.c_str(), "%lf %lf %lf %lf %lf", &g, &e, &h, &c, &cg) == 5)
            std::printf("%-34s %12.1f %12.2f %13.2f %10.1f %10.1f\n", row.label, g, e, h, c, cg);
        else
            std::printf("%-34s %s\n", row.label, row.figures.c_str());
    }
    return 0;
}
