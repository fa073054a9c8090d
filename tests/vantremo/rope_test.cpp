#include <gtest/gtest.h>
#include <mlx/mlx.h>

#include "model_fixtures.h"
#include "vantremo/rope.h"

#include <cmath>

namespace mx = mlx::core;

using namespace vantremo;
namespace fx = vantremo::fixtures;

namespace {

// One head vector rotated by the explicit pair formula: pair k belongs to axis k / m and turns by
// pos[axis] * freqs[k mod m]; channels past 6m are copied.
std::vector<double> rotated(const float* x, int Dh, const std::array<double, 3>& pos,
                            const std::vector<float>& freqs) {
    const int m = int(freqs.size());
    std::vector<double> y(x, x + Dh);
    for (int k = 0; k < 3 * m; ++k) {
        const double theta = double(float(pos[k / m]) * freqs[k % m]);
        const double a = x[2 * k], b = x[2 * k + 1];
        y[2 * k] = a * std::cos(theta) - b * std::sin(theta);
        y[2 * k + 1] = b * std::cos(theta) + a * std::sin(theta);
    }
    return y;
}

struct Rope {
    SeedVR2RoPE rope;
    std::vector<float> freqs;
    Rope(int dim, std::uint64_t seed) : rope(dim) {
        rope.freqs = mx::add(mx::abs(fx::randomNormal({dim / 6}, seed, 0.5f)), mx::array(0.05f));
        freqs = fx::host(rope.freqs);
    }
};

// Checks every token of x' = rotation(x) against the formula at the positions pos(token).
void expectRotation(const mx::array& x, const mx::array& y, const std::vector<float>& freqs,
                    const std::function<std::array<double, 3>(int)>& pos) {
    const int n = x.shape(0), H = x.shape(1), Dh = x.shape(2);
    const auto xs = fx::host(x);
    const auto ys = fx::host(y);
    for (int i = 0; i < n; ++i)
        for (int h = 0; h < H; ++h) {
            const int o = (i * H + h) * Dh;
            const auto expected = rotated(&xs[o], Dh, pos(i), freqs);
            for (int d = 0; d < Dh; ++d)
                ASSERT_NEAR(ys[o + d], expected[d], 2e-5 * (1 + std::abs(expected[d])))
                    << "token " << i << " head " << h << " channel " << d;
        }
}

}  // namespace

TEST(SeedVR2RoPE, VideoModeRotatesByWindowLocalPositions) {
    Rope r(36, 1);  // m = 6: 36 channels rotate, 4 of a 40-wide head pass through
    const std::vector<GridShape> windows = {{2, 3, 4}, {1, 2, 2}, {2, 3, 4}};
    const int n = 24 + 4 + 24;
    const mx::array q = fx::randomNormal({n, 2, 40}, 2);
    const mx::array k = fx::randomNormal({n, 2, 40}, 3);
    auto [qr, kr] = r.rope.applyVid(q, k, windows);
    auto pos = [&](int i) -> std::array<double, 3> {
        // Positions restart in every window: token i of a [t, h, w] window is row-major.
        if (i >= 28)
            i -= 28;
        else if (i >= 24)
            return {0.0, double((i - 24) / 2), double((i - 24) % 2)};
        return {double(i / 12), double(i / 4 % 3), double(i % 4)};
    };
    expectRotation(q, qr, r.freqs, pos);
    expectRotation(k, kr, r.freqs, pos);
}

TEST(SeedVR2RoPE, JointModeOffsetsVideoTimeByTheTextAndRotatesText) {
    Rope r(18, 4);  // m = 3, 18 of 24 channels
    const int L = 5;
    const std::vector<GridShape> windows = {{1, 10, 20}, {2, 1, 3}};
    const int n = 200 + 6;
    const mx::array vq = fx::randomNormal({n, 3, 24}, 5);
    const mx::array vk = fx::randomNormal({n, 3, 24}, 6);
    const mx::array tq = mx::tile(fx::randomNormal({L, 3, 24}, 7), {2, 1, 1});
    const mx::array tk = mx::tile(fx::randomNormal({L, 3, 24}, 8), {2, 1, 1});
    auto [vqr, vkr, tqr, tkr] = r.rope.applyMM(vq, vk, windows, tq, tk, {L, L});
    auto vidPos = [&](int i) -> std::array<double, 3> {
        if (i < 200) return {double(L), double(i / 20), double(i % 20)};
        i -= 200;
        return {double(L + i / 3), 0.0, double(i % 3)};
    };
    auto txtPos = [&](int i) -> std::array<double, 3> {
        const double j = i % L;
        return {j, j, j};
    };
    expectRotation(vq, vqr, r.freqs, vidPos);
    expectRotation(vk, vkr, r.freqs, vidPos);
    expectRotation(tq, tqr, r.freqs, txtPos);
    expectRotation(tk, tkr, r.freqs, txtPos);
    // Text token 0 of every window sits at position 0: bit for bit unrotated.
    for (int start : {0, L}) {
        auto row = [&](const mx::array& a) {
            return mx::slice(a, {start, 0, 0}, {start + 1, 3, 24});
        };
        EXPECT_TRUE(mx::array_equal(row(tqr), row(tq)).item<bool>());
        EXPECT_TRUE(mx::array_equal(row(tkr), row(tk)).item<bool>());
    }
}

TEST(SeedVR2RoPE, ScoresDependOnlyOnThePositionDifference) {
    Rope r(48, 9);  // m = 8
    const mx::array qv = fx::randomNormal({1, 1, 48}, 10);
    const mx::array kv = fx::randomNormal({1, 1, 48}, 11);
    for (const GridShape& line : {GridShape{12, 1, 1}, GridShape{1, 12, 1}, GridShape{1, 1, 12}}) {
        // The same q and k at positions 0 ... 11 along one axis.
        auto [q, k] = r.rope.applyVid(mx::tile(qv, {12, 1, 1}), mx::tile(kv, {12, 1, 1}), {line});
        const auto scores =
            fx::host(mx::matmul(mx::reshape(q, {12, 48}), mx::transpose(mx::reshape(k, {12, 48}))));
        for (int i = 0; i < 12; ++i)
            for (int j = 0; j < 12; ++j) {
                const int di = std::max(0, i - j),
                          dj = std::max(0, j - i);  // same difference j - i
                EXPECT_NEAR(scores[i * 12 + j], scores[di * 12 + dj], 1e-4);
            }
        EXPECT_GT(std::abs(scores[0 * 12 + 3] - scores[0]), 1e-3);  // the rotation does act
    }
}

TEST(SeedVR2RoPE, PassThroughChannelsAreBitwiseUnchangedAtModelSizes) {
    // ropeDim 128 with 128-wide heads rotates 126 channels; ropeDim 64 rotates 60.
    for (auto [dim, rotatedChannels] : {std::pair{128, 126}, std::pair{64, 60}}) {
        Rope r(dim, 12);
        ASSERT_EQ(r.freqs.size(), std::size_t(rotatedChannels / 6));
        const mx::array q = fx::randomNormal({2 * 3 * 4, 4, 128}, 13);
        auto [qr, kr] = r.rope.applyVid(q, q, {{2, 3, 4}});
        auto tail = [&](const mx::array& a) {
            return mx::slice(a, {0, 0, rotatedChannels}, {24, 4, 128});
        };
        EXPECT_TRUE(mx::array_equal(tail(qr), tail(q)).item<bool>());
        EXPECT_FALSE(mx::array_equal(qr, q).item<bool>());
    }
}

TEST(SeedVR2RoPE, ZeroFrequenciesKeepValuesAndElementType) {
    SeedVR2RoPE rope(36);  // initial freqs are all 0
    const mx::array q = mx::astype(fx::randomNormal({8, 2, 40}, 14), mx::bfloat16);
    auto [qr, kr] = rope.applyVid(q, q, {{2, 2, 2}});
    EXPECT_EQ(qr.dtype(), mx::bfloat16);
    EXPECT_TRUE(mx::array_equal(qr, q).item<bool>());
}

TEST(SeedVR2RoPE, AngleTableLayout) {
    SeedVR2RoPE rope(12);
    rope.freqs = mx::array({0.5f, 2.0f});
    // Shape [2, 3]: two axes of g = 4 angles each, each frequency twice in a row.
    const auto t = fx::host(rope.angleTable({2, 3}));
    ASSERT_EQ(t.size(), 2u * 3 * 8);
    const int i = 1, j = 2;  // entry (1, 2)
    const std::vector<float> expected = {0.5f * i, 0.5f * i, 2.0f * i, 2.0f * i,
                                         0.5f * j, 0.5f * j, 2.0f * j, 2.0f * j};
    for (int c = 0; c < 8; ++c) EXPECT_FLOAT_EQ(t[(i * 3 + j) * 8 + c], expected[c]);
    EXPECT_THROW(applyRotation(mx::zeros({1, 1, 12}), mx::zeros({1, 1, 8})), std::invalid_argument);
}
