/*
 * One detached thread drains a mutex-guarded queue that post() fills and signals.
 */
#include "velmora/core/worker_thread.h"

#include <thread>

namespace velmora {

WorkerThread::WorkerThread() {
    std::thread([this] { loop(); }).detach();
}

void WorkerThread::post(std::function<void()> work) {
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(work));
    }
    wake_.notify_one();
}

void WorkerThread::loop() {
    for (;;) {
        std::function<void()> work;
        {
            std::unique_lock lock(mutex_);
            // The predicate is checked before sleeping, so work queued before this wait is not
            // missed.
            wake_.wait(lock, [this] { return !queue_.empty(); });
            work = std::move(queue_.front());
            queue_.pop_front();
        }
        // The mutex is released by here, so other threads can post during a long piece, and so can
        // the work itself.
        try {
            work();
        } catch (...) {
            // The work reports its own failures; nothing may end this thread.
        }
    }
}

void runOnExportThread(std::function<void()> work) {
    static WorkerThread* thread = new WorkerThread;  // never destroyed
    thread->post(std::move(work));
}

}  // namespace velmora
