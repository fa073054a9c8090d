// Taking 4x results out: a save panel for one photo, a folder for all, a given file, the clipboard.
#include "velmora/core/clipboard.h"
#include "velmora/core/studio.h"
#include "velmora/platform/reveal.h"

#include <set>

namespace velmora {

namespace fs = std::filesystem;

QString fileExtension(OutputFormat format) {
    switch (format) {
        case OutputFormat::png:
            return QStringLiteral("png");
        case OutputFormat::jpeg:
            return QStringLiteral("jpeg");
        case OutputFormat::heic:
            return QStringLiteral("heic");
    }
    return QStringLiteral("png");
}

QString exportBaseName(const QString& title) {
    QString name = title + QStringLiteral(" 4x");
    name.replace(QLatin1Char('/'), QLatin1Char('-'));
    return name;
}

void Studio::exportSelected() {
    const Photo* photo = selectedPhoto();
    if (!enhanced_ || !photo || !panels_.saveImage) return;
    const QString title = photo->title;  // the panel runs the event loop; the list may change
    const auto file = panels_.saveImage(exportBaseName(title), format_);
    if (!file || !enhanced_) return;
    if (!writeImage(*enhanced_, *file, format_)) return;
    setLastExportURL(*file);
    showToast(QStringLiteral("Exported ") + title + QStringLiteral(" 4x"));
}

void Studio::exportAll() {
    if (!panels_.exportFolder) return;
    const auto folder = panels_.exportFolder();
    if (!folder) return;

    const OutputFormat format = format_;
    std::set<QString> used;
    int count = 0;
    const std::vector<Photo> photos = photos_;
    for (const Photo& photo : photos) {
        if (!photo.enhanced) continue;
        const auto image = decodeImageFile(*photo.enhanced);
        if (!image) continue;
        const QString base = exportBaseName(photo.title);
        QString name = base;
        for (int n = 2; used.count(name); ++n) name = base + QLatin1Char(' ') + QString::number(n);
        used.insert(name);
        const fs::path target =
            *folder / (name + QLatin1Char('.') + fileExtension(format)).toStdString();
        if (writeImage(*image, target, format)) ++count;
    }
    if (count >= 1)
        showToast(QStringLiteral("Exported %1 photo%2")
                      .arg(count)
                      .arg(count == 1 ? QString() : QStringLiteral("s")));
}

bool Studio::exportEnhanced(const fs::path& file, std::optional<OutputFormat> format) {
    if (!enhanced_) return false;
    return writeImage(*enhanced_, file, format.value_or(format_));
}

void Studio::copyEnhanced() {
    if (!enhanced_) return;
    copyToPasteboard(*enhanced_);
    showToast(QStringLiteral("Copied 4\u00D7 image"));
}

void Studio::revealLastExport() {
    if (lastExportURL_) revealInFileManager(*lastExportURL_);
}

}  // namespace velmora
