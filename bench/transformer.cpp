// Times one full-width r3B transformer block at a given number of video tokens with random
// 8-bit group-quantised dense layers, and extrapolates to the whole block stack.
//
//   bench_transformer [side] [textTokens]    latent grid side x side tokens (default 64 -> 4096)
#include <mlx/mlx.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "vantremo/nn/attention.h"
#include "vantremo/nn/linear.h"
#include "vantremo/nn/rowwise.h"
#include "vantremo/transformer.h"

#include "bench_timing.h"

namespace mx = mlx::core;
using namespace vantremo;
using bench::peakResidentGiB;
using bench::seconds;

namespace {

// Random dense weights (quantised where the group size divides the input width) and random
// small values for every other parameter, all evaluated.
void randomise(nn::Module& block, int groupSize, int bits) {
    std::uint64_t seed = 1;
    block.visit([&](const std::string&, nn::Module& layer) {
        if (auto* d = dynamic_cast<nn::Dense*>(&layer)) {
            d->weight = mx::random::normal(d->weight.shape(), mx::float32, 0.0f, 0.02f,
                                           mx::random::key(++seed));
            mx::eval(d->weight);
        }
    });
    const int quantised = nn::quantizeLayers(
        block, groupSize, bits,
        [&](const std::string&, const nn::Dense& d) { return d.inputDims() % groupSize == 0; });
    block.evalParameters();
    std::printf("  %d dense layers quantised to %d bits (group %d)\n", quantised, bits, groupSize);
}

// Multiply-adds x 2 of the block's dense layers and attention at Nv video and L text tokens.
double blockFlops(const SeedVR2Config& c, int Nv, int L, const WindowPartitioner& p) {
    const double D = double(c.vidDim), A = double(c.heads * c.headDim);
    const double F = SwiGLUMLP::hiddenWidth(int(c.vidDim), int(c.expandRatio), 256);
    auto dense = [](double n, double in, double out) { return 2 * n * in * out; };
    double f = dense(Nv + L, D, 3 * A) + dense(Nv + L, A, D);  // qkv and output projections
    f += dense(Nv + L, D, F) * 3;  // MLP on video and text (separate or shared weights alike)
    for (const GridShape& w : p.windowShapes) {
        const double n = double(w[0]) * w[1] * w[2] + L;
        f += 2 * 2 * n * n * A;  // scores and weighted values
    }
    return f;
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const int side = argc > 1 ? std::atoi(argv[1]) : 64;
    const int L = argc > 2 ? std::atoi(argv[2]) : 64;
    const SeedVR2Config c = SeedVR2Config::r3B;
    const int D = int(c.vidDim);
    const int Nv = side * side;
    const GridShape window = {int(c.window[0]), int(c.window[1]), int(c.window[2])};
    std::printf("r3B block, %d x %d = %d video tokens, %d text tokens, CPU\n", side, side, Nv, L);

    // Reference: the float32 matmul rate of the MLP's input projection shape.
    {
        mx::array a = mx::random::normal({Nv, D});
        mx::array b = mx::random::normal({D, 6912});
        mx::eval(a, b);
        mx::eval(mx::matmul(a, b));
        double s = 1e30;
        for (int run = 0; run < 3; ++run) {
            const auto start = std::chrono::steady_clock::now();
            mx::eval(mx::matmul(a, b));
            s = std::min(s, seconds(start));
        }
        std::printf("float32 matmul %d x %d x 6912: %.3f s, %.0f GFLOP/s\n", Nv, D, s,
                    2.0 * Nv * D * 6912 / s / 1e9);
    }

    // The windowed attention alone, one call per window through MLX against all windows at once,
    // for both partitions, at the block's sizes.
    for (const bool shift : {false, true}) {
        const WindowPartitioner p({{1, side, side}}, window, shift);
        std::vector<int> sizes;
        double flops = 0;
        for (const GridShape& w : p.windowShapes) {
            sizes.push_back(w[0] * w[1] * w[2]);
            const double n = double(sizes.back() + L);
            flops += 4 * n * n * double(c.heads * c.headDim);
        }
        const int H = int(c.heads), Dh = int(c.headDim), nW = int(sizes.size());
        const mx::array vq = mx::random::normal({Nv, H, Dh}), vk = mx::random::normal({Nv, H, Dh}),
                        vv = mx::random::normal({Nv, H, Dh});
        const mx::array tq = mx::random::normal({nW * L, H, Dh}),
                        tk = mx::random::normal({nW * L, H, Dh}),
                        tv = mx::random::normal({nW * L, H, Dh});
        mx::eval({vq, vk, vv, tq, tk, tv});
        const float scale = 1.0f / std::sqrt(float(Dh));
        auto best = [&](auto&& f) {
            double b = 1e30;
            for (int run = 0; run < 3; ++run) {
                const auto start = std::chrono::steady_clock::now();
                mx::eval(f());
                b = std::min(b, seconds(start));
            }
            return b;
        };
        const double plain =
            best([&] { return nn::windowAttentionPlain(vq, vk, vv, tq, tk, tv, sizes, scale); });
        const double fast =
            best([&] { return nn::windowAttention(vq, vk, vv, tq, tk, tv, sizes, scale); });
        std::printf(
            "window attention (%s, %d windows, %.1f GFLOP): per window through MLX %.3f s (%.0f "
            "GFLOP/s), all at once %.3f s (%.0f GFLOP/s)\n",
            shift ? "shifted" : "plain", nW, flops / 1e9, plain, flops / plain / 1e9, fast,
            flops / fast / 1e9);
    }

    // The row-wise element work of one block (four modulated norms and gated residuals at the model
    // width, one SwiGLU activation at the MLP width): plain MLX ops against one pass each.
    {
        const int F = SwiGLUMLP::hiddenWidth(D, int(c.expandRatio), 256);
        const mx::array x = mx::random::normal({1, Nv + L, D}),
                        v = mx::random::normal({1, Nv + L, D});
        const mx::array g = mx::random::normal({1, Nv + L, F}),
                        u = mx::random::normal({1, Nv + L, F});
        const mx::array scale = mx::random::normal({1, 1, D}),
                        shift = mx::random::normal({1, 1, D});
        mx::eval({x, v, g, u, scale, shift});
        auto work = [&](bool fused) {
            std::vector<mx::array> out;
            for (int i = 0; i < 4; ++i) {
                out.push_back(fused ? nn::normScaleShift(x, scale, shift, 1e-5f)
                                    : nn::normScaleShiftPlain(x, scale, shift, 1e-5f));
                out.push_back(fused ? nn::gatedAdd(x, v, scale) : nn::gatedAddPlain(x, v, scale));
            }
            out.push_back(fused ? nn::swiglu(g, u) : nn::swigluPlain(g, u));
            return out;
        };
        double best[2] = {1e30, 1e30};
        for (int run = 0; run < 3; ++run)
            for (int fused = 0; fused < 2; ++fused) {
                const auto start = std::chrono::steady_clock::now();
                mx::eval(work(fused == 1));
                best[fused] = std::min(best[fused], seconds(start));
            }
        std::printf("row-wise work of one block: plain MLX ops %.3f s, one pass each %.3f s\n",
                    best[0], best[1]);
    }

    const mx::array vid = mx::random::normal({1, Nv, D});
    const mx::array txt = mx::random::normal({1, L, D});
    const mx::array emb = mx::multiply(mx::random::normal({1, D, 2, 3}), mx::array(0.1f));
    mx::eval(vid, txt, emb);

    double perKind[2] = {0, 0};
    for (int kind = 0; kind < 2; ++kind) {
        const bool shared = kind == 1;
        const bool shift = shared;  // one plain and one shifted partition
        std::printf("%s block (%s windows):\n", shared ? "shared" : "separate",
                    shift ? "shifted" : "plain");
        TransformerBlock block(D, D, int(c.heads), int(c.headDim), int(c.expandRatio), c.normEps,
                               int(c.ropeDim), c.ropeOnText, shared, false, window, shift);
        randomise(block, 64, 8);
        const WindowPartitioner p({{1, side, side}}, window, shift);
        const double flops = blockFlops(c, Nv, L, p);
        mx::reset_peak_memory();
        double best = 1e30;
        for (int run = 0; run < 3; ++run) {
            const auto start = std::chrono::steady_clock::now();
            auto [v, t] = block(vid, txt, emb, {{1, side, side}}, L);
            mx::eval(v, t);
            best = std::min(best, seconds(start));
        }
        perKind[kind] = best;
        // Where the time goes: the attention (projections, rotary, windows) and the MLP alone.
        auto timed = [&](auto&& work) {
            double b = 1e30;
            for (int run = 0; run < 2; ++run) {
                const auto start = std::chrono::steady_clock::now();
                work();
                b = std::min(b, seconds(start));
            }
            return b;
        };
        const double attn = timed([&] {
            auto [v, t] = block.attn(vid, txt, {{1, side, side}}, L);
            mx::eval(v, t);
        });
        const double mlp = timed([&] {
            auto [v, t] = block.mlp(vid, txt);
            mx::eval(v, t);
        });
        std::printf("  attention %.3f s, MLP %.3f s\n", attn, mlp);
        std::printf(
            "  %zu windows, %.1f GFLOP: best of 3 %.3f s, %.0f GFLOP/s; MLX peak %.2f GiB, process "
            "peak RSS %.2f GiB\n",
            p.windowShapes.size(), flops / 1e9, best, flops / best / 1e9,
            double(mx::get_peak_memory()) / (1 << 30), peakResidentGiB());
    }
    const double stack =
        double(c.mmLayers) * perKind[0] + double(c.numLayers - c.mmLayers) * perKind[1];
    std::printf("whole stack (%lld separate + %lld shared blocks), extrapolated: %.1f s per step\n",
                (long long)c.mmLayers, (long long)(c.numLayers - c.mmLayers), stack);
    return 0;
}
