/*
 * Runs joint attention between video and text tokens, with the video split into local boxes of
 * time, height and width. The box computation feeds a partitioner, which turns the boxes into a
 * permutation of the flattened tokens and its inverse. The attention call permutes the video
 * projections, gives each window its own copy of the text, attends, and then restores grid order.
 * Window shapes, window sizes and permuted tokens must all follow the same window order, since the
 * rotary embedding and the attention match them by position.
 */
#include "vantremo/window_attention.h"

#include "vantremo/nn/attention.h"

#include <mlx/mlx.h>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>

namespace mx = mlx::core;

namespace vantremo {

namespace {

// Rounds up for a >= 0 and b > 0: 7 over 3 gives 3, and 0 gives 0, which the zero-side check in
// windowSlices relies on.
std::int64_t ceilDiv(std::int64_t a, std::int64_t b) {
    return (a + b - 1) / b;
}

std::string gridText(int T, int Hg, int Wg) {
    return std::to_string(T) + " x " + std::to_string(Hg) + " x " + std::to_string(Wg);
}

// The [start, end) ranges of the windows along one axis of extent X with window size S,
// including empty trailing ones (dropped by the caller).
std::vector<std::pair<int, int>> axisRanges(std::int64_t X, std::int64_t S, bool shift) {
    double offset = 0.0;
    std::int64_t count = ceilDiv(X, S);
    // Shifting moves the borders back by half a window, which takes one more window to reach the
    // end. With X = 10 and S = 4 the ranges are [0, 2), [2, 6), [6, 10) and an empty [10, 10);
    // unshifted they are [0, 4), [4, 8), [8, 10). An axis that fits in one window is left
    // unshifted.
    if (shift && S < X) {
        offset = 0.5;
        count = ceilDiv(std::int64_t(std::ceil(double(X) - 0.5)), S) + 1;
    }
    std::vector<std::pair<int, int>> ranges;
    for (std::int64_t i = 0; i < count; ++i) {
        // The end of window i and the start of window i + 1 truncate the same product, so
        // neighbours meet without gap or overlap even for odd S: with S = 5 and a shift, both give
        // 2 at the first border. Clamping to 0 and X trims the outer windows.
        const auto start =
            std::max<std::int64_t>(std::int64_t(std::trunc((double(i) - offset) * double(S))), 0);
        const auto end = std::min<std::int64_t>(
            std::int64_t(std::trunc((double(i) - offset + 1.0) * double(S))), X);
        ranges.emplace_back(int(start), int(end));
    }
    return ranges;
}

}  // namespace

std::vector<WindowSlice> windowSlices(int T, int Hg, int Wg, const GridShape& window, bool shift) {
    const std::string where = "[WindowPartitioner] grid " + gridText(T, Hg, Wg);
    if (window[0] <= 0 || window[1] <= 0 || window[2] <= 0)
        throw std::invalid_argument(where + ": window counts " +
                                    gridText(window[0], window[1], window[2]) +
                                    " must be positive");
    if (T < 0 || Hg < 0 || Wg < 0) throw std::invalid_argument(where + ": negative extent");
    // Returns before the division by the grid area below.
    if (T == 0 || Hg == 0 || Wg == 0) return {};

    // Window sizes from the grid scaled to an area of 3600 tokens; rint rounds ties to even.
    const double s = std::sqrt(3600.0 / (double(Hg) * double(Wg)));
    // The window counts apply to the scaled grid, so a larger grid gets more windows, not larger
    // ones. For 90 x 160 the scale is 0.5, giving 45 x 80; counts of 3 and 3 then make windows of
    // 15 x 27, six along each side. Time is capped at 30 frames in the same spirit.
    const auto rh = std::int64_t(std::rint(s * double(Hg)));
    const auto rw = std::int64_t(std::rint(s * double(Wg)));
    const std::int64_t St = ceilDiv(std::min(T, 30), window[0]);
    const std::int64_t Sh = ceilDiv(rh, window[1]);
    const std::int64_t Sw = ceilDiv(rw, window[2]);
    // A very thin grid can round to zero: 1 x 20000 scales its height to about 0.42, hence 0, and
    // axisRanges would divide by it.
    if (St <= 0 || Sh <= 0 || Sw <= 0)
        throw std::invalid_argument(where + ": window size " + gridText(int(St), int(Sh), int(Sw)) +
                                    " has a zero side (aspect ratio too extreme)");

    const auto ts = axisRanges(T, St, shift);
    const auto hs = axisRanges(Hg, Sh, shift);
    const auto ws = axisRanges(Wg, Sw, shift);
    std::vector<WindowSlice> slices;
    // Width varies slowest and time fastest. This fixes the window order for everything
    // downstream; tokens inside a window run in time, height, width order instead.
    for (const auto& [w0, w1] : ws)
        for (const auto& [h0, h1] : hs)
            for (const auto& [t0, t1] : ts)
                if (t0 < t1 && h0 < h1 && w0 < w1) slices.push_back({t0, t1, h0, h1, w0, w1});
    return slices;
}

WindowPartitioner::WindowPartitioner(const std::vector<GridShape>& vidShape,
                                     const GridShape& window, bool shift)
    : forwardIdx(mx::zeros({0}, mx::int32)), reverseIdx(mx::zeros({0}, mx::int32)) {
    std::vector<std::int32_t> forward;
    std::int64_t base = 0;
    for (const GridShape& grid : vidShape) {
        const auto [T, Hg, Wg] = grid;
        const auto slices = windowSlices(T, Hg, Wg, window, shift);
        // Checked before this grid's indices are narrowed to 32 bits.
        if (base + std::int64_t(T) * Hg * Wg > std::numeric_limits<std::int32_t>::max())
            throw std::invalid_argument(
                "[WindowPartitioner] more video tokens than 32-bit indices hold");
        // One count per grid, 0 for an empty one, whereas windowShapes runs flat across all grids.
        windowCounts.push_back(int(slices.size()));
        for (const WindowSlice& w : slices) {
            windowShapes.push_back({w.t1 - w.t0, w.h1 - w.h0, w.w1 - w.w0});
            // base skips the tokens of earlier grids. In a 2 x 3 x 4 grid, t = 1, h = 2, x = 3
            // gives (1 * 3 + 2) * 4 + 3 = 23, its last token.
            for (int t = w.t0; t < w.t1; ++t)
                for (int h = w.h0; h < w.h1; ++h)
                    for (int x = w.w0; x < w.w1; ++x)
                        forward.push_back(std::int32_t(base + (std::int64_t(t) * Hg + h) * Wg + x));
        }
        base += std::int64_t(T) * Hg * Wg;
    }
    // The windows tile each grid, so forward is a permutation; its inverse is what an argsort
    // of it gives.
    std::vector<std::int32_t> inverse(forward.size());
    for (std::size_t j = 0; j < forward.size(); ++j)
        inverse[std::size_t(forward[j])] = std::int32_t(j);
    const int n = int(forward.size());
    forwardIdx = mx::array(forward.begin(), {n}, mx::int32);
    reverseIdx = mx::array(inverse.begin(), {n}, mx::int32);
}

mx::array WindowPartitioner::partition(const mx::array& x) const {
    return mx::take(x, forwardIdx, 0);
}

// Undoes partition, provided the rows are still in window order.
mx::array WindowPartitioner::reverse(const mx::array& x) const {
    return mx::take(x, reverseIdx, 0);
}

MMAttention::MMAttention(int vidDim, int txtDim, int heads, int headDim, int ropeDim,
                         bool ropeOnText, const GridShape& window, bool shift)
    : projQkvVid(std::make_unique<nn::Dense>(vidDim, 3 * heads * headDim, false)),
      projOutVid(std::make_unique<nn::Dense>(heads * headDim, vidDim, true)),
      normQVid(headDim, 1e-5f),
      normKVid(headDim, 1e-5f),
      projQkvTxt(std::make_unique<nn::Dense>(txtDim, 3 * heads * headDim, false)),
      projOutTxt(std::make_unique<nn::Dense>(heads * headDim, txtDim, true)),
      normQTxt(headDim, 1e-5f),
      normKTxt(headDim, 1e-5f),
      rope(ropeDim),
      heads_(heads),
      headDim_(headDim),
      scale_(std::pow(float(headDim), -0.5f)),
      window_(window),
      ropeOnText_(ropeOnText),
      shift_(shift) {
    registerChild("proj_qkv_vid", projQkvVid);
    registerChild("proj_out_vid", projOutVid);
    registerChild("norm_q_vid", normQVid);
    registerChild("norm_k_vid", normKVid);
    registerChild("proj_qkv_txt", projQkvTxt);
    registerChild("proj_out_txt", projOutTxt);
    registerChild("norm_q_txt", normQTxt);
    registerChild("norm_k_txt", normKTxt);
    registerChild("rope", rope);
}

// The video tokens must be in grid order, with the grids of vidShape one after another. txtLen
// must equal the text's row count, because the rotary lengths and the final slices use it.
std::pair<mx::array, mx::array> MMAttention::operator()(const mx::array& vid, const mx::array& txt,
                                                        const std::vector<GridShape>& vidShape,
                                                        int txtLen) const {
    // vid: [1, Nv, D], txt: [1, L, Dtx] -> ([1, Nv, D], [1, L, Dtx])
    if (vid.ndim() != 3 || txt.ndim() != 3 || vid.shape(0) != 1 || txt.shape(0) != 1)
        throw std::invalid_argument("[MMAttention] video " + nn::shapeText(vid.shape()) +
                                    " and text " + nn::shapeText(txt.shape()) +
                                    " must be single [1, n, width] samples");
    const int vidDim = vid.shape(2);
    const int txtDim = txt.shape(2);
    const int L = txtLen;

    mx::array vqkv = (*projQkvVid)(mx::reshape(vid, {-1, vidDim}));
    vqkv = mx::reshape(vqkv, {-1, 3, heads_, headDim_});  // [Nv, 3, H, Dh]
    mx::array tqkv = (*projQkvTxt)(mx::reshape(txt, {-1, txtDim}));
    tqkv = mx::reshape(tqkv, {-1, 3, heads_, headDim_});  // [L, 3, H, Dh]

    const WindowPartitioner p(vidShape, window_, shift_);
    const int nW = int(p.windowShapes.size());
    if (nW == 0)
        throw std::invalid_argument(
            "[MMAttention] the video grid is empty: no windows to attend in");
    // Permuting before the split moves query, key and value together, so one gather serves all
    // three.
    vqkv = p.partition(vqkv);

    mx::array vq = normQVid(mx::take(vqkv, 0, 1));  // [Nv, H, Dh]
    mx::array vk = normKVid(mx::take(vqkv, 1, 1));
    const mx::array vv = mx::take(vqkv, 2, 1);
    // Every window attends with its own copy of the text, hence nW * L rows. Normalising before
    // tiling handles the L rows once.
    mx::array tq = mx::tile(normQTxt(mx::take(tqkv, 0, 1)), {nW, 1, 1});  // [nW * L, H, Dh]
    mx::array tk = mx::tile(normKTxt(mx::take(tqkv, 1, 1)), {nW, 1, 1});
    const mx::array tv = mx::tile(mx::take(tqkv, 2, 1), {nW, 1, 1});

    if (ropeOnText_) {
        std::tie(vq, vk, tq, tk) =
            rope.applyMM(vq, vk, p.windowShapes, tq, tk, std::vector<int>(std::size_t(nW), L));
    } else {
        std::tie(vq, vk) = rope.applyVid(vq, vk, p.windowShapes);
    }

    // The sizes tell the attention where each window ends in the flat video rows; as the windows
    // tile the grids, they add up to Nv.
    std::vector<int> sizes;
    for (const GridShape& s : p.windowShapes) sizes.push_back(s[0] * s[1] * s[2]);
    const int Nv = vq.shape(0), width = heads_ * headDim_;
    const mx::array a =
        nn::windowAttention(vq, vk, vv, tq, tk, tv, sizes, scale_);  // [Nv + L, H*Dh]

    // The video rows come first and are still in window order, so they go back to grid order
    // before they leave. The text follows as L rows, no longer one copy per window.
    mx::array v = p.reverse(mx::slice(a, {0, 0}, {Nv, width}));            // [Nv, H*Dh], grid order
    v = mx::reshape((*projOutVid)(v), {1, -1, projOutVid->outputDims()});  // [1, Nv, D]
    mx::array t = mx::slice(a, {Nv, 0}, {Nv + L, width});                  // [L, H*Dh]
    t = mx::reshape((*projOutTxt)(t), {1, -1, projOutTxt->outputDims()});  // [1, L, Dtx]
    return {v, t};
}

}  // namespace vantremo
