// Colour correction of a restored tile towards the image it was made from: a wavelet fix of the
// coarse layers and a histogram match of the Lab colour channels.
#pragma once

#include <mlx/mlx.h>

#include <utility>

namespace vantremo::SeedVR2ColorCorrect {

namespace mx = mlx::core;

// content, style: [B, 3, H, W] RGB in [-1, 1], the same shape -> [B, 3, H, W] in [-1, 1], lazy.
// Lightness is blended with its matched form when luminanceWeight < 1 and kept otherwise (also
// for NaN). Throws std::invalid_argument for shapes it cannot pair.
mx::array labTransfer(const mx::array& content, const mx::array& style, float luminanceWeight);

// The steps, for callers and tests that need one of them alone.
mx::array blur(const mx::array& x, int dilation);  // 3x3 binomial at a dilation, edges repeated
std::pair<mx::array, mx::array> waveletDecomposition(const mx::array& x,
                                                     int levels = 5);  // (high, low)
mx::array waveletFix(const mx::array& content,
                     const mx::array& style);  // high(content) + low(style), clipped
mx::array match(const mx::array& source, const mx::array& reference);  // [B, H, W] each
mx::array rgbToLab(const mx::array& rgb);  // [..., 3] sRGB in [0, 1] -> [..., 3] L, a, b
mx::array labToRgb(const mx::array& lab);  // [..., 3] L, a, b -> [..., 3] sRGB (not clipped)

}  // namespace vantremo::SeedVR2ColorCorrect
