/*
 * Enlarges an image by `scale` with a Lanczos pass, has the SeedVR2 model restore the enlarged
 * pixels, then transfers colour in Lab space from the Lanczos pixels. upscale drives this: it
 * takes the injected Pipeline or wraps the cached model with pipelineFor, pre-scales, and calls
 * upscaleTile once when both sides fit singlePassLimit, otherwise tile by tile. Tiles are summed
 * with feathered weights in float planes and divided by the weight sum at the end. The cached
 * model is shared between calls and guarded by lock_.
 */
#include "velmora/core/engines/seedvr2_studio_upscaler.h"

#include "vantremo/nn/module.h"
#include "velmora/core/pixel_math.h"

#include "vantremo/color_correct.h"
#include "vantremo/hub.h"
#include "vantremo/upscaler.h"
#include "velmora/core/engines/studio_weights.h"
#include "velmora/core/lanczos.h"

#include <mlx/mlx.h>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <new>
#include <sstream>
#include <stdexcept>

namespace velmora {

namespace fs = std::filesystem;
namespace mx = mlx::core;

namespace {

// Smallest multiple of `multiple` that is not below n, for n >= 0 and multiple > 0. With 16, 1000
// gives 1015 / 16 = 63 and so 1008, while 1024 stays 1024.
inline int roundUp(int n, int multiple) {
    return (n + multiple - 1) / multiple * multiple;
}

}  // namespace

SeedVR2StudioUpscaler& SeedVR2StudioUpscaler::shared() {
    // Created on first use, which C++ makes thread-safe for a local static, and not deleted, so
    // the cached model is not torn down during process exit.
    static SeedVR2StudioUpscaler* instance = new SeedVR2StudioUpscaler;
    return *instance;
}

SeedVR2StudioUpscaler::SeedVR2StudioUpscaler() = default;

SeedVR2StudioUpscaler::SeedVR2StudioUpscaler(Pipeline pipeline) : injected_(std::move(pipeline)) {}

bool SeedVR2StudioUpscaler::isInstalled() {
    return studioWeightsInstalled();
}

std::optional<fs::path> SeedVR2StudioUpscaler::localWeightsDirectory() {
    // The qualified name matters: a bare localWeightsDirectory() would find this member and
    // recurse without end. The next two functions qualify their calls for the same reason.
    return velmora::localWeightsDirectory();
}

bool SeedVR2StudioUpscaler::weightsComplete(const fs::path& folder) {
    return velmora::weightsComplete(folder);
}

bool SeedVR2StudioUpscaler::weightFilePresent(const std::string& name, const fs::path& folder) {
    return velmora::weightFilePresent(name, folder);
}

// Returns the cached model or loads one. lock_ is held to read and to store the pointer but not
// during the download and load, so two first calls at once may each load a model. If loading
// throws, the cache stays as it was and the next call tries again.
std::shared_ptr<vantremo::SeedVR2Upscaler> SeedVR2StudioUpscaler::loadUpscaler(
    const StatusCallback& status) {
    {
        std::lock_guard guard(lock_);
        if (cachedUpscaler_) return cachedUpscaler_;
    }
    std::optional<fs::path> folder = localWeightsDirectory();
    if (!folder) {
        if (status) status(downloadingText);
        folder = vantremo::HFHub::snapshot(std::string(studioWeightsRepository),
                                           vantremo::HFHub::seedvr2Files, revision);
    }
    if (status) status(loadingText);
    auto upscaler = std::make_shared<vantremo::SeedVR2Upscaler>(*folder);
    std::lock_guard guard(lock_);
    cachedUpscaler_ = upscaler;  // a pipeline stored meanwhile by another call is replaced
    return upscaler;
}

SeedVR2StudioUpscaler::Pipeline SeedVR2StudioUpscaler::pipelineFor(
    std::shared_ptr<vantremo::SeedVR2Upscaler> upscaler) {
    // The first lambda owns a share of the model, so a running job keeps it alive even when
    // cachedUpscaler_ is replaced.
    return {
        [upscaler](const mx::array& image, std::uint64_t seed) {
            return upscaler->upscale(image, seed, numSteps);
        },
        [](const mx::array& content, const mx::array& style) {
            return vantremo::SeedVR2ColorCorrect::labTransfer(content, style, luminanceWeight);
        },
    };
}

// Returns an opaque enlarged copy, or nothing when the image is empty, its buffer is not 4 bytes a
// pixel, the requested size is not exactly `scale` times the source, or memory runs out.
std::optional<Image> SeedVR2StudioUpscaler::preUpscale(const Image& image, int width, int height) {
    if (image.empty() || width < 1 || height < 1 ||
        image.pixels.size() != std::size_t(image.width) * std::size_t(image.height) * 4)
        return std::nullopt;
    // Uniform 4x is the only scale the engine asks for; the resampler scales both axes alike.
    if (width != image.width * scale || height != image.height * scale) return std::nullopt;
    try {
        Image source = image;
        if (source.hasAlpha) {
            // Drawn into a buffer without alpha: transparent areas come out over black.
            for (std::size_t i = 0; i < source.pixels.size(); i += 4) {
                // Multiplies by a / 255 with rounding: 200 at alpha 128 gives (25600 + 127) / 255
                // = 100, and alpha 255 leaves the colour unchanged.
                const unsigned a = source.pixels[i + 3];
                for (int c = 0; c < 3; ++c)
                    source.pixels[i + c] = std::uint8_t((source.pixels[i + c] * a + 127) / 255);
                source.pixels[i + 3] = 255;
            }
            source.hasAlpha = false;
        }
        Image scaled = lanczosScale(source, double(scale));
        if (scaled.width != width || scaled.height != height) return std::nullopt;
        for (std::size_t i = 3; i < scaled.pixels.size(); i += 4) scaled.pixels[i] = 255;
        scaled.hasAlpha = false;
        return scaled;
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

// Runs the model on the tw x th region at (x0, y0) and returns tightly packed opaque RGBA. The
// input is padded on the right and below to multiples of padMultiple, and the padding is cut off
// again when the bytes are written.
std::vector<std::uint8_t> SeedVR2StudioUpscaler::upscaleTile(const Image& scaled, int x0, int y0,
                                                             int tw, int th,
                                                             const Pipeline& pipeline,
                                                             std::uint64_t seed) {
    const int W = scaled.width, H = scaled.height;
    const int pw = roundUp(tw, padMultiple), ph = roundUp(th, padMultiple);
    const std::size_t plane = std::size_t(ph) * pw;

    // Planar RGB in [-1, 1]; the padding repeats the tile's own last row and column.
    std::vector<float> input(3 * plane);
    for (int m = 0; m < ph; ++m) {
        // The inner clamp makes the padding: with th = 5 and ph = 8, rows 5 to 7 read row y0 + 4
        // again. The outer clamp keeps the index inside the image.
        const std::uint8_t* row = scaled.row(std::min(std::min(m, th - 1) + y0, H - 1));
        for (int j = 0; j < pw; ++j) {
            const std::uint8_t* p =
                row + std::size_t(std::min(std::min(j, tw - 1) + x0, W - 1)) * 4;
            const std::size_t at = std::size_t(m) * pw + j;
            for (int c = 0; c < 3; ++c) input[c * plane + at] = float(p[c]) / 127.5f - 1.0f;
        }
    }
    std::vector<float> values;
    {
        const mx::array style(input.data(), {1, 3, ph, pw}, mx::float32);
        mx::array restored = pipeline.restore(style, seed);
        if (restored.ndim() == 5) restored = mx::squeeze(restored, 2);
        restored = mx::astype(restored, mx::float32);
        const mx::array corrected = pipeline.correct(restored, style);
        mx::array hwc = mx::transpose(mx::squeeze(corrected, 0), {1, 2, 0});  // [ph, pw, 3]
        hwc = mx::clip(mx::multiply(mx::add(hwc, mx::array(1.0f)), mx::array(127.5f)),
                       mx::array(0.0f), mx::array(255.0f));
        // data<float>() below reads the raw buffer, so the transposed result must first be laid
        // out row by row, and eval must run because MLX computes lazily.
        hwc = mx::contiguous(hwc);
        mx::eval(hwc);
        // The final loop steps through rows of pw * 3 floats, so a result of another size would be
        // read at the wrong places or past its end.
        if (hwc.shape() != mx::Shape{ph, pw, 3})
            throw std::runtime_error("[SeedVR2StudioUpscaler] the model returned " +
                                     vantremo::nn::shapeText(hwc.shape()) + " for a tile of " +
                                     vantremo::nn::shapeText({ph, pw, 3}));
        values.assign(hwc.data<float>(), hwc.data<float>() + hwc.size());
    }
    mx::clear_cache();  // the arrays above are gone: their buffers go back to the system

    std::vector<std::uint8_t> out(std::size_t(tw) * th * 4);
    for (int i = 0; i < th; ++i) {
        const float* src = values.data() + std::size_t(i) * pw * 3;
        std::uint8_t* dst = out.data() + std::size_t(i) * tw * 4;
        for (int j = 0; j < tw; ++j, src += 3, dst += 4) {
            dst[0] = byteFrom255(src[0]);
            dst[1] = byteFrom255(src[1]);
            dst[2] = byteFrom255(src[2]);
            dst[3] = 255;
        }
    }
    return out;
}

// One axis of the tile weights, rising over `ramp` pixels, flat at 1, then falling in mirror
// image. A ramp of 3 gives 0.25, 0.5, 0.75, 1 and so on. The ends stay above 0, so a pixel covered
// by a single tile still has a weight to divide by.
std::array<float, SeedVR2StudioUpscaler::tile> SeedVR2StudioUpscaler::blendWindow() {
    std::array<float, tile> w;
    w.fill(1.0f);
    for (int i = 0; i < ramp; ++i) {
        w[i] = float(i + 1) / float(ramp + 1);
        w[tile - 1 - i] = float(i + 1) / float(ramp + 1);
    }
    return w;
}

EngineResult SeedVR2StudioUpscaler::upscale(const Image& image, std::uint64_t seed,
                                            const ProgressCallback& progress,
                                            const StatusCallback& status) {
    const auto t0 = std::chrono::steady_clock::now();
    const Pipeline pipeline = injected_ ? *injected_ : pipelineFor(loadUpscaler(status));

    const std::int64_t W64 = std::int64_t(image.width) * scale,
                       H64 = std::int64_t(image.height) * scale;
    // The products are taken in 64 bits so that they cannot wrap before this test. The bound keeps
    // a row's W * 4 bytes within an int.
    if (image.empty() || W64 > INT32_MAX / 4 || H64 > INT32_MAX / 4)
        throw EngineError(errorDomain, 1, "Failed to pre-upscale image");
    const int W = int(W64), H = int(H64);
    const std::optional<Image> scaled = preUpscale(image, W, H);
    if (!scaled) throw EngineError(errorDomain, 1, "Failed to pre-upscale image");
    if (scaled->pixels.size() != std::size_t(W) * std::size_t(H) * 4)
        throw EngineError(errorDomain, 2, "Failed to read pre-upscaled pixels");

    Image out;
    if (W <= singlePassLimit && H <= singlePassLimit) {
        if (progress) progress(0, 1);
        std::vector<std::uint8_t> pixels = upscaleTile(*scaled, 0, 0, W, H, pipeline, seed);
        if (progress) progress(1, 1);
        out.width = W;
        out.height = H;
        out.pixels = std::move(pixels);
    } else {
        const std::vector<int> xs = tileOrigins(W, tile, stride), ys = tileOrigins(H, tile, stride);
        const int total = int(xs.size() * ys.size());
        const std::size_t count = std::size_t(W) * std::size_t(H);
        // Four full-size float planes take 16 bytes per output pixel, so a 4096 x 4096 result
        // needs 256 MiB here besides the images.
        std::vector<float> acc[4];  // weighted red, green, blue (byte units); weight sum
        for (auto& plane : acc) plane.assign(count, 0.0f);
        const std::array<float, tile> window = blendWindow();

        // The window, except 1 along a border of the image itself: a tile is feathered only
        // where another tile continues the image.
        auto weight = [&](int i, int origin, int extent, int length) {
            if (i < ramp && origin == 0) return 1.0f;
            // `extent` is the tile's clipped size, so the flat end is found correctly for a last
            // tile shorter than `tile`, whose pixels do not reach the falling part of the window.
            if (origin + extent >= length && i >= extent - ramp) return 1.0f;
            return window[i];
        };

        std::array<float, tile> columnWeight;
        int done = 0;
        for (const int y0 : ys) {
            for (const int x0 : xs) {
                const int th = std::min(H - y0, tile), tw = std::min(W - x0, tile);
                const std::vector<std::uint8_t> result =
                    upscaleTile(*scaled, x0, y0, tw, th, pipeline, seed);
                for (int c = 0; c < tw; ++c) columnWeight[c] = weight(c, x0, tw, W);
                for (int q = 0; q < th; ++q) {
                    const float a = weight(q, y0, th, H);
                    const std::size_t t = std::size_t(y0 + q) * W + x0;
                    const std::uint8_t* src = result.data() + std::size_t(q) * tw * 4;
                    float* r = acc[0].data() + t;
                    float* g = acc[1].data() + t;
                    float* b = acc[2].data() + t;
                    float* sum = acc[3].data() + t;
                    for (int c = 0; c < tw; ++c, src += 4) {
                        // Row and column weights multiply, so a corner pixel with 0.25 on both
                        // axes counts 0.0625.
                        const float p = a * columnWeight[c];
                        r[c] += p * float(src[0]);
                        g[c] += p * float(src[1]);
                        b[c] += p * float(src[2]);
                        sum[c] += p;
                    }
                }
                ++done;
                if (progress) progress(done, total);
            }
        }

        try {
            out = Image(W, H, false);
        } catch (const std::bad_alloc&) {
            throw EngineError(errorDomain, 3, "Failed to build output CGImage");
        }
        std::uint8_t* dst = out.pixels.data();
        for (std::size_t t = 0; t < count; ++t, dst += 4) {
            // Dividing by the weight sum makes overlaps an average even where the weights do not
            // add up to 1: 100 at weight 0.25 and 200 at 0.5 give 125 / 0.75 = 166.7. The floor
            // avoids a division by zero. Alpha is not written here and stays as the Image
            // constructor left it.
            const float inv = 1.0f / std::max(acc[3][t], 0.000001f);
            dst[0] = byteFrom255(inv * acc[0][t]);
            dst[1] = byteFrom255(inv * acc[1][t]);
            dst[2] = byteFrom255(inv * acc[2][t]);
        }
    }
    out.hasAlpha = false;

    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    return {std::move(out), ms};
}

}  // namespace velmora
