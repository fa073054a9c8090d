// Bringing photos into the library (open panel, drops, clipboard, samples) and taking them out.
#include "velmora/core/clipboard.h"
#include "velmora/core/sample_photos.h"
#include "velmora/core/studio.h"
#include "velmora/platform/sounds.h"

#include <algorithm>
#include <string>
#include <system_error>
#include <tuple>

namespace velmora {

namespace fs = std::filesystem;

namespace {

bool isHidden(const fs::path& entry) {
    const std::string name = entry.filename().string();
    return !name.empty() && name.front() == '.';
}

// Paths compare as Unicode scalar values after canonical decomposition: no locale, no numbers.
std::u32string sortKey(const fs::path& path) {
    const QString text =
        QString::fromStdString(path.string()).normalized(QString::NormalizationForm_D);
    const QList<uint> scalars = text.toUcs4();
    return std::u32string(scalars.begin(), scalars.end());
}

void addFolderImages(const fs::path& folder, std::vector<fs::path>& kept) {
    std::error_code error;
    fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied,
                                        error);
    if (error) return;
    for (const fs::recursive_directory_iterator end; it != end; it.increment(error)) {
        if (error) break;
        if (isHidden(it->path())) {
            if (it->is_directory(error)) it.disable_recursion_pending();
            continue;
        }
        if (isImageFile(it->path())) kept.push_back(it->path());
    }
}

}  // namespace

std::vector<fs::path> expandImageURLs(const std::vector<fs::path>& urls) {
    std::vector<fs::path> kept;
    for (const fs::path& url : urls) {
        std::error_code error;
        if (fs::is_directory(url, error))
            addFolderImages(url, kept);
        else if (isImageFile(url))
            kept.push_back(url);
    }
    std::vector<std::pair<std::u32string, fs::path>> keyed;
    keyed.reserve(kept.size());
    for (fs::path& path : kept) keyed.emplace_back(sortKey(path), std::move(path));
    // Names that are no UTF-8 read as U+FFFD in the key; their bytes then decide.
    std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
        return std::tie(a.first, a.second.native()) < std::tie(b.first, b.second.native());
    });
    std::vector<fs::path> sorted;
    sorted.reserve(keyed.size());
    for (auto& [key, path] : keyed) sorted.push_back(std::move(path));
    return sorted;
}

namespace {

// One photo written into the photo folder, as the import step appends it.
struct Imported {
    Photo photo;
    Thumbnail thumbnail;
    ImageRef original;  // the flattened image, which the selection can show without reading it
};

// Flattens the image onto white and writes it as the new photo's original (off the main thread).
std::optional<Imported> writeImported(const Image& image, const QString& title,
                                      const fs::path& directory) {
    Imported imported;
    Photo& photo = imported.photo;
    photo.id = QUuid::createUuid();
    photo.title = title;
    photo.original = directory / (uuidText(photo.id).toStdString() + ".png");
    auto flat = flattenOnWhite(image);
    if (!flat || !writeImage(*flat, photo.original, OutputFormat::png)) return std::nullopt;
    photo.width = flat->width;
    photo.height = flat->height;
    imported.thumbnail = thumbnailOf(*flat);
    imported.original = std::make_shared<const Image>(std::move(*flat));
    rememberPhotoFile(photo.original, imported.original);
    return imported;
}

// Reads one image and imports it (off the main thread); absent when it cannot be read or written,
// or has no room in memory.
std::optional<Imported> readAndImport(const std::function<std::optional<Image>()>& read,
                                      const QString& title, const fs::path& directory) {
    try {
        if (const auto image = read()) return writeImported(*image, title, directory);
    } catch (const std::bad_alloc&) {
    }
    return std::nullopt;
}

}  // namespace

void Studio::openPhotos() {
    if (!panels_.openImages) return;
    const std::vector<fs::path> files = panels_.openImages();
    if (!files.empty()) add(files, true);
}

bool Studio::add(const std::vector<fs::path>& urls, bool autoUpscale,
                 std::function<void(bool)> done) {
    std::vector<fs::path> files = expandImageURLs(urls);
    if (files.empty()) return false;
    importImages(std::move(files), autoUpscale, std::move(done));
    return true;
}

void Studio::importImages(std::vector<fs::path> files, bool autoUpscale,
                          std::function<void(bool)> done) {
    work_->run(Lane::imports, [this, files = std::move(files), directory = directory_, autoUpscale,
                               done = std::move(done)](const FileWork::Emit& deliver) {
        std::vector<QUuid> added;
        ImageRef firstOriginal;
        for (const fs::path& file : files) {
            const auto imported =
                readAndImport([&] { return loadOriented(file); },
                              QString::fromStdString(file.stem().string()), directory);
            if (!imported) continue;  // skipped
            added.push_back(imported->photo.id);
            if (!firstOriginal) firstOriginal = imported->original;
            // Each photo joins the library as soon as its file is written.
            deliver([this, photo = imported->photo, thumbnail = imported->thumbnail] {
                appendImported(photo, thumbnail);
            });
        }
        deliver([this, added, firstOriginal, autoUpscale, done] {
            // Photos removed while the rest were imported are neither selected nor queued. One
            // that an upscale command took up meanwhile (queued, running, finished or failed) is
            // not queued a second time.
            std::vector<QUuid> present;
            std::vector<QUuid> untouched;
            for (const QUuid& id : added) {
                const Photo* photo = findPhoto(id);
                if (!photo) continue;
                present.push_back(id);
                if (!photo->enhanced && !photo->failure && !isBusy(id)) untouched.push_back(id);
            }
            if (!present.empty()) {
                select(present.front(), present.front() == added.front() ? firstOriginal : nullptr);
                if (autoUpscale && !untouched.empty()) enqueue(untouched);
            }
            if (done) done(!added.empty());
        });
    });
}

void Studio::importImage(Image image, const QString& title,
                         std::function<void(std::optional<Photo>)> done) {
    importDecoded(
        [image = std::move(image)]() mutable { return std::optional<Image>(std::move(image)); },
        title,
        [done = std::move(done)](const Photo* photo, const ImageRef&) {
            if (done) done(photo ? std::optional<Photo>(*photo) : std::nullopt);
        });
}

void Studio::importDecoded(std::function<std::optional<Image>()> read, const QString& title,
                           std::function<void(const Photo*, const ImageRef&)> done) {
    work_->run(Lane::imports, [this, read = std::move(read), title, directory = directory_,
                               done = std::move(done)](const FileWork::Emit& deliver) {
        auto imported = readAndImport(read, title, directory);
        if (!imported) {
            deliver([done] { done(nullptr, nullptr); });
            return;
        }
        deliver([this, imported = std::move(*imported), done] {
            appendImported(imported.photo, imported.thumbnail);
            done(&imported.photo, imported.original);
        });
    });
}

void Studio::appendImported(const Photo& photo, const Thumbnail& thumbnail) {
    appendPhoto(photo);
    placeThumbnail(photo.id, thumbnail);
}

void Studio::paste() {
    // What the clipboard holds now is what this paste brings in: the image data it falls back to
    // is taken with the file URLs, not once their import has failed, by when the clipboard may
    // hold something else.
    ClipboardImage sources = clipboardImageSources();
    if (const auto files = pasteboardImageURLs()) {
        // When none of the files can be read, the clipboard's image data is tried next.
        if (add(*files, true, [this, sources](bool added) {
                if (!added) importClipboardImage(sources, false);
            }))
            return;
    }
    importClipboardImage(std::move(sources), false);
}

void Studio::upscaleClipboard() {
    importClipboardImage(clipboardImageSources(), true);
}

void Studio::importClipboardImage(ClipboardImage sources, bool copyWhenDone) {
    if (sources.empty()) {
        playBeep();
        return;
    }
    importDecoded([sources = std::move(sources)] { return decodeClipboardImage(sources); },
                  QStringLiteral("Clipboard"),
                  [this, copyWhenDone](const Photo* photo, const ImageRef& original) {
                      if (!photo) {
                          playBeep();
                          return;
                      }
                      if (copyWhenDone) insertCopyWhenDone(photo->id);
                      select(photo->id, original);
                      enqueue({photo->id});
                  });
}

void Studio::loadSamples() {
    std::vector<Photo> samples = installSamplePhotos(directory_);
    if (samples.empty()) return;
    editPhotos([&](std::vector<Photo>& photos) {
        photos.insert(photos.end(), samples.begin(), samples.end());
    });
    for (const Photo& sample : samples) makeThumbnail(sample);
    setSelectedID(samples.front().id);
}

void Studio::deletePhotoFiles(const QUuid& id) const {
    // Named from the id inside the photo folder, never from the record's stored paths: the
    // library file may have been edited by hand, and removal must not reach outside the folder.
    const std::string name = uuidText(id).toStdString();
    std::error_code ignored;
    fs::remove(directory_ / (name + ".png"), ignored);
    fs::remove(directory_ / (name + ".4x.png"), ignored);
}

void Studio::remove(QUuid id) {
    const auto it = std::find_if(photos_.begin(), photos_.end(),
                                 [&](const Photo& photo) { return photo.id == id; });
    if (it == photos_.end()) return;
    const std::size_t index = std::size_t(it - photos_.begin());

    editQueue([&](std::vector<QUuid>& queue) { std::erase(queue, id); });
    removeCopyWhenDone(id);
    editPhotos([&](std::vector<Photo>& photos) { photos.erase(photos.begin() + index); });
    removeThumbnail(id);
    thumbnailTickets_.erase(id);
    if (persist_) deletePhotoFiles(id);

    if (selectedID_ == id) {
        if (photos_.empty())
            setSelectedID(std::nullopt);
        else
            setSelectedID(photos_[std::min(index, photos_.size() - 1)].id);
    }
}

void Studio::stageSnapshot(std::optional<double> progress, std::optional<QString> toast,
                           std::optional<QString> failure) {
    // The images on their way arrive first, so that none of them undoes the staged state.
    finishFileWork();
    if (toastTask_) toastTask_->cancel();
    setToast(std::move(toast));

    const std::optional<QUuid> selected = selectedID_;
    if (progress && selected) {
        setActiveID(selected);
        setProgress(progress);
        updatePhoto(*selected, [](Photo& photo) { photo.enhanced.reset(); });
        setEnhanced(nullptr);
    } else {
        setActiveID(std::nullopt);
        setProgress(std::nullopt);
    }

    if (!selected) return;
    if (failure) {
        updatePhoto(*selected, [](Photo& photo) { photo.enhanced.reset(); });
        updatePhoto(*selected, [&](Photo& photo) { photo.failure = failure; });
        setEnhanced(nullptr);
    } else if (const Photo* photo = selectedPhoto(); photo && photo->failure) {
        updatePhoto(*selected, [](Photo& p) { p.failure.reset(); });
    }
}

}  // namespace velmora
