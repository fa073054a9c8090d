#include "velmora/core/engines/instant/coreml_upscaler.h"

#include "vantremo/parallel.h"
#include "velmora/core/pixel_math.h"

#include "velmora/core/engines/instant/realsr_network.h"
#include "velmora/core/engines/tile_blend.h"
#include "velmora/core/resource_bundle.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>

namespace velmora {

namespace fs = std::filesystem;

namespace {

constexpr int outTile = CoreMLUpscaler::tile * CoreMLUpscaler::factor;  // 512
constexpr int ramp = 64;  // output pixels of feathering: the 16 input pixels of overlap

// The shipped network behind the tile contract: one instance on every core for tiles one at a
// time, and one-thread instances, made as tile workers first need them, for tiles side by side.
class RealSRTileModel final : public TileModel {
public:
    explicit RealSRTileModel(const RealSRWeights& weights)
        : network_(weights, CoreMLUpscaler::tile) {}
    bool predict(const float* lr, float* hr) override {
        network_.run(lr, hr);
        return true;
    }
    bool concurrent() const override { return true; }
    bool predictAlone(const float* lr, float* hr) override {
        std::unique_ptr<RealSRNetwork> network;
        {
            std::lock_guard guard(idleLock_);
            if (!idle_.empty()) {
                network = std::move(idle_.back());
                idle_.pop_back();
            }
        }
        if (!network) network = std::make_unique<RealSRNetwork>(network_, true);
        network->run(lr, hr);
        std::lock_guard guard(idleLock_);
        idle_.push_back(std::move(network));
        return true;
    }

private:
    RealSRNetwork network_;  // the one on every core; the others share its prepared weights
    std::mutex idleLock_;
    std::vector<std::unique_ptr<RealSRNetwork>> idle_;
};

// Runs compute(i, buffer) for tiles 0 .. total - 1 on the pool, each tile on one thread, and
// consume(i, buffer) strictly in tile order as results arrive, by whichever worker finds the next
// one ready: one consume at a time, each finished before the next starts. At most `ahead`
// results wait. The first exception stops the tiles not yet started and is rethrown.
void runInOrder(int total, int ahead, std::size_t bufferSize,
                const std::function<void(int, float*)>& compute,
                const std::function<void(int, const float*)>& consume) {
    ahead = std::max(1, std::min(ahead, total));
    std::vector<std::vector<float>> buffers(static_cast<std::size_t>(ahead));
    for (auto& buffer : buffers) buffer.resize(bufferSize);
    std::vector<int> readyTile(std::size_t(ahead), -1);
    std::mutex mutex;
    std::condition_variable changed;
    int next = 0, consumed = 0;
    bool consuming = false;
    std::exception_ptr failure;

    auto fail = [&](std::unique_lock<std::mutex>& lock) {
        lock.lock();
        if (!failure) failure = std::current_exception();
        changed.notify_all();
    };
    auto worker = [&] {
        std::unique_lock lock(mutex);
        for (;;) {
            changed.wait(lock, [&] { return failure || next >= total || next < consumed + ahead; });
            if (failure || next >= total) return;
            const int i = next++;
            float* buffer = buffers[std::size_t(i % ahead)].data();  // tile i - ahead is consumed
            lock.unlock();
            try {
                compute(i, buffer);
            } catch (...) {
                return fail(lock);
            }
            lock.lock();
            readyTile[std::size_t(i % ahead)] = i;
            // Consume what is ready in order, unless another worker is already at it: it looks
            // again for the next tile when it is done.
            while (!failure && !consuming && consumed < total &&
                   readyTile[std::size_t(consumed % ahead)] == consumed) {
                const int j = consumed;
                consuming = true;
                lock.unlock();
                try {
                    consume(j, buffers[std::size_t(j % ahead)].data());
                } catch (...) {
                    fail(lock);
                    consuming = false;
                    return;
                }
                lock.lock();
                readyTile[std::size_t(j % ahead)] = -1;
                ++consumed;
                consuming = false;
                changed.notify_all();
            }
        }
    };
    vantremo::parallelFor(std::size_t(vantremo::parallelThreads()), 1,
                          [&](std::size_t, std::size_t) { worker(); });
    if (failure) std::rethrow_exception(failure);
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
    std::optional<Image> black;
    if (image.hasAlpha) black = flattenOnBlack(image);
    const std::uint8_t* pixels = black ? black->pixels.data() : image.pixels.data();

    if (W > INT32_MAX / factor || H > INT32_MAX / factor)
        throw EngineError(errorDomain, 4, "Failed to build output CGImage");
    const int outW = W * factor, outH = H * factor;
    const std::size_t hrSize = 3 * std::size_t(outTile) * outTile;
    // Beside the result: the blend's band and the tile results waiting for it (at most two per
    // thread, and one for the tile being blended).
    const std::size_t waiting =
        std::size_t(2 * vantremo::parallelThreads() + 1) * hrSize * sizeof(float);
    std::optional<Image> out =
        allocateResult(outW, outH, TileBlend::bandBytes(outW, outTile) + waiting);
    if (!out) throw EngineError(errorDomain, 4, "Failed to build output CGImage");
    std::optional<TileBlend> blend;
    try {
        blend.emplace(*out, outTile, ramp, 255.0f);
    } catch (const std::bad_alloc&) {
        throw EngineError(errorDomain, 4, "Failed to build output CGImage");
    }

    const std::vector<int> xs = tileOrigins(W, tile, stride), ys = tileOrigins(H, tile, stride);
    const int total = int(xs.size() * ys.size());
    // Tile i sits at (xs[i % xs.size()], ys[i / xs.size()]): row by row, left to right.
    auto origin = [&](int i) {
        return std::pair(xs[std::size_t(i) % xs.size()], ys[std::size_t(i) / xs.size()]);
    };
    // Fills the tile; past the image's edge the last column or row repeats.
    auto fill = [&](int i, float* lr) {
        const auto [x0, y0] = origin(i);
        for (int k = 0; k < tile; ++k) {
            const std::uint8_t* row = pixels + std::size_t(std::min(y0 + k, H - 1)) * W * 4;
            for (int l = 0; l < tile; ++l) {
                const std::uint8_t* p = row + std::size_t(std::min(x0 + l, W - 1)) * 4;
                for (int c = 0; c < 3; ++c)
                    lr[std::size_t(c) * tile * tile + k * tile + l] = float(p[c]) / 255.0f;
            }
        }
    };
    // A tile that reaches past the image contributes only its part inside.
    auto add = [&](int i, const float* hr) {
        const auto [x0, y0] = origin(i);
        const float* red = hr;
        const float* green = red + std::size_t(outTile) * outTile;
        const float* blue = green + std::size_t(outTile) * outTile;
        blend->addPlanes(factor * x0, factor * y0, factor * std::min(W - x0, tile),
                         factor * std::min(H - y0, tile), red, green, blue, outTile);
    };

    if (model->concurrent() && total > 1 && vantremo::parallelThreads() > 1) {
        // Tiles side by side, one thread each: a network on one core keeps that core busy, where
        // one tile on every core leaves most of them waiting between its layers.
        runInOrder(
            total, 2 * vantremo::parallelThreads(), hrSize,
            [&](int i, float* hr) {
                std::vector<float> lr(3 * tile * tile);
                fill(i, lr.data());
                if (!model->predictAlone(lr.data(), hr))
                    throw EngineError(errorDomain, 3, "Missing hr_rgb output");
            },
            [&](int i, const float* hr) {
                add(i, hr);
                if (progress) progress(i + 1, total);
            });
    } else {
        std::vector<float> lr(3 * tile * tile), hr(hrSize);
        for (int i = 0; i < total; ++i) {
            fill(i, lr.data());
            if (!model->predict(lr.data(), hr.data()))
                throw EngineError(errorDomain, 3, "Missing hr_rgb output");
            add(i, hr.data());
            if (progress) progress(i + 1, total);
        }
    }
    blend->finish();
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    return {std::move(*out), ms};
}

}  // namespace velmora
