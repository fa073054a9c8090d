// Halved copies of a decoded image for drawing it small, made once per image and on any thread,
// so that the studio can make them off the main thread before it shows the image.
#pragma once

#include "velmora/core/photo_images.h"

#include <QImage>

#include <memory>
#include <vector>

namespace velmora {

struct ImageLevels {
    // Copies stop here: a fitted picture larger than this on the screen is drawn from the full
    // image.
    static constexpr int largestSide = 4096;
    // And end once the longer side is this small.
    static constexpr int smallestSide = 64;

    // Largest first, each half the size of the one before, in the painter's native format.
    std::vector<QImage> levels;
};

// The format a painter draws without converting: premultiplied where there is alpha.
QImage::Format nativeImageFormat(bool hasAlpha);

// The image's pixels as a QImage, without copying them: valid as long as the image is.
QImage imageView(const Image& image);

// The image's halved copies. Made on the first request and shared with every later request, from
// any thread, as long as some holder keeps them; absent for an absent or empty image.
std::shared_ptr<const ImageLevels> imageLevels(const ImageRef& image);

// Each 2 x 2 block averaged into one pixel (the last row or column repeated for odd sizes); the
// bytes of every 4-byte pixel are averaged alike, so any 32-bit format keeps its layout.
QImage halved(const QImage& image);

}  // namespace velmora
