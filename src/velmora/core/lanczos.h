// Separable Lanczos-3 resampling of the shared pixel buffer.
#pragma once

#include "velmora/core/image.h"

namespace velmora {

// Scales both axes by one factor; the result is round(scale x size) pixels a side, at least 1.
// A constant image stays exactly constant. All four channels are resampled.
Image lanczosScale(const Image& image, double scale);

// Scales so that the longer side becomes maxSide pixels (small images are enlarged).
std::optional<Image> lanczosFit(const Image& image, double maxSide);

}  // namespace velmora
