#include <gtest/gtest.h>

#include "support/temp_dir.h"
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

// Random values for every parameter of a tree: norm weights near 1, the rest scaled by fan-in.
// Each tensor is a slice of one shared pool of normal values, so that the 250 M values of the VAE
// cost no more than copying them.
nn::WeightMap randomWeights(const nn::Module& tree, std::uint64_t seed, mx::Dtype type) {
    const int pool = 1 << 23;  // above the largest tensor, 512 x 27 x 512
    const mx::array normal =
        mx::random::normal({pool}, mx::float32, 0.0f, 1.0f, mx::random::key(seed));
    nn::WeightMap out;
    std::uint64_t n = seed;
    for (const auto& [key, value] : tree.parameters()) {
        const int size = int(value.size());
        const int offset = int((n = n * 6364136223846793005ull + 1442695040888963407ull) >> 40) %
                           (pool - size + 1);
        const mx::array noise =
            mx::reshape(mx::slice(normal, {offset}, {offset + size}), value.shape());
        const bool norm =
            key.find("norm") != std::string::npos || key.find("scale") != std::string::npos;
        mx::array a = noise;
        if (norm)
            a = mx::add(mx::multiply(noise, mx::array(0.1f)), mx::array(1.0f));
        else if (key.ends_with("freqs"))
            a = mx::abs(noise);
        else if (value.ndim() >= 2)
            a = mx::multiply(noise,
                             mx::array(1.0f / std::sqrt(float(value.size() / value.shape(0)))));
        else
            a = mx::multiply(noise, mx::array(0.05f));
        out.insert({key, mx::astype(a, type)});
    }
    return out;
}

// A weights folder in the real formats: a tiny transformer stored quantised, the VAE at its own
// widths in bfloat16, and a two-axis text embedding.
void writeWeightsFolder(const std::filesystem::path& dir) {
    std::ofstream(dir / "config.json") << R"({
        "variant": "seedvr2-3b",
        "transformer_overrides": {"vid_dim": 64, "heads": 1, "num_layers": 2, "mm_layers": 1, "rope_dim": 48},
        "quantization": {"bits": 8, "group_size": 32}
    })";
    SeedVR2Config config;
    config.apply(
        {{"vid_dim", 64}, {"heads", 1}, {"num_layers", 2}, {"mm_layers", 1}, {"rope_dim", 48}});
    vantremo::SeedVR2Transformer transformer(config);
    transformer.loadWeights(randomWeights(transformer, 100, mx::float32));
    vantremo::SeedVR2Quant::quantizeTransformer(transformer, 32, 8);
    nn::WeightMap t;
    for (const auto& [key, value] : transformer.parameters()) t.insert({key, value});
    mx::save_safetensors((dir / "transformer.safetensors").string(), t);

    vantremo::SeedVR2VAE vae;
    mx::save_safetensors((dir / "vae.safetensors").string(), randomWeights(vae, 200, mx::bfloat16));
    mx::save_safetensors((dir / "pos_emb.safetensors").string(),
                         {{"embedding", mx::random::normal({3, 5120}, mx::float32, 0.0f, 1.0f,
                                                           mx::random::key(7))}});
}

class UpscalerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new velmora::testing::TempDir;
        writeWeightsFolder(dir_->path());
        upscaler_ = new SeedVR2Upscaler(dir_->path());
    }
    static void TearDownTestSuite() {
        delete upscaler_;
        delete dir_;
    }
    static velmora::testing::TempDir* dir_;
    static SeedVR2Upscaler* upscaler_;
};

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
    EXPECT_GT(mx::max(mx::abs(up.vae.encoder.convIn.weight)).item<float>(), 0.0f);
}

TEST_F(UpscalerTest, RestoresATileEndToEnd) {
    const mx::array image = mx::random::uniform(mx::array(-1.0f), mx::array(1.0f), {1, 3, 32, 32},
                                                mx::float32, mx::random::key(3));
    const mx::array out = upscaler_->upscale(image, 42, 1);
    mx::eval(out);
    ASSERT_EQ(out.shape(), (mx::Shape{1, 3, 1, 32, 32}));
    EXPECT_TRUE(mx::all(mx::isfinite(out)).item<bool>());
}

TEST_F(UpscalerTest, ArgumentsOutsideItsRangeAreClearErrors) {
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
