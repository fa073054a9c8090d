// Three-axis rotary position embedding (time, height, width) for the windowed attention.
#pragma once

#include "vantremo/nn/module.h"

#include <array>
#include <tuple>
#include <utility>
#include <vector>

namespace vantremo {

using GridShape = std::array<int, 3>;  // [t, h, w]

// Rotates channel pairs (2k, 2k+1) of each head by angle position * freqs[k mod m], where pair k
// belongs to axis k / m (0 time, 1 height, 2 width) and m is the length of the loaded "freqs".
// The first 3 * 2m channels of a head rotate; the rest pass through unchanged.
class SeedVR2RoPE : public nn::Module {
public:
    explicit SeedVR2RoPE(int dim);

    // Video only: positions restart at 0 in every window. q, k: [Nv, H, Dh] in window order.
    std::pair<mlx::core::array, mlx::core::array> applyVid(
        const mlx::core::array& q, const mlx::core::array& k,
        const std::vector<GridShape>& windowShapes) const;

    // Video and text: text token j sits at position j on all three axes; a window's video time
    // positions start at its text length. tq, tk: [sum of txtLens, H, Dh], one copy per window.
    std::tuple<mlx::core::array, mlx::core::array, mlx::core::array, mlx::core::array> applyMM(
        const mlx::core::array& vq, const mlx::core::array& vk,
        const std::vector<GridShape>& windowShapes, const mlx::core::array& tq,
        const mlx::core::array& tk, const std::vector<int>& txtLens) const;

    // [shape..., A * 2m] float32 angles for a grid of A = shape.size() axes (one to three).
    mlx::core::array angleTable(const mlx::core::Shape& shape) const;

    static constexpr int ropeAxes = 3;
    mlx::core::array freqs;  // [dim / 6], initially 0
};

// Rotates the leading table.shape(-1) channels of x in float32 and converts back to x's type;
// the remaining channels are appended untouched. table broadcasts against x[..., :a].
mlx::core::array applyRotation(const mlx::core::array& table, const mlx::core::array& x);

// Maps each channel pair (a, b) of the last axis to (-b, a).
mlx::core::array rotatePairs(const mlx::core::array& x);

}  // namespace vantremo
