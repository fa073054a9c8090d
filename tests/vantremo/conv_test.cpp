#include <gtest/gtest.h>
#include <mlx/mlx.h>

#include "vantremo/model_fixtures.h"
#include "vantremo/nn/conv.h"

namespace nn = vantremo::nn;
namespace mx = mlx::core;
using vantremo::fixtures::maxAbsDiff;

namespace {

struct ConvCase {
    const char* name;
    mx::Shape input, weight;
    std::vector<int> stride, lo, hi;
};

const ConvCase kCases[] = {
    {"3x3 same", {1, 9, 11, 8}, {16, 3, 3, 8}, {1, 1}, {1, 1}, {1, 1}},
    {"1x1", {2, 5, 7, 32}, {24, 1, 1, 32}, {1, 1}, {0, 0}, {0, 0}},
    {"3x3 uneven padding", {2, 6, 5, 8}, {7, 3, 3, 8}, {1, 1}, {0, 2}, {1, 0}},
    {"5x3", {1, 12, 9, 4}, {6, 5, 3, 4}, {1, 1}, {2, 1}, {2, 1}},
    {"stride 2, pad bottom right", {1, 10, 9, 16}, {16, 3, 3, 16}, {2, 2}, {0, 0}, {1, 1}},
    {"3-D causal", {1, 4, 6, 5, 8}, {8, 3, 3, 3, 8}, {1, 1, 1}, {0, 1, 1}, {0, 1, 1}},
    {"3-D time stride", {1, 5, 8, 8, 4}, {12, 3, 3, 3, 4}, {2, 2, 2}, {0, 0, 0}, {0, 1, 1}},
};

}  // namespace

TEST(Conv, OneDnnAndStripsAgreeWithConvGeneral) {
    mx::random::seed(3);
    for (const ConvCase& c : kCases) {
        SCOPED_TRACE(c.name);
        const mx::array x = mx::random::normal(c.input);
        const mx::array w = mx::random::normal(c.weight);
        const mx::array expected = mx::conv_general(x, w, c.stride, c.lo, c.hi, {}, {}, 1, false);
        const mx::array fast = nn::convGeneralDnnl(x, w, c.stride, c.lo, c.hi);
        ASSERT_EQ(fast.shape(), expected.shape());
        EXPECT_LT(maxAbsDiff(fast, expected), 1e-3f);
        for (std::size_t stripBytes : {std::size_t(1), std::size_t(4096)})  // 1 and a few rows
            EXPECT_LT(
                maxAbsDiff(nn::convGeneralDnnl(x, w, c.stride, c.lo, c.hi, stripBytes), expected),
                1e-3f)
                << stripBytes << " bytes per strip";
        EXPECT_LT(maxAbsDiff(nn::convGeneral(x, w, c.stride, c.lo, c.hi), expected), 1e-3f);
        for (int rows : {1, 2, 3}) {
            const mx::array strips = nn::convGeneralStrips(x, w, c.stride, c.lo, c.hi, rows);
            ASSERT_EQ(strips.shape(), expected.shape());
            EXPECT_LT(maxAbsDiff(strips, expected), 1e-4f) << rows << " rows per strip";
        }
        // A budget far below one unfolded row still gives the whole result.
        EXPECT_LT(maxAbsDiff(nn::convGeneralPlain(x, w, c.stride, c.lo, c.hi, 16), expected),
                  1e-4f);
    }
}

TEST(Conv, HalfPrecisionRunsInFloatAndKeepsItsType) {
    mx::random::seed(4);
    const mx::array x =
        mx::astype(mx::random::normal({1, 64, 64, 32}), mx::bfloat16);  // above the size
                                                                        // that oneDNN takes
    const mx::array w =
        mx::astype(mx::random::normal({32, 3, 3, 32}, mx::float32, 0.0f, 0.1f), mx::bfloat16);
    const mx::array fast = nn::convGeneral(x, w, {1, 1}, {1, 1}, {1, 1});
    EXPECT_EQ(fast.dtype(), mx::bfloat16);
    const mx::array exact = mx::conv_general(mx::astype(x, mx::float32), mx::astype(w, mx::float32),
                                             {1, 1}, {1, 1}, {1, 1}, {}, {}, 1, false);
    EXPECT_LT(maxAbsDiff(fast, exact), 0.1f);
}

TEST(Conv, BadShapesAreClearErrors) {
    const mx::array x = mx::zeros({1, 4, 4, 8});
    EXPECT_THROW(nn::convGeneral(x, mx::zeros({4, 3, 3, 6}), {1, 1}, {1, 1}, {1, 1}),
                 std::invalid_argument);
    EXPECT_THROW(nn::convGeneral(x, mx::zeros({4, 3, 3, 8}), {1}, {1, 1}, {1, 1}),
                 std::invalid_argument);
    EXPECT_THROW(nn::convGeneral(mx::zeros({1, 4, 8}), mx::zeros({4, 3, 8}), {1}, {1}, {1}),
                 std::invalid_argument);
}
