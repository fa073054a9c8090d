/*
 * Reads and replaces the desktop clipboard through QMimeData. The readers share one lookup that
 * yields null without a GUI application, and each turns that null into its own empty answer.
 */
#include "velmora/platform/clipboard.h"

#include "velmora/platform/file_url.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QUrl>

namespace velmora {

namespace {

QClipboard* clipboard() {
    // The cast yields null both for no application and for a plain QCoreApplication, which has no
    // clipboard.
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    return app ? QGuiApplication::clipboard() : nullptr;
}

// The data stays the clipboard's own: callers copy what they need at once and neither keep nor
// delete the pointer.
const QMimeData* clipboardMimeData() {
    QClipboard* board = clipboard();
    return board ? board->mimeData() : nullptr;
}

}  // namespace

std::optional<QByteArray> clipboardData(const char* mimeType) {
    const QMimeData* data = clipboardMimeData();
    if (!data || !data->hasFormat(QLatin1StringView(mimeType))) return std::nullopt;
    return data->data(QLatin1StringView(mimeType));
}

std::vector<std::filesystem::path> localFiles(const QMimeData* data) {
    std::vector<std::filesystem::path> files;
    if (!data || !data->hasUrls()) return files;
    for (const QUrl& url : data->urls())
        if (auto path = localPath(url)) files.push_back(std::move(*path));
    return files;
}

std::vector<std::filesystem::path> clipboardFiles() {
    return localFiles(clipboardMimeData());
}

QImage clipboardImage() {
    const QMimeData* data = clipboardMimeData();
    if (!data || !data->hasImage()) return {};
    return qvariant_cast<QImage>(data->imageData());
}

// An empty list still replaces the clipboard, with data that has no formats.
void setClipboardData(const std::vector<std::pair<QString, QByteArray>>& payloads) {
    QClipboard* board = clipboard();
    if (!board) return;
    auto* data = new QMimeData;
    for (const auto& [mimeType, bytes] : payloads) data->setData(mimeType, bytes);
    board->setMimeData(data);  // takes ownership and replaces every earlier format
}

}  // namespace velmora
