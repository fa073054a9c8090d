#include <gtest/gtest.h>
#include <mlx/mlx.h>

#include "vantremo/model_fixtures.h"
#include "vantremo/nn/rowwise.h"

namespace mx = mlx::core;
namespace nn = vantremo::nn;
using vantremo::fixtures::maxAbsDiff;
using vantremo::fixtures::randomNormal;

TEST(Rowwise, FusedPassesAgreeWithPlainOps) {
    for (const mx::Shape& shape : {mx::Shape{1, 37, 96}, mx::Shape{5, 2560}, mx::Shape{1, 1, 8}}) {
        SCOPED_TRACE(nn::shapeText(shape));
        const int D = shape.back();
        const mx::array x = mx::add(randomNormal(shape, 1, 3.0f), mx::array(2.0f));
        const mx::array v = randomNormal(shape, 2);
        // Vectors as the blocks pass them: [1, 1, D] float32, and a bfloat16 [D].
        const mx::array scale = randomNormal({1, 1, D}, 3);
        const mx::array shift = mx::astype(randomNormal({D}, 4), mx::bfloat16);
        const mx::array fused = nn::normScaleShift(x, scale, shift, 1e-5f);
        ASSERT_EQ(fused.shape(), shape);
        EXPECT_LT(maxAbsDiff(fused, nn::normScaleShiftPlain(x, scale, shift, 1e-5f)), 2e-5f);
        EXPECT_LT(maxAbsDiff(nn::gatedAdd(x, v, scale), nn::gatedAddPlain(x, v, scale)), 1e-6f);
        EXPECT_LT(maxAbsDiff(nn::swiglu(x, v), nn::swigluPlain(x, v)), 2e-5f);
    }
    // Shapes the pass does not take (a batch of vectors, other types) go through the plain ops.
    const mx::array x = randomNormal({2, 3, 8}, 5), batch = randomNormal({2, 1, 8}, 6);
    EXPECT_LT(maxAbsDiff(nn::gatedAdd(x, x, batch), nn::gatedAddPlain(x, x, batch)), 1e-6f);
    EXPECT_EQ(nn::swiglu(mx::astype(x, mx::bfloat16), mx::astype(x, mx::bfloat16)).dtype(),
              mx::bfloat16);
}
