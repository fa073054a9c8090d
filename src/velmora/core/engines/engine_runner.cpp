#include "velmora/core/engines/engine_runner.h"

#include "velmora/core/engines/coreml_upscaler.h"
#include "velmora/core/engines/seedvr2_studio_upscaler.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace velmora {

EngineResult runEngine(UpscaleEngine engine, const Image& image, const ProgressCallback& progress,
                       const StatusCallback& status) {
    switch (engine) {
        case UpscaleEngine::instant:
            return CoreMLUpscaler::shared().upscale(image, progress);
        case UpscaleEngine::studio:
            return SeedVR2StudioUpscaler::shared().upscale(image, 42, progress, status);
    }
    throw EngineError("Velmora.CoreML", 1, "Unknown engine");
}

namespace {

class EngineThread {
public:
    EngineThread() {
        std::thread([this] { loop(); }).detach();
    }

    void post(std::function<void()> work) {
        {
            std::lock_guard lock(mutex_);
            queue_.push_back(std::move(work));
        }
        wake_.notify_one();
    }

private:
    [[noreturn]] void loop() {
        for (;;) {
            std::function<void()> work;
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [this] { return !queue_.empty(); });
                work = std::move(queue_.front());
                queue_.pop_front();
            }
            try {
                work();
            } catch (...) {
                // The work reports its own failures; nothing may end this thread.
            }
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> queue_;
};

}  // namespace

void runOnEngineThread(std::function<void()> work) {
    // Made on first use and never destroyed, so no static destructor waits for the thread or
    // pulls its mutex away while it runs.
    static EngineThread* thread = new EngineThread;
    thread->post(std::move(work));
}

}  // namespace velmora
