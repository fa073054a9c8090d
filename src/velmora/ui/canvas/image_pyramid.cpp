#include "velmora/ui/canvas/image_pyramid.h"

#include "vantremo/parallel.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace velmora {

QImage halved(const QImage& image) {
    const int w = image.width();
    const int h = image.height();
    QImage out((w + 1) / 2, (h + 1) / 2, image.format());
    const int ow = out.width();
    vantremo::parallelFor(out.height(), 16, [&](std::size_t begin, std::size_t end) {
        for (int y = int(begin); y < int(end); ++y) {
            const std::uint8_t* a = image.constScanLine(2 * y);
            const std::uint8_t* b = image.constScanLine(std::min(2 * y + 1, h - 1));
            std::uint8_t* o = out.scanLine(y);
            for (int x = 0; x < ow; ++x) {
                const int x0 = 8 * x;
                const int x1 = 4 * std::min(2 * x + 1, w - 1);
                for (int c = 0; c < 4; ++c)
                    o[4 * x + c] = static_cast<std::uint8_t>(
                        (a[x0 + c] + a[x1 + c] + b[x0 + c] + b[x1 + c] + 2) >> 2);
            }
        }
    });
    return out;
}

ImagePyramid::ImagePyramid(ImageRef image) : image_(std::move(image)) {
    if (!image_ || image_->empty()) return;
    // The pixels stay the studio's; the wrapper lives no longer than the reference held here.
    full_ = QImage(image_->pixels.data(), image_->width, image_->height,
                   static_cast<qsizetype>(image_->bytesPerRow()),
                   image_->hasAlpha ? QImage::Format_RGBA8888 : QImage::Format_RGBX8888);

    // The copies are kept in the painter's native format, premultiplied where there is alpha, so
    // drawing them converts nothing.
    QImage level = full_;
    bool native = false;
    while (std::max(level.width(), level.height()) > smallestLevelSide) {
        if (!native) {
            // Halve first (a quarter of the pixels to convert), then convert once.
            level = halved(level).convertToFormat(nativeFormat());
            native = true;
        } else {
            level = halved(level);
        }
        if (std::max(level.width(), level.height()) <= largestLevelSide) levels_.push_back(level);
    }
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
    return image_ && image_->hasAlpha ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32;
}

const QImage& ImagePyramid::levelFor(QSizeF targetPixels) const {
    for (auto it = levels_.rbegin(); it != levels_.rend(); ++it)
        if (it->width() >= targetPixels.width() && it->height() >= targetPixels.height())
            return *it;
    return full_;
}

}  // namespace velmora
