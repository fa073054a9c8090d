// The upscale queue: one worker takes queued ids first in, first out, runs the chosen engine on
// the engine thread, and stores each result or failure in the photo's record.
#include "velmora/core/clipboard.h"
#include "velmora/core/studio.h"
#include "velmora/core/worker_thread.h"
#include "velmora/platform/clipboard.h"
#include "velmora/platform/sounds.h"

#include <QPointer>

#include <algorithm>
#include <system_error>

namespace velmora {

namespace fs = std::filesystem;

namespace {

// The text shown for an error that carries no description of its own.
const char* const genericFailure = "The operation couldn\u2019t be completed.";

}  // namespace

QString Studio::describe(const std::exception& error) {
    if (const auto* failure = dynamic_cast<const UpscaleFailure*>(&error))
        return failure->message();
    const QString text = QString::fromUtf8(error.what());
    return text.isEmpty() ? QString::fromUtf8(genericFailure) : text;
}

fs::path Studio::resultFile(const QUuid& id) const {
    return directory_ / (uuidText(id).toStdString() + ".4x.png");
}

void Studio::upscaleSelected() {
    const Photo* photo = selectedPhoto();
    if (photo && !isBusy(photo->id)) enqueue({photo->id});
}

void Studio::upscaleAll() {
    std::vector<QUuid> ids;
    for (const Photo& photo : photos_)
        if (!photo.enhanced && !isBusy(photo.id)) ids.push_back(photo.id);
    enqueue(ids);
}

void Studio::upscalePhoto(const QUuid& id) {
    if (!isBusy(id)) enqueue({id});
}

void Studio::enqueue(const std::vector<QUuid>& ids) {
    queue_.insert(queue_.end(), ids.begin(), ids.end());
    emit queueChanged();
    if (draining_) return;
    setDraining(true);
    // The worker starts on the next turn of the event loop, so the caller returns first.
    QMetaObject::invokeMethod(
        this, [this] { drain(); }, Qt::QueuedConnection);
}

void Studio::drain() {
    while (!queue_.empty()) {
        const QUuid id = queue_.front();
        editQueue([](std::vector<QUuid>& queue) { queue.erase(queue.begin()); });
        if (process(id)) return;  // finishJob() goes on draining once the engine is done
    }
    setDraining(false);
}

// Everything of a job that grows with the photo, off the main thread: reading the original, the
// engine, writing the result whole, and what the window shows of it.
Studio::JobOutcome Studio::runJob(const JobInput& input, const EngineRunner& runner,
                                  UpscaleEngine engine, const ProgressCallback& progress,
                                  const StatusCallback& status) {
    JobOutcome outcome;
    outcome.target = input.target;
    LoadedImages& shown = outcome.shown;
    // The original the selection shows, while its file is unchanged (input.shown holds it).
    shown.original = readPhotoFile(input.original).image;
    try {
        if (!shown.original) throw UpscaleFailure(QStringLiteral("Could not read original photo"));
        EngineResult result = runner(engine, *shown.original, progress, status);
        // Written beside the old result and renamed over it only when complete, so a failed
        // write leaves the earlier result that the record still names.
        if (!writeImage(result.image, input.target, OutputFormat::png))
            throw UpscaleFailure(QStringLiteral("Could not save 4\u00D7 output"));
        outcome.milliseconds = result.milliseconds;
        // The same pixels as the result shown now: that one stays, and this one is let go.
        if (input.shown.enhanced && *input.shown.enhanced == result.image)
            outcome.result = input.shown.enhanced;
        else
            outcome.result = std::make_shared<const Image>(std::move(result.image));
        shown.enhanced = outcome.result;
        rememberPhotoFile(input.target, outcome.result);
    } catch (const std::exception& error) {
        outcome.failure = describe(error);
        return outcome;
    } catch (...) {
        outcome.failure = QString::fromUtf8(genericFailure);
        return outcome;
    }
    // The result is made; what memory cannot hold of the rest is left out (the views then make
    // the halved copies themselves) and does not fail the job.
    try {
        // Those of the images shown already come from input.shown, which holds them.
        shown.enhancedLevels = imageLevels(outcome.result);
        shown.originalLevels = imageLevels(shown.original);
        shown.histogram = levelHistogram(*outcome.result, histogramBins);
        outcome.thumbnail = thumbnailOf(*outcome.result);
        if (input.copyRequested) outcome.clipboard = clipboardPayloads(*outcome.result);
    } catch (const std::bad_alloc&) {
    }
    return outcome;
}

bool Studio::process(const QUuid& id) {
    const Photo* photo = findPhoto(id);
    if (!photo) return false;

    setActiveID(id);
    setProgress(0.0);

    JobInput input;
    input.id = id;
    input.original = photo->original;
    input.target = resultFile(id);
    if (loadedID_ == id) input.shown = shownImages();
    input.copyRequested = copyWhenDone_.count(id) > 0;

    QPointer<Studio> guard(this);
    ProgressCallback progress = [guard](int done, int total) {
        const double fraction = double(done) / double(std::max(total, 1));
        postToMainThread([guard, fraction] {
            if (guard) guard->setProgress(fraction);
        });
    };
    StatusCallback status = [guard](const std::string& text) {
        postToMainThread([guard, text = QString::fromStdString(text)] {
            if (guard) guard->showToast(text);
        });
    };
    runOnEngineThread(
        [guard, input = std::move(input), runner = runEngine_, engine = engine_, progress, status] {
            std::error_code ignored;
            const bool earlierResult = fs::exists(input.target, ignored);
            JobOutcome outcome = runJob(input, runner, engine, progress, status);
            postToMainThread(
                [guard, id = input.id, earlierResult, outcome = std::move(outcome)]() mutable {
                    if (guard) {
                        guard->finishJob(id, std::move(outcome));
                    } else if (outcome.failure.isEmpty() && !earlierResult) {
                        // The studio is gone: no record will ever name the new file.
                        std::error_code ignored;
                        fs::remove(outcome.target, ignored);
                    }
                });
        });
    return true;
}

void Studio::finishJob(const QUuid& id, JobOutcome outcome) {
    if (!outcome.failure.isEmpty()) {
        recordFailure(id, outcome.failure);
    } else {
        const bool found = updatePhoto(id, [&](Photo& photo) {
            photo.enhanced = outcome.target;
            photo.milliseconds = outcome.milliseconds;
            photo.failure.reset();
        });
        if (!found) {
            // The photo was removed during its job.
            std::error_code ignored;
            fs::remove(outcome.target, ignored);
        } else {
            placeThumbnail(id, outcome.thumbnail);
            // The selection shows the new result at once, replacing any load under way.
            if (selectedID_ == id) showLoaded(nextSelectionTicket(), std::move(outcome.shown));
            const bool copyRequested = copyWhenDone_.count(id) > 0;
            removeCopyWhenDone(id);
            if (copyRequested && !outcome.clipboard.empty()) {
                setClipboardData(outcome.clipboard);
                showToast(QStringLiteral("Copied 4\u00D7 image to clipboard"));
                playGlassSound();
                flashMenuBar();
            }
        }
    }
    // What the job made and the selection did not keep (a result of a photo not shown, say) is let
    // go elsewhere.
    releaseInBackground(std::make_shared<JobOutcome>(std::move(outcome)));
    endJob();
    drain();
}

void Studio::endJob() {
    setActiveID(std::nullopt);
    setProgress(std::nullopt);
}

void Studio::recordFailure(const QUuid& id, const QString& description) {
    updatePhoto(id, [&](Photo& photo) { photo.failure = description; });
}

}  // namespace velmora
