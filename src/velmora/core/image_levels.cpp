#include "velmora/core/image_levels.h"

#include "vantremo/parallel.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <mutex>

namespace velmora {

namespace {

std::shared_ptr<const ImageLevels> makeLevels(const Image& image) {
    auto made = std::make_shared<ImageLevels>();
    // The pixels stay the image's; the view lives only while the levels are made.
    QImage level = imageView(image);
    const QImage::Format native = nativeImageFormat(image.hasAlpha);
    bool converted = false;
    while (std::max(level.width(), level.height()) > ImageLevels::smallestSide) {
        level = halved(level);
        const bool kept = std::max(level.width(), level.height()) <= ImageLevels::largestSide;
        // With alpha, convert (premultiply) once right after the first halving. Without, the
        // conversion only reorders bytes, so it waits for the first copy kept: the larger
        // copies in between are never converted.
        if (!converted && (image.hasAlpha || kept)) {
            level = level.convertToFormat(native);
            converted = true;
        }
        if (kept) made->levels.push_back(level);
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
