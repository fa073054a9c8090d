// Measures the VAE on one tile: time and peak resident memory of encode + decode at full width
// with random weights, and the throughput of one large convolution on each path.
//   bench_vae [--size N] [--conv-only | --model-only] [--stages] | --block side channels
#include "vantremo/vae.h"
#include "vantremo/nn/conv.h"
#include "vantremo/nn/norm_silu.h"

#include "bench_timing.h"

#include <mlx/mlx.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

namespace mx = mlx::core;
namespace nn = vantremo::nn;
using bench::gemmGflops;
using bench::peakResidentGiB;
using bench::seconds;

namespace {

// Times the same 3x3 convolution through the one or two paths below, on evaluated float32 inputs,
// so that generating the random data stays out of the figures. The image is channels-last, and the
// weight puts output channels first and input channels last.
void benchConvolution(int side, int channels) {
    const mx::array x = mx::random::normal({1, side, side, channels});
    const mx::array w = mx::random::normal({channels, 3, 3, channels}, mx::float32, 0.0f, 0.02f);
    mx::eval(x, w);
    // Two operations per multiply-add and 9 taps per output value. Starting with 2.0 keeps the
    // whole product in double, where int would overflow. Side 256 with 512 channels and side 1024
    // with 128 channels both give about 0.309 TFLOP, so main's two calls compare equal work at
    // different shapes.
    const double flop = 2.0 * side * side * channels * channels * 9;
    auto run = [&](const char* name, auto&& conv) {
        // Each conv() builds a fresh lazy graph, so the timed call below computes everything again
        // instead of returning the warm-up's result.
        mx::eval(conv());  // warm-up
        const auto t0 = std::chrono::steady_clock::now();
        mx::array y = conv();
        mx::eval(y);
        const double s = seconds(t0);
        std::printf("conv 3x3 %dx%d, %d -> %d channels, %-18s %7.3f s  %6.2f TFLOP/s\n", side, side,
                    channels, channels, name, s, flop / s * 1e-12);
    };
    run("oneDNN", [&] { return nn::convGeneral(x, w, {1, 1}, {1, 1}, {1, 1}); });
    // Larger sides print the oneDNN line alone; of main's two sizes only 256 gets both.
    if (side <= 256)
        run("MLX conv_general", [&] { return nn::convGeneralPlain(x, w, {1, 1}, {1, 1}, {1, 1}); });
}

// One residual block's work (two norms, two 3x3 convolutions with bias and the residual add) at
// side x side x channels in bfloat16: as separate MLX ops around oneDNN, and through the fused
// kernels, alternating, beside a float32 GEMM of the same run.
void benchResidualBlock(int side, int channels) {
    const double gemmRate = gemmGflops() * 1e9;
    nn::GroupNorm norm1(channels), norm2(channels);
    const mx::array x = mx::astype(mx::random::normal({1, side, side, channels}), mx::bfloat16);
    auto weight = [&] {
        return mx::random::normal({channels, 3, 3, channels}, mx::float32, 0.0f, 0.02f);
    };
    const mx::array w1 = weight(), w2 = weight();
    const mx::array bias = mx::zeros({channels}, mx::bfloat16);
    mx::eval({x, w1, w2});
    const std::vector<int> one{1, 1};
    // The residual add is an operation of its own here, so convBiasPlain gets std::nullopt in the
    // place where the fused version passes x.
    auto plain = [&] {
        mx::array h = nn::convBiasPlain(nn::groupNormSilu(norm1, x), w1, bias, std::nullopt, one,
                                        one, one, mx::bfloat16);
        h = nn::convBiasPlain(nn::groupNormSilu(norm2, h), w2, bias, std::nullopt, one, one, one,
                              mx::bfloat16);
        return mx::add(h, x);
    };
    // The second convBias takes x as the residual and adds it itself, so no separate mx::add
    // follows. The first has nothing to add.
    auto fused = [&] {
        const mx::array h = nn::convBias(nn::groupNormSilu(norm1, x, mx::bfloat16), w1, bias,
                                         std::nullopt, one, one, one, mx::bfloat16);
        return nn::convBias(nn::groupNormSilu(norm2, h, mx::bfloat16), w2, bias, x, one, one, one,
                            mx::bfloat16);
    };
    // Counts the two convolutions only. The time of the norms, bias and add still falls in the
    // measurement, which lowers the printed share of GEMM. A block of side 256 with 512 channels
    // counts as about 618 GFLOP.
    const double flop = 2 * 2.0 * side * side * channels * channels * 9;
    double best[2] = {1e30, 1e30};
    // There is no separate warm-up: keeping the minimum of three runs drops a slow first one, and
    // alternating the kinds spreads any drift of the machine over both.
    for (int run = 0; run < 3; ++run)
        for (int kind = 0; kind < 2; ++kind) {
            const auto t0 = std::chrono::steady_clock::now();
            mx::eval(kind ? fused() : plain());
            best[kind] = std::min(best[kind], seconds(t0));
        }
    std::printf("GEMM %.0f GFLOP/s; residual block %dx%dx%d (%.0f GFLOP):\n", gemmRate * 1e-9, side,
                side, channels, flop * 1e-9);
    std::printf("  MLX ops around oneDNN %6.2f s  %5.1f%% of GEMM\n", best[0],
                100 * flop / best[0] / gemmRate);
    std::printf("  fused kernels         %6.2f s  %5.1f%% of GEMM\n", best[1],
                100 * flop / best[1] / gemmRate);
}

// Evaluates the encoder and decoder one stage at a time and prints each stage's time.
void benchStages(const vantremo::SeedVR2VAE& vae, const mx::array& image) {
    // Replaces h with the stage's output, so successive calls form a chain. The eval must stay
    // inside the timed span: MLX is lazy, and without it the work would be charged to a later
    // stage.
    auto step = [](const char* name, mx::array& h, auto&& f) {
        const auto t0 = std::chrono::steady_clock::now();
        h = f(h);
        mx::eval(h);
        std::printf("  %-22s %-24s %6.2f s  peak %.2f GiB\n", name,
                    nn::shapeText(h.shape()).c_str(), seconds(t0), peakResidentGiB());
    };
    const auto& e = vae.encoder;
    // Adds a frame axis and moves channels last, as the forwardChannelsLast calls expect: {1, 3,
    // 1024, 1024} becomes {1, 3, 1, 1024, 1024}, then {1, 1, 1024, 1024, 3}.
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
    // Hands the decoder the first 16 channels of the encoder's output, for one image and one
    // frame. The slice is lazy, so its small cost falls in the decoder's first stage.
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
    bool convOnly = false, stages = false, model = false;
    for (int i = 1; i < argc; ++i) {
        // Runs at once and exits, so the other options have no effect beside it. Both values must
        // follow; otherwise the option is ignored.
        if (!std::strcmp(argv[i], "--block") && i + 2 < argc) {
            benchResidualBlock(std::stoi(argv[i + 1]), std::stoi(argv[i + 2]));
            return 0;
        }
        if (!std::strcmp(argv[i], "--size") && i + 1 < argc) size = std::stoi(argv[++i]);
        if (!std::strcmp(argv[i], "--conv-only")) convOnly = true;
        if (!std::strcmp(argv[i], "--stages")) stages = true;
        if (!std::strcmp(argv[i], "--model-only")) model = true;
    }
    mx::random::seed(1);
    if (!stages && !model) {
        benchConvolution(256, 512);
        benchConvolution(1024, 128);
    }
    if (convOnly) return 0;

    vantremo::SeedVR2VAE vae;
    // Random weights scaled by their fan-in, so that activations stay in a sane range, stored in
    // bfloat16 as the weight files store them (norms and biases too).
    nn::WeightMap weights;
    for (const auto& [key, value] : vae.parameters()) {
        if (value.ndim() < 2) continue;  // norms keep 1 and 0, biases 0
        // The first axis holds the outputs, so the rest of the shape is the fan-in. A {128, 3, 3,
        // 3, 128} weight has 3456 inputs per output and gets a standard deviation of about 0.017.
        const double fanIn = double(value.size()) / double(value.shape(0));
        weights.insert({key, mx::astype(mx::random::normal(value.shape(), mx::float32, 0.0f,
                                                           float(1.0 / std::sqrt(fanIn))),
                                        mx::bfloat16)});
    }
    // Completes the map with the parameters the first loop skipped, keeping their values and
    // changing only the type.
    for (const auto& [key, value] : vae.parameters())
        if (value.ndim() < 2) weights.insert({key, mx::astype(value, mx::bfloat16)});
    vae.loadWeights(weights);
    // Drops the map's own references before the parameters are evaluated and memory is reported.
    // Evaluating them here also keeps weight generation out of the encode time.
    weights.clear();
    vae.evalParameters();
    std::printf("VAE parameters: %zu, resident after weights %.2f GiB\n", vae.parameterCount(),
                peakResidentGiB());

    // With a deviation of 0.5, the clip to [-1, 1] touches only values beyond two deviations,
    // about 5% of them.
    const mx::array image =
        mx::clip(mx::random::normal({1, 3, size, size}, mx::float32, 0.0f, 0.5f), mx::array(-1.0f),
                 mx::array(1.0f));
    mx::eval(image);
    if (stages) {
        benchStages(vae, image);
        return 0;
    }
    // MLX's peak of live arrays during each stage, above what was live before it (the weights
    // and the stage's input).
    auto arraysPeakGiB = [](std::size_t before) {
        // The subtraction is unsigned, so call this after the stage's eval, when the peak has
        // reached at least the earlier live size.
        return double(mx::get_peak_memory() - before) / (1 << 30);
    };
    std::size_t before = mx::get_active_memory();
    mx::reset_peak_memory();
    auto t0 = std::chrono::steady_clock::now();
    mx::array latent = vae.encode(image);
    mx::eval(latent);
    const double encodeSeconds = seconds(t0);
    std::printf("encode %dx%d -> %s: %.1f s, arrays peak +%.2f GiB, peak resident %.2f GiB\n", size,
                size, nn::shapeText(latent.shape()).c_str(), encodeSeconds, arraysPeakGiB(before),
                peakResidentGiB());
    // The evaluated latent now counts as live and is subtracted from decode's array peak. Resident
    // memory has no such reset, so its decode figure also covers the encode.
    before = mx::get_active_memory();
    mx::reset_peak_memory();
    t0 = std::chrono::steady_clock::now();
    mx::array decoded = vae.decode(latent);
    mx::eval(decoded);
    const double decodeSeconds = seconds(t0);
    std::printf("decode -> %s: %.1f s, arrays peak +%.2f GiB, peak resident %.2f GiB\n",
                nn::shapeText(decoded.shape()).c_str(), decodeSeconds, arraysPeakGiB(before),
                peakResidentGiB());
    std::printf("encode + decode: %.1f s, peak resident %.2f GiB\n", encodeSeconds + decodeSeconds,
                peakResidentGiB());
    return 0;
}
