// Colour correction of a restored tile towards the image it was made from: a wavelet fix of the
// coarse layers and a histogram match of the Lab colour channels.
#pragma once

#include <mlx/array.h>

#include <utility>

namespace vantremo::SeedVR2ColorCorrect {

// content, style: [B, 3, H, W] RGB in [-1, 1], the same shape -> [B, 3, H, W] in [-1, 1], lazy.
// Lightness is blended with its matched form when luminanceWeight < 1 and kept otherwise (also
// for NaN). Throws std::invalid_argument for shapes it cannot pair.
mlx::core::array labTransfer(const mlx::core::array& content, const mlx::core::array& style,
                             float luminanceWeight);

// The steps, for callers and tests that need one of them alone.
mlx::core::array blur(const mlx::core::array& x,
                      int dilation);  // 3x3 binomial at a dilation, edges repeated
std::pair<mlx::core::array, mlx::core::array> waveletDecomposition(const mlx::core::array& x,
                                                                   int levels = 5);  // (high, low)
mlx::core::array waveletFix(const mlx::core::array& content,
                            const mlx::core::array& style);  // high(content) + low(style), clipped
mlx::core::array match(const mlx::core::array& source,
                       const mlx::core::array& reference);  // [B, H, W] each
mlx::core::array rgbToLab(
    const mlx::core::array& rgb);  // [..., 3] sRGB in [0, 1] -> [..., 3] L, a, b
mlx::core::array labToRgb(
    const mlx::core::array& lab);  // [..., 3] L, a, b -> [..., 3] sRGB (not clipped)

}  // namespace vantremo::SeedVR2ColorCorrect
