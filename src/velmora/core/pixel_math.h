// Small pieces both engines and the resampler share: tile placement and float-to-byte rounding.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace velmora {

// Tile starts along one axis: [0] when one tile covers the side, else 0, stride, 2*stride, ...
// while start + tile < length, then length - tile.
inline std::vector<int> tileOrigins(int length, int tile, int stride) {
    if (tile >= length) return {0};
    std::vector<int> origins;
    for (int o = 0; o + tile < length; o += stride) origins.push_back(o);
    origins.push_back(length - tile);
    return origins;
}

// A value on the 0-255 scale as a byte: rounded half away from zero, saturating at 255;
// negatives and NaN give 0.
inline std::uint8_t byteFrom255(float v) {
    if (!(v >= 0.0f)) return 0;
    return std::uint8_t(std::lround(std::min(v, 255.0f)));
}

}  // namespace velmora
