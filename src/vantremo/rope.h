// Three-axis rotary position embedding (time, height, width) for the windowed attention.
#pragma once

#include "vantremo/nn/module.h"

#include <array>
#include <tuple>
#include <utility>
#include <vector>

namespace vantremo {

namespace mx = mlx::core;

using GridShape = std::array<int, 3>;  // [t, h, w]

// Rotates channel pairs (2k, 2k+1) of each head by angle position * freqs[k mod m], where pair k
// belongs to axis k / m (0 time, 1 height, 2 width) and m is the length of the loaded "freqs".
// The first 3 * 2m channels of a head rotate; the rest pass through unchanged.
class SeedVR2RoPE : public nn::Module {
public:
    explicit SeedVR2RoPE(int dim);

    // Video only: positions restart at 0 in every window. q, k: [Nv, H, Dh] in window order.
    std::pair<mx::array, mx::array> applyVid(const mx::array& q, const mx::array& k,
                                             const std::vector<GridShape>& windowShapes) const;

    // Video and text: text token j sits at position j on all three axes; a window's video time
    // positions start at its text length. tq, tk: [sum of txtLens, H, Dh], one copy per window.
    std::tuple<mx::array, mx::array, mx::array, mx::array> applyMM(
        const mx::array& vq, const mx::array& vk, const std::vector<GridShape>& windowShapes,
        const mx::array& tq, const mx::array& tk, const std::vector<int>& txtLens) const;

    // [shape..., A * 2m] float32 angles for a grid of A = shape.size() axes (one to three).
    mx::array angleTable(const mx::Shape& shape) const;

    static constexpr int ropeAxes = 3;
    mx::array freqs;  // [dim / 6], initially 0
};

// Rotates the leading table.shape(-1) channels of x in float32 and converts back to x's type;
// the remaining channels are appended untouched. table broadcasts against x[..., :a].
mx::array applyRotation(const mx::array& table, const mx::array& x);

// Maps each channel pair (a, b) of the last axis to (-b, a).
mx::array rotatePairs(const mx::array& x);

}  // namespace vantremo
