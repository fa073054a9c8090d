// What both upscaling engines share: the result, the callbacks and the error they throw.
#pragma once

#include "velmora/core/image.h"

#include <functional>
#include <stdexcept>
#include <string>

namespace velmora {

// The 4x image and the engine's own time for it.
struct EngineResult {
    Image image;
    double milliseconds = 0;
};

// (tiles done, tiles total); called from the engine's thread.
using ProgressCallback = std::function<void(int done, int total)>;
// A user-facing status text ("Loading Studio 4x engine..."); called from the engine's thread.
using StatusCallback = std::function<void(const std::string& text)>;

// An engine failure: a domain ("Velmora.CoreML", "Velmora.SeedVR2"), a code, and the
// user-facing message as what().
class EngineError : public std::runtime_error {
public:
    EngineError(std::string domain, int code, const std::string& message)
        : std::runtime_error(message), domain_(std::move(domain)), code_(code) {}
    const std::string& domain() const { return domain_; }
    int code() const { return code_; }

private:
    std::string domain_;
    int code_;
};

}  // namespace velmora
