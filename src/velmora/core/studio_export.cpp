// Taking 4x results out: a save panel for one photo, a folder for all, a given file, the clipboard.
#include "velmora/core/clipboard.h"
#include "velmora/core/studio.h"
#include "velmora/core/worker_thread.h"
#include "velmora/platform/clipboard.h"
#include "velmora/platform/reveal.h"

#include <QPointer>

#include <memory>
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

namespace {

// A finished photo as one Export All run sees it: its result file, or the result image the
// selection already holds, which is then not read a second time.
struct ExportSource {
    QString title;
    fs::path result;
    ImageRef loaded;
};

ImageRef resultImage(const ExportSource& source) {
    return source.loaded ? source.loaded : decodeImageRef(source.result);
}

// Decodes each result and writes it into the folder under its export name; the number written.
// A result that cannot be read (or has no room in memory) is skipped without using up its name.
int writeExports(const fs::path& folder, const std::vector<ExportSource>& sources,
                 OutputFormat format) {
    std::set<QString> used;
    int count = 0;
    for (const ExportSource& source : sources) {
        const ImageRef image = resultImage(source);
        if (!image) continue;
        const QString base = exportBaseName(source.title);
        QString name = base;
        for (int n = 2; used.count(name); ++n) name = base + QLatin1Char(' ') + QString::number(n);
        used.insert(name);
        const fs::path target =
            folder / (name + QLatin1Char('.') + fileExtension(format)).toStdString();
        if (writeImage(*image, target, format)) ++count;
    }
    return count;
}

}  // namespace

QString exportBaseName(const QString& title) {
    QString name = title + QStringLiteral(" 4x");
    name.replace(QLatin1Char('/'), QLatin1Char('-'));
    return name;
}

void Studio::exportSelected() {
    const Photo* photo = selectedPhoto();
    if (!hasSelectedResult() || !panels_.saveImage) return;
    // The panel runs the event loop; the list and the selection may change meanwhile.
    const QString title = photo->title;
    const ExportSource source{title, photo->enhanced.value_or(fs::path()), selectedEnhanced()};
    const auto file = panels_.saveImage(exportBaseName(title), format_);
    if (!file) return;
    // A result still on its way to the selection, or too large to show, is read from its file.
    auto write = [source, file = *file, format = format_] {
        const ImageRef image = resultImage(source);
        return image && writeImage(*image, file, format) ? 1 : 0;
    };
    auto finish = [this, file = *file, title](int written) {
        if (written == 0) return;
        setLastExportURL(file);
        showToast(QStringLiteral("Exported ") + title + QStringLiteral(" 4x"));
    };
    exportInBackground(std::move(write), std::move(finish));
}

void Studio::exportAll() {
    if (!panels_.exportFolder) return;
    const auto folder = panels_.exportFolder();
    if (!folder) return;

    // The library as it is now; later changes do not reach this run.
    std::vector<ExportSource> sources;
    for (const Photo& photo : photos_)
        if (photo.enhanced)
            sources.push_back(
                {photo.title, *photo.enhanced, loadedID_ == photo.id ? enhanced_ : nullptr});
    auto write = [folder = *folder, sources = std::move(sources), format = format_] {
        return writeExports(folder, sources, format);
    };
    auto finish = [this](int count) {
        if (count == 0) return;
        showToast(QStringLiteral("Exported %1 photo%2")
                      .arg(count)
                      .arg(count == 1 ? QString() : QStringLiteral("s")));
    };
    exportInBackground(std::move(write), std::move(finish));
}

void Studio::exportInBackground(std::function<int()> write, std::function<void(int)> finish) {
    auto written = std::make_shared<std::promise<void>>();
    exportsWritten_ = written->get_future().share();
    QPointer<Studio> guard(this);
    runOnExportThread([guard, write = std::move(write), finish = std::move(finish), written] {
        const int count = write();
        postToMainThread([guard, finish, count] {
            if (guard) finish(count);
        });
        written->set_value();
    });
}

bool Studio::exportEnhanced(const fs::path& file, std::optional<OutputFormat> format) {
    const ImageRef image = selectedEnhanced();
    if (!image) return false;
    return writeImage(*image, file, format.value_or(format_));
}

void Studio::copyEnhanced() {
    const ImageRef image = selectedEnhanced();
    if (!image) return;
    work_->run(Lane::imports, [this, image](const FileWork::Emit& deliver) {
        auto payloads = clipboardPayloads(*image);
        deliver([this, payloads = std::move(payloads)] {
            // Nothing copied when no encoding could be made: no notice claims otherwise.
            if (payloads.empty()) return;
            setClipboardData(payloads);
            showToast(QStringLiteral("Copied 4\u00D7 image"));
        });
    });
}

void Studio::revealLastExport() {
    if (lastExportURL_) revealInFileManager(*lastExportURL_);
}

}  // namespace velmora
