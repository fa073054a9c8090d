// The scripted frames of "--record-demo": zoom, format, divider and view of each numbered frame.
#pragma once

#include "velmora/core/records.h"

#include <optional>

namespace velmora {

inline constexpr int demoFrameCount = 160;

struct DemoFrame {
    Zoom zoom;
    std::optional<OutputFormat> format;  // absent: the format the frame before left
    double wipe;
    bool showsSheet;  // the engine sheet hanging from the top edge over the dimmed window
};

// Frame m of 0 to 159: the divider sweeps at Fit, then moves at 100% and at 200% while the
// format changes, and the last 28 frames show the engine sheet.
DemoFrame demoFrame(int m);

}  // namespace velmora
