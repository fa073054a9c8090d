// Runs one tile through the whole Studio engine on a full-size weights folder (written by
// tools/write_studio_weights): load, Lanczos pre-scale, VAE encode, one transformer step, VAE
// decode, colour correction and the conversion back to bytes. Prints the time and peak resident
// memory of each stage, an estimate of the work done, and the rate beside a float32 GEMM
// measured in the same run.
//
//   bench_studio [weights folder (.deps/studio-r3b)] [--side 1024]
//
// Beside the process's peak resident memory it prints MLX's own peak of live arrays, so that the
// arrays' share of the peak shows apart from the heap's.
#include "vantremo/color_correct.h"
#include "vantremo/sampler.h"
#include "vantremo/upscaler.h"
#include "velmora/core/engines/studio/seedvr2_studio_upscaler.h"

#include "bench_timing.h"

#include <mlx/mlx.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace mx = mlx::core;
using bench::gemmGflops;
using bench::peakResidentGiB;
using bench::seconds;
using velmora::SeedVR2StudioUpscaler;

namespace {

bool contains(const std::string& s, const char* part) {
    return s.find(part) != std::string::npos;
}

// Multiply-adds x 2 of the transformer's dense layers for N video and L text tokens, plus the
// windowed attention (about nine windows of N / 9 video tokens and the text each).
double transformerFlop(const vantremo::SeedVR2Config& config, double N, double L) {
    vantremo::SeedVR2Transformer tree(config);  // lazy zeros: nothing is allocated
    double flop = 0;
    for (const auto& [key, value] : tree.parameters()) {
        if (value.ndim() != 2 || !key.ends_with("weight")) continue;
        double tokens = 0;
        if (contains(key, "_txt") || contains(key, ".txt.") || key.starts_with("txt_in"))
            tokens = L;
        else if (contains(key, "_vid") || contains(key, ".vid.") || key.starts_with("vid_"))
            tokens = N;
        else if (contains(key, ".all."))
            tokens = N + L;
        flop += 2.0 * double(value.shape(0)) * double(value.shape(1)) * tokens;
    }
    const double window = N / 9 + L;
    flop += double(config.numLayers) * 9 * 4 * window * window * double(config.vidDim);
    return flop;
}

// The VAE's convolutions and attention for one frame of side x side pixels: each weight times
// the pixels of the resolution its layer writes (a single frame runs every causal kernel as a
// 2-D one).
double vaeFlop(bool encoder, int side) {
    vantremo::SeedVR2VAE tree;
    const double S = side, s = side / 8.0;
    double flop = 0;
    const std::string part = encoder ? "encoder." : "decoder.";
    for (const auto& [key, value] : tree.parameters()) {
        if (!key.starts_with(part) || !key.ends_with("weight") || value.ndim() < 2) continue;
        auto block = [&](const char* name) {
            const auto at = key.find(name);
            return at == std::string::npos ? -1 : std::atoi(key.c_str() + at + std::strlen(name));
        };
        double res;
        if (encoder) {
            const int i = block("down_blocks.");
            res = contains(key, "conv_in")        ? S
                  : i < 0                         ? S / 8
                  : contains(key, "downsamplers") ? S / (2 << i)
                                                  : S / (1 << i);
        } else {
            const int i = block("up_blocks.");
            res = contains(key, "conv_out")                                       ? S
                  : i < 0                                                         ? s
                  : contains(key, "upsamplers") && !contains(key, "upscale_conv") ? s * (2 << i)
                                                                                  : s * (1 << i);
        }
        double out = double(value.shape(0)), in = double(value.shape(-1));
        if (contains(key, "upscale_conv")) out = 4 * in;  // one frame keeps a quarter or half
        const double taps = value.ndim() == 5 ? double(value.shape(2)) * double(value.shape(3)) : 1;
        flop += 2.0 * out * in * taps * res * res;
    }
    const double tokens = s * s;
    flop += 4.0 * tokens * tokens * 512;  // the mid block's attention over every latent pixel
    return flop;
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::string folder = ".deps/studio-r3b";
    int side = 1024;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--side") && i + 1 < argc)
            side = std::atoi(argv[++i]);
        else
            folder = argv[i];
    }

    const double gemm = gemmGflops();
    std::printf("float32 GEMM reference (4096x2560x2560): %.0f GFLOP/s\n", gemm);

    auto t0 = std::chrono::steady_clock::now();
    auto upscaler = std::make_shared<vantremo::SeedVR2Upscaler>(std::filesystem::path(folder));
    std::printf("load %-34s %7.1f s  peak %.2f GiB\n", folder.c_str(), seconds(t0),
                peakResidentGiB());

    double encodeS = 0, transformerS = 0, decodeS = 0, correctS = 0;
    auto timed = [&](double& into, const char* name, auto&& f) {
        const auto t = std::chrono::steady_clock::now();
        mx::array a = f();
        mx::eval(a);
        into = seconds(t);
        std::printf("  %-22s %-20s %7.1f s  peak %.2f GiB (MLX: peak %.2f, cached %.2f GiB)\n",
                    name, vantremo::nn::shapeText(a.shape()).c_str(), into, peakResidentGiB(),
                    double(mx::get_peak_memory()) / (1 << 30),
                    double(mx::get_cache_memory()) / (1 << 30));
        return a;
    };
    SeedVR2StudioUpscaler::Pipeline pipeline{
        [&](const mx::array& image, std::uint64_t seed) {
            const mx::array z =
                timed(encodeS, "VAE encode", [&] { return upscaler->vae.encode(image); });
            const mx::array latent = timed(transformerS, "transformer (1 step)", [&] {
                const mx::array condition = vantremo::SeedVR2LatentCreator::condition(z);
                const mx::array noise = vantremo::SeedVR2LatentCreator::noiseLatents(
                    seed, z.shape(3), z.shape(4), 1, upscaler->vae.latentChannels);
                return vantremo::sampleEuler(
                    noise, condition, SeedVR2StudioUpscaler::numSteps,
                    [&](const mx::array& input, const mx::array& timestep) {
                        return upscaler->transformer(input, upscaler->textEmb, timestep);
                    });
            });
            return timed(decodeS, "VAE decode", [&] { return upscaler->vae.decode(latent); });
        },
        [&](const mx::array& content, const mx::array& style) {
            return timed(correctS, "colour correction", [&] {
                return vantremo::SeedVR2ColorCorrect::labTransfer(
                    content, style, SeedVR2StudioUpscaler::luminanceWeight);
            });
        },
    };

    velmora::Image photo(side / 4, side / 4);
    for (int y = 0; y < photo.height; ++y)
        for (int x = 0; x < photo.width; ++x) {
            std::uint8_t* p = photo.row(y) + std::size_t(x) * 4;
            p[0] = std::uint8_t(x * 255 / photo.width);
            p[1] = std::uint8_t(y * 255 / photo.height);
            p[2] = std::uint8_t((x * y) % 256);
        }
    SeedVR2StudioUpscaler engine(pipeline);
    t0 = std::chrono::steady_clock::now();
    const velmora::EngineResult result = engine.upscale(photo, 42);
    const double total = seconds(t0);
    const double other = total - encodeS - transformerS - decodeS - correctS;
    std::printf("  %-22s %-20s %7.1f s\n", "pre-scale, bytes, rest", "", other);
    std::printf("tile %dx%d -> %dx%d: %.1f s, peak resident %.2f GiB\n", photo.width, photo.height,
                result.image.width, result.image.height, total, peakResidentGiB());

    const double tokens = double(side / 16) * double(side / 16);
    const double L = double(upscaler->textEmb.shape(1));
    const double tf = transformerFlop(upscaler->config, tokens, L);
    const double ef = vaeFlop(true, side), df = vaeFlop(false, side);
    auto rate = [&](const char* name, double flop, double s) {
        std::printf("  %-22s %7.2f TFLOP  %7.1f s  %6.0f GFLOP/s  %5.1f%% of GEMM\n", name,
                    flop * 1e-12, s, flop / s * 1e-9, 100.0 * flop / s * 1e-9 / gemm);
    };
    std::printf("work (estimated from the layer shapes; %g video, %g text tokens):\n", tokens, L);
    rate("VAE encode", ef, encodeS);
    rate("transformer", tf, transformerS);
    rate("VAE decode", df, decodeS);
    rate("whole tile", ef + tf + df, total);
    return 0;
}
