#include "velmora/core/file_work.h"

#include "velmora/core/worker_thread.h"

#include <QPointer>

#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>

namespace velmora {

struct FileWork::Shared {
    QPointer<QObject> owner;  // read and cleared on the main thread only
    std::mutex mutex;
    std::condition_variable changed;
    int running = 0;         // works started and not yet finished
    std::deque<Step> ready;  // steps due on the main thread, oldest first

    void push(Step step) {
        const std::lock_guard lock(mutex);
        ready.push_back(std::move(step));
        changed.notify_all();
    }

    // Takes the oldest due step, if any.
    Step take() {
        const std::lock_guard lock(mutex);
        if (ready.empty()) return {};
        Step step = std::move(ready.front());
        ready.pop_front();
        return step;
    }

    // Runs the steps due now, one at a time, so that a step that starts more work or runs the
    // event loop leaves the rest in order.
    void runDue() {
        while (Step step = take())
            if (owner) step();
    }
};

namespace {

WorkerThread& laneThread(Lane lane) {
    // Never destroyed: a lane may still be inside a long decode when the process ends.
    static WorkerThread* const selection = new WorkerThread;
    static WorkerThread* const imports = new WorkerThread;
    static WorkerThread* const thumbnails = new WorkerThread;
    switch (lane) {
        case Lane::selection:
            return *selection;
        case Lane::imports:
            return *imports;
        case Lane::thumbnails:
            break;
    }
    return *thumbnails;
}

// Frees what the main thread lets go of. Apart from the lanes, so that nothing long (a library's
// thumbnails at start-up, an import) is ever in front of it: memory let go is free within moments.
WorkerThread& releaseThread() {
    static WorkerThread* const release = new WorkerThread;
    return *release;
}

}  // namespace

FileWork::FileWork(QObject* owner) : shared_(std::make_shared<Shared>()) {
    shared_->owner = owner;
}

FileWork::~FileWork() {
    shared_->owner = nullptr;
}

void FileWork::run(Lane lane, std::function<void(const Emit&)> work) {
    {
        const std::lock_guard lock(shared_->mutex);
        ++shared_->running;
    }
    laneThread(lane).post([shared = shared_, work = std::move(work)] {
        const Emit deliver = [shared](Step step) {
            shared->push(std::move(step));
            postToMainThread([shared] { shared->runDue(); });
        };
        try {
            work(deliver);
        } catch (...) {
            // The work's own failures are its steps' business; this one ends it here.
        }
        const std::lock_guard lock(shared->mutex);
        --shared->running;
        shared->changed.notify_all();
    });
}

void releaseInBackground(std::shared_ptr<const void> held) {
    if (held) releaseThread().post([held = std::move(held)]() mutable { held.reset(); });
}

void waitForFileWorkLanes() {
    for (WorkerThread* thread : {&laneThread(Lane::selection), &laneThread(Lane::imports),
                                 &laneThread(Lane::thumbnails), &releaseThread()}) {
        std::promise<void> done;
        thread->post([&done] { done.set_value(); });
        done.get_future().wait();
    }
}

void FileWork::finish() {
    for (;;) {
        shared_->runDue();
        std::unique_lock lock(shared_->mutex);
        if (shared_->running == 0 && shared_->ready.empty()) return;
        shared_->changed.wait(lock,
                              [this] { return shared_->running == 0 || !shared_->ready.empty(); });
    }
}

}  // namespace velmora
