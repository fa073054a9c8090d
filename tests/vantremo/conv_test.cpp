/*
 * Runs one convolution through oneDNN, through strips of rows and through plain code, and compares
 * the results with MLX: with mx::conv_general for the bare convolution, and with convBiasPlain for
 * the fused pass. Inputs are random arrays from fixed seeds or keys, so a run can be repeated. The
 * tolerances allow for rounding and summing in another order, not for a different result. The last
 * test covers inputs that must throw.
 */
#include <gtest/gtest.h>
#include <mlx/mlx.h>

#include "vantremo/model_fixtures.h"
#include "vantremo/nn/conv.h"

#include <optional>

namespace nn = vantremo::nn;
namespace mx = mlx::core;
using vantremo::fixtures::maxAbsDiff;

namespace {

struct ConvCase {
    const char* name;
    // Channels come last: input is {batch, spatial axes, channels} and weight is {output channels,
    // kernel axes, input channels}, so the last entries of both must match.
    mx::Shape input, weight;
    // One entry per spatial axis; lo pads before the data and hi after it.
    std::vector<int> stride, lo, hi;
};

// An output axis has (in + lo + hi - kernel) / stride + 1 entries, the division rounded down: the
// stride 2 case gives (10 + 0 + 1 - 3) / 2 + 1 = 5 rows and (9 + 0 + 1 - 3) / 2 + 1 = 4 columns.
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
        // No dilation of kernel or input, one group, and an unflipped kernel.
        const mx::array expected = mx::conv_general(x, w, c.stride, c.lo, c.hi, {}, {}, 1, false);
        const mx::array fast = nn::convGeneralDnnl(x, w, c.stride, c.lo, c.hi);
        ASSERT_EQ(fast.shape(), expected.shape());
        EXPECT_LT(maxAbsDiff(fast, expected), 1e-3f);
        // One byte is less than a row holds, so the pass must still advance when its budget fits
        // nothing.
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
    // An output sums 3 * 3 * 32 = 288 products of spread 0.1, so its own spread is about 1.7.
    // Between 4 and 8 bfloat16 values lie 0.031 apart, so 0.1 leaves room for rounding the largest
    // outputs.
    EXPECT_LT(maxAbsDiff(fast, exact), 0.1f);
}

// The fused pass (bfloat16 read and written directly, bias and residual in the same pass, rounded
// as MLX rounds each step) against the same steps as MLX ops.
TEST(Conv, FusedBiasAndResidualAgreeWithPlainOps) {
    struct Case {
        const char* name;
        mx::Shape input, weight;
        std::vector<int> stride, lo, hi;
        // inputType is for x, type for bias, residual and output; the weight stays float32 in each
        // case.
        mx::Dtype inputType, type;
        bool residual;
        std::size_t stripBytes;
    };
    const Case cases[] = {
        {"bf16 in and out, residual, strips",
         {1, 40, 36, 64},
         {64, 3, 3, 64},
         {1, 1},
         {1, 1},
         {1, 1},
         mx::bfloat16,
         mx::bfloat16,
         true,
         40000},
        {"float32 in, rounded to bf16",
         {1, 33, 30, 64},
         {48, 3, 3, 64},
         {1, 1},
         {1, 1},
         {1, 1},
         mx::float32,
         mx::bfloat16,
         false,
         64 << 20},
        {"stride 2, pad bottom right",
         {1, 61, 60, 64},
         {64, 3, 3, 64},
         {2, 2},
         {0, 0},
         {1, 1},
         mx::bfloat16,
         mx::bfloat16,
         false,
         30000},
        {"float32 throughout",
         {2, 30, 30, 64},
         {64, 3, 3, 64},
         {1, 1},
         {1, 1},
         {1, 1},
         mx::float32,
         mx::float32,
         true,
         50000},
        {"3-D",
         {1, 4, 24, 24, 32},
         {32, 3, 3, 3, 32},
         {1, 1, 1},
         {0, 1, 1},
         {0, 1, 1},
         mx::bfloat16,
         mx::bfloat16,
         true,
         64 << 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const mx::array x = mx::astype(
            mx::random::normal(c.input, mx::float32, 0.0f, 1.0f, mx::random::key(1)), c.inputType);
        const mx::array w =
            mx::random::normal(c.weight, mx::float32, 0.0f, 0.05f, mx::random::key(2));
        const mx::array b = mx::astype(
            mx::random::normal({c.weight[0]}, mx::float32, 0.0f, 0.5f, mx::random::key(3)), c.type);
        std::optional<mx::array> r;
        // Needed first for its shape, which the residual must have.
        const mx::array plainNoResidual =
            nn::convBiasPlain(x, w, b, std::nullopt, c.stride, c.lo, c.hi, c.type);
        if (c.residual)
            r = mx::astype(mx::random::normal(plainNoResidual.shape(), mx::float32, 0.0f, 1.0f,
                                              mx::random::key(4)),
                           c.type);
        const mx::array fast = nn::convBias(x, w, b, r, c.stride, c.lo, c.hi, c.type, c.stripBytes);
        const mx::array plain = nn::convBiasPlain(x, w, b, r, c.stride, c.lo, c.hi, c.type);
        ASSERT_EQ(fast.shape(), plain.shape());
        EXPECT_EQ(fast.dtype(), c.type);
        EXPECT_EQ(plain.dtype(), c.type);
        // Sums taken in another order can round to the neighbouring bfloat16 value, rarely.
        const mx::array d =
            mx::abs(mx::subtract(mx::astype(fast, mx::float32), mx::astype(plain, mx::float32)));
        // Neighbouring bfloat16 values differ by at most 2^-7 = 0.0078 of their size, so 0.008
        // admits one step: at 1.0 the limit is 0.0081, the next value up is 0.0078 away and the
        // second is 0.0156 away. The extra 1e-4 covers results near zero, where a relative limit
        // shrinks to nothing.
        const float step = c.type == mx::bfloat16 ? 0.008f : 1e-5f;
        const mx::array err = mx::subtract(
            d, mx::add(mx::multiply(mx::abs(mx::astype(plain, mx::float32)), mx::array(step)),
                       mx::array(1e-4f)));
        EXPECT_LE(mx::max(err).item<float>(), 0.0f);
        // Limits how often a step may differ: near 1.0, about one element in eight would use up
        // this mean.
        EXPECT_LT(mx::mean(d).item<float>(), 1e-3f);
    }
}

// Wrong channel count, too few strides, and a convolution with one spatial axis. Nothing evaluates
// the returned arrays, so the checks must run in the call itself and not later in lazy evaluation.
TEST(Conv, BadShapesAreClearErrors) {
    const mx::array x = mx::zeros({1, 4, 4, 8});
    EXPECT_THROW(nn::convGeneral(x, mx::zeros({4, 3, 3, 6}), {1, 1}, {1, 1}, {1, 1}),
                 std::invalid_argument);
    EXPECT_THROW(nn::convGeneral(x, mx::zeros({4, 3, 3, 8}), {1}, {1, 1}, {1, 1}),
                 std::invalid_argument);
    EXPECT_THROW(nn::convGeneral(mx::zeros({1, 4, 8}), mx::zeros({4, 3, 8}), {1}, {1}, {1}),
                 std::invalid_argument);
}
