/*
 * Drives a real inspector through studio and environment changes and checks its texts, footer,
 * slider and painted pixels. Each test builds a panel on the fixture's shared studio, changes the
 * selection, format, wipe, locale or text size, and reads back what the inspector shows. After a
 * selection change finishFileWork has to run before the checks, because the footer, the slider and
 * the levels depend on the loaded images. Tests that need a busy state hold the fixture's engine,
 * then release it and wait for the queue to drain.
 */
#include "velmora/ui/details/details_panel.h"

#include "ui/studio_views_fixture.h"
#include "ui/view_fixture.h"
#include "velmora/ui/controls/rail_button.h"
#include "velmora/ui/details/wipe_slider.h"
#include "velmora/ui/view_environment.h"

namespace velmora {
namespace {

using testing::blend;
using testing::near;
using testing::pixel;
using testing::renderView;
using testing::solid;
using testing::waitFor;

// The inspector on the panel colour the window gives it.
class Panel : public testing::SurfacePanel {
public:
    // The base class is constructed before the inspector member, so it is ready when hold is
    // called on the new inspector.
    Panel(ViewEnvironment& environment, StudioCommands& commands)
        : SurfacePanel(environment), inspector(hold(new Inspector(environment, commands, this))) {}
    Inspector* inspector;
};

class InspectorTest : public testing::StudioViewFixture {
protected:
    QUuid addPending(const char* name, int w, int h) {
        // A non-fatal check, because GoogleTest's ASSERT macros cannot be used in a function that
        // returns a value.
        EXPECT_TRUE(addFiles(*studio_, {imageFile(name, solid(w, h, 200, 120, 40))}, false));
        // The added photo is expected at the end of the list, so its id is read from there.
        return studio_->photos().back().id;
    }
};

TEST_F(InspectorTest, RendersThePhotoPanelAndOverview) {
    struct Case {
        const char* name;
        Appearance appearance;
        QLocale locale;
        DynamicTypeSize size;
        int width;
    };
    const Case cases[] = {
        {"inspector-dark", Appearance::dark, QLocale(QLocale::English), DynamicTypeSize::large,
         248},
        {"inspector-light", Appearance::light, QLocale(QLocale::English), DynamicTypeSize::large,
         248},
        {"inspector-german-dark", Appearance::dark, QLocale(QLocale::German),
         DynamicTypeSize::large, 204},
        {"inspector-axl1-light", Appearance::light, QLocale(QLocale::English),
         DynamicTypeSize::accessibility1, 284},
    };
    for (const Case& c : cases) {
        // The environment is set before the panel is built, so each case starts in its own
        // appearance, language and text size.
        environment_->setAppearance(c.appearance);
        environment_->setLocale(c.locale);
        environment_->setDynamicTypeSize(c.size);
        studio_->setSelectedID(studio_->photos()[0].id);
        studio_->finishFileWork();
        Panel panel(*environment_, *commands_);
        const QImage image = renderView(panel, QSize(c.width, 720), c.name);
        const ThemePalette& palette = environment_->palette();
        // The point (3, 3) lies in the margin, clear of any content, and shows the bare panel
        // colour.
        EXPECT_TRUE(near(pixel(image, 3, 3), palette.surface)) << c.name;
        EXPECT_TRUE(panel.inspector->showsLevels());
        // The export button fills the footer's width less 14 points each side.
        const RailButton& exportButton = panel.inspector->footerButton(InspectorFooter::exportOnly);
        // For a panel 248 wide this is 220, for 204 it is 176 and for 284 it is 256.
        EXPECT_EQ(exportButton.width(), c.width - 28) << c.name;
        // Four points in from the left edge keeps the sample clear of the label. The position is
        // mapped to the panel because the image covers the whole panel.
        const QPoint inButton = exportButton.mapTo(&panel, QPoint(4, exportButton.height() / 2));
        EXPECT_TRUE(near(pixel(image, inButton.x(), inButton.y()), palette.accent)) << c.name;
        // The slider's fill runs to the knob at 50%.
        const WipeSlider& slider = panel.inspector->slider();
        const QPoint fill = slider.mapTo(&panel, QPoint(20, slider.height() / 2));
        EXPECT_TRUE(near(pixel(image, fill.x(), fill.y()), palette.accent, 6)) << c.name;

        // The same panel is kept, so this also covers the switch from a photo to the overview,
        // which has no footer.
        studio_->setSelectedID(std::nullopt);
        studio_->finishFileWork();
        renderView(panel, QSize(c.width, 420), QString(c.name) + "-overview");
        EXPECT_TRUE(panel.inspector->showsOverview());
        EXPECT_FALSE(panel.inspector->footer());
    }
}

TEST_F(InspectorTest, FooterFollowsTheStudio) {
    // One panel lives through all the states below, so each footer change has to come from the
    // studio and not from a rebuild.
    Panel panel(*environment_, *commands_);
    renderView(panel, QSize(248, 700), "inspector-footer");
    Inspector& inspector = *panel.inspector;
    EXPECT_EQ(inspector.footer(), InspectorFooter::exportAndExportAll);

    const QUuid pending = addPending("pending.png", 10, 10);
    studio_->setSelectedID(pending);
    studio_->finishFileWork();
    EXPECT_EQ(inspector.footer(), InspectorFooter::upscale);
    EXPECT_FALSE(inspector.slider().isEnabled());  // no result to compare with

    // The engine is held before the click. Otherwise the job could finish before the busy footer
    // is checked.
    engine_.hold();
    QTest::mouseClick(&inspector.footerButton(InspectorFooter::upscale), Qt::LeftButton);
    EXPECT_EQ(inspector.footer(), InspectorFooter::upscaling);
    EXPECT_FALSE(inspector.footerButton(InspectorFooter::upscaling).isEnabled());
    renderView(panel, QSize(248, 700), "inspector-footer-busy");
    // The release must come before the wait, since the queue cannot drain while the engine is
    // held.
    engine_.release();
    ASSERT_TRUE(waitFor([&] { return !studio_->draining(); }));
    // The new photo now has a result of its own, so the export buttons return and the slider has
    // something to compare.
    EXPECT_EQ(inspector.footer(), InspectorFooter::exportAndExportAll);
    EXPECT_TRUE(inspector.slider().isEnabled());
}

TEST_F(InspectorTest, SliderPercentAndEstimateFollowTheStudio) {
    Panel panel(*environment_, *commands_);
    renderView(panel, QSize(248, 700), "inspector-values");
    Inspector& inspector = *panel.inspector;
    EXPECT_EQ(inspector.percentText(), "50%");
    // 0.125 is 12.5 percent, and the half rounds up to 13.
    studio_->setWipe(0.125);
    EXPECT_EQ(inspector.percentText(), "13%");

    // A press on the slider writes the wipe; beyond the end it pins at 1.
    WipeSlider& slider = inspector.slider();
    // The cast drops the fraction of a pixel, hence the tolerance below: on a slider 214 wide, one
    // pixel is 1/200, or 0.005.
    const int mid = static_cast<int>(WipeSliderGeometry(slider.width()).knobCentre(0.5));
    QTest::mousePress(&slider, Qt::LeftButton, {}, QPoint(mid, 9));
    QTest::mouseRelease(&slider, Qt::LeftButton, {}, QPoint(mid, 9));
    EXPECT_NEAR(studio_->wipe(), 0.5, 0.01);
    // The press starts left of the knob's range, so the drag crosses the whole slider and ends 40
    // points past its right edge.
    QTest::mousePress(&slider, Qt::LeftButton, {}, QPoint(3, 9));
    // A move event has no button of its own; the left button is listed as held, which makes this a
    // drag.
    QMouseEvent move(QEvent::MouseMove, QPointF(slider.width() + 40, 9), QPointF(), Qt::NoButton,
                     Qt::LeftButton, {});
    QCoreApplication::sendEvent(&slider, &move);
    QTest::mouseRelease(&slider, Qt::LeftButton, {}, QPoint(slider.width() + 40, 9));
    EXPECT_EQ(studio_->wipe(), 1.0);
    EXPECT_EQ(inspector.percentText(), "100%");

    // A disabled slider ignores presses.
    const QUuid small = addPending("one.png", 1, 1);
    studio_->setSelectedID(small);
    studio_->finishFileWork();
    QTest::mouseClick(&slider, Qt::LeftButton, {}, QPoint(10, 9));
    EXPECT_EQ(studio_->wipe(), 1.0);

    // A 1 x 1 photo: 1 KB in every format; the format switch changes quality and size at once.
    for (OutputFormat format : allOutputFormats) {
        // The 4× output has 16 pixels, which is 24 bytes at most (PNG), and anything smaller than
        // 1 KB is shown as 1 KB.
        studio_->setFormat(format);
        EXPECT_EQ(inspector.estimateText(), QString::fromUtf8("≈ 1 KB"));
    }
    const QUuid large = addPending("large.png", 1000, 750);
    studio_->setSelectedID(large);
    studio_->finishFileWork();
    studio_->setFormat(OutputFormat::png);
    // The output is 4000 × 3000, or 12 million pixels. PNG is counted at 1.5 bytes each, giving 18
    // MB, and JPEG at 0.5, giving 6 MB.
    EXPECT_EQ(inspector.estimateText(), QString::fromUtf8("≈ 18.0 MB"));
    EXPECT_EQ(inspector.qualityRowText(), "Lossless");
    studio_->setFormat(OutputFormat::jpeg);
    EXPECT_EQ(inspector.estimateText(), QString::fromUtf8("≈ 6.0 MB"));
    EXPECT_EQ(inspector.qualityRowText(), "95% quality");
    // Only the locale changes here, so the texts must be rebuilt without any news from the studio.
    environment_->setLocale(QLocale(QLocale::German, QLocale::Austria));
    EXPECT_EQ(inspector.estimateText(), QString::fromUtf8("≈ 6,0 MB"));
    EXPECT_EQ(inspector.qualityRowText(), QString::fromUtf8("95 % Qualität"));
    EXPECT_TRUE(inspector.panelTexts().contains(QString::fromUtf8("1000 × 750 px")));
    EXPECT_TRUE(inspector.panelTexts().contains(QString::fromUtf8("4000 × 3000 px")));

    // The overview changes only its quality row.
    studio_->setSelectedID(std::nullopt);
    studio_->finishFileWork();
    studio_->setFormat(OutputFormat::heic);
    // The locale is still German, hence the German wording. With nothing selected there is no size
    // to estimate, so that text is empty.
    EXPECT_EQ(inspector.qualityRowText(), QString::fromUtf8("92 % Qualität"));
    EXPECT_EQ(inspector.estimateText(), QString());
}

// Without a result the slider is disabled and fades as one piece: the knob is the same white at
// 0.45 over the panel on both sides of its centre, with no accent fill showing through its left
// half.
TEST_F(InspectorTest, DisabledSliderFadesAsOneLayer) {
    // The wipe belongs to the studio, not the panel, so both panels built below start with the
    // knob in the middle.
    studio_->setWipe(0.5);
    studio_->setSelectedID(addPending("pending.png", 40, 30));
    studio_->finishFileWork();
    for (Appearance appearance : {Appearance::dark, Appearance::light}) {
        environment_->setAppearance(appearance);
        Panel panel(*environment_, *commands_);
        const QImage image = renderView(
            panel, QSize(248, 700),
            appearance == Appearance::dark ? "inspector-pending-dark" : "inspector-pending-light");
        const WipeSlider& slider = panel.inspector->slider();
        ASSERT_FALSE(slider.isEnabled());
        const double centre = WipeSliderGeometry(slider.width()).knobCentre(0.5);
        // The expected colour is 0.45 white and 0.55 panel surface, taken from the palette of the
        // current appearance.
        const QColor knob =
            blend(Qt::white, WipeSlider::disabledOpacity, environment_->palette().surface);
        // The knob reaches 7 points either side of its centre, so 3 points left and right are both
        // well inside it.
        for (double dx : {-3.0, 3.0}) {
            const QPoint at =
                slider.mapTo(&panel, QPointF(centre + dx, slider.height() / 2.0).toPoint());
            EXPECT_TRUE(near(pixel(image, at.x(), at.y()), knob, 2)) << dx;
        }
        // The fill left of the knob is the accent at 0.45.
        const QPoint fill = slider.mapTo(&panel, QPoint(10, slider.height() / 2));
        EXPECT_TRUE(near(pixel(image, fill.x(), fill.y()),
                         blend(environment_->palette().accent, WipeSlider::disabledOpacity,
                               environment_->palette().surface),
                         3));
    }
}

TEST_F(InspectorTest, GermanTextsAndTheEnglishFacts) {
    environment_->setLocale(QLocale(QLocale::German, QLocale::Switzerland));
    Panel panel(*environment_, *commands_);
    renderView(panel, QSize(248, 700), "inspector-german");
    const QStringList panelTexts = panel.inspector->panelTexts();
    // The texts contain umlauts and other non-ASCII characters, so they are decoded as UTF-8
    // before the comparison.
    for (const char* text : {"RGB-Werte",
                             "Vorschau",
                             "Vergleich",
                             "Bildinfo",
                             "Original",
                             "Ausgabe (4×)",
                             "Farbprofil",
                             "sRGB",
                             "Qualitätsmodus",
                             "Sofort",
                             "Studio",
                             "Export",
                             "PNG",
                             "JPEG",
                             "HEIC",
                             "Qualität",
                             "Verlustfrei",
                             "Geschätzte Größe",
                             "Exportieren…",
                             "Alle exportieren…"})
        EXPECT_TRUE(panelTexts.contains(QString::fromUtf8(text))) << text;

    studio_->setSelectedID(std::nullopt);
    studio_->finishFileWork();
    const QStringList overview = panel.inspector->overviewTexts();
    // Under the same German locale the format heading is translated, while the facts listed after
    // it stay in English.
    for (const char* text :
         {"Exportformat", "On-device processing", "Input formats", "PNG, JPEG, HEIC",
          "Scale factor", "4× resolution", "Network", "Offline · Private"})
        EXPECT_TRUE(overview.contains(QString::fromUtf8(text))) << text;
}

TEST_F(InspectorTest, LevelsAtLargeTextAndWithoutAHistogram) {
    environment_->setDynamicTypeSize(DynamicTypeSize::xxLarge);
    Panel panel(*environment_, *commands_);
    renderView(panel, QSize(248, 700), "inspector-xxlarge");
    EXPECT_TRUE(panel.inspector->showsLevels());

    // A selection whose images cannot be loaded has no levels section; the rest stays.
    std::filesystem::remove(studio_->photos()[1].original);
    std::filesystem::remove(*studio_->photos()[1].enhanced);
    studio_->setSelectedID(studio_->photos()[1].id);
    studio_->finishFileWork();
    // Fatal, because the checks below mean nothing if a histogram was loaded after all.
    ASSERT_FALSE(studio_->histogram());
    EXPECT_FALSE(panel.inspector->showsLevels());
    EXPECT_FALSE(panel.inspector->showsOverview());
    // The photo still names a result, but its file is gone, so the footer offers to upscale again.
    EXPECT_EQ(panel.inspector->footer(), InspectorFooter::upscale);
    renderView(panel, QSize(248, 700), "inspector-no-levels");
}

}  // namespace
}  // namespace velmora
