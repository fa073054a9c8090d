// Measures the Instant engine on a 1-megapixel photo: input megapixels per second, the network's
// achieved GFLOP/s (per tile and for the whole engine), against the float32 GEMM rate of MLX
// matmul (OpenBLAS) in the same run.
//
//   bench_instant [photo]    a 1000 x 1000 synthetic photo when none is given
// libvips first: glib names a struct member "signals", which Qt defines as a keyword.
#include <vips/vips8>

#include "velmora/core/engines/instant/coreml_upscaler.h"
#include "velmora/core/engines/instant/realsr_network.h"
#include "velmora/core/image.h"
#include "velmora/core/lanczos.h"
#include "velmora/core/png_encoder.h"
#include "velmora/core/resource_bundle.h"

#include <mlx/mlx.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>

namespace mx = mlx::core;
using namespace velmora;

namespace {

// A network that costs nothing: what remains is the engine's own tiling, blending and conversion.
class NoNetwork final : public TileModel {
public:
    bool predict(const float*, float*) override { return true; }
};

double seconds(auto&& run) {
    const auto start = std::chrono::steady_clock::now();
    run();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

template <typename F>
double best(F&& run, int runs) {
    double b = 1e30;
    for (int i = 0; i < runs; ++i) b = std::min(b, seconds(run));
    return b;
}

// Smooth shapes plus grain: enough structure that nothing about the content is special.
Image syntheticPhoto(int w, int h) {
    Image image(w, h);
    std::mt19937 rng(1);
    std::normal_distribution<float> grain(0.0f, 6.0f);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c) {
                const float v =
                    128 +
                    90 * std::sin(x * 0.013f * (c + 1) + y * 0.021f) * std::cos(y * 0.008f - c) +
                    grain(rng);
                image.row(y)[x * 4 + c] = std::uint8_t(std::clamp(v, 0.0f, 255.0f));
            }
    return image;
}

}  // namespace

int main(int argc, char** argv) {
    Image photo = syntheticPhoto(1000, 1000);
    if (argc > 1) {
        auto loaded = loadOriented(argv[1]);
        if (!loaded || !flattenOnWhite(*loaded)) {
            std::fprintf(stderr, "bench_instant: cannot read %s\n", argv[1]);
            return 1;
        }
        photo = *flattenOnWhite(*loaded);
    }

    // GEMM reference: MLX float32 matmul, which OpenBLAS serves.
    const int n = 2048;
    mx::array a = mx::random::normal({n, n}), b = mx::random::normal({n, n});
    mx::eval(a, b);
    mx::eval(mx::matmul(a, b));
    const double gemm = 2.0 * n * n * n / best([&] { mx::eval(mx::matmul(a, b)); }, 5) / 1e9;

    // The network alone, one 128 x 128 tile at a time.
    const auto bundle = resourceBundle();
    const RealSRWeights weights =
        readRealSRWeights(bundle / realSRWeightsFile, bundle / realSRArchitectureFile);
    const double tileFlops = weights.flops(CoreMLUpscaler::tile, CoreMLUpscaler::tile);
    RealSRNetwork network(weights, CoreMLUpscaler::tile);
    std::vector<float> lr(3 * 128 * 128, 0.5f), hr(3 * 512 * 512);
    network.run(lr.data(), hr.data());
    const double tileSeconds = best([&] { network.run(lr.data(), hr.data()); }, 10);
    // The same on a tile of the photo itself, whose activations are far from constant.
    for (int c = 0; c < 3; ++c)
        for (int y = 0; y < 128; ++y)
            for (int x = 0; x < 128; ++x)
                lr[(c * 128 + y) * 128 + x] = photo.row(300 + y)[(300 + x) * 4 + c] / 255.0f;
    network.run(lr.data(), hr.data());
    const double photoTileSeconds = best([&] { network.run(lr.data(), hr.data()); }, 10);

    // The whole engine: tiling, blending and conversion included (the first call loads).
    CoreMLUpscaler& engine = CoreMLUpscaler::shared();
    int tiles = 0;
    const double first = engine.upscale(photo, [&](int, int total) { tiles = total; }).milliseconds;
    double engineMs = 1e30;
    for (int i = 0; i < 3; ++i) engineMs = std::min(engineMs, engine.upscale(photo).milliseconds);
    const double mp = double(photo.width) * photo.height / 1e6;
    const double executed = tiles * tileFlops;  // tiles overlap: more than the photo's own work
    CoreMLUpscaler bare(std::make_shared<NoNetwork>());
    double bareMs = 1e30;
    for (int i = 0; i < 3; ++i) bareMs = std::min(bareMs, bare.upscale(photo).milliseconds);
    const double lanczosMs = best([&] { lanczosScale(photo, 4.0); }, 1) * 1e3;

    std::printf("photo                      %d x %d (%.2f MP), %d tiles of 128\n", photo.width,
                photo.height, mp, tiles);
    std::printf("float32 GEMM (MLX/OpenBLAS) %8.1f GFLOP/s\n", gemm);
    std::printf("network, one tile          %8.1f ms  %8.1f GFLOP/s  (%.1f%% of GEMM)\n",
                tileSeconds * 1e3, tileFlops / tileSeconds / 1e9,
                100 * tileFlops / tileSeconds / 1e9 / gemm);
    std::printf("network, one photo tile    %8.1f ms  %8.1f GFLOP/s\n", photoTileSeconds * 1e3,
                tileFlops / photoTileSeconds / 1e9);
    std::printf("engine, whole photo        %8.1f ms  %8.2f MP/s  first call %.1f ms\n", engineMs,
                mp / (engineMs / 1e3), first);
    std::printf("engine, executed FLOPs     %8.1f GFLOP/s  (%.1f%% of GEMM)\n",
                executed / (engineMs / 1e3) / 1e9, 100 * executed / (engineMs / 1e3) / 1e9 / gemm);
    std::printf("engine, photo's own FLOPs  %8.1f GFLOP/s  (%.1f%% of GEMM; overlap factor %.2f)\n",
                weights.flops(photo.height, photo.width) / (engineMs / 1e3) / 1e9,
                100 * weights.flops(photo.height, photo.width) / (engineMs / 1e3) / 1e9 / gemm,
                executed / weights.flops(photo.height, photo.width));
    std::printf("engine without the network %8.1f ms  (tiling, blending, conversion)\n", bareMs);
    std::printf("Lanczos 4x, for scale      %8.1f ms\n", lanczosMs);

    // Writing the 4x result as PNG: libvips' encoder (compression 6) against ours by level.
    const Image result = engine.upscale(photo).image;
    std::size_t vipsSize = 0;
    const double vipsMs =
        best(
            [&] {
                vips::VImage v =
                    vips::VImage::new_from_memory(const_cast<std::uint8_t*>(result.pixels.data()),
                                                  result.pixels.size(), result.width, result.height,
                                                  4, VIPS_FORMAT_UCHAR)
                        .extract_band(0, vips::VImage::option()->set("n", 3));
                void* buffer = nullptr;
                v.write_to_buffer(".png", &buffer, &vipsSize, nullptr);
                g_free(buffer);
            },
            1) *
        1e3;
    std::printf("PNG of the 4x result, libvips %8.1f ms  %6.1f MB\n", vipsMs, vipsSize / 1e6);
    for (const int level : {1, 2, 4, 6}) {
        std::size_t size = 0;
        const double ms = best(
                              [&] {
                                  size = 0;
                                  encodePng(
                                      result,
                                      [&](const std::uint8_t*, std::size_t n) {
                                          size += n;
                                          return true;
                                      },
                                      level);
                              },
                              2) *
                          1e3;
        std::printf("PNG, ours at level %d       %8.1f ms  %6.1f MB  (%.1fx faster)\n", level, ms,
                    size / 1e6, vipsMs / ms);
    }
    return 0;
}
