// "--record-demo <folder>": 160 numbered frames of the main window following the demo script.
#include "velmora/app/demo_recording.h"

#include "velmora/app/headless_application.h"
#include "velmora/app/modes.h"
#include "velmora/app/offscreen_renderer.h"
#include "velmora/core/studio.h"

#include <cmath>
#include <cstdio>
#include <numbers>
#include <system_error>

namespace velmora {

DemoFrame demoFrame(int m) {
    // The sine starts at 0.5 and dips first: about 0.16 near frame 12, about 0.84 near frame 35,
    // and 0.5 again at frame 47.
    if (m < 48)
        return {Zoom::fit, OutputFormat::png,
                0.5 + 0.34 * std::sin(2 * std::numbers::pi * (m / -47.0)), false};
    // Rises from 0.3 at frame 48 to 0.3 + 0.42 * 27 / 27 = 0.72 at frame 75.
    if (m < 76) return {Zoom::actual, std::nullopt, 0.3 + 0.42 * (m - 48) / 27.0, false};
    // Runs back from that 0.72 to 0.32 at frame 107.
    if (m < 108) return {Zoom::doubled, OutputFormat::jpeg, (m - 76) / -31.0 * 0.4 + 0.72, false};
    if (m < 132) return {Zoom::fit, OutputFormat::heic, 0.5, false};
    return {Zoom::fit, OutputFormat::png, 0.5, true};
}

int runRecordDemo(const std::filesystem::path& folder) {
    HeadlessApplication application;
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);

    Studio studio(false);
    for (int m = 0; m < demoFrameCount; ++m) {
        const DemoFrame frame = demoFrame(m);
        studio.setZoom(frame.zoom);
        // One studio serves the whole loop, so a frame without a format depends on the frames
        // before it being applied in order.
        if (frame.format) studio.setFormat(*frame.format);
        studio.setWipe(frame.wipe);

        HostedView hosted = frame.showsSheet ? topSheetComposition(studio) : mainView(studio);
        char name[32];
        std::snprintf(name, sizeof name, "frame_%04d.png", m);
        // The first failed frame ends the run with status 1; frames already written stay.
        if (!renderSnapshot(hosted, Appearance::dark, folder / name, 1320, 840)) return 1;
    }
    return 0;
}

}  // namespace velmora
