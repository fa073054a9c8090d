// A decoded photo ready for the canvas: the full image wrapped without copying, and halved copies
// for drawing it small, made once per image so that no paint scales the full image.
#pragma once

#include "velmora/core/image_levels.h"

#include <QImage>
#include <QSizeF>

#include <vector>

namespace velmora {

class ImagePyramid {
public:
    ImagePyramid() = default;
    // Takes the image's halved copies (imageLevels), made now unless some holder (the studio,
    // which makes them off the main thread) already keeps them.
    explicit ImagePyramid(ImageRef image);

    bool empty() const { return full_.isNull(); }
    const ImageRef& image() const { return image_; }
    // The full image, sharing the pixels of `image()`.
    const QImage& full() const { return full_; }
    // The smallest copy that still has at least the target's pixels on both sides (so smooth
    // scaling from it only shrinks by less than half); the full image when none does.
    const QImage& levelFor(QSizeF targetPixels) const;
    const std::vector<QImage>& levels() const;

    // The image scaled smoothly to exactly this many pixels (shown at the device pixel ratio),
    // from the nearest copy, and kept until another size is asked for: a fitted picture is then
    // one plain copy per paint.
    const QImage& fitted(QSize pixels, double ratio) const;
    // The pixels of a part of the full image in the painter's native format.
    QImage part(const QRect& rect) const;

private:
    QImage::Format nativeFormat() const;

    ImageRef image_;
    QImage full_;
    std::shared_ptr<const ImageLevels> levels_;
    mutable QImage fitted_;
};

}  // namespace velmora
