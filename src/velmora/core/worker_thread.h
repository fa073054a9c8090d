// Long-lived background threads that run posted work one piece at a time, and the way back from
// them to the main thread.
#pragma once

#include <QCoreApplication>
#include <QMetaObject>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

namespace velmora {

// One background thread that runs the work posted to it strictly in the order posted. The thread
// is never joined: it may still be inside a long call when the process ends. So an instance is
// made on first use and never destroyed: no static destructor waits for the thread or pulls its
// mutex away while it runs.
class WorkerThread {
public:
    WorkerThread();
    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;

    // Work that throws is ended there; the thread goes on with the next piece.
    void post(std::function<void()> work);

private:
    [[noreturn]] void loop();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> queue_;
};

// The thread that decodes, encodes and writes exported files, apart from the engine thread so
// that an export never waits behind a long engine job.
void runOnExportThread(std::function<void()> work);

// Runs the function on the main thread's event loop, after everything posted there before it;
// dropped when the application is gone.
template <typename Function>
void postToMainThread(Function function) {
    if (QCoreApplication* app = QCoreApplication::instance())
        QMetaObject::invokeMethod(app, std::move(function), Qt::QueuedConnection);
}

}  // namespace velmora
