// The desktop clipboard as data: typed byte payloads, local file URLs and Qt's own image. Each
// reader answers nothing when the clipboard is empty or the process has no GUI application.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>

#include <filesystem>
#include <optional>
#include <utility>
#include <vector>

class QMimeData;

namespace velmora {

// The bytes of one MIME type ("image/png", "image/tiff"), absent when the clipboard lacks it.
std::optional<QByteArray> clipboardData(const char* mimeType);

// The clipboard's local file URLs in clipboard order; other URLs are left out.
std::vector<std::filesystem::path> clipboardFiles();
// The same for any MIME data (a drag's); none for null data.
std::vector<std::filesystem::path> localFiles(const QMimeData* data);

// Any image the clipboard can give as a picture; null when there is none.
QImage clipboardImage();

// Replaces whatever the clipboard held with these payloads, one per MIME type.
void setClipboardData(const std::vector<std::pair<QString, QByteArray>>& payloads);

}  // namespace velmora
