// The Studio engine: Lanczos pre-scale to 4x, restoration by the diffusion model in one piece or in
// overlapping 1024-pixel tiles, colour correction towards the pre-scale, and a feathered blend.
#pragma once

#include "velmora/core/engines/engine.h"
#include "velmora/core/pixel_math.h"

#include <mlx/array.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vantremo {
class SeedVR2Upscaler;
}

namespace velmora {

class SeedVR2StudioUpscaler final {
public:
    static constexpr const char* errorDomain = "Velmora.SeedVR2";
    static constexpr const char* revision = "main";
    static constexpr int scale = 4;
    static constexpr int singlePassLimit = 1024;  // per side of the 4x image
    static constexpr int tile = 1024;
    static constexpr int stride = 896;  // overlap 128
    static constexpr int ramp = tile - stride;
    static constexpr int padMultiple = 16;
    static constexpr int numSteps = 1;
    static constexpr float luminanceWeight = 0.8f;

    static constexpr const char* downloadingText =
        "Downloading Studio 4\u00d7 engine (4.4 GB, one-time)\u2026";
    static constexpr const char* loadingText = "Loading Studio 4\u00d7 engine\u2026";

    // What a tile goes through: restoration of [1, 3, ph, pw] in [-1, 1] (the result may carry a
    // frame axis of length 1 at position 2), then colour correction of that result (content)
    // towards the tile input (style). Both return lazy arrays in [-1, 1].
    struct Pipeline {
        std::function<mlx::core::array(const mlx::core::array& image, std::uint64_t seed)> restore;
        std::function<mlx::core::array(const mlx::core::array& content,
                                       const mlx::core::array& style)>
            correct;
    };

    // The process-wide instance, made on first use and never released.
    static SeedVR2StudioUpscaler& shared();

    // An engine that finds, downloads and loads the real model on first use.
    SeedVR2StudioUpscaler();
    // An engine that runs the given pipeline and loads nothing.
    explicit SeedVR2StudioUpscaler(Pipeline pipeline);

    // The 4x image (fourth byte 255) and the elapsed milliseconds, a first call's download and
    // load included. progress gets (0, 1) and (1, 1) for one piece, else (done, total) after each
    // tile; status gets the download and load texts. Throws EngineError (codes 1 to 3), or the
    // download and weight errors as they are.
    EngineResult upscale(const Image& image, std::uint64_t seed,
                         const ProgressCallback& progress = {}, const StatusCallback& status = {});

    // The loaded model, finding or downloading its weights first. The lock is not held while
    // locating, downloading or loading; a failure leaves nothing cached, so the next call retries.
    std::shared_ptr<vantremo::SeedVR2Upscaler> loadUpscaler(const StatusCallback& status = {});

    // The weights folder: our own cache folder, then the hub cache's complete snapshots.
    static bool isInstalled();
    static std::optional<std::filesystem::path> localWeightsDirectory();
    static bool weightsComplete(const std::filesystem::path& folder);
    static bool weightFilePresent(const std::string& name, const std::filesystem::path& folder);

    // The image Lanczos-scaled to exactly width x height without alpha (transparent areas drawn
    // over black), or absent.
    static std::optional<Image> preUpscale(const Image& image, int width, int height);

    // Restores the tile (x0, y0, tw, th) of the pre-scaled image: tw x th pixels, 4 bytes each,
    // fourth byte 255. The tile is padded to multiples of 16 by repeating its own last row and
    // column.
    static std::vector<std::uint8_t> upscaleTile(const Image& scaled, int x0, int y0, int tw,
                                                 int th, const Pipeline& pipeline,
                                                 std::uint64_t seed);

    // Tile starts along one axis (pixel_math.h).
    static std::vector<int> tileOrigins(int length, int tile, int stride) {
        return velmora::tileOrigins(length, tile, stride);
    }

    // The 1024-entry blending window: ramps of (i + 1) / 129 over the first and last 128 entries.
    static std::vector<float> blendWindow();

    // The real model behind the tile contract.
    static Pipeline pipelineFor(std::shared_ptr<vantremo::SeedVR2Upscaler> upscaler);

private:
    std::mutex lock_;  // guards cachedUpscaler_ only
    std::shared_ptr<vantremo::SeedVR2Upscaler> cachedUpscaler_;
    std::optional<Pipeline> injected_;
};

}  // namespace velmora
