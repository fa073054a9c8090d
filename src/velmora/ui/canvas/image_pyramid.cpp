#include "velmora/ui/canvas/image_pyramid.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace velmora {

ImagePyramid::ImagePyramid(ImageRef image) : image_(std::move(image)) {
    if (!image_ || image_->empty()) return;
    // The pixels stay the studio's; the wrapper lives no longer than the reference held here.
    full_ = imageView(*image_);
    levels_ = imageLevels(image_);
}

const std::vector<QImage>& ImagePyramid::levels() const {
    static const std::vector<QImage> none;
    return levels_ ? levels_->levels : none;
}

const QImage& ImagePyramid::fitted(QSize pixels, double ratio) const {
    if (pixels.isEmpty() || empty()) return fitted_ = QImage();
    if (fitted_.size() != pixels || fitted_.devicePixelRatio() != ratio) {
        fitted_ = levelFor(QSizeF(pixels))
                      .scaled(pixels, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                      .convertToFormat(nativeFormat());
        fitted_.setDevicePixelRatio(ratio);
    }
    return fitted_;
}

QImage ImagePyramid::part(const QRect& rect) const {
    const QRect inside = rect.intersected(full_.rect());
    if (inside.isEmpty()) return {};
    // A view of the rows and columns, converted in one pass; nothing else of the image is read.
    const QImage view(full_.constBits() + inside.y() * full_.bytesPerLine() + inside.x() * 4,
                      inside.width(), inside.height(), full_.bytesPerLine(), full_.format());
    return view.convertToFormat(nativeFormat());
}

QImage::Format ImagePyramid::nativeFormat() const {
    return nativeImageFormat(image_ && image_->hasAlpha);
}

const QImage& ImagePyramid::levelFor(QSizeF targetPixels) const {
    const std::vector<QImage>& copies = levels();
    for (auto it = copies.rbegin(); it != copies.rend(); ++it)
        if (it->width() >= targetPixels.width() && it->height() >= targetPixels.height())
            return *it;
    return full_;
}

}  // namespace velmora
