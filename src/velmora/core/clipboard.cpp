#include "velmora/core/clipboard.h"

#include "velmora/platform/clipboard.h"

#include <QColorSpace>
#include <QImage>

#include <cstring>

namespace velmora {

namespace {

std::optional<Image> decodeFormat(const char* mimeType) {
    const auto bytes = clipboardData(mimeType);
    if (!bytes) return std::nullopt;
    return decodeImage(bytes->constData(), std::size_t(bytes->size()));
}

std::optional<Image> fromQImage(const QImage& source) {
    if (source.isNull()) return std::nullopt;
    QImage rgba = source.convertToFormat(QImage::Format_RGBA8888);
    if (rgba.colorSpace().isValid() && rgba.colorSpace() != QColorSpace(QColorSpace::SRgb))
        rgba.convertToColorSpace(QColorSpace(QColorSpace::SRgb));
    Image out(rgba.width(), rgba.height(), rgba.hasAlphaChannel());
    for (int y = 0; y < rgba.height(); ++y)
        std::memcpy(out.row(y), rgba.constScanLine(y), out.bytesPerRow());
    return out;
}

QByteArray toByteArray(const std::vector<unsigned char>& bytes) {
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
}

}  // namespace

std::optional<std::vector<std::filesystem::path>> pasteboardImageURLs() {
    std::vector<std::filesystem::path> files;
    for (auto& file : clipboardFiles())
        if (isImageFile(file)) files.push_back(std::move(file));
    if (files.empty()) return std::nullopt;
    return files;
}

std::optional<Image> pasteboardImage() {
    if (auto image = decodeFormat("image/png")) return image;
    if (auto image = decodeFormat("image/tiff")) return image;
    if (const auto files = pasteboardImageURLs())
        if (auto image = loadOriented(files->front())) return image;
    return fromQImage(clipboardImage());
}

void copyToPasteboard(const Image& image) {
    std::vector<std::pair<QString, QByteArray>> payloads;
    if (const auto png = encodeImage(image, OutputFormat::png))
        payloads.emplace_back(QStringLiteral("image/png"), toByteArray(*png));
    if (const auto tiff = encodeTiff(image))
        payloads.emplace_back(QStringLiteral("image/tiff"), toByteArray(*tiff));
    setClipboardData(payloads);
}

}  // namespace velmora
