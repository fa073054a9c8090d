// The Instant engine: a 4x super-resolution network run over overlapping 128-pixel tiles whose
// results are blended with a feathered window.
#pragma once

#include "velmora/core/engines/engine.h"
#include "velmora/core/pixel_math.h"

#include <filesystem>
#include <memory>
#include <mutex>
#include <vector>

namespace velmora {

// The network contract: a planar RGB tile of 128 x 128 floats in [0, 1] in, 512 x 512 out
// (nominally 0 to 1). Returns false when the network produced no output.
class TileModel {
public:
    virtual ~TileModel() = default;
    // One tile, free to use every core.
    virtual bool predict(const float* lr, float* hr) = 0;
    // True when predictAlone may run on several threads at once: tiles then run side by side.
    virtual bool concurrent() const { return false; }
    // One tile on the calling thread alone, giving the same values as predict.
    virtual bool predictAlone(const float* lr, float* hr) { return predict(lr, hr); }
};

class CoreMLUpscaler final {
public:
    static constexpr const char* errorDomain = "Velmora.CoreML";
    static constexpr int tile = 128;
    static constexpr int stride = 112;
    static constexpr int factor = 4;

    // The process-wide instance over this process's resource bundle; never released.
    static CoreMLUpscaler& shared();

    // An engine that looks its network up in this bundle folder.
    explicit CoreMLUpscaler(std::filesystem::path bundle);
    // An engine that runs the given network.
    explicit CoreMLUpscaler(std::shared_ptr<TileModel> model);

    // The 4x image (fourth byte 255) and the elapsed milliseconds, model load included.
    // progress gets (tiles done, tiles total) after every tile, in tile order and one call at a
    // time; while tiles run side by side it may be called from a worker of the thread pool. Throws
    // EngineError (codes 1 to 4) or the network loader's own error.
    EngineResult upscale(const Image& image, const ProgressCallback& progress = {});

    // The network, loaded on first use and kept; a missing resource throws code 1 and is looked
    // up again on the next call.
    std::shared_ptr<TileModel> loadModel();

    // Tile starts along one axis (pixel_math.h).
    static std::vector<int> tileOrigins(int length, int tile, int stride) {
        return velmora::tileOrigins(length, tile, stride);
    }

private:
    std::mutex lock_;
    std::shared_ptr<TileModel> cachedModel_;
    std::filesystem::path bundle_;  // empty: this process's resource bundle
};

}  // namespace velmora
