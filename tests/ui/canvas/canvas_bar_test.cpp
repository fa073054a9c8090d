#include "velmora/ui/canvas/canvas_bar.h"
#include "core/studio_fixture.h"
#include "ui/view_fixture.h"
#include "velmora/ui/content_view.h"
#include "velmora/ui/controls/segmented.h"
#include "velmora/ui/view_environment.h"

#include <QSignalSpy>
#include <QTest>

namespace velmora::testing {
namespace {

class CanvasBarTest : public StudioFixture {
protected:
    void SetUp() override {
        StudioFixture::SetUp();
        studio_ = makeStudio(false);
        environment_ = std::make_unique<ViewEnvironment>(studio_.get());
        ASSERT_TRUE(studio_->selectedPhoto());
        studio_->updatePhoto(*studio_->selectedID(), [](Photo& photo) {
            photo.width = 1200;
            photo.height = 800;
        });
    }

    std::unique_ptr<Studio> studio_;
    std::unique_ptr<ViewEnvironment> environment_;
};

TEST_F(CanvasBarTest, WideBarHeightsByTextSize) {
    CanvasBar bar(*environment_, false, false);
    const std::pair<DynamicTypeSize, double> cases[] = {
        {DynamicTypeSize::xSmall, 46},
        {DynamicTypeSize::large, 46},
        {DynamicTypeSize::xLarge, 49.68},
        {DynamicTypeSize::xxLarge, 53.36},
        {DynamicTypeSize::xxxLarge, 54.28},
        {DynamicTypeSize::accessibility1, 54.28},
        {DynamicTypeSize::accessibility5, 54.28},
    };
    for (const auto& [size, height] : cases) {
        environment_->setDynamicTypeSize(size);
        EXPECT_NEAR(bar.controlGeometry().barHeight, height, 1e-9);
        // The widget holds the bar and the 1-point hairline under it.
        EXPECT_EQ(bar.sizeHint().height(), static_cast<int>(std::ceil(height)) + 1);
    }
    // At the largest size the title and size line stop at their caps.
    const CanvasBar::Geometry g = bar.controlGeometry();
    EXPECT_NEAR(g.titleFont.points(), 14.56, 1e-9);
    ASSERT_TRUE(g.sizeFont);
    EXPECT_NEAR(g.sizeFont->points(), 12.075, 1e-9);
}

TEST_F(CanvasBarTest, WideBarContent) {
    CanvasBar bar(*environment_, false, false);
    bar.resize(900, bar.sizeHint().height());
    CanvasBar::Geometry g = bar.controlGeometry();
    EXPECT_EQ(g.title, studio_->selectedPhoto()->title);
    EXPECT_EQ(g.sizeLine, QString::fromUtf8("1200 × 800 → 4800 × 3200"));
    // Both ends take the trailing padding: the window's own title bar holds its buttons.
    EXPECT_NEAR(g.titleRect.left(), 14, 1e-9);
    EXPECT_NEAR(g.infoRect.right(), 900 - 14, 1e-9);
    EXPECT_EQ(g.infoRect.size(), QSizeF(28, 26));
    EXPECT_TRUE(bar.zoomControl()->isVisibleTo(&bar));
    // The zoom control hugs its four labels and sits midway between title block and info button.
    ASSERT_TRUE(g.zoomRect);
    EXPECT_NEAR(g.zoomRect->width(), bar.zoomControl()->controlGeometry().natural.width(), 1e-9);
    const double before = g.zoomRect->left() - std::max(g.titleRect.right(), g.sizeRect.right());
    const double after = g.infoRect.left() - g.zoomRect->right();
    EXPECT_NEAR(before, after, 1e-6);

    // Compact: no size line, a smaller title, padding 10 at both ends.
    bar.setArrangement(true, false);
    environment_->setDynamicTypeSize(DynamicTypeSize::accessibility5);
    g = bar.controlGeometry();
    EXPECT_FALSE(g.sizeFont);
    EXPECT_NEAR(g.titleFont.points(), 12 * 1.12, 1e-9);
    EXPECT_NEAR(g.titleRect.left(), 10, 1e-9);
    EXPECT_NEAR(g.infoRect.right(), 900 - 10, 1e-9);
}

TEST_F(CanvasBarTest, NoSelection) {
    studio_->setSelectedID(std::nullopt);
    studio_->finishFileWork();
    for (bool stacked : {false, true}) {
        CanvasBar bar(*environment_, stacked, stacked);
        bar.resize(600, bar.sizeHint().height());
        const CanvasBar::Geometry g = bar.controlGeometry();
        EXPECT_EQ(g.title, "Velmora");
        EXPECT_FALSE(g.sizeFont);
        EXPECT_FALSE(g.zoomRect);
        EXPECT_FALSE(bar.zoomControl()->isVisibleTo(&bar));
        EXPECT_TRUE(bar.infoButton()->isVisibleTo(&bar));
    }
}

TEST_F(CanvasBarTest, LongTitles) {
    const QString title =
        "A very long photo title that goes on and on past every sensible width.jpg";
    studio_->updatePhoto(*studio_->selectedID(), [&](Photo& photo) { photo.title = title; });
    CanvasBar wide(*environment_, false, false);
    wide.resize(700, wide.sizeHint().height());
    CanvasBar::Geometry g = wide.controlGeometry();
    // The wide bar shows it whole; only the spaces give way, down to 6 each.
    EXPECT_EQ(g.title, title);
    EXPECT_NEAR(g.titleRect.width(), g.titleFont.advance(title), 1e-9);
    EXPECT_NEAR(g.zoomRect->left() - g.titleRect.right(), 12 + 6 + 12, 1e-6);

    CanvasBar stacked(*environment_, true, true);
    stacked.resize(390, stacked.sizeHint().height());
    g = stacked.controlGeometry();
    EXPECT_NE(g.title, title);
    EXPECT_TRUE(g.title.contains(QChar(0x2026)));
    EXPECT_TRUE(g.title.startsWith("A very"));
    EXPECT_TRUE(g.title.endsWith(".jpg"));
    EXPECT_LE(g.titleRect.right(), g.infoRect.left() - 8 - 4 - 8 + 1e-6);
}

// Where the compact row is wider than its canvas column (windows from 620 wide, in German and at
// the largest text size), the row is cut at its leading end: the zoom control and the info button
// stay whole inside the bar and answer clicks; only the title runs out under the leading edge.
TEST_F(CanvasBarTest, OverflowingRowKeepsZoomAndInfoWhole) {
    struct Case {
        const char* locale;
        DynamicTypeSize size;
        int window;  // the window's width; the bar spans the canvas column beside the inspector
        bool overflows;
    };
    const Case cases[] = {
        {"en_US", DynamicTypeSize::large, 620, false},
        {"de_DE", DynamicTypeSize::large, 620, true},
        {"de_DE", DynamicTypeSize::accessibility5, 620, true},
        {"de_DE", DynamicTypeSize::accessibility5, 700, true},
        {"de_DE", DynamicTypeSize::accessibility5, 770, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.locale << " " << c.window);
        environment_->setLocale(QLocale(c.locale));
        environment_->setDynamicTypeSize(c.size);
        studio_->setZoom(Zoom::fit);
        studio_->setShowsEngineSheet(false);
        ContentView content(*environment_);
        renderView(content, QSize(c.window, 700),
                   QStringLiteral("canvas-bar-%1-%2-%3")
                       .arg(c.window)
                       .arg(c.locale)
                       .arg(c.size == DynamicTypeSize::large ? "large" : "axl5"));
        CanvasBar& bar = content.canvasBar();
        ASSERT_TRUE(bar.compact());
        const CanvasBar::Geometry g = bar.controlGeometry();
        EXPECT_EQ(g.naturalWidth > bar.width(), c.overflows);
        EXPECT_NEAR(g.infoRect.right(), bar.width() - 10, 1e-9);
        ASSERT_TRUE(g.zoomRect);
        EXPECT_GE(g.zoomRect->left(), 0);
        EXPECT_EQ(g.titleRect.left() < 0, c.overflows);
        EXPECT_TRUE(bar.rect().contains(bar.zoomControl()->QWidget::geometry()));
        EXPECT_TRUE(bar.rect().contains(bar.infoButton()->geometry()));

        Segmented& zoom = *bar.zoomControl();
        QTest::mouseClick(&zoom, Qt::LeftButton, {},
                          zoom.controlGeometry().segments[3].center().toPoint());
        EXPECT_EQ(studio_->zoom(), Zoom::quadruple);
        QTest::mouseClick(bar.infoButton(), Qt::LeftButton, {}, bar.infoButton()->rect().center());
        EXPECT_TRUE(studio_->showsEngineSheet());
    }
}

TEST_F(CanvasBarTest, StackedBar) {
    CanvasBar bar(*environment_, true, true);
    bar.resize(390, bar.sizeHint().height());
    const CanvasBar::Geometry g = bar.controlGeometry();
    EXPECT_FALSE(g.sizeFont);
    EXPECT_EQ(g.infoRect.size(), QSizeF(32, 28));
    EXPECT_NEAR(g.titleRect.left(), 10, 1e-9);
    EXPECT_NEAR(g.infoRect.right(), 380, 1e-9);
    ASSERT_TRUE(g.zoomRect);
    EXPECT_NEAR(g.zoomRect->left(), 12, 1e-9);
    EXPECT_NEAR(g.zoomRect->width(), 390 - 24, 1e-9);
    // 8 above the first row, 8 between the rows and 8 below the picker.
    EXPECT_NEAR(g.barHeight, 8 + 28 + 8 + 26 + 8, 1e-9);
    const auto segments = bar.zoomControl()->controlGeometry().segments;
    ASSERT_EQ(segments.size(), 4u);
    for (const QRectF& segment : segments) EXPECT_NEAR(segment.width(), segments[0].width(), 1e-9);
    // The stacked form's symbol does not follow the text size.
    environment_->setDynamicTypeSize(DynamicTypeSize::accessibility5);
    EXPECT_DOUBLE_EQ(bar.infoButton()->symbolPoints(), 13.5);
}

TEST_F(CanvasBarTest, GermanZoomLabelsOnly) {
    environment_->setLocale(QLocale("de_DE"));
    CanvasBar bar(*environment_, false, false);
    EXPECT_EQ(bar.zoomControl()->labels(), QStringList({"Anpassen", "100%", "200%", "400%"}));
    EXPECT_EQ(bar.controlGeometry().title, studio_->selectedPhoto()->title);
    EXPECT_EQ(bar.infoButton()->toolTip(), "Quality & Privacy (Ctrl+,)");
    // Back to English when the environment changes.
    environment_->setLocale(QLocale("en_US"));
    EXPECT_EQ(bar.zoomControl()->labels().front(), "Fit");
}

TEST_F(CanvasBarTest, ZoomAndInfoWriteTheStudio) {
    CanvasBar bar(*environment_, false, false);
    bar.resize(900, bar.sizeHint().height());
    QSignalSpy zoomChanged(studio_.get(), &Studio::zoomChanged);
    Segmented& zoom = *bar.zoomControl();
    QTest::mouseClick(&zoom, Qt::LeftButton, {},
                      zoom.controlGeometry().segments[2].center().toPoint());
    EXPECT_EQ(studio_->zoom(), Zoom::doubled);
    EXPECT_EQ(zoom.selectedIndex(), 2);
    studio_->setZoom(Zoom::quadruple);  // the model's change reaches the control
    EXPECT_EQ(zoom.selectedIndex(), 3);
    EXPECT_EQ(zoomChanged.count(), 2);

    QTest::mouseClick(bar.infoButton(), Qt::LeftButton, {}, QPoint(14, 13));
    EXPECT_TRUE(studio_->showsEngineSheet());
    // The wide form reacts only inside its rounded shape.
    studio_->setShowsEngineSheet(false);
    QTest::mouseClick(bar.infoButton(), Qt::LeftButton, {}, QPoint(1, 0));
    EXPECT_FALSE(studio_->showsEngineSheet());
}

// Renders of every arrangement, kept as PNGs, with probes of the bar colour and the hairline.
TEST_F(CanvasBarTest, Renders) {
    struct Case {
        const char* name;
        Appearance appearance;
        DynamicTypeSize size;
        const char* locale;
        bool compact, stacked;
        int width;
    };
    const Case cases[] = {
        {"canvas-bar-wide-dark", Appearance::dark, DynamicTypeSize::large, "en_US", false, false,
         1068},
        {"canvas-bar-wide-light", Appearance::light, DynamicTypeSize::large, "en_US", false, false,
         1068},
        {"canvas-bar-compact-de-dark", Appearance::dark, DynamicTypeSize::large, "de_DE", true,
         false, 700},
        {"canvas-bar-wide-axl1-light", Appearance::light, DynamicTypeSize::accessibility1, "en_US",
         false, false, 1000},
        {"canvas-bar-stacked-dark", Appearance::dark, DynamicTypeSize::large, "en_US", true, true,
         390},
        {"canvas-bar-stacked-axl1-de-light", Appearance::light, DynamicTypeSize::accessibility1,
         "de_DE", true, true, 390},
    };
    for (const Case& c : cases) {
        environment_->setAppearance(c.appearance);
        environment_->setDynamicTypeSize(c.size);
        environment_->setLocale(QLocale(c.locale));
        CanvasBar bar(*environment_, c.compact, c.stacked);
        const QImage image = renderView(bar, QSize(c.width, bar.sizeHint().height()), c.name);
        const ThemePalette& palette = environment_->palette();
        EXPECT_TRUE(near(pixel(image, c.width / 2 + 3, 2), palette.barBackground)) << c.name;
        EXPECT_TRUE(near(pixel(image, c.width / 2, image.height() - 1), palette.hairline))
            << c.name;
        // The info button's well: control fill at 0.55 over the bar, beside its symbol.
        const QPoint info = bar.infoButton()->geometry().topLeft() + QPoint(3, 13);
        EXPECT_TRUE(near(pixel(image, info.x(), info.y()),
                         blend(palette.controlFill, 0.55, palette.barBackground)))
            << c.name;
    }
}

}  // namespace
}  // namespace velmora::testing
