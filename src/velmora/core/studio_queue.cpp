// The upscale queue: one worker takes queued ids first in, first out, runs the chosen engine on
// the engine thread, and stores each result or failure in the photo's record.
#include "velmora/core/clipboard.h"
#include "velmora/core/studio.h"
#include "velmora/core/worker_thread.h"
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

bool Studio::process(const QUuid& id) {
    const Photo* photo = nullptr;
    for (const Photo& candidate : photos_)
        if (candidate.id == id) {
            photo = &candidate;
            break;
        }
    if (!photo) return false;

    setActiveID(id);
    setProgress(0.0);
    auto original = decodeImageFile(photo->original);
    if (!original) {
        recordFailure(id, QStringLiteral("Could not read original photo"));
        endJob();
        return false;
    }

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
    runOnEngineThread([guard, id, runner = runEngine_, engine = engine_,
                       image = std::move(*original), progress, status] {
        JobOutcome outcome;
        try {
            outcome.result = runner(engine, image, progress, status);
        } catch (const std::exception& error) {
            outcome.failure = describe(error);
        } catch (...) {
            outcome.failure = QString::fromUtf8(genericFailure);
        }
        postToMainThread([guard, id, outcome = std::move(outcome)]() mutable {
            if (guard) guard->finishJob(id, std::move(outcome));
        });
    });
    return true;
}

void Studio::finishJob(const QUuid& id, JobOutcome outcome) {
    if (!outcome.result) {
        recordFailure(id, outcome.failure);
    } else {
        // Written beside the old result and renamed over it only when complete, so a failed
        // write leaves the earlier result that the record still names.
        const fs::path target = resultFile(id);
        if (!writeImage(outcome.result->image, target, OutputFormat::png)) {
            recordFailure(id, QStringLiteral("Could not save 4\u00D7 output"));
        } else {
            const bool found = updatePhoto(id, [&](Photo& photo) {
                photo.enhanced = target;
                photo.milliseconds = outcome.result->milliseconds;
                photo.failure.reset();
            });
            if (!found) {
                // The photo was removed during its job.
                std::error_code ignored;
                fs::remove(target, ignored);
            } else {
                const auto it = std::find_if(photos_.begin(), photos_.end(),
                                             [&](const Photo& photo) { return photo.id == id; });
                // A copy: observers of the thumbnails may change the list.
                if (it != photos_.end()) makeThumbnail(Photo(*it));
                if (selectedID_ == id) loadSelection();
                const bool copyRequested = copyWhenDone_.count(id) > 0;
                removeCopyWhenDone(id);
                if (copyRequested) {
                    if (const auto result = decodeImageFile(target)) {
                        copyToPasteboard(*result);
                        showToast(QStringLiteral("Copied 4\u00D7 image to clipboard"));
                        playGlassSound();
                        flashMenuBar();
                    }
                }
            }
        }
    }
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
