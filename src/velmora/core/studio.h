// The one model object: the photo library, selection, view settings, queue state, notices.
#pragma once

#include "velmora/core/file_work.h"
#include "velmora/core/histogram.h"
#include "velmora/core/image_levels.h"
#include "velmora/core/photo_images.h"
#include "velmora/core/records.h"

#include "velmora/core/engines/engine_runner.h"
#include "velmora/platform/file_lock.h"

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QUuid>

#include <atomic>

#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

namespace velmora {

struct ClipboardImage;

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
// held: that process writes the library, and this one must not. A lock that cannot be taken at
// all (error()) lets no writer in either.
std::shared_ptr<const FileLock> holdLibrary();
// Where that lock lives.
std::filesystem::path libraryLockFile();

// Every field lives on the main thread. Each field has a change signal, emitted after the store:
// a setter stores an equal value silently; in-place edits (appendPhoto, enqueue, setThumbnail,
// ...) always notify. Every change of photos also rewrites the library file, and every assignment
// of selectedID reloads the selected photo's images and histogram.
//
// The work on photo files that grows with the photo (decoding, scaling, encoding, writing) runs
// off the main thread, so that the window keeps answering with photos of any size; its results
// come back as steps on the main thread, each operation's in the order its steps are listed
// below. A selection's original, enhanced and histogram arrive together: until they do, the
// fields still hold the previous selection's (loadedID names whose) and selectionLoading() is
// true.
class Studio : public QObject {
    Q_OBJECT

public:
    // Reads the library (with persist on), drops records whose files are gone, installs the samples
    // into an empty library, builds the thumbnails and selects the first photo. A studio with
    // persist on holds the library (holdLibrary) for its life; when it cannot (another process
    // holds it, or the lock cannot be taken), the studio reads and writes no library file, as one
    // with persist off.
    explicit Studio(bool persist, QObject* parent = nullptr);
    // Waits for the exports still being written, so that quitting never leaves a chosen file
    // unwritten or half written. File work still running finishes without applying its results.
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

    // The photo whose images original, enhanced and histogram hold (absent: none is loaded).
    const std::optional<QUuid>& loadedID() const { return loadedID_; }
    // True from an assignment of selectedID to another photo until that photo's images arrive.
    bool selectionLoading() const { return loadedID_ != selectedID_; }
    // The loaded photo has a 4x result file that was not read because its image would not fit in
    // this process's memory.
    bool resultTooLarge() const { return resultTooLarge_; }
    // The selected photo has a 4x result that is shown, is on its way, or is too large to show:
    // there is something to export, and nothing to offer to upscale again.
    bool hasSelectedResult() const;
    // The selected photo's loaded 4x image; absent while its images are on their way.
    ImageRef selectedEnhanced() const { return selectionLoading() ? nullptr : enhanced_; }

    // Blocks until all file work has finished and applies its results, in their order, without
    // running the event loop (for the command-line modes and tests; the window never blocks).
    void finishFileWork() { work_->finish(); }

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

    // Notices, selection and thumbnails. Both loads read their files off the main thread.
    void showToast(const QString& text);
    void flashMenuBar();
    void loadSelection();
    void makeThumbnail(const Photo& photo);

    // Import and removal. add() reads, flattens and writes each image off the main thread, then
    // per photo appends it with its thumbnail, and at the end selects the first new photo and
    // queues them all; `done` then learns whether any photo was added. It returns whether any
    // of the URLs names an image file, which is what a drop can be answered by at once.
    void openPhotos();
    bool add(const std::vector<std::filesystem::path>& urls, bool autoUpscale,
             std::function<void(bool added)> done = {});
    // Flattens and writes the image off the main thread, then appends the photo with its
    // thumbnail and hands it to `done` (absent when it could not be written).
    void importImage(Image image, const QString& title,
                     std::function<void(std::optional<Photo>)> done = {});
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
    // Encodes off the main thread, then puts the image on the clipboard and shows the notice.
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
    void loadedIDChanged();

private:
    // The images of one photo as a selection load reads them, with what they came from.
    struct LoadedImages {
        ImageRef original;
        ImageRef enhanced;
        std::optional<Histogram> histogram;
        // The halved copies the views draw each image small from, made with it.
        std::shared_ptr<const ImageLevels> originalLevels;
        std::shared_ptr<const ImageLevels> enhancedLevels;
        bool originalOutOfMemory = false;
        bool enhancedOutOfMemory = false;
    };
    struct JobOutcome {
        QString failure;  // empty when the job succeeded
        ImageRef result;  // written whole to `target` before the record names it
        std::filesystem::path target;
        double milliseconds = 0;
        LoadedImages shown;  // the photo's images with the new result, for the selection
        Thumbnail thumbnail;
        std::vector<std::pair<QString, QByteArray>> clipboard;  // when a copy was requested
    };
    // What a job's engine thread needs besides the engine: the photo's files, and the images the
    // selection shows of it, held so that reading a file that is unchanged hands them out again.
    struct JobInput {
        QUuid id;
        std::filesystem::path original;
        std::filesystem::path target;
        LoadedImages shown;  // a result with the same pixels as the one shown stays that one
        bool copyRequested = false;
    };
    static JobOutcome runJob(const JobInput& input, const EngineRunner& runner,
                             UpscaleEngine engine, const ProgressCallback& progress,
                             const StatusCallback& status);
    // What a selection load starts from: the photo, and what is loaded now, held so that reading
    // a file that is unchanged hands its image out again.
    struct SelectionRequest {
        Photo photo;
        LoadedImages shown;         // empty unless they are this photo's
        ImageRef importedOriginal;  // the original an import just wrote, held until it is read
    };
    // What the fields show now (of the photo loadedID names).
    LoadedImages shownImages() const;
    static LoadedImages readSelection(const SelectionRequest& request);
    void startSelectionLoad(ImageRef importedOriginal);
    // A new ticket for a selection load: the loads with older ones are dropped.
    std::uint64_t nextSelectionTicket() { return ++*newestSelection_; }
    void showLoaded(std::uint64_t ticket, LoadedImages images);
    // Sets the photo's thumbnail as made (an unread one is left as it is), in place of any that is
    // still being made for it.
    void placeThumbnail(const QUuid& id, const Thumbnail& thumbnail);
    // Appends a photo that an import wrote, with its thumbnail.
    void appendImported(const Photo& photo, const Thumbnail& thumbnail);
    // The photo with this id in photos, if any; valid until photos change.
    const Photo* findPhoto(const QUuid& id) const;
    // Assigns selectedID as its setter does; an original already in memory is shown without
    // reading its file.
    void select(std::optional<QUuid> id, ImageRef original);
    void importImages(std::vector<std::filesystem::path> files, bool autoUpscale,
                      std::function<void(bool added)> done);
    // Reads one image off the main thread and imports it; `done` gets the photo (null when
    // nothing was imported) and its flattened original.
    void importDecoded(std::function<std::optional<Image>()> read, const QString& title,
                       std::function<void(const Photo*, const ImageRef&)> done);
    // Imports image data taken from the clipboard (off the main thread), then selects and queues
    // it; with `copyWhenDone`, its result goes back to the clipboard. A beep when there is none.
    void importClipboardImage(ClipboardImage sources, bool copyWhenDone);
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
    std::optional<QUuid> loadedID_;
    bool resultTooLarge_ = false;
    std::shared_ptr<const ImageLevels> originalLevels_;  // kept while their image is shown
    std::shared_ptr<const ImageLevels> enhancedLevels_;
    // The newest selection load's ticket, shared with the lane that reads for it.
    std::shared_ptr<std::atomic<std::uint64_t>> newestSelection_;
    std::map<QUuid, std::uint64_t> thumbnailTickets_;  // each thumbnail being made, the newest
    std::uint64_t nextThumbnailTicket_ = 0;
    std::unique_ptr<FileWork> work_;
    std::shared_ptr<const FileLock> libraryLock_;  // with persist on
    std::unique_ptr<FileLock> photoFolderUse_;     // with persist off: keeps the sweep away

    EngineRunner runEngine_ = runEngine;
    StudioPanels panels_;
    // Ready once the last export started by this studio has written its files.
    std::shared_future<void> exportsWritten_;
};

}  // namespace velmora
