/*
 * Enlarges an image by `scale` with a Lanczos pass and lets the SeedVR2 model restore it, keeping
 * memory in check for large results. upscale picks the injected or cached model, refuses a tiled
 * job that exceeds the memory headroom, pre-scales, and feeds upscaleTile either the whole image
 * or one tile at a time. Tiles go to a TileBlend that is given the result image, and its finish()
 * must run before that image is moved out. The cached model is shared between calls under lock_.
 */
#include "velmora/core/engines/studio/seedvr2_studio_upscaler.h"

#include "vantremo/nn/module.h"
#include "velmora/core/pixel_math.h"

#include "vantremo/color_correct.h"
#include "vantremo/hub.h"
#include "vantremo/upscaler.h"
#include "velmora/core/engines/memory_headroom.h"
#include "velmora/core/engines/studio/studio_weights.h"
#include "velmora/core/engines/tile_blend.h"
#include "velmora/core/image.h"
#include "velmora/core/lanczos.h"

#include <mlx/mlx.h>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <iostream>
#include <new>
#include <sstream>
#include <stdexcept>

namespace velmora {

namespace fs = std::filesystem;
namespace mx = mlx::core;

namespace {

// Rounds n up to a multiple, for n >= 0 and multiple > 0: with 8, 21 gives 28 / 8 = 3 and so 24,
// while 24 stays 24.
inline int roundUp(int n, int multiple) {
    return (n + multiple - 1) / multiple * multiple;
}

}  // namespace

SeedVR2StudioUpscaler& SeedVR2StudioUpscaler::shared() {
    static SeedVR2StudioUpscaler* instance = new SeedVR2StudioUpscaler;
    return *instance;
}

SeedVR2StudioUpscaler::SeedVR2StudioUpscaler() = default;

// An injected pipeline replaces the model entirely: upscale then neither looks for weights nor
// calls loadUpscaler.
SeedVR2StudioUpscaler::SeedVR2StudioUpscaler(Pipeline pipeline) : injected_(std::move(pipeline)) {}

bool SeedVR2StudioUpscaler::isInstalled() {
    return studioWeightsInstalled();
}

std::optional<fs::path> SeedVR2StudioUpscaler::localWeightsDirectory() {
    // Without the velmora:: qualifier the call would resolve to this member and never end; the two
    // wrappers below have the same need.
    return velmora::localWeightsDirectory();
}

bool SeedVR2StudioUpscaler::weightsComplete(const fs::path& folder) {
    return velmora::weightsComplete(folder);
}

bool SeedVR2StudioUpscaler::weightFilePresent(const std::string& name, const fs::path& folder) {
    return velmora::weightFilePresent(name, folder);
}

std::shared_ptr<vantremo::SeedVR2Upscaler> SeedVR2StudioUpscaler::loadUpscaler(
    const StatusCallback& status) {
    {
        // The lock covers this lookup and the store at the end. Download and load run unlocked, so
        // other callers are not held up by them, at the price that simultaneous first calls can
        // each load a model.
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
    // Files that do not match the model's layers load anyway and restore garbage: say so at once.
    for (const std::string& line : upscaler->weightMismatches)
        std::cerr << "Studio engine weights: " << line << '\n';
    std::lock_guard guard(lock_);
    cachedUpscaler_ = upscaler;  // a pipeline stored meanwhile by another call is replaced
    return upscaler;
}

SeedVR2StudioUpscaler::Pipeline SeedVR2StudioUpscaler::pipelineFor(
    std::shared_ptr<vantremo::SeedVR2Upscaler> upscaler) {
    return {
        [upscaler](const mx::array& image, std::uint64_t seed) {
            // The captured shared_ptr keeps the model alive for as long as the pipeline exists,
            // whatever happens to the cache.
            return upscaler->upscale(image, seed, numSteps);
        },
        [](const mx::array& content, const mx::array& style) {
            return vantremo::SeedVR2ColorCorrect::labTransfer(content, style, luminanceWeight);
        },
    };
}

// Yields nothing for an empty image, a buffer that is not 4 bytes a pixel, a size other than
// `scale` times the source, or a failed allocation; upscale turns that into error 1.
std::optional<Image> SeedVR2StudioUpscaler::preUpscale(const Image& image, int width, int height) {
    if (image.empty() || width < 1 || height < 1 ||
        image.pixels.size() != std::size_t(image.width) * std::size_t(image.height) * 4)
        return std::nullopt;
    // Uniform 4x is the only scale the engine asks for; the resampler scales both axes alike.
    if (width != image.width * scale || height != image.height * scale) return std::nullopt;
    try {
        // Drawn into a buffer without alpha: transparent areas come out over black.
        std::optional<Image> black;
        if (image.hasAlpha) black = flattenOnBlack(image);
        // A reference, so an opaque image is not copied. `black` is declared outside the branch
        // because it must outlive the resampling.
        const Image& source = black ? *black : image;
        Image scaled = lanczosScale(source, double(scale));
        // The resampler works from a floating-point factor, so its size is checked against the
        // integers by which upscale lays out its buffers.
        if (scaled.width != width || scaled.height != height) return std::nullopt;
        for (std::size_t i = 3; i < scaled.pixels.size(); i += 4) scaled.pixels[i] = 255;
        scaled.hasAlpha = false;
        return scaled;
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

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
        const std::uint8_t* row = scaled.row(std::min(std::min(m, th - 1) + y0, H - 1));
        for (int j = 0; j < pw; ++j) {
            // Columns past the tile repeat its last one: with tw = 6 and pw = 8, columns 6 and 7
            // read x0 + 5. They do not take the image's real neighbours.
            const std::uint8_t* p =
                row + std::size_t(std::min(std::min(j, tw - 1) + x0, W - 1)) * 4;
            const std::size_t at = std::size_t(m) * pw + j;
            // Byte 0 becomes -1 and 255 becomes 1. Channel c starts at c * plane, matching the [1,
            // 3, ph, pw] shape given to MLX.
            for (int c = 0; c < 3; ++c) input[c * plane + at] = float(p[c]) / 127.5f - 1.0f;
        }
    }
    std::vector<float> values;
    {
        const mx::array style(input.data(), {1, 3, ph, pw}, mx::float32);
        mx::array restored = pipeline.restore(style, seed);
        // A five-dimensional result has an extra axis at index 2, removed here to match the four
        // of `style`; squeeze throws if its length is not 1.
        if (restored.ndim() == 5) restored = mx::squeeze(restored, 2);
        restored = mx::astype(restored, mx::float32);
        const mx::array corrected = pipeline.correct(restored, style);
        mx::array hwc = mx::transpose(mx::squeeze(corrected, 0), {1, 2, 0});  // [ph, pw, 3]
        // Maps [-1, 1] back to byte units: -1 gives 0, 0 gives 127.5 and 1 gives 255. The clip
        // catches values the model pushes beyond that range.
        hwc = mx::clip(mx::multiply(mx::add(hwc, mx::array(1.0f)), mx::array(127.5f)),
                       mx::array(0.0f), mx::array(255.0f));
        hwc = mx::contiguous(hwc);
        mx::eval(hwc);
        if (hwc.shape() != mx::Shape{ph, pw, 3})
            throw std::runtime_error("[SeedVR2StudioUpscaler] the model returned " +
                                     vantremo::nn::shapeText(hwc.shape()) + " for a tile of " +
                                     vantremo::nn::shapeText({ph, pw, 3}));
        // Copied out so that the arrays can die with this scope; clear_cache cannot release
        // buffers that a live array still holds.
        values.assign(hwc.data<float>(), hwc.data<float>() + hwc.size());
    }
    mx::clear_cache();  // the arrays above are gone: their buffers go back to the system

    std::vector<std::uint8_t> out(std::size_t(tw) * th * 4);
    for (int i = 0; i < th; ++i) {
        // Source rows are pw pixels wide and output rows tw, so both starts are computed per row.
        // This skips the padded columns, and stopping at th skips the padded rows.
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

std::vector<float> SeedVR2StudioUpscaler::blendWindow() {
    return featherWindow(tile, ramp);
}

EngineResult SeedVR2StudioUpscaler::upscale(const Image& image, std::uint64_t seed,
                                            const ProgressCallback& progress,
                                            const StatusCallback& status) {
    // Started before the model is fetched, so the reported time of a first run includes any
    // download and load.
    const auto t0 = std::chrono::steady_clock::now();
    const Pipeline pipeline = injected_ ? *injected_ : pipelineFor(loadUpscaler(status));

    const std::int64_t W64 = std::int64_t(image.width) * scale,
                       H64 = std::int64_t(image.height) * scale;
    // With a scale of 4 the widest accepted source is 134217727 pixels, giving W = 536870908,
    // whose row of W * 4 bytes still fits an int.
    if (image.empty() || W64 > INT32_MAX / 4 || H64 > INT32_MAX / 4)
        throw EngineError(errorDomain, 1, "Failed to pre-upscale image");
    const int W = int(W64), H = int(H64);
    const bool tiled = W > singlePassLimit || H > singlePassLimit;
    // A tiled job holds the pre-scaled pixels, the result and the blend's band at once (the
    // resampler's own pass buffer is as large as the pre-scaled pixels): refused before any of
    // them is allocated when this machine cannot give that much.
    const std::uint64_t frame = std::uint64_t(W) * std::uint64_t(H) * 4;
    // An 8192 x 8192 result needs 2 * 256 MiB plus the band. At the largest accepted sides the sum
    // of the two frames stays near 2.3e18, within 64 bits. An unknown headroom counts as enough,
    // so the allocations below still handle failure themselves.
    if (tiled && !memoryFits(2 * frame + TileBlend::bandBytes(W, tile)))
        throw EngineError(errorDomain, 3, "Failed to build output CGImage");
    const std::optional<Image> scaled = preUpscale(image, W, H);
    if (!scaled) throw EngineError(errorDomain, 1, "Failed to pre-upscale image");
    if (scaled->pixels.size() != std::size_t(W) * std::size_t(H) * 4)
        throw EngineError(errorDomain, 2, "Failed to read pre-upscaled pixels");

    Image out;
    if (!tiled) {
        if (progress) progress(0, 1);
        std::vector<std::uint8_t> pixels = upscaleTile(*scaled, 0, 0, W, H, pipeline, seed);
        if (progress) progress(1, 1);
        out.width = W;
        out.height = H;
        out.pixels = std::move(pixels);
    } else {
        // The result is allocated before the first tile runs, so a lack of memory shows up before
        // any model time is spent.
        std::optional<Image> result = allocateResult(W, H, TileBlend::bandBytes(W, tile));
        if (!result) throw EngineError(errorDomain, 3, "Failed to build output CGImage");
        // The optional lets the constructor run inside the try block while the blend lives on for
        // the loops below.
        std::optional<TileBlend> blend;
        try {
            blend.emplace(*result, tile, ramp, 1.0f);
        } catch (const std::bad_alloc&) {
            throw EngineError(errorDomain, 3, "Failed to build output CGImage");
        }

        const std::vector<int> xs = tileOrigins(W, tile, stride), ys = tileOrigins(H, tile, stride);
        const int total = int(xs.size() * ys.size());
        int done = 0;
        for (const int y0 : ys) {
            for (const int x0 : xs) {
                // Tiles at the right and bottom edges are cut to the image: with H = 100, tile =
                // 64 and y0 = 48, th is 52.
                const int th = std::min(H - y0, tile), tw = std::min(W - x0, tile);
                const std::vector<std::uint8_t> pixels =
                    upscaleTile(*scaled, x0, y0, tw, th, pipeline, seed);
                // Tiles are handed over a whole row at a time, y0 being the outer loop. The band's
                // size is computed from W and tile, not from H, so keep this order. The last
                // argument is the byte length of a packed tile row.
                blend->addPixels(x0, y0, tw, th, pixels.data(), std::size_t(tw) * 4);
                ++done;
                if (progress) progress(done, total);
            }
        }
        blend->finish();
        out = std::move(*result);
    }
    out.hasAlpha = false;

    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    return {std::move(out), ms};
}

}  // namespace velmora
