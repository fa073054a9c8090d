// Measures the VAE on one tile: time and peak resident memory of encode + decode at full width
// with random weights, and the throughput of one large convolution on each path.
//   bench_vae [--size N] [--conv-only] [--stages]
#include "vantremo/vae.h"
#include "vantremo/nn/conv.h"
#include "vantremo/nn/norm_silu.h"

#include <mlx/mlx.h>
#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

namespace mx = mlx::core;
namespace nn = vantremo::nn;

namespace {

double seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

double peakResidentGiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / (1024.0 * 1024.0);
}

void benchConvolution(int side, int channels) {
    const mx::array x = mx::random::normal({1, side, side, channels});
    const mx::array w = mx::random::normal({channels, 3, 3, channels}, mx::float32, 0.0f, 0.02f);
    mx::eval(x, w);
    const double flop = 2.0 * side * side * channels * channels * 9;
    auto run = [&](const char* name, auto&& conv) {
        mx::eval(conv());  // warm-up
        const auto t0 = std::chrono::steady_clock::now();
        mx::array y = conv();
        mx::eval(y);
        const double s = seconds(t0);
        std::printf("conv 3x3 %dx%d, %d -> %d channels, %-18s %7.3f s  %6.2f TFLOP/s\n", side, side,
                    channels, channels, name, s, flop / s * 1e-12);
    };
    run("oneDNN", [&] { return nn::convGeneral(x, w, {1, 1}, {1, 1}, {1, 1}); });
    if (side <= 256)
        run("MLX conv_general", [&] { return nn::convGeneralPlain(x, w, {1, 1}, {1, 1}, {1, 1}); });
}

// Evaluates the encoder and decoder one stage at a time and prints each stage's time.
void benchStages(const vantremo::SeedVR2VAE& vae, const mx::array& image) {
    auto step = [](const char* name, mx::array& h, auto&& f) {
        const auto t0 = std::chrono::steady_clock::now();
        h = f(h);
        mx::eval(h);
        std::printf("  %-22s %-24s %6.2f s  peak %.2f GiB\n", name,
                    nn::shapeText(h.shape()).c_str(), seconds(t0), peakResidentGiB());
    };
    const auto& e = vae.encoder;
    mx::array h = mx::transpose(mx::expand_dims(image, 2), {0, 2, 3, 4, 1});
    step("encoder conv_in", h, [&](const mx::array& x) { return e.convIn.forwardChannelsLast(x); });
    for (std::size_t i = 0; i < e.downBlocks.size(); ++i)
        step(("encoder down " + std::to_string(i)).c_str(), h,
             [&](const mx::array& x) { return e.downBlocks[i]->forwardChannelsLast(x); });
    step("encoder mid", h, [&](const mx::array& x) { return e.midBlock.forwardChannelsLast(x); });
    step("encoder out", h, [&](const mx::array& x) {
        return e.convOut.forwardChannelsLast(nn::groupNormSilu(e.convNormOut, x));
    });
    const auto& d = vae.decoder;
    h = mx::slice(h, {0, 0, 0, 0, 0}, {1, 1, h.shape(2), h.shape(3), 16});
    step("decoder conv_in", h, [&](const mx::array& x) { return d.convIn.forwardChannelsLast(x); });
    step("decoder mid", h, [&](const mx::array& x) { return d.midBlock.forwardChannelsLast(x); });
    for (std::size_t i = 0; i < d.upBlocks.size(); ++i)
        step(("decoder up " + std::to_string(i)).c_str(), h,
             [&](const mx::array& x) { return d.upBlocks[i]->forwardChannelsLast(x); });
    step("decoder out", h, [&](const mx::array& x) {
        return d.convOut.forwardChannelsLast(nn::groupNormSilu(d.convNormOut, x));
    });
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    int size = 1024;
    bool convOnly = false, stages = false;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--size") && i + 1 < argc) size = std::stoi(argv[++i]);
        if (!std::strcmp(argv[i], "--conv-only")) convOnly = true;
        if (!std::strcmp(argv[i], "--stages")) stages = true;
    }
    mx::random::seed(1);
    if (!stages) {
        benchConvolution(256, 512);
        benchConvolution(1024, 128);
    }
    if (convOnly) return 0;

    vantremo::SeedVR2VAE vae;
    // Random weights scaled by their fan-in, so that activations stay in a sane range.
    nn::WeightMap weights;
    for (const auto& [key, value] : vae.parameters()) {
        if (value.ndim() < 2) continue;  // norms keep 1 and 0, biases 0
        const double fanIn = double(value.size()) / double(value.shape(0));
        weights.insert({key, mx::random::normal(value.shape(), mx::float32, 0.0f,
                                                float(1.0 / std::sqrt(fanIn)))});
    }
    vae.loadWeights(weights);
    weights.clear();
    vae.evalParameters();
    std::printf("VAE parameters: %zu, resident after weights %.2f GiB\n", vae.parameterCount(),
                peakResidentGiB());

    const mx::array image =
        mx::clip(mx::random::normal({1, 3, size, size}, mx::float32, 0.0f, 0.5f), mx::array(-1.0f),
                 mx::array(1.0f));
    mx::eval(image);
    if (stages) {
        benchStages(vae, image);
        return 0;
    }
    auto t0 = std::chrono::steady_clock::now();
    mx::array latent = vae.encode(image);
    mx::eval(latent);
    const double encodeSeconds = seconds(t0);
    std::printf("encode %dx%d -> %s: %.1f s, peak resident %.2f GiB\n", size, size,
                nn::shapeText(latent.shape()).c_str(), encodeSeconds, peakResidentGiB());
    t0 = std::chrono::steady_clock::now();
    mx::array decoded = vae.decode(latent);
    mx::eval(decoded);
    const double decodeSeconds = seconds(t0);
    std::printf("decode -> %s: %.1f s, peak resident %.2f GiB\n",
                nn::shapeText(decoded.shape()).c_str(), decodeSeconds, peakResidentGiB());
    std::printf("encode + decode: %.1f s, peak resident %.2f GiB\n", encodeSeconds + decodeSeconds,
                peakResidentGiB());
    return 0;
}
