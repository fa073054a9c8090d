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
        const mx::array q =
            mx::random::normal(c.shape, mx::float32, 0.0f, 1.0f, mx::random::key(1));
        const mx::array k =
            mx::random::normal(c.shape, mx::float32, 0.0f, 1.0f, mx::random::key(2));
        const mx::array v =
            mx::random::normal(c.shape, mx::float32, 0.0f, 1.0f, mx::random::key(3));
        const mx::array fast = nn::attention(q, k, v, c.scale);
        ASSERT_EQ(fast.shape(), c.shape);
        const mx::array plain = nn::attentionPlain(q, k, v, c.scale);
        EXPECT_LT(mx::max(mx::abs(mx::subtract(fast, plain))).item<float>(), 2e-5f);
        EXPECT_TRUE(mx::all(mx::isfinite(fast)).item<bool>());
    }
    EXPECT_EQ(nn::attention(mx::zeros({1, 4, 8}, mx::bfloat16), mx::zeros({1, 4, 8}, mx::bfloat16),
                            mx::zeros({1, 4, 8}, mx::bfloat16), 0.5f)
                  .dtype(),
              mx::bfloat16);
    EXPECT_THROW(
        nn::attention(mx::zeros({1, 4, 8}), mx::zeros({1, 5, 8}), mx::zeros({1, 4, 8}), 1.0f),
        std::invalid_argument);
}
