// The offscreen renderer of the command-line modes: the main view and the three engine-sheet
// compositions built for a studio, laid out once at an exact size and written to a PNG file
// without running the event loop.
#pragma once

#include "velmora/ui/controls/theme.h"

#include <QLocale>
#include <QWidget>

#include <filesystem>
#include <memory>
#include <optional>

namespace velmora {

class Studio;
class ViewEnvironment;

// What a render adds to the environment beyond the studio and the appearance.
struct ViewSettings {
    std::optional<QLocale> locale;  // absent: the process's locale
    DynamicTypeSize dynamicTypeSize = DynamicTypeSize::large;
};

// One view tree and the environment it reads. The view is destroyed before its environment.
struct HostedView {
    std::unique_ptr<ViewEnvironment> environment;
    std::unique_ptr<QWidget> view;

    HostedView();
    HostedView(HostedView&&) noexcept;
    HostedView& operator=(HostedView&&) = delete;
    ~HostedView();
};

// `ContentView` over the studio.
HostedView mainView(Studio& studio, const ViewSettings& settings = {});

// The engine sheet over the dimmed main view: in the middle at up to 440 points, hanging from the
// bottom edge at up to 390 points, or from the top edge at up to 440 points.
HostedView centeredSheetComposition(Studio& studio);
HostedView bottomSheetComposition(Studio& studio);
HostedView topSheetComposition(Studio& studio);

// Lays the view out at width x height points in the appearance and writes its drawing to the file
// as a PNG of exactly that many pixels (one pixel a point), replacing any file there. The studio's
// file work is finished first (Studio::finishFileWork), so its images and thumbnails are in
// place; posted events other than layout requests stay queued, so no other studio task (a queued
// job, a timer) runs during the render. False when the image cannot be made, encoded or written.
bool renderSnapshot(HostedView& hosted, Appearance appearance,
                    const std::filesystem::path& destination, double width, double height);

}  // namespace velmora
