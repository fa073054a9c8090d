#include "velmora/core/image_levels.h"

#include "vantremo/parallel.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <mutex>

namespace velmora {

namespace {

// The first copy kept, `halvings` halvings down. Each band of 2^halvings rows of the image is
// halved that often on its own, into one row of the copy: the same pixels as halving the whole
// image again and again, without the whole-image copies in between (a quarter of the image's
// memory for the first of them, 768 MB for the result of a 48-megapixel photo).
QImage firstKeptLevel(const Image& image, int halvings) {
    const int band = 1 << halvings;
    const QImage::Format native = nativeImageFormat(image.hasAlpha);
    const QImage whole = imageView(image);
    // Halving rounds up, and so does halving k times: one division by 2^k.
    const int width = (image.width + band - 1) / band;
    const int height = (image.height + band - 1) / band;
    QImage first(width, height, native);
    vantremo::parallelFor(std::size_t(height), 1, [&](std::size_t begin, std::size_t end) {
        for (int y = int(begin); y < int(end); ++y) {
            const int top = y * band;
            const int rows = std::min(band, image.height - top);
            QImage level(whole.constScanLine(top), whole.width(), rows, whole.bytesPerLine(),
                         whole.format());
            for (int i = 0; i < halvings; ++i) {
                level = halved(level);
                // With alpha, convert (premultiply) once right after the first halving. Without,
                // the conversion only reorders bytes, so it waits for the copy kept.
                if (i == 0 && image.hasAlpha) level = level.convertToFormat(native);
            }
            if (!image.hasAlpha) level = level.convertToFormat(native);
            std::copy_n(level.constScanLine(0), 4 * width, first.scanLine(y));
        }
    });
    return first;
}

std::shared_ptr<const ImageLevels> makeLevels(const Image& image) {
    auto made = std::make_shared<ImageLevels>();
    // Halvings go on while the longer side is above the smallest; copies are kept from the first
    // one at or below the largest side.
    int halvings = 0;
    for (int w = image.width, h = image.height; std::max(w, h) > ImageLevels::smallestSide;) {
        w = (w + 1) / 2;
        h = (h + 1) / 2;
        ++halvings;
        if (std::max(w, h) <= ImageLevels::largestSide) break;
    }
    if (halvings == 0) return made;
    QImage level = firstKeptLevel(image, halvings);
    made->levels.push_back(level);
    while (std::max(level.width(), level.height()) > ImageLevels::smallestSide) {
        level = halved(level);
        made->levels.push_back(level);
    }
    return made;
}

}  // namespace

QImage::Format nativeImageFormat(bool hasAlpha) {
    return hasAlpha ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32;
}

QImage imageView(const Image& image) {
    return QImage(image.pixels.data(), image.width, image.height,
                  static_cast<qsizetype>(image.bytesPerRow()),
                  image.hasAlpha ? QImage::Format_RGBA8888 : QImage::Format_RGBX8888);
}

std::shared_ptr<const ImageLevels> imageLevels(const ImageRef& image) {
    if (!image || image->empty()) return nullptr;
    struct Entry {
        std::weak_ptr<const Image> image;
        std::weak_ptr<const ImageLevels> levels;
    };
    static std::mutex mutex;
    static std::map<const Image*, Entry> made;
    {
        const std::lock_guard lock(mutex);
        const auto it = made.find(image.get());
        if (it != made.end() && it->second.image.lock() == image)
            if (auto levels = it->second.levels.lock()) return levels;
    }
    auto levels = makeLevels(*image);  // outside the lock: other images' requests go on
    const std::lock_guard lock(mutex);
    std::erase_if(made, [](const auto& entry) {
        return entry.second.image.expired() || entry.second.levels.expired();
    });
    made[image.get()] = {image, levels};
    return levels;
}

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

}  // namespace velmora
