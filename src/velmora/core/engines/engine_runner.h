// The call from the upscale worker into the engines, and the thread the engines run on.
#pragma once

#include "velmora/core/choices.h"
#include "velmora/core/engines/engine.h"

#include <functional>

namespace velmora {

// Runs one engine over one image: the 4x result and its time, or an exception. Called on the
// engine thread; the callbacks may be called from any thread.
using EngineRunner =
    std::function<EngineResult(UpscaleEngine engine, const Image& image,
                               const ProgressCallback& progress, const StatusCallback& status)>;

// The real engines: Instant and Studio (seed 42), each its process-wide shared instance.
EngineResult runEngine(UpscaleEngine engine, const Image& image, const ProgressCallback& progress,
                       const StatusCallback& status);

// Runs the given work on one long-lived background thread, strictly one piece at a time in the
// order posted. The thread is never joined: it may still be inside a long engine call when the
// process ends.
void runOnEngineThread(std::function<void()> work);

}  // namespace velmora
