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

void Studio::openPhotos() {
    if (!panels_.openImages) return;
    const std::vector<fs::path> files = panels_.openImages();
    if (!files.empty()) add(files, true);
}

bool Studio::add(const std::vector<fs::path>& urls, bool autoUpscale) {
    std::vector<QUuid> added;
    for (const fs::path& url : expandImageURLs(urls)) {
        const auto image = loadOriented(url);
        if (!image) continue;
        if (auto photo = importImage(*image, QString::fromStdString(url.stem().string())))
            added.push_back(photo->id);
    }
    if (added.empty()) return false;
    setSelectedID(added.front());
    if (autoUpscale) enqueue(added);
    return true;
}

std::optional<Photo> Studio::importImage(const Image& image, const QString& title) {
    Photo photo;
    photo.id = QUuid::createUuid();
    photo.title = title;
    photo.original = directory_ / (uuidText(photo.id).toStdString() + ".png");
    const auto flat = flattenOnWhite(image);
    if (!flat || !writeImage(*flat, photo.original, OutputFormat::png)) return std::nullopt;
    photo.width = flat->width;
    photo.height = flat->height;
    appendPhoto(photo);
    makeThumbnail(photo);
    return photo;
}

void Studio::paste() {
    if (const auto files = pasteboardImageURLs())
        if (add(*files, true)) return;
    if (const auto image = pasteboardImage()) {
        if (const auto photo = importImage(*image, QStringLiteral("Clipboard"))) {
            setSelectedID(photo->id);
            enqueue({photo->id});
            return;
        }
    }
    playBeep();
}

void Studio::upscaleClipboard() {
    const auto image = pasteboardImage();
    const auto photo = image ? importImage(*image, QStringLiteral("Clipboard")) : std::nullopt;
    if (!photo) {
        playBeep();
        return;
    }
    insertCopyWhenDone(photo->id);
    setSelectedID(photo->id);
    enqueue({photo->id});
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
