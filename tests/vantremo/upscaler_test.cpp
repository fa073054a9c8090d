/*
 * Runs the whole upscaler on a small model written to a temporary folder: building it from the
 * files, restoring one image and refusing bad arguments. The fixture builds the folder and the
 * upscaler once for its suite, and the tests share them. The missing-folder test stands outside
 * the fixture because it needs no model.
 */
#include <gtest/gtest.h>
#include <mlx/mlx.h>

#include "support/temp_dir.h"
#include "support/tiny_seedvr2_weights.h"
#include "vantremo/nn/linear.h"
#include "vantremo/upscaler.h"

#include <chrono>
#include <cmath>
#include <fstream>

namespace mx = mlx::core;
namespace nn = vantremo::nn;
using vantremo::SeedVR2Config;
using vantremo::SeedVR2Upscaler;

namespace {

class UpscalerTest : public ::testing::Test {
protected:
    // Called once before the suite's first test. The order matters: the weights must be in the
    // folder before the upscaler reads them.
    static void SetUpTestSuite() {
        dir_ = new velmora::testing::TempDir;
        velmora::testing::writeTinySeedVR2Weights(dir_->path());
        upscaler_ = new SeedVR2Upscaler(dir_->path());
    }
    static void TearDownTestSuite() {
        // Released in reverse order, so the folder outlives the upscaler that was loaded from it.
        delete upscaler_;
        delete dir_;
    }
    static velmora::testing::TempDir* dir_;
    static SeedVR2Upscaler* upscaler_;
};

// Static members need a definition outside the class; both stay null until the suite's setup runs.
velmora::testing::TempDir* UpscalerTest::dir_ = nullptr;
SeedVR2Upscaler* UpscalerTest::upscaler_ = nullptr;

}  // namespace

TEST_F(UpscalerTest, BuildsTheModelTheFolderDescribes) {
    const SeedVR2Upscaler& up = *upscaler_;
    EXPECT_EQ(up.config.vidDim, 64);
    EXPECT_EQ(up.config.numLayers, 2);
    EXPECT_EQ(up.textEmb.shape(), (mx::Shape{1, 3, 5120}));
    EXPECT_NE(dynamic_cast<const nn::QuantizedDense*>(up.transformer.txtIn.get()), nullptr);
    // The VAE took the file's values.
    EXPECT_EQ(up.vae.decoder.convOut.weight.dtype(), mx::bfloat16);
    // item<float>() reads four bytes: the bfloat16 maximum is widened first.
    EXPECT_GT(mx::astype(mx::max(mx::abs(up.vae.encoder.convIn.weight)), mx::float32).item<float>(),
              0.0f);
}

TEST_F(UpscalerTest, RestoresATileEndToEnd) {
    // The explicit random key makes the image the same on every run, whatever other tests have
    // drawn.
    const mx::array image = mx::random::uniform(mx::array(-1.0f), mx::array(1.0f), {1, 3, 32, 32},
                                                mx::float32, mx::random::key(3));
    const mx::array out = upscaler_->upscale(image, 42, 1);
    mx::eval(out);
    // The input has no frame axis, but the result has one of length 1; height and width stay the
    // same.
    ASSERT_EQ(out.shape(), (mx::Shape{1, 3, 1, 32, 32}));
    EXPECT_TRUE(mx::all(mx::isfinite(out)).item<bool>());
}

TEST_F(UpscalerTest, ArgumentsOutsideItsRangeAreClearErrors) {
    // The shape itself is acceptable, so the first call fails only for its step count. The later
    // calls each change one thing: the batch, the frames, the height or the channels.
    const mx::array image = mx::zeros({1, 3, 32, 32});
    EXPECT_THROW(upscaler_->upscale(image, 42, -1), std::invalid_argument);
    EXPECT_THROW(upscaler_->upscale(mx::zeros({2, 3, 32, 32}), 42, 1), std::invalid_argument);
    EXPECT_THROW(upscaler_->upscale(mx::zeros({1, 3, 2, 32, 32}), 42, 1), std::invalid_argument);
    EXPECT_THROW(upscaler_->upscale(mx::zeros({1, 3, 24, 32}), 42, 1), std::invalid_argument);
    EXPECT_THROW(upscaler_->upscale(mx::zeros({1, 4, 32, 32}), 42, 1), std::invalid_argument);
}

TEST(Upscaler, MissingFolderThrowsAndBuildsNothing) {
    velmora::testing::TempDir dir;
    EXPECT_ANY_THROW(SeedVR2Upscaler(dir / "absent"));
}
