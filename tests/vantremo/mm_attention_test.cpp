/*
 * Checks MMAttention against the same computation written as plain loops in double precision. The
 * reference reads the weights out of the module under test, so the two share parameters but no
 * arithmetic. It projects and normalises all tokens once, then for each window rotates copies of
 * queries and keys, applies softmax attention and collects the results, and finally applies the
 * output projections. The windows are listed by hand in the cases, so the module's own
 * partitioning is checked too. Further tests cover independence between windows and rejected
 * input.
 */
#include <gtest/gtest.h>
#include <mlx/mlx.h>

#include "model_fixtures.h"
#include "vantremo/window_attention.h"

#include <cmath>

namespace mx = mlx::core;

using namespace vantremo;
namespace fx = vantremo::fixtures;
using Ranges = std::vector<std::pair<int, int>>;

namespace {

// Video channels, text channels, heads, channels per head and text tokens. The widths 20, 12 and H
// * Dh = 32 all differ, so a mix-up between them shows as a wrong shape or result.
constexpr int D = 20, Dtx = 12, H = 2, Dh = 16, L = 3;
constexpr int ropeDim = 12;  // 2 frequencies: 12 of the 16 head channels rotate

// Linear layer on n rows of in values. The weight is stored as [out][in], so row o of w holds the
// factors for output o; a null bias counts as zero.
std::vector<double> dense(const std::vector<float>& x, int n, int in, const std::vector<float>& w,
                          int out, const std::vector<float>* bias) {
    std::vector<double> y(std::size_t(n) * out);
    for (int i = 0; i < n; ++i)
        for (int o = 0; o < out; ++o) {
            double s = bias ? (*bias)[o] : 0.0;
            for (int c = 0; c < in; ++c) s += double(x[i * in + c]) * w[o * in + c];
            y[i * out + o] = s;
        }
    return y;
}

// [n, 3, H, Dh] projections split into normalised q, k and plain v, each [n][H][Dh].
struct Heads {
    std::vector<double> q, k, v;
};

Heads split(const std::vector<double>& qkv, int n, const std::vector<float>& nq,
            const std::vector<float>& nk) {
    Heads out{std::vector<double>(n * H * Dh), std::vector<double>(n * H * Dh),
              std::vector<double>(n * H * Dh)};
    // RMS norm over one head: x is divided by the root of its mean square, then scaled per channel
    // by w, which all heads share. The 1e-5 inside the root keeps an all-zero vector from dividing
    // by zero.
    auto norm = [](const double* x, double* y, const std::vector<float>& w) {
        double ss = 0;
        for (int d = 0; d < Dh; ++d) ss += x[d] * x[d];
        const double r = 1.0 / std::sqrt(ss / Dh + 1e-5);
        for (int d = 0; d < Dh; ++d) y[d] = x[d] * r * w[d];
    };
    for (int i = 0; i < n; ++i)
        for (int h = 0; h < H; ++h) {
            // A token's row holds q for all heads, then k, then v. With H = 2 and Dh = 16 that is
            // 96 values, with k starting at 32 and v at 64.
            const double* row = &qkv[i * 3 * H * Dh];
            norm(row + h * Dh, &out.q[(i * H + h) * Dh], nq);
            norm(row + H * Dh + h * Dh, &out.k[(i * H + h) * Dh], nk);
            for (int d = 0; d < Dh; ++d) out.v[(i * H + h) * Dh + d] = row[2 * H * Dh + h * Dh + d];
        }
    return out;
}

// Rotates one head vector in place: pair p turns by pos[p / m] * freqs[p % m].
void rotate(double* x, const std::array<int, 3>& pos, const std::vector<float>& freqs) {
    // With two frequencies, pairs 0 and 1 turn by the frame position, 2 and 3 by the height and 4
    // and 5 by the width. That covers channels 0 to 11; the last four stay as they are.
    const int m = int(freqs.size());
    for (int p = 0; p < 3 * m; ++p) {
        const double theta = double(float(pos[p / m]) * freqs[p % m]);
        // Both values are copied first, because the second formula needs the x[2 * p] that the
        // first overwrites.
        const double a = x[2 * p], b = x[2 * p + 1];
        x[2 * p] = a * std::cos(theta) - b * std::sin(theta);
        x[2 * p + 1] = b * std::cos(theta) + a * std::sin(theta);
    }
}

struct Result {
    std::vector<double> vid, txt;
};

// Windowed joint attention written out directly: for each window (in any order) its video tokens
// and all text tokens attend to each other with positions local to the window; every video token
// keeps its own window's output and the text output is the mean over windows.
Result reference(MMAttention& a, const std::vector<float>& vid, const std::vector<float>& txt,
                 const GridShape& grid, const Ranges& ts, const Ranges& hs, const Ranges& ws,
                 bool ropeOnText) {
    const int Nv = grid[0] * grid[1] * grid[2];
    // The cast to a reference throws if the layer is not a Dense, so the reference can't run on
    // weights of another form.
    auto w = [](const std::unique_ptr<nn::Linear>& l) {
        return fx::host(dynamic_cast<nn::Dense&>(*l).weight);
    };
    auto b = [](const std::unique_ptr<nn::Linear>& l) {
        return fx::host(*dynamic_cast<nn::Dense&>(*l).bias);
    };
    const auto freqs = fx::host(a.rope.freqs);
    // Projection and normalisation don't depend on the window, so they are done once for all
    // tokens; only the rotation differs between windows.
    const Heads v = split(dense(vid, Nv, D, w(a.projQkvVid), 3 * H * Dh, nullptr), Nv,
                          fx::host(a.normQVid.weight), fx::host(a.normKVid.weight));
    const Heads t = split(dense(txt, L, Dtx, w(a.projQkvTxt), 3 * H * Dh, nullptr), L,
                          fx::host(a.normQTxt.weight), fx::host(a.normKTxt.weight));

    // The windows must cover each grid cell exactly once: a cell in none would stay zero, and one
    // in two would keep only the later result.
    std::vector<float> vidAttn(std::size_t(Nv) * H * Dh), txtAttn(std::size_t(L) * H * Dh, 0.0f);
    std::vector<double> txtSum(std::size_t(L) * H * Dh, 0.0);
    int windows = 0;
    for (auto [t0, t1] : ts)
        for (auto [h0, h1] : hs)
            for (auto [w0, w1] : ws) {
                ++windows;
                // Rows: the window's video tokens, then the text tokens, each [H][Dh].
                std::vector<int> gridIndex;
                std::vector<double> q, k, val;
                // Appends one token, all heads. The rotation works on copies because the text
                // tokens are added again for each window; rotating the source would add up the
                // angles. Values are not rotated.
                auto add = [&](const Heads& src, int i, const std::array<int, 3>* pos) {
                    for (int h = 0; h < H; ++h) {
                        std::vector<double> qh(&src.q[(i * H + h) * Dh],
                                               &src.q[(i * H + h) * Dh] + Dh);
                        std::vector<double> kh(&src.k[(i * H + h) * Dh],
                                               &src.k[(i * H + h) * Dh] + Dh);
                        if (pos) rotate(qh.data(), *pos, freqs), rotate(kh.data(), *pos, freqs);
                        q.insert(q.end(), qh.begin(), qh.end());
                        k.insert(k.end(), kh.begin(), kh.end());
                        val.insert(val.end(), &src.v[(i * H + h) * Dh],
                                   &src.v[(i * H + h) * Dh] + Dh);
                    }
                };
                for (int tt = t0; tt < t1; ++tt)
                    for (int hh = h0; hh < h1; ++hh)
                        for (int ww = w0; ww < w1; ++ww) {
                            // Positions restart at zero in each window. With rotated text the
                            // frames start at L = 3, after the text positions 0, 1 and 2; height
                            // and width are not moved.
                            const std::array<int, 3> pos = {tt - t0 + (ropeOnText ? L : 0), hh - h0,
                                                            ww - w0};
                            // Row-major index in the whole grid, used to find the token and later
                            // to put its output back: frame 0, height 2, width 3 in a 16 x 32 grid
                            // is 2 * 32 + 3 = 67.
                            const int gi = (tt * grid[1] + hh) * grid[2] + ww;
                            gridIndex.push_back(gi);
                            add(v, gi, &pos);
                        }
                for (int j = 0; j < L; ++j) {
                    // A text token has the same position on all three axes.
                    const std::array<int, 3> pos = {j, j, j};
                    add(t, j, ropeOnText ? &pos : nullptr);
                }
                const int n = int(gridIndex.size()) + L;
                for (int i = 0; i < n; ++i)
                    for (int h = 0; h < H; ++h) {
                        std::vector<double> s(n);
                        // Subtracting the largest score leaves the softmax unchanged but keeps exp
                        // from overflowing: the largest term becomes 1, so the sum z is at least
                        // 1.
                        double top = -1e300;
                        for (int j = 0; j < n; ++j) {
                            double dot = 0;
                            for (int d = 0; d < Dh; ++d)
                                dot += q[(i * H + h) * Dh + d] * k[(j * H + h) * Dh + d];
                            s[j] = dot / std::sqrt(double(Dh));
                            top = std::max(top, s[j]);
                        }
                        double z = 0;
                        for (double& e : s) z += (e = std::exp(e - top));
                        for (int d = 0; d < Dh; ++d) {
                            double o = 0;
                            for (int j = 0; j < n; ++j) o += s[j] / z * val[(j * H + h) * Dh + d];
                            // Video rows come first and are stored; text rows follow and are
                            // summed, since each window gives them another output.
                            if (i < int(gridIndex.size()))
                                vidAttn[(gridIndex[i] * H + h) * Dh + d] = float(o);
                            else
                                txtSum[((i - gridIndex.size()) * H + h) * Dh + d] += o;
                        }
                    }
            }
    for (std::size_t i = 0; i < txtSum.size(); ++i) txtAttn[i] = float(txtSum[i] / windows);
    const auto bv = b(a.projOutVid), bt = b(a.projOutTxt);
    return {dense(vidAttn, Nv, H * Dh, w(a.projOutVid), D, &bv),
            dense(txtAttn, L, H * Dh, w(a.projOutTxt), Dtx, &bt)};
}

// A failed ASSERT leaves only this function, so the caller goes on to its next check. The limit
// grows with the value: 2e-4 near zero, 8e-4 at 3.
void expectClose(const mx::array& got, const std::vector<double>& want, const char* what) {
    const auto g = fx::host(got);
    ASSERT_EQ(g.size(), want.size()) << what;
    for (std::size_t i = 0; i < g.size(); ++i)
        ASSERT_NEAR(g[i], want[i], 2e-4 * (1 + std::abs(want[i]))) << what << " element " << i;
}

}  // namespace

TEST(MMAttention, MatchesDirectWindowedAttention) {
    struct Case {
        GridShape grid;
        bool shift;
        Ranges t, h, w;
    };
    // Shifting moves the window borders back by half a window and clips at the grid's edge: five
    // frames in windows of 2 split into 2, 2, 1 when plain and 1, 2, 2 when shifted.
    const std::vector<Case> cases = {
        {{1, 16, 32}, false, {{0, 1}}, {{0, 14}, {14, 16}}, {{0, 29}, {29, 32}}},
        {{1, 16, 32}, true, {{0, 1}}, {{0, 7}, {7, 16}}, {{0, 14}, {14, 32}}},
        {{5, 2, 3}, false, {{0, 2}, {2, 4}, {4, 5}}, {{0, 2}}, {{0, 3}}},
        {{5, 2, 3}, true, {{0, 1}, {1, 3}, {3, 5}}, {{0, 2}}, {{0, 3}}},
        {{1, 4, 5}, true, {{0, 1}}, {{0, 4}}, {{0, 5}}},  // one window: full joint attention
    };
    std::uint64_t seed = 100;
    for (bool ropeOnText : {true, false})
        for (const Case& c : cases) {
            SCOPED_TRACE(std::to_string(c.grid[0]) + "x" + std::to_string(c.grid[1]) + "x" +
                         std::to_string(c.grid[2]) + (c.shift ? " shifted" : " plain") +
                         (ropeOnText ? ", text rotated" : ", video rotated"));
            MMAttention attn(D, Dtx, H, Dh, ropeDim, ropeOnText, {4, 3, 3}, c.shift);
            // Weights, video and text take different seeds: 200, 201 and 202 in the first case,
            // 302, 303 and 304 in the second.
            fx::loadRandomWeights(attn, seed += 100);
            const int Nv = c.grid[0] * c.grid[1] * c.grid[2];
            const mx::array vid = fx::randomNormal({1, Nv, D}, ++seed);
            const mx::array txt = fx::randomNormal({1, L, Dtx}, ++seed);
            auto [v, t] = attn(vid, txt, {c.grid}, L);
            EXPECT_EQ(v.shape(), (mx::Shape{1, Nv, D}));
            EXPECT_EQ(t.shape(), (mx::Shape{1, L, Dtx}));
            const Result want =
                reference(attn, fx::host(vid), fx::host(txt), c.grid, c.t, c.h, c.w, ropeOnText);
            expectClose(v, want.vid, "video");
            expectClose(t, want.txt, "text");
        }
}

// Changes one video token and compares two runs. Text sees all windows but feeds nothing back into
// the video within one call, so the other windows must not change.
TEST(MMAttention, VideoOutputDependsOnlyOnItsOwnWindow) {
    // 1 x 16 x 32 plain: heights [0, 14), [14, 16); widths [0, 29), [29, 32).
    MMAttention attn(D, Dtx, H, Dh, ropeDim, true, {4, 3, 3}, false);
    fx::loadRandomWeights(attn, 7);
    const mx::array vid = fx::randomNormal({1, 512, D}, 8);
    const mx::array txt = fx::randomNormal({1, L, Dtx}, 9);
    const int token = 2 * 32 + 3;  // h 2, w 3: in the first window
    // One at the chosen token and zero elsewhere; broadcasting adds 0.5 to all its channels.
    const mx::array onehot = mx::reshape(
        mx::astype(mx::equal(mx::arange(512), mx::array(token)), mx::float32), {1, 512, 1});
    const mx::array bumped = mx::add(vid, mx::multiply(onehot, mx::array(0.5f)));
    auto [v0, t0] = attn(vid, txt, {{1, 16, 32}}, L);
    auto [v1, t1] = attn(bumped, txt, {{1, 16, 32}}, L);
    const auto a = fx::host(v0), b = fx::host(v1);
    int changed = 0;
    for (int h = 0; h < 16; ++h)
        for (int w = 0; w < 32; ++w) {
            const bool inFirst = h < 14 && w < 29;
            for (int c = 0; c < D; ++c) {
                const std::size_t i = std::size_t((h * 32 + w) * D + c);
                // Exact equality, not a tolerance: the same inputs must give the same bits.
                if (!inFirst)
                    ASSERT_EQ(a[i], b[i]) << "h " << h << " w " << w;
                else
                    changed += a[i] != b[i];
            }
        }
    // More than half of the window's 14 * 29 * 20 = 8120 values, that is over 4060; some may round
    // to the same float.
    EXPECT_GT(changed, 14 * 29 * D / 2);
    EXPECT_FALSE(mx::array_equal(t0, t1).item<bool>());  // the mean over windows sees it
}

TEST(MMAttention, RejectsEmptyGridsAndBatches) {
    MMAttention attn(D, Dtx, H, Dh, ropeDim, true, {4, 3, 3}, false);
    const mx::array txt = mx::zeros({1, L, Dtx});
    // The token count agrees with the grid, as it does in the batch of two below, so a size
    // mismatch can't be the cause of the throw.
    EXPECT_THROW(attn(mx::zeros({1, 0, D}), txt, {{1, 0, 8}}, L), std::invalid_argument);
    EXPECT_THROW(attn(mx::zeros({2, 16, D}), mx::zeros({2, L, Dtx}), {{1, 4, 4}}, L),
                 std::invalid_argument);
    // Built outside the check: the constructor accepts a zero window count and the call must
    // reject it.
    MMAttention zeroWindow(D, Dtx, H, Dh, ropeDim, true, {4, 0, 3}, false);
    EXPECT_THROW(zeroWindow(mx::zeros({1, 16, D}), txt, {{1, 4, 4}}, L), std::invalid_argument);
}
