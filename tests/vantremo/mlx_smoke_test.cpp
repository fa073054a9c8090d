/*
 * Checks that MLX works at all: a 2 x 3 by 3 x 2 product plus a broadcast scalar is computed and
 * read back.
 */
#include <gtest/gtest.h>

#include <mlx/mlx.h>

namespace mx = mlx::core;

TEST(Mlx, MultipliesEvaluatesAndReadsBack) {
    const std::vector<float> a = {1, 2, 3, 4, 5, 6};  // 2 x 3
    const std::vector<float> b = {1, 0, 0, 1, 1, 1};  // 3 x 2
    mx::array x(a.data(), {2, 3}, mx::float32);
    mx::array y(b.data(), {3, 2}, mx::float32);
    mx::array z = mx::add(mx::matmul(x, y), mx::array(0.5f));
    // MLX is lazy, so the array must be evaluated before data() is read.
    mx::eval(z);
    ASSERT_EQ(z.shape(), (mx::Shape{2, 2}));
    const float* out = z.data<float>();
    EXPECT_FLOAT_EQ(out[0], 4.5f);   // 1 + 3
    EXPECT_FLOAT_EQ(out[1], 5.5f);   // 2 + 3
    EXPECT_FLOAT_EQ(out[2], 10.5f);  // 4 + 6
    EXPECT_FLOAT_EQ(out[3], 11.5f);  // 5 + 6
}
