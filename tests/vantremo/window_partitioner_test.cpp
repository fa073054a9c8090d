/*
 * Checks how a grid of time, height and width is cut into attention windows, first as plain slices
 * and then as the index tables that reorder tokens. The expected slices are written as ranges per
 * axis and combined by ordered, which fixes the order of the windows. The partitioner is then
 * tested on several grids at once, whose tokens lie one after another in a single sequence, and
 * reverse must undo partition exactly.
 */
#include <gtest/gtest.h>
#include <mlx/mlx.h>

#include "model_fixtures.h"
#include "vantremo/window_attention.h"

#include <algorithm>

namespace mx = mlx::core;

using namespace vantremo;
using Ranges = std::vector<std::pair<int, int>>;

namespace {

// The slices the window order gives for per-axis ranges: width outermost, then height, then time.
std::vector<WindowSlice> ordered(const Ranges& t, const Ranges& h, const Ranges& w) {
    // The nesting is the contract: time varies fastest, so the first windows share one area of the
    // frame and differ only in time.
    std::vector<WindowSlice> out;
    for (auto [w0, w1] : w)
        for (auto [h0, h1] : h)
            for (auto [t0, t1] : t) out.push_back({t0, t1, h0, h1, w0, w1});
    return out;
}

}  // namespace

TEST(WindowSlices, WorkedExamples) {
    struct Case {
        int T, H, W;
        bool shift;
        Ranges t, h, w;
    };
    // A shifted axis starts with a half window: with windows of 20 the cuts fall at 10, 30 and 50,
    // and with 23 the first is 11. The last window is clipped to the grid. Five frames use ceil(5
    // / 4) = 2 per window. An axis that a single window covers, such as 8 tokens, is not shifted.
    const std::vector<Case> cases = {
        {1,
         64,
         64,
         false,
         {{0, 1}},
         {{0, 20}, {20, 40}, {40, 60}, {60, 64}},
         {{0, 20}, {20, 40}, {40, 60}, {60, 64}}},
        {1,
         64,
         64,
         true,
         {{0, 1}},
         {{0, 10}, {10, 30}, {30, 50}, {50, 64}},
         {{0, 10}, {10, 30}, {30, 50}, {50, 64}}},
        {1, 64, 48, false, {{0, 1}}, {{0, 23}, {23, 46}, {46, 64}}, {{0, 18}, {18, 36}, {36, 48}}},
        {1,
         64,
         48,
         true,
         {{0, 1}},
         {{0, 11}, {11, 34}, {34, 57}, {57, 64}},
         {{0, 9}, {9, 27}, {27, 45}, {45, 48}}},
        {1, 8, 8, false, {{0, 1}}, {{0, 8}}, {{0, 8}}},
        {1, 8, 8, true, {{0, 1}}, {{0, 8}}, {{0, 8}}},
        {5, 8, 8, false, {{0, 2}, {2, 4}, {4, 5}}, {{0, 8}}, {{0, 8}}},
        {5, 8, 8, true, {{0, 1}, {1, 3}, {3, 5}}, {{0, 8}}, {{0, 8}}},
        // 1 x 25 x 576: the scaled height is 12.5, which rounds to the even 12, so windows are 4
        // high.
        {1,
         25,
         576,
         false,
         {{0, 1}},
         {{0, 4}, {4, 8}, {8, 12}, {12, 16}, {16, 20}, {20, 24}, {24, 25}},
         {{0, 96}, {96, 192}, {192, 288}, {288, 384}, {384, 480}, {480, 576}}},
        // More than 30 frames: the time window is ceil(30 / 4) = 8.
        {40, 8, 8, false, {{0, 8}, {8, 16}, {16, 24}, {24, 32}, {32, 40}}, {{0, 8}}, {{0, 8}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.T) + "x" + std::to_string(c.H) + "x" + std::to_string(c.W) +
                     (c.shift ? " shifted" : " plain"));
        EXPECT_EQ(windowSlices(c.T, c.H, c.W, {4, 3, 3}, c.shift), ordered(c.t, c.h, c.w));
    }
}

TEST(WindowSlices, EmptyGridsHaveNoWindowsAndDivisionsByZeroThrow) {
    // An empty axis is valid and yields no windows, whereas a zero window count or a negative size
    // is an error.
    EXPECT_TRUE(windowSlices(0, 64, 64, {4, 3, 3}, false).empty());
    EXPECT_TRUE(windowSlices(1, 0, 64, {4, 3, 3}, true).empty());
    EXPECT_THROW(windowSlices(1, 64, 64, {4, 0, 3}, false), std::invalid_argument);
    EXPECT_THROW(windowSlices(1, 64, 64, {0, 3, 3}, true), std::invalid_argument);
    EXPECT_THROW(windowSlices(1, -4, 64, {4, 3, 3}, false), std::invalid_argument);
    // 1 x 20000: the scaled height rounds to 0, so the window height would be 0.
    EXPECT_THROW(windowSlices(1, 1, 20000, {4, 3, 3}, false), std::invalid_argument);
    EXPECT_THROW(WindowPartitioner({{1, 1, 20000}}, {4, 3, 3}, true), std::invalid_argument);
}

TEST(WindowPartitioner, TablesCoverEveryTokenOnceInWindowOrderAndReverseRestoresIt) {
    const std::vector<GridShape> grids = {{5, 8, 8}, {1, 64, 48}, {1, 3, 5}};
    for (bool shift : {false, true}) {
        SCOPED_TRACE(shift ? "shifted" : "plain");
        const WindowPartitioner p(grids, {4, 3, 3}, shift);
        // The three grids hold 320, 3072 and 15 tokens, 3407 in all.
        const int n = 5 * 8 * 8 + 64 * 48 + 3 * 5;
        ASSERT_EQ(p.forwardIdx.size(), std::size_t(n));
        EXPECT_EQ(p.forwardIdx.dtype(), mx::int32);
        // The 64 x 48 grid is cut into 3 x 3 = 9 windows, or 4 x 4 = 16 when shifted, since the
        // half window at the start adds one per axis.
        EXPECT_EQ(p.windowCounts, (std::vector<int>{3, shift ? 16 : 9, 1}));
        ASSERT_EQ(p.windowShapes.size(), std::size_t(3 + (shift ? 16 : 9) + 1));

        // The first sample's first window, then the second sample's first window, token by token.
        const auto fwd = fixtures::host(p.forwardIdx);
        const GridShape first = p.windowShapes[0];
        EXPECT_EQ(first, (GridShape{shift ? 1 : 2, 8, 8}));
        // Windows of the first sample span the full 8 x 8 frame, so their tokens are already
        // consecutive.
        for (int j = 0; j < first[0] * 64; ++j) EXPECT_EQ(fwd[j], j) << j;  // whole frames in order
        // The second sample starts after the first one's 5 x 8 x 8 tokens, which its three
        // windows cover.
        const int s0 = 5 * 64;
        // Index 3 is the second sample's first window, after the first sample's three.
        const GridShape w = p.windowShapes[3];
        EXPECT_EQ(w, (GridShape{1, shift ? 11 : 23, shift ? 9 : 18}));
        // Tokens are packed by the window's width in the table but lie 48 apart per row in the
        // grid.
        for (int h = 0; h < w[1]; ++h)
            for (int x = 0; x < w[2]; ++x)
                EXPECT_EQ(fwd[s0 + h * w[2] + x], float(s0 + h * 48 + x));

        // Sorted, the table must read 0 to n - 1, which rules out both repeated and skipped
        // tokens.
        std::vector<float> sorted = fwd;
        std::sort(sorted.begin(), sorted.end());
        for (int j = 0; j < n; ++j) ASSERT_EQ(sorted[j], float(j));

        // Reordering only moves values, so the comparison is exact; the check after it makes sure
        // that partition really changes the order.
        const mx::array x = fixtures::randomNormal({n, 3, 2}, 7);
        EXPECT_TRUE(mx::array_equal(p.reverse(p.partition(x)), x).item<bool>());
        EXPECT_FALSE(mx::array_equal(p.partition(x), x).item<bool>());
    }
}
