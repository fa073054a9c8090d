/*
 * Tests the segmented control, the rail button and the hairline on their own, without a studio.
 * The controls take text size and colours from a shared ViewEnvironment, so a test changes that
 * and asks the same control for its geometry again. Sizes are checked as exact fractions from
 * controlGeometry and as whole numbers from sizeHint, which rounds up. Colours are checked by
 * rendering a Backdrop that holds the controls and probing single pixels at places clear of text.
 */
#include "ui/view_fixture.h"
#include "velmora/ui/controls/hairline.h"
#include "velmora/ui/controls/rail_button.h"
#include "velmora/ui/controls/segmented.h"
#include "velmora/ui/view_environment.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QTest>
#include <QVBoxLayout>

namespace velmora {
namespace {

using testing::blend;
using testing::near;
using testing::pixel;
using testing::renderView;

// Values for a Segmented to choose between; their meaning does not matter to the tests.
enum class Pick { a, b, c, d };

// A plain backdrop in the theme's background colour, holding the controls under test.
class Backdrop : public QWidget {
public:
    explicit Backdrop(ViewEnvironment& environment) : environment_(environment) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter(this).fillRect(rect(), environment_.palette().background);
    }

private:
    ViewEnvironment& environment_;
};

// The leading colons name GoogleTest's namespace; plain testing, as in SetUp, finds the project's
// helpers from inside velmora.
class Controls : public ::testing::Test {
protected:
    // Qt needs an application object before the first widget is created, and the test bodies
    // create them.
    void SetUp() override { testing::ensureQtApp(); }

    // Ties the control to a variable of the test through a getter and a setter. Both hold the
    // variable by reference, so it has to be declared before the control and live as long. The
    // control asks the getter each time, so assigning the variable directly changes the selection
    // without touching writes_.
    void bind(Segmented& control, Pick& value,
              const std::vector<std::pair<Pick, QString>>& options = {
                  {Pick::a, "Fit"}, {Pick::b, "100%"}, {Pick::c, "200%"}, {Pick::d, "400%"}}) {
        control.setOptions<Pick>(
            options, [&value] { return value; },
            [&value, this](const Pick& v) {
                value = v;
                // Counts calls, not changes: writing the same value again adds one too.
                ++writes_;
            });
    }

    ViewEnvironment environment_;
    int writes_ = 0;
};

// The factor runs 1, 1.08, 1.16, 1.24 and then stays at 1.24: 22 × 1.08 = 23.76 for xLarge, 22 ×
// 1.24 = 27.28 from xxxLarge up. Sizes below large do not shrink the control, as xSmall shows.
TEST_F(Controls, SegmentedSizesAtEachTextSize) {
    struct Case {
        DynamicTypeSize size;
        double segmentHeight;
        double points;
    };
    const Case cases[] = {
        {DynamicTypeSize::xSmall, 22, 11},
        {DynamicTypeSize::large, 22, 11},
        {DynamicTypeSize::xLarge, 23.76, 11.88},
        {DynamicTypeSize::xxLarge, 25.52, 12.76},
        {DynamicTypeSize::xxxLarge, 27.28, 13.64},
        {DynamicTypeSize::accessibility1, 27.28, 13.64},
        {DynamicTypeSize::accessibility5, 27.28, 13.64},
    };
    Pick value = Pick::a;
    Segmented control(environment_);
    bind(control, value);
    for (const Case& c : cases) {
        environment_.setDynamicTypeSize(c.size);
        const Segmented::Geometry g = control.controlGeometry();
        EXPECT_NEAR(g.segmentHeight, c.segmentHeight, 1e-9);
        EXPECT_NEAR(g.font.points(), c.points, 1e-9);
        // The track adds 2 above and 2 below the segments. At xLarge that makes 27.76, which
        // sizeHint rounds up to 28 so that nothing is clipped.
        EXPECT_NEAR(g.natural.height(), c.segmentHeight + 4, 1e-9);
        EXPECT_EQ(control.sizeHint().height(), static_cast<int>(std::ceil(c.segmentHeight + 4)));
    }
}

TEST_F(Controls, SegmentedSelectionAndTaps) {
    Pick value = Pick::c;
    Segmented control(environment_);
    bind(control, value, {{Pick::a, "Fit"}, {Pick::b, "100%"}, {Pick::c, "200%"}});
    EXPECT_EQ(control.selectedIndex(), 2);

    // The variable is changed behind the control's back, which works because the control stores no
    // selection of its own.
    value = Pick::d;  // equals none of the options
    EXPECT_EQ(control.selectedIndex(), std::nullopt);

    // Nothing lays this control out, so it is given its natural size by hand; the click points are
    // taken from the geometry and must fall inside the widget.
    control.resize(control.sizeHint());
    const QPointF middle = control.controlGeometry().segments[1].center();
    QTest::mouseClick(&control, Qt::LeftButton, {}, middle.toPoint());
    EXPECT_EQ(value, Pick::b);
    EXPECT_EQ(control.selectedIndex(), 1);
    // Tapping the selected segment writes the binding again.
    QTest::mouseClick(&control, Qt::LeftButton, {}, middle.toPoint());
    EXPECT_EQ(writes_, 2);
    // A press that ends on another segment selects nothing.
    QTest::mousePress(&control, Qt::LeftButton, {}, middle.toPoint());
    QTest::mouseRelease(&control, Qt::LeftButton, {},
                        control.controlGeometry().segments[0].center().toPoint());
    EXPECT_EQ(writes_, 2);
}

TEST_F(Controls, SegmentedWidths) {
    Pick left = Pick::a;
    Pick right = Pick::b;
    Backdrop row(environment_);
    auto* layout = new QHBoxLayout(&row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    auto* engines = new Segmented(environment_);
    auto* formats = new Segmented(environment_);
    bind(*engines, left, {{Pick::a, "Instant"}, {Pick::b, "Studio"}});
    bind(*formats, right, {{Pick::a, "PNG"}, {Pick::b, "JPEG"}, {Pick::c, "HEIC"}});
    // Equal width lets a control stretch beyond its text and share its width evenly among its
    // segments. Both have it, so the row gives each (400 - 8) / 2 = 196 although their labels
    // differ.
    engines->setEqualWidth(true);
    formats->setEqualWidth(true);
    layout->addWidget(engines);
    layout->addWidget(formats);
    renderView(row, QSize(400, 40), "segmented-equal-width-dark");

    // The two controls split the row, and each one's segments are equally wide.
    EXPECT_NEAR(engines->width() + formats->width() + 8, 400, 1);
    EXPECT_NEAR(engines->width(), formats->width(), 1);
    for (Segmented* control : {engines, formats}) {
        const auto segments = control->controlGeometry().segments;
        for (const QRectF& s : segments) EXPECT_NEAR(s.width(), segments[0].width(), 1e-9);
        // The last segment ends 2 before the edge, the width of the track: no space is left over
        // on the right.
        EXPECT_NEAR(segments.back().right() + 2, control->width(), 1e-9);
    }

    // Hugging: each segment is its text plus 9 on each side, and the control never shrinks.
    Segmented hugging(environment_);
    bind(hugging, left, {{Pick::a, "Fit"}, {Pick::b, "400%"}});
    // The control has no parent and was not resized. With texts 20 and 32 wide, the segments are
    // 38 and 50, and the whole is 2 + 38 + 2 + 50 + 2 = 94.
    const Segmented::Geometry g = hugging.controlGeometry();
    EXPECT_NEAR(g.segments[0].width(), g.font.advance("Fit") + 18, 1e-9);
    EXPECT_NEAR(g.segments[1].width(), g.font.advance("400%") + 18, 1e-9);
    EXPECT_NEAR(g.natural.width(), 2 + g.segments[0].width() + 2 + g.segments[1].width() + 2, 1e-9);
    // Fixed tells a layout to keep the hinted width, neither stretching nor squeezing it.
    EXPECT_EQ(hugging.sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);
}

// setOptions was not called, so there is no getter or setter to ask. What remains is the track's 2
// on each side, 4 in all, and both selectedIndex and tap must cope with having no segments.
TEST_F(Controls, SegmentedWithoutOptionsIsItsTrack) {
    Segmented control(environment_);
    const Segmented::Geometry g = control.controlGeometry();
    EXPECT_TRUE(g.segments.empty());
    EXPECT_NEAR(g.natural.width(), 4, 1e-9);
    EXPECT_EQ(control.selectedIndex(), std::nullopt);
    control.tap(0);  // nothing to tap
}

// Buttons follow the text factor past the 1.24 where Segmented stops: 28 × 1.44 = 40.32 at
// accessibility3. accessibility5 gives the same, so the factor itself ends at 1.44.
TEST_F(Controls, RailButtonSizesAreNotCapped) {
    RailButton button(environment_, "Upscale 4×", {.prominent = true});
    const std::tuple<DynamicTypeSize, double, double> cases[] = {
        {DynamicTypeSize::large, 28, 12},
        {DynamicTypeSize::xxxLarge, 34.72, 14.88},
        {DynamicTypeSize::accessibility3, 40.32, 17.28},
        {DynamicTypeSize::accessibility5, 40.32, 17.28},
    };
    for (const auto& [size, height, points] : cases) {
        environment_.setDynamicTypeSize(size);
        const RailButtonStyle::Geometry g = button.controlGeometry();
        EXPECT_NEAR(g.background.height(), height, 1e-9);
        EXPECT_NEAR(g.labelFont.points(), points, 1e-9);
        // The width is the label in the scaled font plus a fixed 24; the padding does not grow
        // with the text.
        EXPECT_NEAR(g.natural.width(), g.labelFont.advance("Upscale 4×") + 24, 1e-9);
        EXPECT_EQ(button.sizeHint().height(), static_cast<int>(std::ceil(height)));
    }
}

TEST_F(Controls, RailButtonLabelShrinksThenIsCut) {
    RailButton button(environment_, "Alle exportieren…");
    const double full = button.controlGeometry().labelFont.advance("Alle exportieren…");
    // Room for 90 % of the label: it shrinks and stays whole.
    button.resize(static_cast<int>(std::floor(full * 0.9 + 24)), 28);
    RailButtonStyle::Geometry g = button.controlGeometry();
    EXPECT_EQ(g.label, "Alle exportieren…");
    EXPECT_LT(g.labelFont.points(), 12);
    EXPECT_GE(g.labelFont.points(), 12 * 0.85);
    // Room for half: it shrinks to 0.85 and is then cut.
    button.resize(static_cast<int>(full * 0.5 + 24), 28);
    g = button.controlGeometry();
    EXPECT_NEAR(g.labelFont.points(), 12 * 0.85, 1e-9);
    EXPECT_TRUE(g.label.endsWith(QChar(0x2026)));
    EXPECT_LE(g.labelFont.advance(g.label), full * 0.5 + 1);
}

TEST_F(Controls, HairlineIsOnePointThick) {
    Hairline horizontal(environment_, false);
    Hairline vertical(environment_, true);
    Backdrop box(environment_);
    auto* layout = new QVBoxLayout(&box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(&horizontal);
    layout->addWidget(&vertical);
    renderView(box, QSize(50, 40), "hairline-dark");
    EXPECT_EQ(horizontal.height(), 1);
    EXPECT_EQ(horizontal.width(), 50);
    EXPECT_EQ(vertical.width(), 1);
    // Compared with fixed numbers instead of the palette, so this also pins the dark hairline
    // colour.
    EXPECT_EQ(horizontal.grab().toImage().pixelColor(25, 0), QColor(0x33, 0x35, 0x3C));
    // The box became the parent of both hairlines and is destroyed before them. As they live on
    // the stack, it would delete objects it does not own. Taking them out of the layout leaves the
    // parent in place, so that has to be cleared as well.
    layout->removeWidget(&horizontal);
    layout->removeWidget(&vertical);
    horizontal.setParent(nullptr);
    vertical.setParent(nullptr);
}

// Painted at fractional places and at several device pixel ratios, a hairline covers whole device
// pixels in its full colour: its point rounded to pixels, never a fainter pair of rows.
TEST_F(Controls, HairlineLandsOnWholeDevicePixels) {
    const QColor line = environment_.palette().hairline;
    const QColor backdrop = environment_.palette().background;
    struct Case {
        double ratio;
        QRectF rect;
        int pixels;  // across the line
    };
    // The thickness is one point times the ratio, rounded: 1.25 gives 1 pixel, 1.5 gives 2. At 1.5
    // a top of 7.5 falls on device row 11.25, yet two full rows must come out. Both directions are
    // covered.
    const Case cases[] = {
        {1.0, QRectF(2, 7.29, 20, 1), 1}, {1.0, QRectF(7.71, 2, 1, 20), 1},
        {1.25, QRectF(2, 7.3, 20, 1), 1}, {1.5, QRectF(2, 7.5, 20, 1), 2},
        {1.5, QRectF(2, 8.0, 20, 1), 2},  {2.0, QRectF(2, 7.25, 20, 1), 2},
        {2.0, QRectF(7.6, 2, 1, 20), 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.ratio << " " << c.rect.x() << "," << c.rect.y());
        QImage image(QSize(30, 30) * c.ratio, QImage::Format_ARGB32);
        // Set before painting, so that the painter works in points and the rectangle is scaled to
        // device pixels.
        image.setDevicePixelRatio(c.ratio);
        image.fill(backdrop);
        {
            QPainter painter(&image);
            painter.setRenderHint(QPainter::Antialiasing);  // as the views paint around it
            Hairline::paint(painter, c.rect, environment_);
        }
        const bool horizontal = c.rect.width() > c.rect.height();
        // The middle of the image crosses the line in every case: at ratio 1 the line spans 2 to
        // 22 and the middle is 15. The image is square, so its height serves as the limit in both
        // directions.
        const int middle = image.width() / 2;
        int covered = 0;
        for (int i = 0; i < image.height(); ++i) {
            const QColor colour =
                image.pixelColor(horizontal ? QPoint(middle, i) : QPoint(i, middle));
            // Both comparisons are exact. A line spread over two rows would give mixed shades that
            // match neither colour and fail in the else branch.
            if (colour == line)
                ++covered;
            else
                EXPECT_EQ(colour, backdrop) << "pixel " << i;
        }
        EXPECT_EQ(covered, c.pixels);
    }
}

// One panel of every control in both appearances at two text sizes, kept as PNGs, with probes of
// the fills.
TEST_F(Controls, RenderedColours) {
    for (Appearance appearance : {Appearance::dark, Appearance::light}) {
        for (DynamicTypeSize size : {DynamicTypeSize::large, DynamicTypeSize::accessibility3}) {
            environment_.setAppearance(appearance);
            environment_.setDynamicTypeSize(size);
            const ThemePalette& palette = environment_.palette();
            Pick value = Pick::b;
            Backdrop panel(environment_);
            auto* column = new QVBoxLayout(&panel);
            column->setContentsMargins(16, 16, 16, 16);
            column->setSpacing(10);
            auto* zoom = new Segmented(environment_);
            bind(*zoom, value);
            // Aligned left, so the control keeps its natural width while the buttons below fill
            // the column.
            column->addWidget(zoom, 0, Qt::AlignLeft);
            auto* prominent = new RailButton(environment_, "Upscale 4×", {.prominent = true});
            auto* disabledProminent =
                new RailButton(environment_, "Upscaling 4×…", {.prominent = true});
            disabledProminent->setEnabled(false);
            auto* plain = new RailButton(environment_, "Export All…");
            auto* disabledPlain = new RailButton(environment_, "Export…");
            disabledPlain->setEnabled(false);
            auto* shortcut =
                new RailButton(environment_, "Open Photos…", {.shortcut = QString("Ctrl+O")});
            for (QWidget* w :
                 {static_cast<QWidget*>(prominent), static_cast<QWidget*>(disabledProminent),
                  static_cast<QWidget*>(plain), static_cast<QWidget*>(disabledPlain),
                  static_cast<QWidget*>(shortcut)})
                column->addWidget(w);
            column->addWidget(new Hairline(environment_, false));
            // Takes up the spare height, so the controls are not spread out at the smaller text
            // size.
            column->addStretch();

            const QString name = QString("controls-%1-%2")
                                     .arg(appearance == Appearance::dark ? "dark" : "light")
                                     .arg(size == DynamicTypeSize::large ? "large" : "axl3");
            // The name differs for each of the four passes, such as controls-light-axl3, so no
            // image replaces another.
            const QImage image = renderView(panel, QSize(260, 330), name);

            EXPECT_TRUE(near(pixel(image, 2, 2), palette.background)) << name.toStdString();
            // Probes at 4 points in from the left edge, centred vertically: clear of text.
            auto probe = [&](QWidget* w) {
                const QRect r = w->geometry();
                return pixel(image, r.left() + 4, r.center().y());
            };
            EXPECT_TRUE(near(probe(prominent), palette.accent)) << name.toStdString();
            // Disabling fades a prominent button to 0.55 over the background: a channel of 200
            // over 40 becomes 110 + 18 = 128. A plain button keeps its fill, as the check two
            // lines further on shows.
            EXPECT_TRUE(
                near(probe(disabledProminent), blend(palette.accent, 0.55, palette.background)))
                << name.toStdString();
            EXPECT_TRUE(near(probe(plain), palette.controlFill)) << name.toStdString();
            EXPECT_TRUE(near(probe(disabledPlain), palette.controlFill)) << name.toStdString();

            // The selected segment's highlight, and the track beside the first segment.
            const Segmented::Geometry g = zoom->controlGeometry();
            // Segment rectangles are in the control's own coordinates, so mapTo converts them to
            // the panel's, which the image uses. Segment 1 is the selected one because value is b;
            // 3 in from its left is clear of the text, which starts at 9.
            const QPoint at = zoom->mapTo(&panel, g.segments[1].topLeft().toPoint() + QPoint(3, 4));
            EXPECT_TRUE(near(pixel(image, at.x(), at.y()), palette.selectedSegment, 4))
                << name.toStdString();
            const QPoint track =
                zoom->mapTo(&panel, g.segments[0].topLeft().toPoint() + QPoint(2, 3));
            EXPECT_TRUE(near(pixel(image, track.x(), track.y()), palette.controlFill, 4))
                << name.toStdString();

            // A pressed button drops to opacity 0.8 and comes back when released.
            auto pressedProbe = [&] {
                const QImage shown = panel.grab().toImage();
                return pixel(shown, prominent->x() + 4, prominent->y() + prominent->height() / 2);
            };
            QTest::mousePress(prominent, Qt::LeftButton, {}, prominent->rect().center());
            EXPECT_TRUE(near(pressedProbe(), blend(palette.accent, 0.8, palette.background)))
                << name.toStdString();
            // Needed for the last check: the full accent colour returns only once the button is up
            // again.
            QTest::mouseRelease(prominent, Qt::LeftButton, {}, prominent->rect().center());
            EXPECT_TRUE(near(pressedProbe(), palette.accent)) << name.toStdString();
        }
    }
}

}  // namespace
}  // namespace velmora
