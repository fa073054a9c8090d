#include <gtest/gtest.h>
#include <mlx/mlx.h>

#include "vantremo/nn/norm_silu.h"

namespace mx = mlx::core;
namespace nn = vantremo::nn;

TEST(GroupNormSilu, FusedKernelAgreesWithPlainOps) {
    struct Case {
        mx::Shape shape;
        float offset;
    };
    // A large offset checks that the variance is taken about the mean.
    for (const Case& c : {Case{{1, 1, 9, 7, 64}, 0.0f}, Case{{2, 3, 5, 4, 32}, 50.0f},
                          Case{{1, 4097, 96}, -3.0f}}) {
        SCOPED_TRACE(nn::shapeText(c.shape));
        const int channels = c.shape.back();
        nn::GroupNorm norm(channels);
        nn::WeightMap w;
        w.insert({"weight",
                  mx::random::normal({channels}, mx::float32, 1.0f, 0.3f, mx::random::key(1))});
        w.insert(
            {"bias", mx::random::normal({channels}, mx::float32, 0.0f, 0.3f, mx::random::key(2))});
        norm.loadWeights(w);
        const mx::array x =
            mx::add(mx::random::normal(c.shape, mx::float32, 0.0f, 2.0f, mx::random::key(3)),
                    mx::array(c.offset));
        const mx::array fused = nn::groupNormSilu(norm, x);
        const mx::array plain = nn::groupNormSiluPlain(norm, x);
        ASSERT_EQ(fused.shape(), c.shape);
        EXPECT_EQ(fused.dtype(), mx::float32);
        // MLX's bfloat16 sigmoid can land one bfloat16 step away from the exactly rounded one, so
        // the products agree to two steps (2^-7 relative at worst each), not bit for bit.
        const mx::array err = mx::subtract(
            mx::abs(mx::subtract(fused, plain)),
            mx::add(mx::multiply(mx::abs(plain), mx::array(0.016f)), mx::array(1e-3f)));
        EXPECT_LE(mx::max(err).item<float>(), 0.0f);
        EXPECT_LT(mx::mean(mx::abs(mx::subtract(fused, plain))).item<float>(), 2e-3f);
    }
    EXPECT_THROW(nn::groupNormSilu(nn::GroupNorm(32), mx::zeros({1, 4, 64})),
                 std::invalid_argument);
}

TEST(GroupNormSilu, ReadsAndWritesBfloat16AsItStands) {
    // bfloat16 in and out gives the float32 result's values exactly: they are bfloat16 values.
    nn::GroupNorm norm(64);
    const mx::array x = mx::astype(
        mx::random::normal({1, 1, 33, 17, 64}, mx::float32, 0.5f, 2.0f, mx::random::key(5)),
        mx::bfloat16);
    const mx::array wide = nn::groupNormSilu(norm, mx::astype(x, mx::float32));
    const mx::array half = nn::groupNormSilu(norm, x, mx::bfloat16);
    EXPECT_EQ(half.dtype(), mx::bfloat16);
    EXPECT_TRUE(mx::array_equal(mx::astype(half, mx::float32), wide).item<bool>());
    const mx::array plain = nn::groupNormSiluPlain(norm, x, mx::bfloat16);
    EXPECT_EQ(plain.dtype(), mx::bfloat16);
    EXPECT_LT(mx::mean(mx::abs(mx::subtract(mx::astype(half, mx::float32),
                                            mx::astype(plain, mx::float32))))
                  .item<float>(),
              2e-3f);
    EXPECT_THROW(nn::groupNormSilu(norm, x, mx::float16), std::invalid_argument);
}
