// The verification walk's report and its hold frames, shared by "--verify-walk" and its tests.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace velmora {

class Studio;

struct WalkReport {
    bool ok = false;
    std::string imported;  // the imported photo's title
    std::string inSize = "0x0";
    std::string outSize = "0x0";
    double liveMilliseconds = 0;
    std::uintmax_t pngBytes = 0;
    std::uintmax_t jpgBytes = 0;
    std::uintmax_t heicBytes = 0;
    bool clipboardPNG = false;
    bool clipboardUpscale = false;
    std::string clipboardUpscaleSize = "0x0";
    int frames = 0;
};

// The report as a JSON object: one member a line indented by two spaces, in a fixed order, with
// locale-free numbers and no line feed after the closing brace.
std::string walkReportText(const WalkReport& report);

// Where the walk's frames go and how many names it has used so far.
struct HoldFrames {
    std::filesystem::path folder;
    int counter = 0;
};

// Renders the window (or the engine sheet hanging over it) once at 1320 x 840 in dark appearance
// into "f_<counter>.png", then copies that file to the next count - 1 names. Each name advances
// the counter whether or not its file could be written.
void writeHoldFrames(HoldFrames& frames, Studio& studio, int count, bool withSheet);

}  // namespace velmora
