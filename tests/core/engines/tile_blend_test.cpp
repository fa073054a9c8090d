// The banded tile blend gives the same bytes as blending into full-frame accumulators, on both
// engines' tile plans; tiles out of order are refused; a result too large is refused up front.
#include "velmora/core/engines/tile_blend.h"
#include "velmora/core/engines/instant/coreml_upscaler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <stdexcept>

namespace velmora {
namespace {

// One engine's tile plan: tile starts come from tileOrigins(length / factor, tile, stride), and
// a tile covers factor x tile result pixels with `ramp` pixels of feathering.
struct Plan {
    const char* name;
    int factor, tile, stride, ramp;
    float scale;
    bool bytes;  // tiles as 4-byte pixels (Studio) or as planes of floats (Instant)
};
constexpr Plan instantPlan{"instant", 4, 128, 112, 64, 255.0f, false};
constexpr Plan studioPlan{"studio", 1, 1024, 896, 128, 1.0f, true};

// A tile's values: random, a little outside the nominal range so that clamping shows.
struct TileData {
    std::vector<float> planes;         // 3 x side x side
    std::vector<std::uint8_t> pixels;  // side x side x 4
};
TileData tileData(const Plan& plan, int index) {
    const int side = plan.factor * plan.tile;
    std::mt19937 rng(unsigned(index) * 7919u + 1u);
    TileData data;
    if (plan.bytes) {
        data.pixels.resize(std::size_t(side) * side * 4);
        for (auto& b : data.pixels) b = std::uint8_t(rng());
    } else {
        std::uniform_real_distribution<float> value(-0.1f, 1.1f);
        data.planes.resize(3 * std::size_t(side) * side);
        for (auto& v : data.planes) v = value(rng);
    }
    return data;
}

// Calls add(x0, y0, tw, th, data) for every tile of the plan over a W x H result, row by row:
// (x0, y0) in input pixels, tw x th in result pixels.
template <class Add>
void forEachTile(const Plan& plan, int W, int H, const Add& add) {
    const int inW = W / plan.factor, inH = H / plan.factor;
    const auto xs = tileOrigins(inW, plan.tile, plan.stride);
    const auto ys = tileOrigins(inH, plan.tile, plan.stride);
    int index = 0;
    for (const int y0 : ys)
        for (const int x0 : xs)
            add(x0, y0, plan.factor * std::min(inW - x0, plan.tile),
                plan.factor * std::min(inH - y0, plan.tile), tileData(plan, index++));
}

// The blend as the engines wrote it before: four full-frame planes of sums, then one pass to bytes.
// Edge rules as each engine had them (Instant in input pixels, Studio by the tile's extent).
Image fullFrameBlend(const Plan& plan, int W, int H) {
    const int inW = W / plan.factor, inH = H / plan.factor, side = plan.factor * plan.tile;
    const std::vector<float> window = featherWindow(side, plan.ramp);
    auto weight = [&](int i, int origin, int extent, int inLength) {
        if (i < plan.ramp && origin == 0) return 1.0f;
        if (plan.bytes) {
            if (origin + extent >= inLength && i >= extent - plan.ramp) return 1.0f;
        } else if (i >= side - plan.ramp && origin + plan.tile >= inLength) {
            return 1.0f;
        }
        return window[i];
    };
    const std::size_t count = std::size_t(W) * H;
    std::vector<float> acc[4];
    for (auto& a : acc) a.assign(count, 0.0f);
    forEachTile(plan, W, H, [&](int x0, int y0, int tw, int th, const TileData& data) {
        for (int q = 0; q < th; ++q) {
            const float a = weight(q, y0, th / plan.factor, inH);
            for (int c = 0; c < tw; ++c) {
                const float p = a * weight(c, x0, tw / plan.factor, inW);
                const std::size_t t =
                    std::size_t(plan.factor * y0 + q) * W + std::size_t(plan.factor) * x0 + c;
                for (int k = 0; k < 3; ++k) {
                    const float v = plan.bytes
                                        ? float(data.pixels[(std::size_t(q) * tw + c) * 4 + k])
                                        : data.planes[(std::size_t(k) * side + q) * side + c];
                    acc[k][t] += p * v;
                }
                acc[3][t] += p;
            }
        }
    });
    Image out(W, H, false);
    for (std::size_t t = 0; t < count; ++t) {
        const float inv = 1.0f / std::max(acc[3][t], 0.000001f);
        for (int k = 0; k < 3; ++k)
            out.pixels[t * 4 + k] = byteFrom255(inv * acc[k][t] * plan.scale);
    }
    return out;
}

// The same tiles through the banded blend.
Image bandedBlend(const Plan& plan, int W, int H) {
    const int side = plan.factor * plan.tile;
    Image out(W, H, false);
    TileBlend blend(out, side, plan.ramp, plan.scale);
    forEachTile(plan, W, H, [&](int x0, int y0, int tw, int th, const TileData& data) {
        if (plan.bytes) {
            // A tile result holds only its own tw x th pixels.
            const std::vector<std::uint8_t> pixels(
                data.pixels.begin(), data.pixels.begin() + std::ptrdiff_t(tw) * th * 4);
            blend.addPixels(plan.factor * x0, plan.factor * y0, tw, th, pixels.data(),
                            std::size_t(tw) * 4);
        } else {
            const float* red = data.planes.data();
            blend.addPlanes(plan.factor * x0, plan.factor * y0, tw, th, red,
                            red + std::size_t(side) * side, red + 2 * std::size_t(side) * side,
                            side);
        }
    });
    blend.finish();
    return out;
}

// Sizes of the result: one tile, one row of tiles with a ragged flush last tile, three tiles
// over one spot on both axes, and a side shorter than a tile beside a tiled one.
TEST(TileBlend, BandedBlendMatchesFullFrameAccumulation) {
    const std::pair<Plan, std::vector<std::pair<int, int>>> cases[] = {
        {instantPlan, {{400, 240}, {1412, 400}, {964, 964}, {400, 1412}, {512, 516}}},
        {studioPlan, {{1000, 700}, {2817, 1000}, {2000, 2000}, {1000, 1600}}},
    };
    for (const auto& [plan, sizes] : cases)
        for (const auto& [W, H] : sizes) {
            SCOPED_TRACE(std::string(plan.name) + " " + std::to_string(W) + "x" +
                         std::to_string(H));
            const Image want = fullFrameBlend(plan, W, H), got = bandedBlend(plan, W, H);
            ASSERT_EQ(got.pixels.size(), want.pixels.size());
            std::size_t differ = 0;
            for (std::size_t i = 0; i < want.pixels.size(); ++i)
                differ += got.pixels[i] != want.pixels[i];
            EXPECT_EQ(differ, 0u);
        }
}

// The engine itself, over a network that answers each tile with that tile's random planes.
TEST(TileBlend, InstantEngineMatchesFullFrameAccumulation) {
    class RandomTiles final : public TileModel {
    public:
        bool predict(const float*, float* hr) override {
            const TileData data = tileData(instantPlan, calls_++);
            std::copy(data.planes.begin(), data.planes.end(), hr);
            return true;
        }

    private:
        int calls_ = 0;
    };
    for (const auto& [w, h] : {std::pair{353, 100}, {241, 241}}) {
        CoreMLUpscaler engine(std::make_shared<RandomTiles>());
        const Image got = engine.upscale(Image(w, h)).image;
        EXPECT_TRUE(got == fullFrameBlend(instantPlan, 4 * w, 4 * h)) << w << "x" << h;
    }
}

TEST(TileBlend, TilesAboveTheBandOrLargerThanATileAreRefused) {
    Image out(600, 1200, false);
    TileBlend blend(out, 512, 64, 255.0f);
    const std::vector<float> planes(3 * 512 * 512, 0.5f);
    const float* p = planes.data();
    blend.addPlanes(0, 0, 512, 512, p, p, p, 512);
    blend.addPlanes(0, 448, 512, 512, p, p, p, 512);
    EXPECT_THROW(blend.addPlanes(0, 0, 512, 512, p, p, p, 512), std::logic_error);      // resolved
    EXPECT_THROW(blend.addPlanes(100, 448, 512, 512, p, p, p, 512), std::logic_error);  // past W
    EXPECT_THROW(blend.addPlanes(0, 448, 512, 513, p, p, p, 512), std::logic_error);    // > tile
    EXPECT_EQ(TileBlend::bandBytes(600, 512), std::size_t(512) * 600 * 16);
}

TEST(TileBlend, ResultLargerThanTheMachineIsRefused) {
    EXPECT_FALSE(allocateResult(4'000'000, 4'000'000));  // 64 TB
    EXPECT_FALSE(allocateResult(0, 10));
    const std::optional<Image> small = allocateResult(3, 2, 1 << 20);
    ASSERT_TRUE(small);
    EXPECT_EQ(small->pixels, std::vector<std::uint8_t>(24, 255));
}

}  // namespace
}  // namespace velmora
