// The one model object: the photo library, selection, view settings, queue state, notices.
#pragma once

#include "velmora/core/histogram.h"
#include "velmora/core/photo_images.h"
#include "velmora/core/records.h"

#include "velmora/core/engines/engine_runner.h"
#include "velmora/platform/file_lock.h"

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QUuid>

#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

namespace velmora {

// A one-shot main-thread timer that clears a field unless it was cancelled first. A newer notice
// or flash cancels the older timer; the handle stays in the studio until replaced. The clear never
// runs once the context (the studio) is gone.
class ClearTimer {
public:
    ClearTimer(int milliseconds, QObject* context, std::function<void()> clear);
    void cancel();
    // Ends the period now, as the timer does when it fires, so that a test can drive the timer
    // instead of waiting for it.
    void expire();
    bool isCancelled() const { return cancelled_; }
    bool isActive() const { return timer_.isActive(); }

private:
    QTimer timer_;
    QPointer<QObject> context_;
    std::function<void()> clear_;
    bool cancelled_ = false;
};
using TaskHandle = std::shared_ptr<ClearTimer>;

// The open and save panels the operations show. Each returns nothing (or no file) when the user
// cancels. A studio starts with none (the operations then do nothing); the window application sets
// the desktop's file dialogs, and tests put in their own.
struct StudioPanels {
    // Several image files to import.
    std::function<std::vector<std::filesystem::path>()> openImages;
    // The file one result is exported to, given the proposed name (without extension).
    std::function<std::optional<std::filesystem::path>(const QString& name, OutputFormat format)>
        saveImage;
    // The folder every result is exported into.
    std::function<std::optional<std::filesystem::path>()> exportFolder;
};

// Export file names: "<title> 4x" and, for a repeat within one Export All run, "<title> 4x 2", ...
// A slash in a title (possible only in a hand-edited library file) becomes "-", so a name always
// stays inside the chosen folder.
QString exportBaseName(const QString& title);
QString fileExtension(OutputFormat format);  // "png", "jpeg", "heic"

// The URLs whose extension names an image type: folders walked recursively without hidden
// entries, files kept as they are, all sorted by their normalised path text.
std::vector<std::filesystem::path> expandImageURLs(const std::vector<std::filesystem::path>& urls);

// This process's hold on the library in the user's data folder: an exclusive lock on
// "photos.json.lock" beside the library file, shared by every holder in this process and let go
// with the last one (or the process). While another process holds it, the lock is busy and not
// held: that process writes the library, and this one must not.
std::shared_ptr<const FileLock> holdLibrary();

// Every field lives on the main thread. Each field has a change signal, emitted after the store:
// a setter stores an equal value silently; in-place edits (appendPhoto, enqueue, setThumbnail,
// ...) always notify. Every change of photos also rewrites the library file, and every assignment
// of selectedID reloads the selected photo's images and histogram.
class Studio : public QObject {
    Q_OBJECT

public:
    // Reads the library (with persist on), drops records whose files are gone, installs the samples
    // into an empty library, builds the thumbnails and selects the first photo. A studio with
    // persist on holds the library (holdLibrary) for its life; when another process holds it, the
    // studio reads and writes no library file, as one with persist off.
    explicit Studio(bool persist, QObject* parent = nullptr);
    // Waits for the exports still being written, so that quitting never leaves a chosen file
    // unwritten or half written.
    ~Studio() override;

    static constexpr int toastMilliseconds = 2400;
    static constexpr int menuBarFlashMilliseconds = 3000;
    static constexpr int histogramBins = 48;

    // Fields, in declaration order.
    const std::vector<Photo>& photos() const { return photos_; }
    const std::optional<QUuid>& selectedID() const { return selectedID_; }
    Zoom zoom() const { return zoom_; }
    double wipe() const { return wipe_; }
    OutputFormat format() const { return format_; }
    UpscaleEngine engine() const { return engine_; }
    bool showsEngineSheet() const { return showsEngineSheet_; }
    const ImageRef& original() const { return original_; }
    const ImageRef& enhanced() const { return enhanced_; }
    const std::optional<Histogram>& histogram() const { return histogram_; }
    const std::map<QUuid, ImageRef>& thumbnails() const { return thumbnails_; }
    const std::vector<QUuid>& queue() const { return queue_; }
    const std::optional<QUuid>& activeID() const { return activeID_; }
    const std::optional<double>& progress() const { return progress_; }
    const std::optional<QString>& toast() const { return toast_; }
    const std::optional<std::filesystem::path>& lastExportURL() const { return lastExportURL_; }
    bool menuBarFlash() const { return menuBarFlash_; }
    const std::set<QUuid>& copyWhenDone() const { return copyWhenDone_; }
    bool draining() const { return draining_; }
    const TaskHandle& toastTask() const { return toastTask_; }
    const TaskHandle& menuBarTask() const { return menuBarTask_; }
    const std::filesystem::path& directory() const { return directory_; }
    bool persist() const { return persist_; }

    // Setters: an equal value is stored without a signal, except where noted.
    void setPhotos(std::vector<Photo> photos);    // always saves
    void setSelectedID(std::optional<QUuid> id);  // always reloads the selection
    void setZoom(Zoom zoom);
    void setWipe(double wipe);
    void setFormat(OutputFormat format);
    void setEngine(UpscaleEngine engine);
    void setShowsEngineSheet(bool shows);
    void setOriginal(ImageRef image);
    void setEnhanced(ImageRef image);
    void setHistogram(std::optional<Histogram> histogram);  // always notifies
    void setThumbnails(std::map<QUuid, ImageRef> thumbnails);
    void setQueue(std::vector<QUuid> queue);
    void setActiveID(std::optional<QUuid> id);
    void setProgress(std::optional<double> progress);
    void setToast(std::optional<QString> toast);
    void setLastExportURL(std::optional<std::filesystem::path> url);
    void setMenuBarFlash(bool flash);
    void setCopyWhenDone(std::set<QUuid> ids);
    void setDraining(bool draining);
    void setToastTask(TaskHandle task);
    void setMenuBarTask(TaskHandle task);

    // In-place edits: each always notifies; those of photos save first.
    void appendPhoto(Photo photo);
    void editPhotos(const std::function<void(std::vector<Photo>&)>& edit);
    // Changes one photo; false (and no signal) when no photo has the id.
    bool updatePhoto(const QUuid& id, const std::function<void(Photo&)>& edit);
    // Appends the ids to the queue and, when no worker runs, starts one on the next turn of the
    // event loop.
    void enqueue(const std::vector<QUuid>& ids);
    void editQueue(const std::function<void(std::vector<QUuid>&)>& edit);
    void insertCopyWhenDone(const QUuid& id);
    void removeCopyWhenDone(const QUuid& id);
    void setThumbnail(const QUuid& id, ImageRef thumbnail);
    void removeThumbnail(const QUuid& id);

    // Computed properties. selectedPhoto points into photos() and is valid until photos change.
    const Photo* selectedPhoto() const;
    bool isBusy(const QUuid& id) const;
    bool hasPending() const;
    bool hasEnhanced() const;
    std::filesystem::path photosFileURL() const;

    // Writes the library file when persist is on; failures are ignored.
    void save();
    // The start-up check of one loaded record.
    static std::optional<Photo> validated(const Photo& photo);

    // Notices, selection and thumbnails.
    void showToast(const QString& text);
    void flashMenuBar();
    void loadSelection();
    void makeThumbnail(const Photo& photo);

    // Import and removal.
    void openPhotos();
    bool add(const std::vector<std::filesystem::path>& urls, bool autoUpscale);
    std::optional<Photo> importImage(const Image& image, const QString& title);
    void paste();
    void upscaleClipboard();
    void loadSamples();
    void remove(QUuid id);
    void stageSnapshot(std::optional<double> progress, std::optional<QString> toast,
                       std::optional<QString> failure);

    // The upscale queue.
    void upscaleSelected();
    void upscaleAll();
    void upscalePhoto(const QUuid& id);
    // Stores the text as the photo's failure and saves; its result and time stay.
    void recordFailure(const QUuid& id, const QString& description);
    static QString describe(const std::exception& error);
    // The PNG file a photo's 4x result is written to: "<ID>.4x.png" in the photo folder.
    std::filesystem::path resultFile(const QUuid& id) const;

    // Export and clipboard copy. exportSelected and exportAll show their panel, then decode,
    // encode and write on the export thread, so the window keeps repainting; each one's notice
    // and lastExportURL follow on the main thread once its files are written, in the order the
    // exports were started. exportEnhanced writes before it returns.
    void exportSelected();
    void exportAll();
    bool exportEnhanced(const std::filesystem::path& file,
                        std::optional<OutputFormat> format = std::nullopt);
    void copyEnhanced();
    void revealLastExport();

    // Seams for the engines and the panels.
    void setEngineRunner(EngineRunner runner) { runEngine_ = std::move(runner); }
    void setPanels(StudioPanels panels) { panels_ = std::move(panels); }

signals:
    void photosChanged();
    void selectedIDChanged();
    void zoomChanged();
    void wipeChanged();
    void formatChanged();
    void engineChanged();
    void showsEngineSheetChanged();
    void originalChanged();
    void enhancedChanged();
    void histogramChanged();
    void thumbnailsChanged();
    void queueChanged();
    void activeIDChanged();
    void progressChanged();
    void toastChanged();
    void lastExportURLChanged();
    void menuBarFlashChanged();
    void copyWhenDoneChanged();
    void drainingChanged();
    void toastTaskChanged();
    void menuBarTaskChanged();

private:
    struct JobOutcome {
        std::optional<EngineResult> result;
        QString failure;
    };
    void drain();
    bool process(const QUuid& id);  // true while the engine runs the job
    void finishJob(const QUuid& id, JobOutcome outcome);
    void endJob();
    // Runs write (which returns the number of files written) on the export thread, then finish
    // with that number on the main thread, unless the studio is gone by then.
    void exportInBackground(std::function<int()> write, std::function<void(int written)> finish);
    void deletePhotoFiles(const QUuid& id) const;
    void sweepLeftovers() const;  // temporaries that crashed writers left beside our files
    void sweepUnnamedFiles(const std::vector<Photo>& records) const;

    std::vector<Photo> photos_;
    std::optional<QUuid> selectedID_;
    Zoom zoom_ = Zoom::fit;
    double wipe_ = 0.5;
    OutputFormat format_ = OutputFormat::png;
    UpscaleEngine engine_ = UpscaleEngine::instant;
    bool showsEngineSheet_ = false;
    ImageRef original_;
    ImageRef enhanced_;
    std::optional<Histogram> histogram_;
    std::map<QUuid, ImageRef> thumbnails_;
    std::vector<QUuid> queue_;
    std::optional<QUuid> activeID_;
    std::optional<double> progress_;
    std::optional<QString> toast_;
    std::optional<std::filesystem::path> lastExportURL_;
    bool menuBarFlash_ = false;
    std::set<QUuid> copyWhenDone_;
    bool draining_ = false;
    TaskHandle toastTask_;
    TaskHandle menuBarTask_;
    std::filesystem::path directory_;
    bool persist_ = false;
    std::shared_ptr<const FileLock> libraryLock_;  // with persist on
    std::unique_ptr<FileLock> photoFolderUse_;     // with persist off: keeps the sweep away

    EngineRunner runEngine_ = runEngine;
    StudioPanels panels_;
    // Ready once the last export started by this studio has written its files.
    std::shared_future<void> exportsWritten_;
};

}  // namespace velmora
