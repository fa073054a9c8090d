#include "velmora/core/engines/coreml_upscaler.h"

#include "vantremo/parallel.h"

#include "velmora/core/pixel_math.h"

#include "velmora/core/engines/realsr_network.h"
#include "velmora/core/resource_bundle.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <new>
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

// w[i] = (i + 1) / 65 over the first 64 entries, mirrored over the last 64, 1 between.
std::array<float, outTile> featherWindow() {
    std::array<float, outTile> w;
    w.fill(1.0f);
    for (int i = 0; i < ramp; ++i) {
        w[i] = float(i + 1) / 65.0f;
        w[outTile - 1 - i] = float(i + 1) / 65.0f;
    }
    return w;
}

// Weight of tile position i along an axis whose tile starts at origin within length pixels:
// the window, except 1 where the tile touches the image's own border.
float edgeWeight(const std::array<float, outTile>& w, int i, int origin, int length) {
    if (i < ramp && origin == 0) return 1.0f;
    if (i >= outTile - ramp && origin + CoreMLUpscaler::tile >= length) return 1.0f;
    return w[i];
}

}  // namespace

CoreMLUpscaler& CoreMLUpscaler::shared() {
    static CoreMLUpscaler* instance = new CoreMLUpscaler(fs::path());
    return *instance;
}

CoreMLUpscaler::CoreMLUpscaler(fs::path bundle) : bundle_(std::move(bundle)) {}

CoreMLUpscaler::CoreMLUpscaler(std::shared_ptr<TileModel> model) : cachedModel_(std::move(model)) {}

std::shared_ptr<TileModel> CoreMLUpscaler::loadModel() {
    std::lock_guard guard(lock_);
    if (cachedModel_) return cachedModel_;
    const fs::path bundle = bundle_.empty() ? resourceBundle() : bundle_;
    const fs::path weightsFile = bundle / realSRWeightsFile;
    const fs::path architecture = bundle / realSRArchitectureFile;
    std::error_code error;
    if (!fs::is_regular_file(weightsFile, error) || !fs::is_regular_file(architecture, error))
        throw EngineError(errorDomain, 1, "Built-in ANE model missing from bundle");
    cachedModel_ = std::make_shared<RealSRTileModel>(readRealSRWeights(weightsFile, architecture));
    return cachedModel_;
}

EngineResult CoreMLUpscaler::upscale(const Image& image, const ProgressCallback& progress) {
    const auto t0 = std::chrono::steady_clock::now();
    const std::shared_ptr<TileModel> model = loadModel();

    const int W = image.width, H = image.height;
    if (W < 1 || H < 1 || image.pixels.size() != std::size_t(W) * std::size_t(H) * 4)
        throw EngineError(errorDomain, 2, "Failed to read input pixels");
    // The input as drawn over a zeroed buffer: transparent pixels read as black.
    std::vector<std::uint8_t> premultiplied;
    const std::uint8_t* pixels = image.pixels.data();
    if (image.hasAlpha) {
        premultiplied = image.pixels;
        for (std::size_t i = 0; i < premultiplied.size(); i += 4) {
            const unsigned a = premultiplied[i + 3];
            for (int c = 0; c < 3; ++c)
                premultiplied[i + c] = std::uint8_t((premultiplied[i + c] * a + 127) / 255);
        }
        pixels = premultiplied.data();
    }

    const std::size_t outW = std::size_t(W) * factor, outH = std::size_t(H) * factor;
    const std::size_t outCount = outW * outH;
    std::vector<float> acc[4];  // weighted red, green, blue; weight sum
    for (auto& plane : acc) plane.assign(outCount, 0.0f);
    const std::array<float, outTile> window = featherWindow();

    const std::vector<int> xs = tileOrigins(W, tile, stride), ys = tileOrigins(H, tile, stride);
    const int total = int(xs.size() * ys.size());
    std::vector<float> lr(3 * tile * tile), hr(3 * std::size_t(outTile) * outTile);
    std::array<float, outTile> columnWeight;
    int done = 0;
    for (const int y0 : ys) {
        for (const int x0 : xs) {
            // Fill the tile; past the image's edge the last column or row repeats.
            for (int k = 0; k < tile; ++k) {
                const std::uint8_t* row = pixels + std::size_t(std::min(y0 + k, H - 1)) * W * 4;
                for (int l = 0; l < tile; ++l) {
                    const std::uint8_t* p = row + std::size_t(std::min(x0 + l, W - 1)) * 4;
                    for (int c = 0; c < 3; ++c)
                        lr[std::size_t(c) * tile * tile + k * tile + l] = float(p[c]) / 255.0f;
                }
            }
            if (!model->predict(lr.data(), hr.data()))
                throw EngineError(errorDomain, 3, "Missing hr_rgb output");

            const int rows = factor * std::min(H - y0, tile);
            const int cols = factor * std::min(W - x0, tile);
            for (int l = 0; l < cols; ++l) columnWeight[l] = edgeWeight(window, l, x0, W);
            const float* red = hr.data();
            const float* green = red + std::size_t(outTile) * outTile;
            const float* blue = green + std::size_t(outTile) * outTile;
            for (int k = 0; k < rows; ++k) {
                const float a = edgeWeight(window, k, y0, H);
                const std::size_t t =
                    (std::size_t(factor) * y0 + k) * outW + std::size_t(factor) * x0;
                const std::size_t s = std::size_t(k) * outTile;
                float* r = acc[0].data() + t;
                float* g = acc[1].data() + t;
                float* b = acc[2].data() + t;
                float* sum = acc[3].data() + t;
                for (int l = 0; l < cols; ++l) {
                    const float p = a * columnWeight[l];
                    r[l] += p * red[s + l];
                    g[l] += p * green[s + l];
                    b[l] += p * blue[s + l];
                    sum[l] += p;
                }
            }
            ++done;
            if (progress) progress(done, total);
        }
    }

    Image out;
    try {
        out = Image(int(outW), int(outH), false);
    } catch (const std::bad_alloc&) {
        throw EngineError(errorDomain, 4, "Failed to build output CGImage");
    }
    // Converted in bands on the pool: this touches 16 x W x H pixels.
    auto convert = [&](std::size_t from, std::size_t to) {
        std::uint8_t* dst = out.pixels.data() + from * 4;
        for (std::size_t t = from; t < to; ++t, dst += 4) {
            const float inv = 1.0f / std::max(acc[3][t], 0.000001f);
            dst[0] = byteFrom255(inv * acc[0][t] * 255.0f);
            dst[1] = byteFrom255(inv * acc[1][t] * 255.0f);
            dst[2] = byteFrom255(inv * acc[2][t] * 255.0f);
        }
    };
    vantremo::parallelFor(outCount, 65536, convert);
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    return {std::move(out), ms};
}

}  // namespace velmora
