// The Studio engine: tile plan, padding, blend and byte conversion through injected pipelines, and
// the weights lookup, download and load through the real hub code and a real weights folder.
#include "velmora/core/engines/studio/seedvr2_studio_upscaler.h"

#include "vantremo/hub.h"
#include "vantremo/upscaler.h"
#include "velmora/core/lanczos.h"

#include "support/temp_dir.h"
#include "support/tiny_seedvr2_weights.h"

#include <gtest/gtest.h>
#include <mlx/mlx.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>

namespace velmora {
namespace {

namespace fs = std::filesystem;
namespace mx = mlx::core;
namespace nn = vantremo::nn;
using Pipeline = SeedVR2StudioUpscaler::Pipeline;

// A w x h image with a pattern that differs in every channel, so that any shift or mix shows.
Image pattern(int w, int h) {
    Image image(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            std::uint8_t* p = image.row(y) + std::size_t(x) * 4;
            p[0] = std::uint8_t((x * 7 + y * 3) % 256);
            p[1] = std::uint8_t((x * x + 5 * y) % 251);
            p[2] = std::uint8_t((x ^ y) * 13 % 256);
        }
    return image;
}

std::vector<float> host(const mx::array& a) {
    const mx::array c = mx::contiguous(mx::astype(a, mx::float32));
    mx::eval(c);
    return {c.data<float>(), c.data<float>() + c.size()};
}

// Keeps each tile input it sees and answers with what `answer` makes of it.
struct Recorder {
    std::vector<mx::array> inputs;
    Pipeline pipeline(std::function<mx::array(const mx::array&, int call)> answer) {
        return {[this, answer](const mx::array& image, std::uint64_t) {
                    inputs.push_back(image);
                    return answer(image, int(inputs.size()) - 1);
                },
                [](const mx::array& content, const mx::array&) { return content; }};
    }
};

// The model's output with the frame axis it really has: [1, 3, 1, H, W].
mx::array identity(const mx::array& image, int) {
    return mx::expand_dims(image, 2);
}

TEST(StudioUpscaler, TileOriginsAndWindow) {
    struct Case {
        int length;
        std::vector<int> origins;
    };
    for (const Case& c : {Case{400, {0}}, Case{1024, {0}}, Case{1028, {0, 4}}, Case{1920, {0, 896}},
                          Case{2000, {0, 896, 976}}, Case{2817, {0, 896, 1792, 1793}}}) {
        EXPECT_EQ(SeedVR2StudioUpscaler::tileOrigins(c.length, 1024, 896), c.origins) << c.length;
    }
    const auto w = SeedVR2StudioUpscaler::blendWindow();
    EXPECT_FLOAT_EQ(w[0], 1.0f / 129);
    EXPECT_FLOAT_EQ(w[127], 128.0f / 129);
    EXPECT_EQ(w[128], 1.0f);
    EXPECT_EQ(w[895], 1.0f);
    EXPECT_FLOAT_EQ(w[896], 128.0f / 129);
    EXPECT_FLOAT_EQ(w[1023], 1.0f / 129);
    // Over the 128-pixel overlap of two tiles at stride 896 the weights add up to 1.
    for (int i = 0; i < 128; ++i) EXPECT_FLOAT_EQ(w[896 + i] + w[i], 1.0f) << i;
}

TEST(StudioUpscaler, IdentityModelReproducesTheLanczosPreScale) {
    // One piece, tiled along one side, and tiled both ways (four tiles, flush last ones).
    for (const auto& [w, h] : {std::pair{40, 30}, std::pair{300, 20}, std::pair{260, 270}}) {
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        const Image input = pattern(w, h);
        Recorder recorder;
        SeedVR2StudioUpscaler engine(recorder.pipeline(identity));
        const EngineResult result = engine.upscale(input, 42);
        const Image expected = lanczosScale(input, 4.0);
        ASSERT_EQ(result.image.width, 4 * w);
        ASSERT_EQ(result.image.height, 4 * h);
        EXPECT_FALSE(result.image.hasAlpha);
        EXPECT_TRUE(result.image.pixels == expected.pixels);
        EXPECT_GE(result.milliseconds, 0.0);
    }
}

TEST(StudioUpscaler, TilesArePaddedWithTheirOwnLastRowAndColumn) {
    struct Case {
        int w, h;
        std::vector<mx::Shape> shapes;
        std::vector<std::pair<int, int>> progress;
    };
    const Case cases[] = {
        {200, 150, {{1, 3, 608, 800}}, {{0, 1}, {1, 1}}},  // one piece, 8 rows of padding
        {256, 256, {{1, 3, 1024, 1024}}, {{0, 1}, {1, 1}}},
        {257, 100, {{1, 3, 400, 1024}, {1, 3, 400, 1024}}, {{1, 2}, {2, 2}}},  // xs = [0, 4]
        {250, 400, {{1, 3, 1024, 1008}, {1, 3, 1024, 1008}}, {{1, 2}, {2, 2}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        Recorder recorder;
        SeedVR2StudioUpscaler engine(recorder.pipeline(identity));
        std::vector<std::pair<int, int>> progress;
        engine.upscale(pattern(c.w, c.h), 42,
                       [&](int done, int total) { progress.emplace_back(done, total); });
        EXPECT_EQ(progress, c.progress);
        ASSERT_EQ(recorder.inputs.size(), c.shapes.size());
        const int W = 4 * c.w, H = 4 * c.h;
        const int tw = std::min(W, 1024), th = std::min(H, 1024);
        for (std::size_t k = 0; k < c.shapes.size(); ++k) {
            const mx::array& in = recorder.inputs[k];
            ASSERT_EQ(in.shape(), c.shapes[k]);
            const int ph = in.shape(2), pw = in.shape(3);
            const std::vector<float> v = host(in);
            auto at = [&](int ch, int y, int x) { return v[(std::size_t(ch) * ph + y) * pw + x]; };
            for (int ch = 0; ch < 3; ++ch) {
                for (int y = th; y < ph; ++y)
                    for (int x = 0; x < pw; x += 7) ASSERT_EQ(at(ch, y, x), at(ch, th - 1, x));
                for (int x = tw; x < pw; ++x)
                    for (int y = 0; y < ph; y += 7) ASSERT_EQ(at(ch, y, x), at(ch, y, tw - 1));
            }
        }
    }
}

TEST(StudioUpscaler, TilesBlendByTheirWindowsAndEdgesStayUnfeathered) {
    // W = 2000: tiles at 0, 896 and 976, each answering one flat colour (byte units 128, 100,
    // 200). A value of exactly 127.5 in byte units becomes 128.
    const float bytes[] = {127.5f, 100.0f, 200.0f};
    Recorder recorder;
    SeedVR2StudioUpscaler engine(recorder.pipeline([&](const mx::array& image, int call) {
        return mx::full(image.shape(), bytes[call] / 127.5f - 1.0f, mx::float32);
    }));
    const EngineResult result = engine.upscale(pattern(500, 8), 42);
    ASSERT_EQ(recorder.inputs.size(), 3u);
    auto red = [&](int x, int y) { return int(result.image.row(y)[std::size_t(x) * 4]); };
    const std::pair<int, int> expected[] = {
        {0, 128},    {895, 128},  // only the first tile, unfeathered at the left border
        {1000, 121},              // three tiles: (128 * 24 + 100 * 105 + 200 * 25) / 154
        {1104, 150}, {1500, 150}, {1791, 150},  // between the ramps: the plain average
        {1920, 200}, {1999, 200},               // only the last tile, unfeathered at the right
    };
    for (const auto& [x, value] : expected) {
        EXPECT_EQ(red(x, 0), value) << "column " << x;
        EXPECT_EQ(red(x, 31), value) << "column " << x;
    }
    EXPECT_EQ(result.image.row(5)[1500 * 4 + 3], 255);
}

TEST(StudioUpscaler, OutOfRangeAndNonNumberValuesBecomeDefinedBytes) {
    struct Case {
        float value;
        int byte;
    };
    for (const Case c : {Case{NAN, 0}, Case{-3.0f, 0}, Case{2.5f, 255}, Case{0.0f, 128}}) {
        for (const int w : {10, 300}) {  // one piece and tiled
            Recorder recorder;
            SeedVR2StudioUpscaler engine(recorder.pipeline([&](const mx::array& image, int) {
                return mx::full(image.shape(), c.value, mx::float32);
            }));
            const EngineResult result = engine.upscale(pattern(w, 6), 42);
            EXPECT_EQ(int(result.image.pixels[0]), c.byte) << c.value << " at width " << w;
            EXPECT_EQ(int(result.image.pixels.back()), 255);
        }
    }
}

TEST(StudioUpscaler, AnImageWithoutPixelsIsErrorOne) {
    Recorder recorder;
    SeedVR2StudioUpscaler engine(recorder.pipeline(identity));
    try {
        engine.upscale(Image(), 42);
        FAIL() << "no error";
    } catch (const EngineError& e) {
        EXPECT_EQ(e.domain(), "Velmora.SeedVR2");
        EXPECT_EQ(e.code(), 1);
        EXPECT_STREQ(e.what(), "Failed to pre-upscale image");
    }
}

// Finding, downloading and loading the weights, with the process's cache folders in a temporary
// folder and the hub at a loopback address where nothing listens.
class StudioLoading : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("XDG_CACHE_HOME", (temp_ / "cache").c_str(), 1);
        ::setenv("HOME", (temp_ / "home").c_str(), 1);
        ::unsetenv("HF_HUB_CACHE");
        ::unsetenv("HF_HOME");
        ::setenv("HF_ENDPOINT", "https://127.0.0.1:1/", 1);
        own_ = vantremo::HFHub::cacheFolder("mlx-community/SeedVR2-3B-mlx-int8");
    }

    std::vector<std::string> texts_;
    StatusCallback status_ = [this](const std::string& text) { texts_.push_back(text); };
    testing::TempDir temp_;
    fs::path own_;
};

const std::string downloading = "Downloading Studio 4\u00d7 engine (4.4 GB, one-time)\u2026";
const std::string loading = "Loading Studio 4\u00d7 engine\u2026";

TEST_F(StudioLoading, FailedDownloadOrLoadPassesThroughAndIsTriedAgain) {
    SeedVR2StudioUpscaler engine;
    for (int attempt = 0; attempt < 2; ++attempt) {
        texts_.clear();
        try {
            engine.upscale(pattern(8, 8), 42, {}, status_);
            FAIL() << "no error";
        } catch (const vantremo::HFHub::HubError& e) {
            EXPECT_EQ(std::string(e.what()).rfind("Download of config.json failed", 0), 0u)
                << e.what();
        }
        EXPECT_EQ(texts_, std::vector<std::string>{downloading});
    }
    EXPECT_FALSE(SeedVR2StudioUpscaler::isInstalled());

    // Complete by size but not loadable: only the load is announced, and its error stands.
    fs::create_directories(own_);
    for (const std::string& name : vantremo::HFHub::seedvr2Files)
        std::ofstream(own_ / name) << "not weights";
    EXPECT_TRUE(SeedVR2StudioUpscaler::isInstalled());
    for (int attempt = 0; attempt < 2; ++attempt) {
        texts_.clear();
        EXPECT_ANY_THROW(engine.upscale(pattern(8, 8), 42, {}, status_));
        EXPECT_EQ(texts_, std::vector<std::string>{loading});
    }
}

TEST_F(StudioLoading, LoadsOnceAndRestoresThroughTheRealModel) {
    fs::create_directories(own_);
    testing::writeTinySeedVR2Weights(own_);
    SeedVR2StudioUpscaler engine;
    const EngineResult first = engine.upscale(pattern(12, 8), 42, {}, status_);
    EXPECT_EQ(texts_, std::vector<std::string>{loading});
    EXPECT_EQ(first.image.width, 48);
    EXPECT_EQ(first.image.height, 32);

    texts_.clear();
    const auto loaded = engine.loadUpscaler(status_);
    const EngineResult second = engine.upscale(pattern(12, 8), 42, {}, status_);
    EXPECT_EQ(texts_, std::vector<std::string>{});
    EXPECT_EQ(engine.loadUpscaler(), loaded);
    EXPECT_TRUE(second.image.pixels == first.image.pixels);  // the same seed, the same result
    // The restored image is not the pre-scale passed through.
    EXPECT_FALSE(first.image.pixels == lanczosScale(pattern(12, 8), 4.0).pixels);
}

// Weight files that do not match the layers still load, and every difference is named on
// standard error: a few lines per file, then a count.
TEST_F(StudioLoading, MismatchedWeightsLoadAndAreReported) {
    fs::create_directories(own_);
    testing::writeTinySeedVR2Weights(own_);
    auto rewrite = [&](const std::string& name, const std::function<void(nn::WeightMap&)>& edit) {
        nn::WeightMap weights = mx::load_safetensors((own_ / name).string()).first;
        edit(weights);
        mx::save_safetensors((own_ / name).string(), weights);
    };
    rewrite("transformer.safetensors", [](nn::WeightMap& w) {
        w.erase("vid_out_norm.weight");
        w.insert({"blocks.0.attn.extra.weight", mx::zeros({4})});
        w.insert_or_assign("out_shift", mx::zeros({65}));
    });
    rewrite("vae.safetensors", [](nn::WeightMap& w) {
        for (int i = 0; i < 6; ++i)
            w.insert({"decoder.extra." + std::to_string(i), mx::zeros({1})});
    });

    SeedVR2StudioUpscaler engine;
    ::testing::internal::CaptureStderr();
    const auto upscaler = engine.loadUpscaler();
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_NE(upscaler, nullptr);
    const std::string prefix = "Studio engine weights: ";
    for (const std::string line :
         {"transformer.safetensors: unused key blocks.0.attn.extra.weight\n",
          "transformer.safetensors: no weight for vid_out_norm.weight\n",
          "transformer.safetensors: shape mismatch out_shift: file [65], layer [64]\n",
          "vae.safetensors: unused key decoder.extra.0\n",
          "vae.safetensors: unused key decoder.extra.3\n",
          "vae.safetensors: 2 more mismatches (6 unused keys, 0 unset parameters, 0 shape "
          "mismatches in all)\n"})
        EXPECT_NE(err.find(prefix + line), std::string::npos) << line << "in:\n" << err;
    EXPECT_EQ(err.find("decoder.extra.4"), std::string::npos) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 8) << err;
    // Loading stayed lax: the odd-shaped value was taken as it stands.
    EXPECT_EQ(upscaler->transformer.outShift.shape(), (mx::Shape{65}));
}

}  // namespace
}  // namespace velmora
