// "--snapshot-dir <folder>" and "--snapshot-states <folder>": the main window's content drawn into
// PNG files, in both appearances and in fifteen staged states.
#include "velmora/app/headless_application.h"
#include "velmora/app/modes.h"
#include "velmora/app/offscreen_renderer.h"
#include "velmora/core/studio.h"

#include <functional>
#include <memory>
#include <system_error>
#include <vector>

namespace velmora {

namespace fs = std::filesystem;

namespace {

constexpr double wideWidth = 1320, wideHeight = 840;

// A studio as the modes make them: persistence off, the two samples, the first one selected.
std::unique_ptr<Studio> makeStudio() {
    return std::make_unique<Studio>(false);
}

void createFolder(const fs::path& folder) {
    std::error_code ignored;  // a folder that cannot be made shows up as the first failed render
    fs::create_directories(folder, ignored);
}

// Builds a new view from the studio's present state on each call, so zoom, wipe, selection and
// staged state must be set before it. False means that the render failed.
bool renderMain(Studio& studio, Appearance appearance, const fs::path& file, double width,
                double height, const ViewSettings& settings = {}) {
    HostedView hosted = mainView(studio, settings);
    return renderSnapshot(hosted, appearance, file, width, height);
}

// Takes the composition as a function pointer, so that the sheet shots share one path; they are
// drawn in the dark appearance only.
bool renderComposition(HostedView (*composition)(Studio&), Studio& studio, const fs::path& file,
                       double width, double height) {
    HostedView hosted = composition(studio);
    return renderSnapshot(hosted, Appearance::dark, file, width, height);
}

}  // namespace

// Returns the process status: 1 at the first failed render, leaving files already written in
// place, else 0. Both shots use one studio, so only the appearance differs between them.
int runSnapshotDir(const fs::path& folder) {
    HeadlessApplication application;
    createFolder(folder);
    const auto a = makeStudio();
    if (!renderMain(*a, Appearance::dark, folder / "dark.png", wideWidth, wideHeight)) return 1;
    if (!renderMain(*a, Appearance::light, folder / "light.png", wideWidth, wideHeight)) return 1;
    return 0;
}

// Draws the states in a fixed order. Studio `a` is carried through the run, and each change to it
// stays in force for its later shots, so moving a block can change other pictures. `b`, `c` and
// `d` are separate studios, which keeps their staged states out of the shots of `a`.
int runSnapshotStates(const fs::path& folder) {
    HeadlessApplication application;
    createFolder(folder);
    const auto a = makeStudio();
    constexpr Appearance dark = Appearance::dark, light = Appearance::light;

    if (!renderMain(*a, dark, folder / "dark.png", wideWidth, wideHeight)) return 1;
    if (!renderMain(*a, light, folder / "light.png", wideWidth, wideHeight)) return 1;

    a->setZoom(Zoom::doubled);
    a->setWipe(0.44);
    if (!renderMain(*a, dark, folder / "zoom200-dark.png", wideWidth, wideHeight)) return 1;

    // Undoes the zoom and moves the wipe to the middle; both values then hold for the remaining
    // shots of `a`.
    a->setZoom(Zoom::fit);
    a->setWipe(0.5);
    if (!renderMain(*a, dark, folder / "narrow-dark.png", 780, 620)) return 1;

    if (!renderComposition(centeredSheetComposition, *a, folder / "engine-sheet-dark.png",
                           wideWidth, wideHeight))
        return 1;
    if (!renderComposition(bottomSheetComposition, *a, folder / "narrow-sheet-dark.png", 390, 760))
        return 1;

    // The second sample in both appearances; these two may fail without ending the mode.
    if (a->photos().size() >= 2) {
        // The selection is put back after the two shots, because "exported-dark.png" is drawn
        // later from the same studio.
        const std::optional<QUuid> remembered = a->selectedID();
        a->setSelectedID(a->photos()[1].id);
        renderMain(*a, dark, folder / "pendant-dark.png", wideWidth, wideHeight);
        renderMain(*a, light, folder / "pendant-light.png", wideWidth, wideHeight);
        a->setSelectedID(remembered);
    }

    // Both shots of `b` show the same staged 0.62; the second differs in its narrow size and
    // larger text setting.
    const auto b = makeStudio();
    b->stageSnapshot(0.62, std::nullopt, std::nullopt);
    if (!renderMain(*b, dark, folder / "working-dark.png", wideWidth, wideHeight)) return 1;
    if (!renderMain(*b, dark, folder / "axlarge-dark.png", 390, 620,
                    {.locale = std::nullopt, .dynamicTypeSize = DynamicTypeSize::accessibility1}))
        return 1;

    // Staged on `a`, so this state has to be cleared again before the empty shots below.
    a->stageSnapshot(std::nullopt, QStringLiteral("Exported 2 photos (PNG)"), std::nullopt);
    if (!renderMain(*a, dark, folder / "exported-dark.png", wideWidth, wideHeight)) return 1;

    const auto c = makeStudio();
    // The German text is passed in ready-made; the locale goes separately to the view through its
    // settings.
    c->stageSnapshot(std::nullopt, QStringLiteral("2 Fotos exportiert (PNG)"), std::nullopt);
    if (!renderMain(*c, dark, folder / "de-de-dark.png", 390, 620,
                    {.locale = QLocale(QLocale::German, QLocale::Germany),
                     .dynamicTypeSize = DynamicTypeSize::large}))
        return 1;

    const auto d = makeStudio();
    d->stageSnapshot(std::nullopt, std::nullopt,
                     QStringLiteral("Upscale failed for Golden Gate Bridge — not enough graphics "
                                    "memory"));
    if (!renderMain(*d, dark, folder / "error-dark.png", 390, 590)) return 1;

    // Replaces the staged export message with nothing, so that the empty shots do not carry it.
    a->stageSnapshot(std::nullopt, std::nullopt, std::nullopt);
    // The ids are collected first, since removing photos while looping over the studio's own list
    // could invalidate the loop. This comes last because it uses up the photos of `a`.
    std::vector<QUuid> ids;
    for (const Photo& photo : a->photos()) ids.push_back(photo.id);
    for (const QUuid& id : ids) a->remove(id);
    if (!renderMain(*a, dark, folder / "empty-dark.png", wideWidth, wideHeight)) return 1;
    if (!renderMain(*a, dark, folder / "narrow-empty-dark.png", 390, 760)) return 1;
    return 0;
}

}  // namespace velmora
