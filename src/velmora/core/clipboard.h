// Images and image files read from the clipboard, and an image put on it as PNG and TIFF data.
#pragma once

#include "velmora/core/image.h"

#include <QByteArray>
#include <QImage>
#include <QString>

#include <filesystem>
#include <optional>
#include <utility>
#include <vector>

namespace velmora {

// The clipboard's file URLs whose extension names an image type, in clipboard order; absent
// (never empty) when there are none. The files themselves are not opened.
std::optional<std::vector<std::filesystem::path>> pasteboardImageURLs();

// What the clipboard offers as an image, taken on the main thread (where the clipboard lives) so
// that decoding it can happen on any thread.
struct ClipboardImage {
    std::optional<QByteArray> png;
    std::optional<QByteArray> tiff;
    std::optional<std::filesystem::path> file;  // the first image file URL
    QImage other;  // any other image Qt reads from it, taken only when none of the above is there
    bool empty() const { return !png && !tiff && !file && other.isNull(); }
};
ClipboardImage clipboardImageSources();

// The first image from, in order: PNG data, TIFF data, the first image file URL, any other image.
std::optional<Image> decodeClipboardImage(const ClipboardImage& sources);
std::optional<Image> pasteboardImage();  // the clipboard's sources, decoded now

// The image as PNG data and as TIFF data (8-bit, uncompressed), as they go on the clipboard. An
// encoding that this process has no memory left for is left out.
std::vector<std::pair<QString, QByteArray>> clipboardPayloads(const Image& image);
QByteArray tiffData(const Image& image);  // empty when it cannot be made

// Replaces whatever the clipboard held with the image as PNG data and as TIFF data.
void copyToPasteboard(const Image& image);

}  // namespace velmora
