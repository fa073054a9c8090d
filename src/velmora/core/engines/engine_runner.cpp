/*
 * Picks the engine for an upscale and provides a background thread, started on first use, for
 * running such work. The two are independent: runEngine() itself blocks whichever thread calls it.
 */
#include "velmora/core/engines/engine_runner.h"

#include "velmora/core/engines/instant/coreml_upscaler.h"
#include "velmora/core/engines/studio/seedvr2_studio_upscaler.h"
#include "velmora/core/worker_thread.h"

namespace velmora {

EngineResult runEngine(UpscaleEngine engine, const Image& image, const ProgressCallback& progress,
                       const StatusCallback& status) {
    switch (engine) {
        case UpscaleEngine::instant:
            // This engine takes no status callback, so status goes unused here.
            return CoreMLUpscaler::shared().upscale(image, progress);
        case UpscaleEngine::studio:
            return SeedVR2StudioUpscaler::shared().upscale(image, 42, progress, status);
    }
    // Reached only by a value outside the enumeration.
    throw EngineError("Velmora.CoreML", 1, "Unknown engine");
}

void runOnEngineThread(std::function<void()> work) {
    static WorkerThread* thread = new WorkerThread;  // never destroyed
    thread->post(std::move(work));
}

}  // namespace velmora
