/*
 * Drives a real ContentView against a studio and checks what the user would see. Changes go into
 * the studio or the ViewEnvironment, and the tests read them back from the action bar's state, its
 * geometry or the pixels of a rendered image; taps on the pickers go the other way, from the view
 * to the studio. After changing the selection or the photos, a test calls finishFileWork before it
 * reads the outcome. The studio starts with two sample photos that already have results, which
 * several expectations count on.
 */
#include "velmora/ui/content_view.h"
#include "core/studio_fixture.h"
#include "ui/view_fixture.h"
#include "velmora/ui/canvas/loupe.h"
#include "velmora/ui/controls/rail_button.h"
#include "velmora/ui/controls/segmented.h"
#include "velmora/ui/details/compact_action_bar.h"
#include "velmora/ui/details/details_panel.h"
#include "velmora/ui/filmstrip/filmstrip.h"
#include "velmora/ui/studio_commands.h"
#include "velmora/ui/view_environment.h"

#include <QSignalSpy>
#include <QTest>

namespace velmora {
namespace {

using Action = CompactActionBar::Action;
using testing::near;
using testing::pixel;
using testing::renderView;
using testing::waitFor;
namespace fs = std::filesystem;

// Gives each test its own studio and environment. Views are built in the test bodies because some
// tests must set the locale or empty the library first, and because a local view is destroyed
// before the objects it refers to.
class ContentViewTest : public testing::StudioFixture {
protected:
    void SetUp() override {
        StudioFixture::SetUp();
        studio_ = makeStudio(false);
        environment_ = std::make_unique<ViewEnvironment>(studio_.get());
    }

    // Adds a single-coloured PNG of the given size and returns its id, taking the new photo to be
    // the last in the list. The name comes from the size, as in p1200x800.png, so two imports of
    // one size in a test would share a file name.
    QUuid importPhoto(int width, int height) {
        const fs::path file =
            imageFile(QStringLiteral("p%1x%2.png").arg(width).arg(height).toStdString(),
                      testing::solid(width, height, 30, 90, 200));
        // EXPECT rather than ASSERT: GoogleTest's fatal checks need a function that returns void.
        EXPECT_TRUE(addFiles(*studio_, {file}, false));
        return studio_->photos().back().id;
    }

    // Declared before the environment, which holds a pointer to it: members are destroyed in
    // reverse order, so the studio outlives the environment.
    std::unique_ptr<Studio> studio_;
    std::unique_ptr<ViewEnvironment> environment_;
};

TEST_F(ContentViewTest, ActionBarShowsTheSizesTheNoteAndTheButtonThatFitsTheState) {
    ContentView view(*environment_);
    CompactActionBar& bar = view.actionBar();

    // A 1200 × 800 photo without a result: "Upscale 4×", sizes with exact spacing, "Lossless".
    const QUuid photo = importPhoto(1200, 800);
    studio_->setSelectedID(photo);
    studio_->finishFileWork();
    // A copy of the state at this moment. It does not follow later changes, so it is read again
    // after each step.
    CompactActionBar::State state = bar.currentState();
    EXPECT_EQ(state.action, Action::upscale);
    EXPECT_EQ(state.sizeLine, QStringLiteral("1200 × 800 → 4800 × 3200 px"));
    EXPECT_EQ(state.formatNote, "Lossless");
    EXPECT_EQ(bar.primaryButton().text(), "Upscale 4×");
    EXPECT_FALSE(bar.secondaryButton().isVisible());
    studio_->setFormat(OutputFormat::jpeg);
    EXPECT_EQ(bar.currentState().formatNote, "JPEG");

    // Busy: one disabled button that does nothing when pressed.
    engine_.hold();
    bar.primaryButton().click();
    EXPECT_TRUE(studio_->isBusy(photo));
    EXPECT_EQ(bar.currentState().action, Action::busy);
    EXPECT_EQ(bar.primaryButton().text(), "Upscaling 4×…");
    EXPECT_FALSE(bar.primaryButton().isEnabled());
    bar.primaryButton().click();
    // The running photo may or may not still be listed in the queue, so both are accepted; a
    // second entry for it would mean that the disabled button had queued it again.
    EXPECT_TRUE(studio_->queue().empty() || studio_->queue() == std::vector<QUuid>{photo});

    // Done: "Export…" with "Export All…" beside it, since the samples have results too.
    engine_.release();
    // The work finishes asynchronously, so the test waits for the queue to drain; without a result
    // the checks below would mean nothing, hence ASSERT.
    ASSERT_TRUE(waitFor([&] { return !studio_->draining(); }));
    state = bar.currentState();
    EXPECT_EQ(state.action, Action::exportResult);
    EXPECT_TRUE(state.showsExportAll);
    EXPECT_EQ(bar.primaryButton().text(), "Export…");
    EXPECT_EQ(bar.secondaryButton().text(), "Export All…");

    // A result file that exists but is not loaded: the action is to upscale.
    studio_->setEnhanced({});
    EXPECT_EQ(bar.currentState().action, Action::upscale);

    // No selection: an empty bar of no height.
    studio_->setSelectedID(std::nullopt);
    studio_->finishFileWork();
    EXPECT_EQ(bar.currentState().action, Action::none);
    // Height 0 is what lets the narrow layout keep its place for the bar without using any room.
    EXPECT_EQ(bar.heightForWidth(390), 0);
}

TEST_F(ContentViewTest, ExportAllShowsOnlyWithTwoFinishedPhotos) {
    ContentView view(*environment_);
    CompactActionBar& bar = view.actionBar();
    ASSERT_EQ(studio_->photos().size(), 2u);
    // Takes the result away from the second sample, leaving one finished photo, one short of what
    // "Export All…" needs.
    studio_->editPhotos([](std::vector<Photo>& photos) { photos[1].enhanced.reset(); });
    studio_->setSelectedID(studio_->photos()[0].id);
    studio_->finishFileWork();
    EXPECT_EQ(bar.currentState().action, Action::exportResult);
    EXPECT_FALSE(bar.currentState().showsExportAll);

    view.resize(390, 620);
    view.show();
    const CompactActionBar::Geometry one = bar.geometry(390);
    // Alone, the main button gets the full width less 28 for the margins: 362 of 390.
    EXPECT_DOUBLE_EQ(one.primaryButton.width(), 390 - 28);
    EXPECT_TRUE(one.secondaryButton.isEmpty());
}

TEST_F(ContentViewTest, GermanLabelsAndTextSizeCap) {
    environment_->setLocale(QLocale(QLocale::German, QLocale::Germany));
    ContentView view(*environment_);
    CompactActionBar& bar = view.actionBar();
    EXPECT_EQ(bar.enginePicker().labels(), (QStringList{"Sofort", "Studio"}));
    EXPECT_EQ(bar.formatPicker().labels(), (QStringList{"PNG", "JPEG", "HEIC"}));
    EXPECT_EQ(bar.currentState().formatNote, "Verlustfrei");
    studio_->setSelectedID(importPhoto(8, 8));
    studio_->finishFileWork();
    EXPECT_EQ(bar.primaryButton().text(), "4× vergrößern");

    // Changed after the view was built: the geometry has to pick up the new size from the
    // environment. The bar's own text stops growing at 1.18, giving 11 × 1.18 = 12.98 points,
    // while the button grows by the full 1.44 to 40.32.
    environment_->setDynamicTypeSize(DynamicTypeSize::accessibility5);
    const CompactActionBar::Geometry g = bar.geometry(390);
    EXPECT_DOUBLE_EQ(g.scale, 1.18);
    EXPECT_NEAR(g.noteFont.points(), 11 * 1.18, 1e-9);
    EXPECT_NEAR(g.primaryButton.height(), 28 * 1.44, 1e-9);  // buttons follow the uncapped factor
}

TEST_F(ContentViewTest, PickersWriteTheStudio) {
    ContentView view(*environment_);
    view.resize(390, 620);
    view.show();
    CompactActionBar& bar = view.actionBar();
    // The index is the segment's position: 0 is Instant and 1 is Studio; in the format picker, 2
    // is HEIC.
    bar.enginePicker().tap(1);
    EXPECT_EQ(studio_->engine(), UpscaleEngine::studio);
    bar.enginePicker().tap(0);
    EXPECT_EQ(studio_->engine(), UpscaleEngine::instant);
    bar.formatPicker().tap(2);
    EXPECT_EQ(studio_->format(), OutputFormat::heic);
    EXPECT_EQ(bar.currentState().formatNote, "HEIC");
}

TEST_F(ContentViewTest, EmptyLibraryShowsOnlyTheCanvasColumn) {
    // A copy, because remove changes the studio's own list while the loop runs.
    const std::vector<Photo> photos = studio_->photos();
    for (const Photo& photo : photos) studio_->remove(photo.id);
    studio_->finishFileWork();
    ASSERT_TRUE(studio_->photos().empty());
    for (QSize size : {QSize(390, 700), QSize(1320, 840)}) {
        ContentView view(*environment_);
        renderView(view, size, QStringLiteral("content-empty-%1").arg(size.width()));
        EXPECT_FALSE(view.filmstrip().isVisible());
        EXPECT_FALSE(view.inspector().isVisible());
        EXPECT_FALSE(view.actionBar().isVisible());
        // The QWidget:: prefix asks for the widget's rectangle even if Loupe has a geometry of its
        // own. QRect::bottom() is top + height - 1, so a loupe reaching the end of a 700-high view
        // reports 699.
        EXPECT_EQ(view.loupe().QWidget::geometry().bottom(), size.height() - 1);
    }
}

TEST_F(ContentViewTest, RendersEveryArrangement) {
    struct Case {
        QSize size;
        Appearance appearance;
        DynamicTypeSize type;
        bool german;
        const char* name;
    };
    const Case cases[] = {
        {{1320, 840}, Appearance::dark, DynamicTypeSize::large, false, "content-wide-dark"},
        {{1320, 840}, Appearance::light, DynamicTypeSize::large, false, "content-wide-light"},
        {{800, 700}, Appearance::dark, DynamicTypeSize::accessibility1, true, "content-compact-de"},
        {{390, 760}, Appearance::dark, DynamicTypeSize::large, false, "content-narrow-dark"},
        {{390, 760},
         Appearance::light,
         DynamicTypeSize::accessibility1,
         true,
         "content-narrow-light-de-a1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The environment outlives the loop pass, so all three settings are written for every
        // case; otherwise the German of the third case would carry over into the fourth.
        environment_->setAppearance(c.appearance);
        environment_->setDynamicTypeSize(c.type);
        environment_->setLocale(c.german ? QLocale(QLocale::German) : QLocale(QLocale::English));
        ContentView view(*environment_);
        const QImage image = renderView(view, c.size, c.name);
        const ThemePalette& palette = environment_->palette();
        // Read after rendering, once the view has been given its size, so that the rectangles
        // match the image.
        const ContentLayout& layout = view.contentLayout();
        // The hairline above the strip, and the panel colour under the action bar or inspector.
        const QRectF line = layout.hairlines.front();
        EXPECT_TRUE(near(pixel(image, line.center().x(), line.top()), palette.hairline));
        // Only the narrow case has the action bar; the wider ones show the inspector. The probe
        // sits 4 in from the bottom left corner, away from the panel's contents.
        const QRectF panel = layout.showsActionBar ? layout.actionBar : layout.inspector;
        EXPECT_FALSE(panel.isEmpty());
        EXPECT_TRUE(near(pixel(image, panel.left() + 4, panel.bottom() - 4), palette.surface));
    }

    // The sheet over a dimmed window.
    environment_->setAppearance(Appearance::dark);
    environment_->setDynamicTypeSize(DynamicTypeSize::large);
    ContentView view(*environment_);
    studio_->setShowsEngineSheet(true);
    const QImage image = renderView(view, {1320, 840}, "content-sheet-dark");
    // Half black over the bar's background: a channel of 40 should come out near 20. The point (2,
    // 10) lies in the canvas bar, outside the sheet.
    EXPECT_TRUE(near(pixel(image, 2, 10),
                     testing::blend(Qt::black, 0.5, environment_->palette().barBackground)));
}

}  // namespace
}  // namespace velmora
