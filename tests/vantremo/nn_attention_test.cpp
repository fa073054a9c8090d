/*
 * Checks two attention entry points against plain counterparts that get the same inputs. Seeded
 * random queries, keys and values go through both versions, and the largest absolute difference
 * must stay below 2e-5. Each test then covers the result's element type and the shapes that must
 * be refused.
 */
#include <gtest/gtest.h>
#include <mlx/mlx.h>

#include "vantremo/nn/attention.h"
#include "vantremo/nn/module.h"

namespace mx = mlx::core;
namespace nn = vantremo::nn;

TEST(Attention, CpuKernelAgreesWithMlxsFusedOp) {
    struct Case {
        mx::Shape shape;
        float scale;
    };
    // 700 positions cross a query block; a large scale gives scores far from zero.
    for (const Case& c :
         {Case{{2, 700, 32}, 0.177f}, Case{{1, 5, 8}, 0.35f}, Case{{1, 64, 16}, 8.0f}}) {
        SCOPED_TRACE(nn::shapeText(c.shape));
        // Separate keys make q, k and v differ, so swapped arguments would show up in the result.
        const mx::array q =
            mx::random::normal(c.shape, mx::float32, 0.0f, 1.0f, mx::random::key(1));
        const mx::array k =
            mx::random::normal(c.shape, mx::float32, 0.0f, 1.0f, mx::random::key(2));
        const mx::array v =
            mx::random::normal(c.shape, mx::float32, 0.0f, 1.0f, mx::random::key(3));
        const mx::array fast = nn::attention(q, k, v, c.scale);
        // Stops before the subtraction, which could broadcast a wrong shape and hide the error.
        ASSERT_EQ(fast.shape(), c.shape);
        const mx::array plain = nn::attentionPlain(q, k, v, c.scale);
        EXPECT_LT(mx::max(mx::abs(mx::subtract(fast, plain))).item<float>(), 2e-5f);
        EXPECT_TRUE(mx::all(mx::isfinite(fast)).item<bool>());
    }
    EXPECT_EQ(nn::attention(mx::zeros({1, 4, 8}, mx::bfloat16), mx::zeros({1, 4, 8}, mx::bfloat16),
                            mx::zeros({1, 4, 8}, mx::bfloat16), 0.5f)
                  .dtype(),
              mx::bfloat16);
    // Five keys cannot pair with four values.
    EXPECT_THROW(
        nn::attention(mx::zeros({1, 4, 8}), mx::zeros({1, 5, 8}), mx::zeros({1, 4, 8}), 1.0f),
        std::invalid_argument);
}

TEST(WindowAttention, CpuKernelAgreesWithOneFusedOpPerWindow) {
    struct Case {
        std::vector<int> sizes;
        int text, heads, dim;
        float scale;
    };
    // Windows of unequal sizes (one empty of video), several heads, a large scale.
    for (const Case& c : {Case{{12, 7, 20}, 5, 3, 16, 0.25f}, Case{{1}, 1, 1, 8, 0.35f},
                          Case{{0, 30}, 4, 2, 32, 6.0f}}) {
        // The video rows of all windows lie one after another, so their count is the sum of the
        // sizes: 12 + 7 + 20 = 39 in the first case.
        int nv = 0;
        for (int s : c.sizes) nv += s;
        const int nW = int(c.sizes.size());
        SCOPED_TRACE(nv);
        auto random = [&](int rows, std::uint64_t seed) {
            return mx::random::normal({rows, c.heads, c.dim}, mx::float32, 0.0f, 1.0f,
                                      mx::random::key(seed));
        };
        const mx::array vq = random(nv, 1), vk = random(nv, 2), vv = random(nv, 3);
        // Text goes in once per window, 3 * 5 = 15 rows in the first case.
        const mx::array tq = random(nW * c.text, 4), tk = random(nW * c.text, 5),
                        tv = random(nW * c.text, 6);
        const mx::array fast = nn::windowAttention(vq, vk, vv, tq, tk, tv, c.sizes, c.scale);
        // Text comes out once, not once per window, and the heads are joined: 39 + 5 = 44 rows of
        // 3 * 16 = 48 channels.
        ASSERT_EQ(fast.shape(), (mx::Shape{nv + c.text, c.heads * c.dim}));
        const mx::array plain = nn::windowAttentionPlain(vq, vk, vv, tq, tk, tv, c.sizes, c.scale);
        EXPECT_LT(mx::max(mx::abs(mx::subtract(fast, plain))).item<float>(), 2e-5f);
    }
    const mx::array a = mx::zeros({4, 1, 8}), t = mx::zeros({2, 1, 8});
    // The sizes add up to 3, but there are 4 video rows.
    EXPECT_THROW(nn::windowAttention(a, a, a, t, t, t, {3}, 1.0f), std::invalid_argument);
    // The sizes do add up to 4, but 2 text rows cannot be shared equally among 3 windows.
    EXPECT_THROW(nn::windowAttention(a, a, a, t, t, t, {1, 1, 2}, 1.0f), std::invalid_argument);
    // One bfloat16 input among float32 ones must not narrow the result.
    EXPECT_EQ(nn::windowAttention(mx::astype(a, mx::bfloat16), a, a, t, t, t, {4}, 1.0f).dtype(),
              mx::float32);
}
