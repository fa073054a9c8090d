// The offscreen renderer, the sheet compositions, the demo script and the walk report, in process.
#include "velmora/app/offscreen_renderer.h"
#include "core/studio_fixture.h"
#include "ui/view_fixture.h"
#include "velmora/app/demo_recording.h"
#include "velmora/app/verify_walk.h"
#include "velmora/ui/controls/theme.h"

#include <QImage>

namespace velmora {
namespace {

namespace fs = std::filesystem;
using testing::blend;
using testing::near;
using testing::pixel;
using testing::writeFile;

// Renders go through a real file and are read back from it, so the pixel checks see what
// renderSnapshot wrote.
class OffscreenRenderer : public testing::StudioFixture {
protected:
    // A failed render is recorded without ending the test, since a fatal assertion cannot be used
    // in a function that returns a value. The caller then goes on with a null image if no file was
    // written.
    QImage render(HostedView hosted, Appearance appearance, QSize size, const std::string& name) {
        const fs::path file = temp_ / name;
        EXPECT_TRUE(renderSnapshot(hosted, appearance, file, size.width(), size.height()));
        QImage image(QString::fromStdString(file.string()));
        // Kept for a person to look at.
        const QString folder = QStringLiteral(VELMORA_BINARY_DIR "/ui-renders");
        // QImage::save does not create folders, so this one is made first. The result of the save
        // is not checked: the copy has no say in whether a test passes.
        QDir().mkpath(folder);
        image.save(folder + "/renderer-" + QString::fromStdString(name));
        return image;
    }
};

TEST_F(OffscreenRenderer, WritesExactPixelSizesAndReplacesTheFile) {
    const auto studio = makeStudio(false);
    for (const QSize size : {QSize(1320, 840), QSize(390, 620), QSize(780, 620)}) {
        const fs::path file = temp_ / "view.png";
        // The file starts as 100000 bytes that are no PNG, so it can be read below only if the
        // render wrote over them.
        writeFile(file, std::string(100000, 'x'));
        HostedView hosted = mainView(*studio);
        ASSERT_TRUE(renderSnapshot(hosted, Appearance::dark, file, size.width(), size.height()));
        const QImage image(QString::fromStdString(file.string()));
        EXPECT_EQ(image.size(), size);
        EXPECT_DOUBLE_EQ(image.devicePixelRatio(), 1.0);
    }
    // The folder "missing" is never created here: the renderer reports failure instead of making
    // the parent folder.
    HostedView hosted = mainView(*studio);
    EXPECT_FALSE(
        renderSnapshot(hosted, Appearance::dark, temp_ / "missing" / "view.png", 400, 600));
}

TEST_F(OffscreenRenderer, AppearanceAndEnvironmentReachTheViews) {
    const auto studio = makeStudio(false);
    const QImage dark = render(mainView(*studio), Appearance::dark, {1320, 840}, "dark.png");
    const QImage light = render(mainView(*studio), Appearance::light, {1320, 840}, "light.png");
    // The canvas bar's backdrop follows the appearance.
    EXPECT_TRUE(near(pixel(dark, 660, 4), Theme::palette(Appearance::dark).barBackground));
    EXPECT_TRUE(near(pixel(light, 660, 4), Theme::palette(Appearance::light).barBackground));
    // Both renders share the appearance and the 390 x 620 size, which leaves the text size as the
    // cause of a difference between them.
    const QImage large = render(
        mainView(*studio,
                 {.locale = std::nullopt, .dynamicTypeSize = DynamicTypeSize::accessibility1}),
        Appearance::dark, {390, 620}, "axlarge.png");
    const QImage normal = render(mainView(*studio), Appearance::dark, {390, 620}, "normal.png");
    EXPECT_NE(large, normal);
}

// Each composition dims the whole window and puts the sheet against its edge.
TEST_F(OffscreenRenderer, SheetCompositionsDimTheWindowUnderTheSheet) {
    // A row pairs a composition with the opacity of its black dimming and two points: one must
    // show the dimmed window, the other the bare sheet surface.
    struct Case {
        HostedView (*composition)(Studio&);
        QSize size;
        double dimming;
        QPointF dimmedProbe;  // far from the sheet and its shadow
        QPointF sheetProbe;   // inside the sheet, clear of its outline and contents
        const char* name;
    };
    // The sheet probes hug the edge that the sheet is attached to: y 757 of 760 for the bottom
    // sheet, y 3 for the top one. The centred sheet is probed at half height, left of the middle.
    const Case cases[] = {
        {centeredSheetComposition, {1320, 840}, 0.5, {20, 20}, {446, 420}, "centered.png"},
        {bottomSheetComposition, {390, 760}, 0.54, {200, 20}, {4, 757}, "bottom.png"},
        {topSheetComposition, {1320, 840}, 0.42, {20, 820}, {660, 3}, "top.png"},
    };
    const auto studio = makeStudio(false);
    const ThemePalette& palette = Theme::palette(Appearance::dark);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The same window without a sheet gives the colour that the dimmed probe is computed from.
        // The "plain-" prefix keeps the two files of a case apart.
        const QImage plain =
            render(mainView(*studio), Appearance::dark, c.size, std::string("plain-") + c.name);
        const QImage composed = render(c.composition(*studio), Appearance::dark, c.size, c.name);
        const QPointF p = c.dimmedProbe;
        // Black is laid over the plain pixel, so at a dimming of 0.42 a channel of 100 is expected
        // near 58.
        EXPECT_TRUE(near(pixel(composed, p.x(), p.y()),
                         blend(Qt::black, c.dimming, pixel(plain, p.x(), p.y()))));
        EXPECT_TRUE(near(pixel(composed, c.sheetProbe.x(), c.sheetProbe.y()), palette.surface, 6));
    }
}

// Work that the studio queued before the render stays queued until the event loop runs again.
TEST_F(OffscreenRenderer, NoQueuedStudioWorkRunsDuringARender) {
    // The photo is queued but the event loop has not yet run, so an engine call or an active photo
    // after the render would mean that the render had let the studio's events through.
    const auto studio = makeStudio(false);
    ASSERT_TRUE(addFiles(*studio, {imageFile("queued.png")}, true));
    ASSERT_FALSE(studio->queue().empty());
    render(mainView(*studio), Appearance::dark, {1320, 840}, "queued.png");
    EXPECT_TRUE(engine_.calls().empty());
    EXPECT_FALSE(studio->activeID());
    // Shows that the work was merely waiting: once events are processed again, the engine is
    // called. Without this, the checks above would also pass if the work had been lost.
    EXPECT_TRUE(testing::waitFor([&] { return !engine_.calls().empty(); }));
}

TEST(DemoScript, FramesFollowTheScript) {
    struct Case {
        int m;
        Zoom zoom;
        std::optional<OutputFormat> format;
        double wipe;
        bool sheet;
    };
    // Apart from 12 and 35, the rows are the first and last frames of the script's five stretches:
    // 0 to 47, 48 to 75, 76 to 107, 108 to 131 and 132 to 159. They catch a boundary that is off
    // by one. Frames 12 and 35 lie equally far from the ends of the first stretch, and their wipes
    // mirror each other around 0.5.
    const Case cases[] = {
        {0, Zoom::fit, OutputFormat::png, 0.5, false},
        {12, Zoom::fit, OutputFormat::png, 0.1602, false},
        {35, Zoom::fit, OutputFormat::png, 0.8398, false},
        {47, Zoom::fit, OutputFormat::png, 0.5, false},
        {48, Zoom::actual, std::nullopt, 0.3, false},
        {75, Zoom::actual, std::nullopt, 0.72, false},
        {76, Zoom::doubled, OutputFormat::jpeg, 0.72, false},
        {107, Zoom::doubled, OutputFormat::jpeg, 0.32, false},
        {108, Zoom::fit, OutputFormat::heic, 0.5, false},
        {131, Zoom::fit, OutputFormat::heic, 0.5, false},
        {132, Zoom::fit, OutputFormat::png, 0.5, true},
        {159, Zoom::fit, OutputFormat::png, 0.5, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.m);
        const DemoFrame frame = demoFrame(c.m);
        EXPECT_EQ(frame.zoom, c.zoom);
        EXPECT_EQ(frame.format, c.format);
        // The table gives wipes to four decimals, so the tolerance is half a unit of the last one.
        EXPECT_NEAR(frame.wipe, c.wipe, 5e-5);
        EXPECT_EQ(frame.showsSheet, c.sheet);
    }
}

// The text is compared whole, which fixes the order of the members, the indent and the escapes as
// well as the values.
TEST(WalkReport, IsWrittenMemberByMemberWithoutAFinalLineFeed) {
    WalkReport report;
    report.ok = true;
    report.imported = "Say \"cheese\" \\ now";
    report.inSize = "640x480";
    report.outSize = "2560x1920";
    // Written with one decimal, as 812.5.
    report.liveMilliseconds = 812.45;
    report.pngBytes = 5123456;
    report.jpgBytes = 812345;
    report.heicBytes = 0;
    report.clipboardPNG = true;
    report.clipboardUpscale = false;
    report.clipboardUpscaleSize = "0x0";
    report.frames = 120;
    EXPECT_EQ(walkReportText(report),
              "{\n"
              "  \"ok\": true,\n"
              "  \"imported\": \"Say \\\"cheese\\\" \\\\ now\",\n"
              "  \"in_size\": \"640x480\",\n"
              "  \"out_size\": \"2560x1920\",\n"
              "  \"live_ane_ms\": 812.5,\n"
              "  \"png_bytes\": 5123456,\n"
              "  \"jpg_bytes\": 812345,\n"
              "  \"heic_bytes\": 0,\n"
              "  \"clipboard_png_ok\": true,\n"
              "  \"clipboard_upscale_4x_ok\": false,\n"
              "  \"clipboard_upscale_size\": \"0x0\",\n"
              "  \"frames\": 120\n"
              "}");
    // Zero must keep its decimal and appear as 0.0, not as a bare 0.
    report.liveMilliseconds = 0;
    EXPECT_NE(walkReportText(report).find("\"live_ane_ms\": 0.0,"), std::string::npos);
}

}  // namespace
}  // namespace velmora
