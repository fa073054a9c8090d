#include "velmora/core/clipboard.h"

#include <QClipboard>
#include <QColorSpace>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QUrl>

#include <cstring>

namespace velmora {

namespace {

const QMimeData* clipboardData() {
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    return app ? QGuiApplication::clipboard()->mimeData() : nullptr;
}

std::optional<Image> decodeFormat(const QMimeData* data, const char* mime) {
    if (!data->hasFormat(QLatin1StringView(mime))) return std::nullopt;
    const QByteArray bytes = data->data(QLatin1StringView(mime));
    return decodeImage(bytes.constData(), std::size_t(bytes.size()));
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

}  // namespace

std::optional<std::vector<std::filesystem::path>> pasteboardImageURLs() {
    const QMimeData* data = clipboardData();
    if (!data || !data->hasUrls()) return std::nullopt;
    std::vector<std::filesystem::path> files;
    for (const QUrl& url : data->urls()) {
        if (!url.isLocalFile()) continue;
        std::filesystem::path file(url.toLocalFile().toStdString());
        if (isImageFile(file)) files.push_back(std::move(file));
    }
    if (files.empty()) return std::nullopt;
    return files;
}

std::optional<Image> pasteboardImage() {
    const QMimeData* data = clipboardData();
    if (!data) return std::nullopt;
    if (auto image = decodeFormat(data, "image/png")) return image;
    if (auto image = decodeFormat(data, "image/tiff")) return image;
    if (const auto files = pasteboardImageURLs())
        if (auto image = loadOriented(files->front())) return image;
    if (data->hasImage()) return fromQImage(qvariant_cast<QImage>(data->imageData()));
    return std::nullopt;
}

void copyToPasteboard(const Image& image) {
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (!app) return;
    auto* data = new QMimeData;
    if (const auto png = encodeImage(image, OutputFormat::png))
        data->setData(
            QStringLiteral("image/png"),
            QByteArray(reinterpret_cast<const char*>(png->data()), qsizetype(png->size())));
    if (const auto tiff = encodeTiff(image))
        data->setData(
            QStringLiteral("image/tiff"),
            QByteArray(reinterpret_cast<const char*>(tiff->data()), qsizetype(tiff->size())));
    QGuiApplication::clipboard()->setMimeData(data);  // replaces every earlier format
}

}  // namespace velmora
