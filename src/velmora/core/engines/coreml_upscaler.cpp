/*
 * Upscales an image by cutting it into overlapping square tiles, running each through a tile model
 * and blending the enlarged tiles into one result. The model is either given to the constructor or
 * loaded from disk at the first upscale, then kept for later calls. Tiles run one at a time on the
 * calling thread, row by row, with progress reported after each. Missing model files, unusable
 * input, a failed tile and lack of room for the result each throw an EngineError with its own
 * code.
 */
#include "velmora/core/engines/coreml_upscaler.h"

#include "velmora/core/pixel_math.h"

#include "velmora/core/engines/realsr_network.h"
#include "velmora/core/engines/tile_blend.h"
#include "velmora/core/resource_bundle.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <new>
#include <optional>
#include <system_error>

namespace velmora {

namespace fs = std::filesystem;

namespace {

constexpr int outTile = CoreMLUpscaler::tile * CoreMLUpscaler::factor;  // 512
constexpr int ramp = 64;  // output pixels of feathering: the 16 input pixels of overlap

// The shipped network behind the tile contract.
class RealSRTileModel final : public TileModel {
public:
    explicit RealSRTileModel(const RealSRWeights& weights)
        : network_(weights, CoreMLUpscaler::tile) {}
    bool predict(const float* lr, float* hr) override {
        network_.run(lr, hr);
        return true;
    }

private:
    RealSRNetwork network_;
};

}  // namespace

// Created at the first call and never destroyed, so it stays usable while the process exits. The
// empty path makes loadModel() use the resource bundle.
CoreMLUpscaler& CoreMLUpscaler::shared() {
    static CoreMLUpscaler* instance = new CoreMLUpscaler(fs::path());
    return *instance;
}

CoreMLUpscaler::CoreMLUpscaler(fs::path bundle) : bundle_(std::move(bundle)) {}

// With a model already cached, loadModel() returns it and looks for no files.
CoreMLUpscaler::CoreMLUpscaler(std::shared_ptr<TileModel> model) : cachedModel_(std::move(model)) {}

std::shared_ptr<TileModel> CoreMLUpscaler::loadModel() {
    // Held through the whole load, so that two first callers do not both read the weights. If
    // loading throws, nothing is cached and the next call tries again.
    std::lock_guard guard(lock_);
    if (cachedModel_) return cachedModel_;
    const fs::path bundle = bundle_.empty() ? resourceBundle() : bundle_;
    const fs::path weightsFile = bundle / realSRWeightsFile;
    const fs::path architecture = bundle / realSRArchitectureFile;
    std::error_code error;
    // With an error code passed in, a file system error counts as a missing file instead of
    // throwing its own exception.
    if (!fs::is_regular_file(weightsFile, error) || !fs::is_regular_file(architecture, error))
        throw EngineError(errorDomain, 1, "Built-in ANE model missing from bundle");
    cachedModel_ = std::make_shared<RealSRTileModel>(readRealSRWeights(weightsFile, architecture));
    return cachedModel_;
}

EngineResult CoreMLUpscaler::upscale(const Image& image, const ProgressCallback& progress) {
    // Started before loadModel(), so the first call's time includes loading the weights.
    const auto t0 = std::chrono::steady_clock::now();
    const std::shared_ptr<TileModel> model = loadModel();

    const int W = image.width, H = image.height;
    if (W < 1 || H < 1 || image.pixels.size() != std::size_t(W) * std::size_t(H) * 4)
        throw EngineError(errorDomain, 2, "Failed to read input pixels");
    // The input as drawn over a zeroed buffer: transparent pixels read as black.
    std::optional<Image> black;
    if (image.hasAlpha) black = flattenOnBlack(image);
    const std::uint8_t* pixels = black ? black->pixels.data() : image.pixels.data();

    // Tested before multiplying, since a signed overflow would be undefined.
    if (W > INT32_MAX / factor || H > INT32_MAX / factor)
        throw EngineError(errorDomain, 4, "Failed to build output CGImage");
    const int outW = W * factor, outH = H * factor;
    // The blend's working band is counted with the result, because both are needed at once.
    std::optional<Image> out = allocateResult(outW, outH, TileBlend::bandBytes(outW, outTile));
    if (!out) throw EngineError(errorDomain, 4, "Failed to build output CGImage");
    std::optional<TileBlend> blend;
    try {
        blend.emplace(*out, outTile, ramp, 255.0f);
    } catch (const std::bad_alloc&) {
        throw EngineError(errorDomain, 4, "Failed to build output CGImage");
    }

    const std::vector<int> xs = tileOrigins(W, tile, stride), ys = tileOrigins(H, tile, stride);
    const int total = int(xs.size() * ys.size());
    std::vector<float> lr(3 * tile * tile), hr(3 * std::size_t(outTile) * outTile);
    int done = 0;
    for (const int y0 : ys) {
        for (const int x0 : xs) {
            // Fill the tile; past the image's edge the last column or row repeats.
            for (int k = 0; k < tile; ++k) {
                // For an image 100 pixels wide, tile columns 100 to 127 all repeat column 99.
                const std::uint8_t* row = pixels + std::size_t(std::min(y0 + k, H - 1)) * W * 4;
                for (int l = 0; l < tile; ++l) {
                    const std::uint8_t* p = row + std::size_t(std::min(x0 + l, W - 1)) * 4;
                    // Interleaved bytes become three planes of floats from 0 to 1: all red, then
                    // all green, then all blue.
                    for (int c = 0; c < 3; ++c)
                        lr[std::size_t(c) * tile * tile + k * tile + l] = float(p[c]) / 255.0f;
                }
            }
            if (!model->predict(lr.data(), hr.data()))
                throw EngineError(errorDomain, 3, "Missing hr_rgb output");

            // A tile that reaches past the image contributes only its part inside.
            const float* red = hr.data();
            const float* green = red + std::size_t(outTile) * outTile;
            const float* blue = green + std::size_t(outTile) * outTile;
            // At width 100 only 400 of the 512 output columns are added; the planes' row length
            // stays outTile.
            blend->addPlanes(factor * x0, factor * y0, factor * std::min(W - x0, tile),
                             factor * std::min(H - y0, tile), red, green, blue, outTile);
            ++done;
            if (progress) progress(done, total);
        }
    }
    // The blend works on *out, so it must finish before the image is moved into the result.
    blend->finish();
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    return {std::move(*out), ms};
}

}  // namespace velmora
