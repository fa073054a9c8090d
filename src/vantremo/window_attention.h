// Windowed joint attention of video and text tokens, and the partitioner that orders video
// tokens window by window.
#pragma once

#include "vantremo/nn/linear.h"
#include "vantremo/rms_norm.h"
#include "vantremo/rope.h"

#include <memory>
#include <utility>
#include <vector>

namespace vantremo {

// Half-open ranges on the three axes of one sample's grid.
struct WindowSlice {
    int t0, t1, h0, h1, w0, w1;
    bool operator==(const WindowSlice&) const = default;
};

// The windows of a T x Hg x Wg grid for window counts [kT, kH, kW]: window sizes follow the grid's
// aspect ratio scaled to an area of 3600 tokens; shifted windows start half a window early on every
// axis where the window is smaller than the grid. Order: width outermost, then height, then time.
// An empty grid has no windows; zero or negative counts, negative extents and a zero window size
// throw std::invalid_argument.
std::vector<WindowSlice> windowSlices(int T, int Hg, int Wg, const GridShape& window, bool shift);

// Index tables taking video tokens from grid order (t, h, w row-major, sample after sample) into
// window order and back.
struct WindowPartitioner {
    WindowPartitioner(const std::vector<GridShape>& vidShape, const GridShape& window, bool shift);

    mlx::core::array partition(
        const mlx::core::array& x) const;  // x: [N, ...] grid order -> window order
    mlx::core::array reverse(
        const mlx::core::array& x) const;  // x: [N, ...] window order -> grid order

    mlx::core::array forwardIdx;  // int32 [N]: grid position of the j-th token in window order
    mlx::core::array reverseIdx;  // int32 [N]: the permutation inverse to forwardIdx
    std::vector<GridShape> windowShapes;  // [t, h, w] per window, all samples
    std::vector<int> windowCounts;        // windows per sample
};

// Video and text tokens of one sample attend jointly inside each window: every window's video
// tokens with all text tokens. Video outputs come from their own window; the text output is the
// mean over windows. Dense layers are held as nn::Linear so that quantisation can replace them.
class MMAttention : public nn::Module {
public:
    MMAttention(int vidDim, int txtDim, int heads, int headDim, int ropeDim, bool ropeOnText,
                const GridShape& window, bool shift);

    // vid: [1, Nv, vidDim], txt: [1, L, txtDim], vidShape: one [T, Hg, Wg] with T*Hg*Wg = Nv,
    // txtLen = L -> (vid [1, Nv, vidDim], txt [1, L, txtDim]).
    std::pair<mlx::core::array, mlx::core::array> operator()(const mlx::core::array& vid,
                                                             const mlx::core::array& txt,
                                                             const std::vector<GridShape>& vidShape,
                                                             int txtLen) const;

    int heads() const { return heads_; }
    int headDim() const { return headDim_; }
    float scale() const { return scale_; }
    const GridShape& window() const { return window_; }
    bool ropeOnText() const { return ropeOnText_; }
    bool shift() const { return shift_; }

    std::unique_ptr<nn::Linear> projQkvVid;
    std::unique_ptr<nn::Linear> projOutVid;
    SeedVR2RMSNorm normQVid;
    SeedVR2RMSNorm normKVid;
    std::unique_ptr<nn::Linear> projQkvTxt;
    std::unique_ptr<nn::Linear> projOutTxt;
    SeedVR2RMSNorm normQTxt;
    SeedVR2RMSNorm normKTxt;
    SeedVR2RoPE rope;

private:
    int heads_;
    int headDim_;
    float scale_;
    GridShape window_;
    bool ropeOnText_;
    bool shift_;
};

}  // namespace vantremo
