// The Instant engine: tile starts, the feathered blend, progress, conversion to bytes, errors.
#include "velmora/core/engines/instant/coreml_upscaler.h"
#include "instant_network/realsr_writer.h"
#include "velmora/core/engines/instant/realsr_network.h"

#include "support/instant_network_weights.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cmath>
#include <functional>
#include <random>

namespace velmora {
namespace {

using velmora::testing::randomRealSRWeights;
using velmora::testing::TempDir;
constexpr int T = 128, S = 512;

// A stand-in network: each output plane is `plane(c, tileIndex, lr, Y, X)`.
class FakeModel final : public TileModel {
public:
    using Plane = std::function<float(int c, int tile, const float* lr, int Y, int X)>;
    explicit FakeModel(Plane plane) : plane_(std::move(plane)) {}
    bool predict(const float* lr, float* hr) override {
        for (int c = 0; c < 3; ++c)
            for (int Y = 0; Y < S; ++Y)
                for (int X = 0; X < S; ++X)
                    hr[(std::size_t(c) * S + Y) * S + X] = plane_(c, calls_, lr, Y, X);
        ++calls_;
        return true;
    }

private:
    Plane plane_;
    int calls_ = 0;
};

float nearest(int c, int, const float* lr, int Y, int X) {
    return lr[(std::size_t(c) * T + Y / 4) * T + X / 4];
}

Image randomImage(int w, int h, unsigned seed) {
    Image image(w, h);
    std::mt19937 rng(seed);
    for (std::size_t i = 0; i < image.pixels.size(); ++i)
        image.pixels[i] = i % 4 == 3 ? 255 : std::uint8_t(rng());
    return image;
}

TEST(CoreMLUpscaler, TileOrigins) {
    const std::pair<int, std::vector<int>> cases[] = {
        {1, {0}},        {100, {0}},           {128, {0}},           {129, {0, 1}},
        {240, {0, 112}}, {300, {0, 112, 172}}, {352, {0, 112, 224}}, {353, {0, 112, 224, 225}},
    };
    for (const auto& [length, starts] : cases)
        EXPECT_EQ(CoreMLUpscaler::tileOrigins(length, 128, 112), starts) << length;
}

// With a nearest-neighbour network every tile agrees, so any tile placed or weighted at the
// wrong spot shows as a pixel that differs from the nearest-neighbour enlargement.
TEST(CoreMLUpscaler, BlendOfAgreeingTilesIsTheirCommonImage) {
    for (const auto& [w, h] :
         {std::pair{100, 60}, {128, 128}, {129, 100}, {300, 300}, {353, 240}}) {
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        CoreMLUpscaler engine(std::make_shared<FakeModel>(nearest));
        const Image in = randomImage(w, h, unsigned(w * h));
        const EngineResult result = engine.upscale(in);
        ASSERT_EQ(result.image.width, 4 * w);
        ASSERT_EQ(result.image.height, 4 * h);
        EXPECT_FALSE(result.image.hasAlpha);
        EXPECT_GE(result.milliseconds, 0.0);
        int wrong = 0;
        for (int Y = 0; Y < 4 * h; ++Y)
            for (int X = 0; X < 4 * w; ++X)
                for (int c = 0; c < 4; ++c) {
                    const std::uint8_t want = c == 3 ? 255 : in.row(Y / 4)[(X / 4) * 4 + c];
                    wrong += result.image.row(Y)[X * 4 + c] != want;
                }
        EXPECT_EQ(wrong, 0);
    }
}

// 129 x 100: two tiles at x 0 and 1. The first tile's red is 0 and the second's 1, so each
// output column's red shows the two tiles' weights.
TEST(CoreMLUpscaler, FeatheredWeightsAcrossTwoTiles) {
    CoreMLUpscaler engine(
        std::make_shared<FakeModel>([](int c, int tile, const float* lr, int Y, int X) {
            return c == 0 ? float(tile) : nearest(c, tile, lr, Y, X);
        }));
    const EngineResult result = engine.upscale(randomImage(129, 100, 1));
    ASSERT_EQ(result.image.width, 516);

    auto ramp = [](int i) { return float(i + 1) / 65.0f; };
    for (int X = 0; X < 516; ++X) {
        // First tile: weight 1 except its falling ramp on columns 448..511; second tile (output
        // columns 4..515, tile column X - 4): its rising ramp on tile columns 0..63, else 1.
        const float first = X >= 512 ? 0.0f : X >= 448 ? ramp(511 - X) : 1.0f;
        const float second = X < 4 ? 0.0f : X - 4 < 64 ? ramp(X - 4) : 1.0f;
        const float v = (1.0f / (first + second)) * (second * 1.0f);
        const float x = std::min(v, 1.0f) * 255.0f;
        const int want = int(x) + (x - std::floor(x) >= 0.5f);
        for (const int Y : {0, 199, 399})
            ASSERT_EQ(result.image.row(Y)[X * 4], want) << "column " << X << " row " << Y;
    }
    // The plain regions in words: first tile alone, the plain average, the second tile alone.
    EXPECT_EQ(result.image.row(10)[3 * 4], 0);
    EXPECT_EQ(result.image.row(10)[68 * 4], 128);  // 127.5 rounds away from zero
    EXPECT_EQ(result.image.row(10)[447 * 4], 128);
    EXPECT_EQ(result.image.row(10)[512 * 4], 255);
}

TEST(CoreMLUpscaler, ProgressAfterEveryTile) {
    for (const auto& [w, h, total] : {std::tuple{100, 60, 1}, {300, 300, 9}}) {
        CoreMLUpscaler engine(std::make_shared<FakeModel>(nearest));
        std::vector<std::pair<int, int>> calls;
        engine.upscale(randomImage(w, h, 2), [&](int done, int all) {
            calls.push_back({done, all});
        });
        ASSERT_EQ(int(calls.size()), total);
        for (int i = 0; i < total; ++i) EXPECT_EQ(calls[i], std::pair(i + 1, total));
    }
}

TEST(CoreMLUpscaler, ConversionClampsRoundsAndZeroesNaN) {
    const std::array<float, 3> planes[] = {
        {1.7f, -0.3f, std::nanf("")},
        {0.5f, 1.0f, 0.0f},
        {-std::numeric_limits<float>::infinity(), std::numeric_limits<float>::infinity(), 0.2f},
    };
    const std::array<int, 3> bytes[] = {{255, 0, 0}, {128, 255, 0}, {0, 255, 51}};
    for (std::size_t k = 0; k < std::size(planes); ++k) {
        CoreMLUpscaler engine(std::make_shared<FakeModel>(
            [v = planes[k]](int c, int, const float*, int, int) { return v[c]; }));
        const EngineResult result = engine.upscale(randomImage(50, 40, 3));
        for (const int at : {0, 1000, 200 * 160 - 1}) {
            const std::uint8_t* p = result.image.pixels.data() + std::size_t(at) * 4;
            EXPECT_EQ(p[0], bytes[k][0]);
            EXPECT_EQ(p[1], bytes[k][1]);
            EXPECT_EQ(p[2], bytes[k][2]);
            EXPECT_EQ(p[3], 255);
        }
    }
}

TEST(CoreMLUpscaler, TransparentInputReadsAsBlack) {
    Image in(20, 10, true);
    for (std::size_t i = 0; i < in.pixels.size(); i += 4) {
        in.pixels[i] = 200;
        in.pixels[i + 3] = i < in.pixels.size() / 2 ? 0 : 255;  // top half transparent
    }
    CoreMLUpscaler engine(std::make_shared<FakeModel>(nearest));
    const Image out = engine.upscale(in).image;
    EXPECT_EQ(out.row(0)[0], 0);
    EXPECT_EQ(out.row(39)[0], 200);
    EXPECT_EQ(out.row(0)[3], 255);
}

TEST(CoreMLUpscaler, MissingNetworkFailsWithCodeOneUntilItAppears) {
    TempDir bundle;
    CoreMLUpscaler engine(bundle.path());
    const Image in = randomImage(30, 20, 4);
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            engine.upscale(in);
            ADD_FAILURE() << "no error";
        } catch (const EngineError& e) {
            EXPECT_EQ(e.domain(), "Velmora.CoreML");
            EXPECT_EQ(e.code(), 1);
            EXPECT_STREQ(e.what(), "Built-in ANE model missing from bundle");
        }
    }
    // A tiny network of the real format appears in the bundle: the next call loads it.
    writeRealSRWeights(randomRealSRWeights(2, 0, 1), bundle / realSRWeightsFile,
                       bundle / realSRArchitectureFile);
    const EngineResult result = engine.upscale(in);
    EXPECT_EQ(result.image.width, 120);
    EXPECT_EQ(result.image.height, 80);
    EXPECT_EQ(engine.loadModel(), engine.loadModel());  // loaded once and kept
}

TEST(CoreMLUpscaler, InvalidInputAndMissingOutputHaveTheirCodes) {
    Image broken(10, 10);
    broken.pixels.resize(7);
    CoreMLUpscaler engine(std::make_shared<FakeModel>(nearest));
    try {
        engine.upscale(broken);
        ADD_FAILURE();
    } catch (const EngineError& e) {
        EXPECT_EQ(e.code(), 2);
        EXPECT_STREQ(e.what(), "Failed to read input pixels");
    }

    struct Silent final : TileModel {
        bool predict(const float*, float*) override { return false; }
    };
    CoreMLUpscaler silent(std::make_shared<Silent>());
    try {
        silent.upscale(randomImage(10, 10, 5));
        ADD_FAILURE();
    } catch (const EngineError& e) {
        EXPECT_EQ(e.code(), 3);
        EXPECT_STREQ(e.what(), "Missing hr_rgb output");
    }
}

// The shipped network's shape with random weights, through the real weight files and loader.
// Tiles side by side on one-thread networks must give the bytes and the progress of tiles one
// at a time on every core.
TEST(CoreMLUpscaler, TilesSideBySideGiveTheSerialBytesAndProgress) {
    TempDir bundle;
    writeRealSRWeights(randomRealSRWeights(64, 1, 11), bundle / realSRWeightsFile,
                       bundle / realSRArchitectureFile);

    CoreMLUpscaler sideBySide(bundle.path());
    struct OneAtATime final : TileModel {
        explicit OneAtATime(std::shared_ptr<TileModel> m) : model(std::move(m)) {}
        bool predict(const float* lr, float* hr) override { return model->predict(lr, hr); }
        std::shared_ptr<TileModel> model;
    };
    ASSERT_TRUE(sideBySide.loadModel()->concurrent());
    CoreMLUpscaler serial(std::make_shared<OneAtATime>(sideBySide.loadModel()));
    // The stand-in answers each tile by its own first pixel, so tiles disagree where they overlap;
    // 27 tiles pass through more waiting results than the engine keeps at once.
    struct Disagreeing final : TileModel {
        bool predict(const float* lr, float* hr) override {
            for (int c = 0; c < 3; ++c)
                for (int Y = 0; Y < S; ++Y)
                    for (int X = 0; X < S; ++X)
                        hr[(std::size_t(c) * S + Y) * S + X] =
                            nearest(c, 0, lr, Y, X) + 0.2f * (lr[0] - 0.5f);
            return true;
        }
        bool concurrent() const override { return true; }
        bool predictAlone(const float* lr, float* hr) override { return predict(lr, hr); }
    };
    const auto stand = std::make_shared<Disagreeing>();
    CoreMLUpscaler standSideBySide(stand), standSerial(std::make_shared<OneAtATime>(stand));
    const std::tuple<CoreMLUpscaler*, CoreMLUpscaler*, int, int, int> cases[] = {
        {&sideBySide, &serial, 241, 129, 6},
        {&sideBySide, &serial, 129, 100, 2},
        {&standSideBySide, &standSerial, 1000, 300, 27},
    };
    for (const auto& [parallel, oneAtATime, w, h, total] : cases) {
        const Image in = randomImage(w, h, unsigned(w));
        std::vector<std::pair<int, int>> calls[2];
        const Image a = parallel->upscale(in,
                                          [&](int d, int t) {
                                              calls[0].push_back({d, t});
                                          })
                            .image;
        const Image b = oneAtATime->upscale(in,
                                            [&](int d, int t) {
                                                calls[1].push_back({d, t});
                                            })
                            .image;
        EXPECT_TRUE(a == b) << w << "x" << h;
        for (const auto& reported : calls) {
            ASSERT_EQ(int(reported.size()), total);
            for (int i = 0; i < total; ++i) EXPECT_EQ(reported[i], std::pair(i + 1, total));
        }
    }
}

// A tile that fails while others run beside it: the error is the engine's, and the progress
// reported before it stays in order.
TEST(CoreMLUpscaler, FailingTileBesideOthersStopsTheCall) {
    struct FailsFifth final : TileModel {
        bool predict(const float*, float*) override { return false; }
        bool concurrent() const override { return true; }
        bool predictAlone(const float*, float* hr) override {
            std::fill_n(hr, 3 * S * S, 0.5f);
            return ++calls != 5;
        }
        std::atomic<int> calls{0};
    };
    CoreMLUpscaler engine(std::make_shared<FailsFifth>());
    std::vector<int> done;
    try {
        engine.upscale(randomImage(353, 241, 6), [&](int d, int) { done.push_back(d); });
        ADD_FAILURE() << "no error";
    } catch (const EngineError& e) {
        EXPECT_EQ(e.code(), 3);
    }
    EXPECT_LT(done.size(), 12u);
    for (std::size_t i = 0; i < done.size(); ++i) EXPECT_EQ(done[i], int(i) + 1);
}

}  // namespace
}  // namespace velmora
