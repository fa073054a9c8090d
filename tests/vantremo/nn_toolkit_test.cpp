/*
 * Tests the module tree, the dense and quantised linear layers, group normalisation, SiLU and
 * affine dequantising. The tree tests share a small model whose registered names form dotted key
 * paths, which loading, checking and layer replacement all use. The numeric tests compare a layer
 * with a formula written out by hand or with a slower or library route to the same values. Inputs
 * are deterministic, so a failure repeats.
 */
#include <gtest/gtest.h>
#include <mlx/mlx.h>

#include "vantremo/nn/layers.h"
#include "vantremo/nn/linear.h"

#include <cmath>

namespace nn = vantremo::nn;
namespace mx = mlx::core;

namespace {

// A small tree with a fixed child, an optional child that is absent, an array of children and
// a parameter of its own.
class Block : public nn::Module {
public:
    // The order of registration, not that of the members, is what the key paths follow.
    explicit Block(int width) : norm(width), proj(std::make_unique<nn::Dense>(width, width)) {
        registerChild("norm", norm);
        registerChild("proj", proj);
    }
    nn::GroupNorm norm;
    // Held through the base class so that quantizeLayers can put a QuantizedDense in place of the
    // Dense.
    std::unique_ptr<nn::Linear> proj;
};

class Tree : public nn::Module {
public:
    // The head has no bias, so it adds the single key head.weight, of shape [8, 32]: outputs
    // first, then inputs.
    Tree() : scale(mx::ones({4})), head(std::make_unique<nn::Dense>(32, 8, false)) {
        blocks.push_back(std::make_unique<Block>(32));
        blocks.push_back(std::make_unique<Block>(32));
        registerParameter("scale", scale);
        // Children of an array get their index as a path step, as in blocks.0.norm.weight.
        registerChildren("blocks", blocks);
        // A null child is accepted and adds no keys.
        registerChild("extra", extra);
        registerChild("head", head);
    }
    mx::array scale;
    std::vector<std::unique_ptr<Block>> blocks;
    std::unique_ptr<nn::Dense> extra;  // absent
    std::unique_ptr<nn::Linear> head;
};

std::vector<std::string> keys(const nn::Module& m) {
    std::vector<std::string> out;
    for (auto& [k, v] : m.parameters()) out.push_back(k);
    return out;
}

// Despite the name, element i is sin(i) * scale * 100, not a ramp: the default scale gives values
// within -1 ... 1, and 0.02 gives -2 ... 2. The values vary without a random key and stay bounded
// however large the shape.
mx::array arange(const mx::Shape& shape, float scale = 0.01f) {
    int n = 1;
    for (int d : shape) n *= d;
    return mx::reshape(
        mx::multiply(mx::sin(mx::arange(0.0, double(n), 1.0)), mx::array(scale * 100)), shape);
}

}  // namespace

TEST(NnModule, KeyPathsFollowDeclarationOrder) {
    Tree tree;
    const std::vector<std::string> expected = {"scale",
                                               "blocks.0.norm.weight",
                                               "blocks.0.norm.bias",
                                               "blocks.0.proj.weight",
                                               "blocks.0.proj.bias",
                                               "blocks.1.norm.weight",
                                               "blocks.1.norm.bias",
                                               "blocks.1.proj.weight",
                                               "blocks.1.proj.bias",
                                               "head.weight"};
    EXPECT_EQ(keys(tree), expected);
    // 4 for the scale, 2 * 1120 for the blocks and 256 for the head make 2500 elements.
    EXPECT_EQ(tree.parameterCount(), 4u + 2 * (32 + 32 + 32 * 32 + 32) + 32 * 8);
}

TEST(NnModule, LaxLoadIgnoresUnknownKeysAndKeepsUnsetParameters) {
    Tree tree;
    nn::WeightMap weights;
    weights.insert({"blocks.1.proj.bias", mx::full({32}, 2.0f)});
    weights.insert({"blocks.7.proj.bias", mx::full({32}, 3.0f)});  // no such block
    weights.insert({"unknown.weight", mx::full({3}, 1.0f)});
    weights.insert({"scale", mx::full({9}, 5.0f)});  // shapes are not compared
    tree.loadWeights(weights);
    // The checks below read raw buffers through data(), which needs evaluated arrays.
    tree.evalParameters();
    const auto params = tree.parameters();
    // Throws on a missing key, so a lost parameter fails the test instead of passing as some
    // default.
    auto find = [&](const std::string& k) {
        for (auto& [key, v] : params)
            if (key == k) return v;
        throw std::runtime_error(k);
    };
    EXPECT_EQ(find("scale").shape(), (mx::Shape{9}));
    EXPECT_EQ(find("blocks.1.proj.bias").data<float>()[0], 2.0f);
    // Parameters without an entry keep their initial values: 0 for a bias, 1 for a norm's weight.
    EXPECT_EQ(find("blocks.0.proj.bias").data<float>()[0], 0.0f);
    EXPECT_EQ(find("blocks.0.norm.weight").data<float>()[0], 1.0f);
}

TEST(NnModule, StrictCheckReportsMisspeltKeysUnsetParametersAndShapes) {
    Tree tree;
    nn::WeightMap weights;
    // The tree's own parameters make a complete, matching set, the starting point for the faults
    // below.
    for (auto& [k, v] : tree.parameters()) weights.insert({k, v});
    EXPECT_TRUE(tree.checkWeights(weights).ok());

    weights.erase("blocks.1.proj.weight");
    // One misspelling counts twice: the wrong key is unused and the right one is left unset.
    weights.insert({"blocks.1.porj.weight", mx::zeros({32, 32})});
    // The key exists, so this is reported only as a shape mismatch and appears in neither of the
    // other lists.
    weights.insert_or_assign("head.weight", mx::zeros({8, 16}));
    const nn::WeightCheck check = tree.checkWeights(weights);
    EXPECT_EQ(check.unusedKeys, std::vector<std::string>{"blocks.1.porj.weight"});
    EXPECT_EQ(check.unsetParameters, std::vector<std::string>{"blocks.1.proj.weight"});
    ASSERT_EQ(check.shapeMismatches.size(), 1u);
    EXPECT_EQ(check.shapeMismatches[0], "head.weight: file [8, 16], layer [8, 32]");
}

TEST(NnLinear, QuantizedDenseMatchesDenseWithItsDequantizedWeight) {
    nn::Dense dense(64, 24, true);
    dense.weight = arange({24, 64});
    dense.bias = arange({24});
    const mx::array x = arange({5, 64}, 0.02f);
    for (int bits : {4, 8}) {
        // Groups of 32 split each row of 64 weights in two, each with its own scale and bias.
        auto q = nn::QuantizedDense::fromDense(dense, 32, bits);
        nn::Dense reference(64, 24, true);
        // Using the dequantised weight takes the quantising error out of the comparison, so both
        // routes must match this layer closely.
        reference.weight = q->dequantizedWeight();
        reference.bias = dense.bias;
        const mx::array fast = (*q)(x), plain = q->forwardPlain(x), ref = reference(x);
        EXPECT_TRUE(mx::allclose(fast, ref, 1e-4, 1e-4).item<bool>()) << bits;
        EXPECT_TRUE(mx::allclose(plain, ref, 1e-4, 1e-4).item<bool>()) << bits;
        // And the quantised layer stays close to the float one, relative to the output's size.
        const float error = mx::max(mx::abs(mx::subtract(fast, dense(x)))).item<float>();
        const float size = mx::max(mx::abs(dense(x))).item<float>();
        // Fewer bits mean coarser steps: the largest error may reach 1% of the largest output at 8
        // bits and 15% at 4.
        EXPECT_LT(error / size, bits == 8 ? 0.01f : 0.15f) << bits;
    }
}

TEST(NnLinear, QuantizeLayersReplacesOnlyPickedDenseLayers) {
    Tree tree;
    // The predicate gets each dense layer's key path; rfind from position 0 is a prefix test. It
    // accepts the proj of both blocks and refuses head, hence the count of 2.
    const int n = nn::quantizeLayers(tree, 32, 8, [](const std::string& path, const nn::Dense&) {
        return path.rfind("blocks.", 0) == 0;
    });
    EXPECT_EQ(n, 2);
    EXPECT_NE(dynamic_cast<nn::QuantizedDense*>(tree.blocks[0]->proj.get()), nullptr);
    EXPECT_NE(dynamic_cast<nn::Dense*>(tree.head.get()), nullptr);
    // Keys are read again after the replacement: the new layer's scales and biases must appear
    // under the old path.
    const auto k = keys(tree);
    EXPECT_NE(std::find(k.begin(), k.end(), "blocks.0.proj.scales"), k.end());
    EXPECT_NE(std::find(k.begin(), k.end(), "blocks.0.proj.biases"), k.end());
}

TEST(NnLayers, GroupNormMatchesDirectComputation) {
    const int b = 2, p = 6, c = 64, groups = 32;
    nn::GroupNorm norm(c, groups);
    norm.weight = arange({c});
    norm.bias = arange({c}, 0.03f);
    // The 2 x 3 grid gives p = 6 positions per batch item, and the offset moves the means away
    // from zero so that subtracting them matters.
    const mx::array x = mx::add(arange({b, 2, 3, c}, 0.05f), mx::array(0.3f));
    const mx::array y = norm(x);
    mx::eval(y);
    // The loops index raw memory, so x must be laid out densely in row-major order.
    const mx::array xc = mx::contiguous(x), w = norm.weight, bb = norm.bias;
    mx::eval(xc, w, bb);
    const float* xs = xc.data<float>();
    const float* ys = y.data<float>();
    // 64 channels in 32 groups leave 2 per group, so each mean and variance covers 6 * 2 = 12
    // values of one batch item.
    const int cg = c / groups;
    for (int n = 0; n < b; ++n)
        for (int g = 0; g < groups; ++g) {
            double sum = 0, sq = 0;
            for (int i = 0; i < p; ++i)
                for (int k = 0; k < cg; ++k) sum += xs[(n * p + i) * c + g * cg + k];
            const double mean = sum / (p * cg);
            for (int i = 0; i < p; ++i)
                for (int k = 0; k < cg; ++k)
                    sq += std::pow(xs[(n * p + i) * c + g * cg + k] - mean, 2);
            // The variance divides by the full count, not the count less one, and the epsilon goes
            // inside the root.
            const double inv = 1 / std::sqrt(sq / (p * cg) + 1e-6);
            for (int i = 0; i < p; ++i)
                for (int k = 0; k < cg; ++k) {
                    // Channels vary fastest: batch 1, position 2, group 3, k = 1 gives channel 7
                    // and index (6 + 2) * 64 + 7 = 519.
                    const int ch = g * cg + k, at = (n * p + i) * c + ch;
                    const double expect =
                        (xs[at] - mean) * inv * w.data<float>()[ch] + bb.data<float>()[ch];
                    EXPECT_NEAR(ys[at], expect, 1e-4) << n << " " << ch;
                }
        }
}

TEST(NnLayers, SiluIsXTimesSigmoid) {
    const mx::array x = mx::array({-3.0f, 0.0f, 2.0f});
    const mx::array y = nn::silu(x);
    mx::eval(y);
    // sigmoid(-3) is 1 / (1 + e^3), so the result is a small negative number, not zero as with a
    // plain cut-off.
    EXPECT_NEAR(y.data<float>()[0], -3.0 / (1 + std::exp(3.0)), 1e-6);
    EXPECT_EQ(y.data<float>()[1], 0.0f);
    EXPECT_NEAR(y.data<float>()[2], 2.0 / (1 + std::exp(-2.0)), 1e-6);
}

TEST(NnLinear, ThreadedDequantizeMatchesMlx) {
    // Wide enough that the threaded path splits the rows.
    const mx::array w =
        mx::multiply(mx::random::normal({96, 4096}, mx::float32, 0.0f, 1.0f, mx::random::key(5)),
                     mx::array(0.2f));
    for (int bits : {2, 3, 4, 8})
        for (int group : {32, 64, 128})
            for (mx::Dtype type : {mx::float32, mx::bfloat16}) {
                // The result holds the packed codes, the scales and the biases, in that order;
                // with groups of 32 each row has 4096 / 32 = 128 scales.
                const auto q = mx::quantize(mx::astype(w, type), group, bits, "affine");
                const mx::array ours = nn::dequantizeAffine(q[0], q[1], q[2], group, bits);
                // Scales and biases of a lower precision are widened first: the weight comes out
                // in float32 without a rounding step through the scales' type.
                const mx::array mlx =
                    mx::dequantize(q[0], mx::astype(q[1], mx::float32),
                                   mx::astype(q[2], mx::float32), group, bits, "affine");
                ASSERT_EQ(ours.shape(), mlx.shape());
                EXPECT_TRUE(mx::allclose(ours, mlx, 1e-6, 1e-6).item<bool>())
                    << bits << " bits, group " << group << ", "
                    << (type == mx::float32 ? "f32" : "bf16");
            }
}
