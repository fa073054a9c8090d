#include "velmora/core/studio.h"

#include "vantremo/durable_file.h"

#include "velmora/core/engines/studio/studio_weights.h"
#include "velmora/core/library_file.h"
#include "velmora/core/sample_photos.h"
#include "velmora/platform/folders.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <system_error>

namespace velmora {

namespace fs = std::filesystem;

namespace {

// Stores the value; true when it differed from the old one (and observers must be told).
template <typename T>
bool store(T& field, T value) {
    if (field == value) {
        field = std::move(value);
        return false;
    }
    field = std::move(value);
    return true;
}

bool sameThumbnails(const std::map<QUuid, ImageRef>& a, const std::map<QUuid, ImageRef>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const auto& x, const auto& y) {
        return x.first == y.first && sameImage(x.second, y.second);
    });
}

// "Velmora" in the user's data folder: the library file, its photo folder and their locks.
fs::path libraryFolder() {
    const auto data = userDataFolder();
    if (!data) {
        std::fputs("Fatal error: no user data folder (set HOME or XDG_DATA_HOME)\n", stderr);
        std::fflush(stderr);
        std::abort();
    }
    return *data / "Velmora";
}

// Held shared by every studio without persistence while it lives, in any process: those write
// photo files (samples, imports) that no record names, which the start-up sweep must not take.
fs::path photoFolderLockFile() {
    return libraryFolder() / "Photos.lock";
}

}  // namespace

fs::path libraryLockFile() {
    return libraryFolder() / "photos.json.lock";
}

std::shared_ptr<const FileLock> holdLibrary() {
    static std::mutex mutex;
    static std::map<fs::path, std::weak_ptr<const FileLock>> held;
    const fs::path file = libraryLockFile();
    std::error_code ignored;
    fs::create_directories(file.parent_path(), ignored);

    const std::lock_guard lock(mutex);
    if (auto holder = held[file].lock()) return holder;
    auto holder = std::make_shared<const FileLock>(file, FileLock::Kind::exclusive, false);
    if (holder->held()) held[file] = holder;
    return holder;
}

Studio::Studio(bool persist, QObject* parent)
    : QObject(parent),
      newestSelection_(std::make_shared<std::atomic<std::uint64_t>>(0)),
      work_(std::make_unique<FileWork>(this)) {
    // The engine is decided before anything else touches the disk.
    engine_ = studioWeightsInstalled() ? UpscaleEngine::studio : UpscaleEngine::instant;

    directory_ = libraryFolder() / "Photos";
    std::error_code ignored;
    fs::create_directories(directory_, ignored);
    if (persist) {
        libraryLock_ = holdLibrary();
        // Another process writes this library, or none can be kept from it: a second writer would
        // lose its saves or theirs.
        if (!libraryLock_->held()) {
            libraryLock_.reset();
            persist = false;
        }
    }
    persist_ = persist;
    if (!persist_)
        photoFolderUse_ =
            std::make_unique<FileLock>(photoFolderLockFile(), FileLock::Kind::shared, true);
    if (persist_) sweepLeftovers();

    std::optional<std::vector<Photo>> loaded;
    if (persist_) loaded = readLibraryFile(photosFileURL());
    // Only a library that was read names every photo; a missing or damaged one names none, and
    // the files of its records stay for whoever mends it. The records count as loaded, so a
    // record dropped below keeps its result file at this start.
    if (loaded && libraryLock_->held()) sweepUnnamedFiles(*loaded);
    std::vector<Photo> photos;
    for (const Photo& photo : loaded.value_or(std::vector<Photo>{}))
        if (auto kept = validated(photo)) photos.push_back(std::move(*kept));
    if (photos.empty()) photos = installSamplePhotos(directory_);

    setPhotos(std::move(photos));
    for (const Photo& photo : photos_) makeThumbnail(photo);
    setSelectedID(photos_.empty() ? std::nullopt : std::optional<QUuid>(photos_.front().id));
}

Studio::~Studio() {
    if (exportsWritten_.valid()) exportsWritten_.wait();
}

void Studio::sweepLeftovers() const {
    // Temporaries of writes that a crash cut short. A live writer, of this or any other process,
    // holds its temporary locked, so only the dead ones go.
    const fs::path library = photosFileURL();
    vantremo::sweepTemporaries(library.parent_path(), library.filename().string() + ".partial-",
                               "");
    vantremo::sweepTemporaries(directory_, "", ".partial-");
}

void Studio::sweepUnnamedFiles(const std::vector<Photo>& records) const {
    // Only while no studio without persistence, of any process, is using the folder; one that
    // starts meanwhile waits until the sweep is done. A busy folder is swept at a later start.
    const FileLock alone(photoFolderLockFile(), FileLock::Kind::exclusive, false);
    if (alone.held()) removeUnnamedPhotoFiles(directory_, records);
}

// --- setters ---------------------------------------------------------------------------------

void Studio::setPhotos(std::vector<Photo> photos) {
    const bool changed = store(photos_, std::move(photos));
    save();
    if (changed) emit photosChanged();
}

void Studio::setSelectedID(std::optional<QUuid> id) {
    select(std::move(id), nullptr);
}

void Studio::select(std::optional<QUuid> id, ImageRef original) {
    const bool changed = store(selectedID_, std::move(id));
    if (changed) emit selectedIDChanged();
    startSelectionLoad(std::move(original));
}

void Studio::setZoom(Zoom zoom) {
    if (store(zoom_, zoom)) emit zoomChanged();
}

void Studio::setWipe(double wipe) {
    if (store(wipe_, wipe)) emit wipeChanged();
}

void Studio::setFormat(OutputFormat format) {
    if (store(format_, format)) emit formatChanged();
}

void Studio::setEngine(UpscaleEngine engine) {
    if (store(engine_, engine)) emit engineChanged();
}

void Studio::setShowsEngineSheet(bool shows) {
    if (store(showsEngineSheet_, shows)) emit showsEngineSheetChanged();
}

void Studio::setOriginal(ImageRef image) {
    if (image != original_) originalLevels_.reset();  // they belong to the image they were made of
    const bool changed = !sameImage(original_, image);
    original_ = std::move(image);
    if (changed) emit originalChanged();
}

void Studio::setEnhanced(ImageRef image) {
    if (image != enhanced_) enhancedLevels_.reset();
    const bool changed = !sameImage(enhanced_, image);
    enhanced_ = std::move(image);
    if (changed) emit enhancedChanged();
}

void Studio::setHistogram(std::optional<Histogram> histogram) {
    histogram_ = std::move(histogram);
    emit histogramChanged();
}

void Studio::setThumbnails(std::map<QUuid, ImageRef> thumbnails) {
    const bool changed = !sameThumbnails(thumbnails_, thumbnails);
    thumbnails_ = std::move(thumbnails);
    if (changed) emit thumbnailsChanged();
}

void Studio::setQueue(std::vector<QUuid> queue) {
    if (store(queue_, std::move(queue))) emit queueChanged();
}

void Studio::setActiveID(std::optional<QUuid> id) {
    if (store(activeID_, std::move(id))) emit activeIDChanged();
}

void Studio::setProgress(std::optional<double> progress) {
    if (store(progress_, progress)) emit progressChanged();
}

void Studio::setToast(std::optional<QString> toast) {
    if (store(toast_, std::move(toast))) emit toastChanged();
}

void Studio::setLastExportURL(std::optional<fs::path> url) {
    if (store(lastExportURL_, std::move(url))) emit lastExportURLChanged();
}

void Studio::setMenuBarFlash(bool flash) {
    if (store(menuBarFlash_, flash)) emit menuBarFlashChanged();
}

void Studio::setCopyWhenDone(std::set<QUuid> ids) {
    if (store(copyWhenDone_, std::move(ids))) emit copyWhenDoneChanged();
}

void Studio::setDraining(bool draining) {
    if (store(draining_, draining)) emit drainingChanged();
}

void Studio::setToastTask(TaskHandle task) {
    if (store(toastTask_, std::move(task))) emit toastTaskChanged();
}

void Studio::setMenuBarTask(TaskHandle task) {
    if (store(menuBarTask_, std::move(task))) emit menuBarTaskChanged();
}

// --- in-place edits --------------------------------------------------------------------------

void Studio::appendPhoto(Photo photo) {
    photos_.push_back(std::move(photo));
    save();
    emit photosChanged();
}

void Studio::editPhotos(const std::function<void(std::vector<Photo>&)>& edit) {
    edit(photos_);
    save();
    emit photosChanged();
}

bool Studio::updatePhoto(const QUuid& id, const std::function<void(Photo&)>& edit) {
    const auto it = std::find_if(photos_.begin(), photos_.end(),
                                 [&](const Photo& photo) { return photo.id == id; });
    if (it == photos_.end()) return false;
    edit(*it);
    save();
    emit photosChanged();
    return true;
}

void Studio::editQueue(const std::function<void(std::vector<QUuid>&)>& edit) {
    edit(queue_);
    emit queueChanged();
}

void Studio::insertCopyWhenDone(const QUuid& id) {
    copyWhenDone_.insert(id);
    emit copyWhenDoneChanged();
}

void Studio::removeCopyWhenDone(const QUuid& id) {
    copyWhenDone_.erase(id);
    emit copyWhenDoneChanged();
}

void Studio::setThumbnail(const QUuid& id, ImageRef thumbnail) {
    thumbnails_[id] = std::move(thumbnail);
    emit thumbnailsChanged();
}

void Studio::removeThumbnail(const QUuid& id) {
    thumbnails_.erase(id);
    emit thumbnailsChanged();
}

// --- computed properties ---------------------------------------------------------------------

const Photo* Studio::selectedPhoto() const {
    return selectedID_ ? findPhoto(*selectedID_) : nullptr;
}

const Photo* Studio::findPhoto(const QUuid& id) const {
    for (const Photo& photo : photos_)
        if (photo.id == id) return &photo;
    return nullptr;
}

bool Studio::isBusy(const QUuid& id) const {
    return (activeID_ && *activeID_ == id) ||
           std::find(queue_.begin(), queue_.end(), id) != queue_.end();
}

bool Studio::hasPending() const {
    return std::any_of(photos_.begin(), photos_.end(),
                       [&](const Photo& photo) { return !photo.enhanced && !isBusy(photo.id); });
}

bool Studio::hasEnhanced() const {
    return std::any_of(photos_.begin(), photos_.end(),
                       [](const Photo& photo) { return photo.enhanced.has_value(); });
}

fs::path Studio::photosFileURL() const {
    return directory_.parent_path() / "photos.json";
}

// --- library file ----------------------------------------------------------------------------

void Studio::save() {
    if (!persist_) return;
    writeLibraryFile(photosFileURL(), photos_);
}

std::optional<Photo> Studio::validated(const Photo& photo) {
    return validatedPhoto(photo);
}

}  // namespace velmora
