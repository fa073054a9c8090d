#include "velmora/ui/sheet/engine_sheet.h"
#include "core/studio_fixture.h"
#include "ui/view_fixture.h"
#include "velmora/ui/canvas/canvas_bar.h"
#include "velmora/ui/controls/rail_button.h"
#include "velmora/ui/sheet/sheet_overlay.h"
#include "velmora/ui/view_environment.h"

#include <QPainter>
#include <QTest>
#include <QVBoxLayout>

namespace velmora::testing {
namespace {

// A stand-in for the window's content: the canvas bar over the canvas backdrop.
class Window : public QWidget {
public:
    // The bar sits at the top edge without margins, and the stretch takes the remaining height,
    // leaving the backdrop bare for the dimming probe.
    explicit Window(ViewEnvironment& environment) : environment_(environment) {
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        column->addWidget(new CanvasBar(environment, false, false));
        column->addStretch();
    }

protected:
    // Reads the palette at paint time, so the backdrop follows the appearance in force when the
    // window is rendered.
    void paintEvent(QPaintEvent*) override {
        QPainter(this).fillRect(rect(), environment_.palette().background);
    }

private:
    // Only a reference, so the environment must outlive the window.
    ViewEnvironment& environment_;
};

class EngineSheetTest : public StudioFixture {
protected:
    // The studio comes first because the environment is built on a pointer to it.
    void SetUp() override {
        StudioFixture::SetUp();
        studio_ = makeStudio(false);
        environment_ = std::make_unique<ViewEnvironment>(studio_.get());
    }

    // Declared before the environment so that it is destroyed after it; members go in reverse
    // order, and the environment holds a pointer to the studio.
    std::unique_ptr<Studio> studio_;
    std::unique_ptr<ViewEnvironment> environment_;
};

TEST_F(EngineSheetTest, WidthCaps) {
    for (double cap : {440.0, 390.0}) {
        EngineSheet sheet(*environment_, cap);
        // Its texts want more than either cap on one line, so it takes the cap...
        EXPECT_GT(sheet.controlGeometry(cap).naturalWidth, cap);
        EXPECT_DOUBLE_EQ(sheet.widthFor(1320), cap);
        // ...and no more even when offered a wide window, and less in a narrower one.
        EXPECT_DOUBLE_EQ(sheet.controlGeometry(1320).width, cap);
        // Both caps are wider than 375, so the offered width wins each time: min(440, 375) and
        // min(390, 375) are 375.
        EXPECT_DOUBLE_EQ(sheet.widthFor(375), std::min(cap, 375.0));
        // Padding 20 inside the cap.
        const EngineSheet::Geometry g = sheet.controlGeometry(cap);
        EXPECT_DOUBLE_EQ(g.panel.left(), 20);
        EXPECT_DOUBLE_EQ(g.panel.right(), cap - 20);
        EXPECT_DOUBLE_EQ(g.done.width(), 88);
        EXPECT_DOUBLE_EQ(g.done.right(), cap - 20);
        // The height comes from text and can be fractional, so the bottom padding of 20 is
        // compared with a tiny tolerance.
        EXPECT_NEAR(g.height - g.done.bottom(), 20, 1e-9);
    }
}

TEST_F(EngineSheetTest, RowsAndSeparators) {
    EngineSheet sheet(*environment_, 440);
    // Kept as the reference for the larger text size further down.
    const EngineSheet::Geometry g = sheet.controlGeometry(440);
    for (const QRectF& line : g.separators) {
        EXPECT_DOUBLE_EQ(line.left(), g.panel.left() + 40);
        EXPECT_DOUBLE_EQ(line.right(), g.panel.right());
        EXPECT_DOUBLE_EQ(line.height(), 1);
    }
    for (const EngineSheet::RowGeometry& row : g.rows) {
        // Texts begin 42 in: padding 12, icon 18, spacing 12; two points after the separators.
        EXPECT_DOUBLE_EQ(row.title.left(), g.panel.left() + 42);
        EXPECT_DOUBLE_EQ(row.icon.width(), 18);
        EXPECT_NEAR(row.description.top(), row.title.bottom() + 2, 1e-9);
    }
    // The second row starts exactly where the first separator ends, so the line takes up height of
    // its own and overlaps no row.
    EXPECT_NEAR(g.rows[1].rect.top(), g.separators[0].bottom(), 1e-9);
    // Only Done follows the text size.
    environment_->setDynamicTypeSize(DynamicTypeSize::accessibility5);
    // The same sheet is asked again, which shows that geometry is worked out from the current text
    // size and not stored at construction.
    const EngineSheet::Geometry large = sheet.controlGeometry(440);
    EXPECT_NEAR(large.done.height(), 40.32, 1e-9);
    EXPECT_DOUBLE_EQ(large.rowTitleFont.points(), 13);
    // An unchanged panel height shows that none of the rows grew, not just the title font checked
    // above.
    EXPECT_DOUBLE_EQ(large.panel.height(), g.panel.height());
}

TEST_F(EngineSheetTest, TextsStayEnglishWithDesktopWords) {
    // Set before the sheet is built, so German is in force when the button gets its text.
    environment_->setLocale(QLocale("de_DE"));
    EngineSheet sheet(*environment_, 440);
    EXPECT_EQ(sheet.doneButton()->text(), "Done");
    // rows() is called on the class, without a sheet or an environment, so its texts have no
    // locale to follow.
    EXPECT_EQ(EngineSheet::rows()[0].description,
              "Restores fine hair, skin, and natural texture locally on your computer");
    EXPECT_EQ(EngineSheet::rows()[2].title, "Private on your computer");
    EXPECT_EQ(EngineSheet::rows()[1].title, QString::fromUtf8("Instant 4× quality"));
}

TEST_F(EngineSheetTest, OverlayFollowsTheStudioAndClosesOnDoneAndReturn) {
    Window window(*environment_);
    // Declared after its parent window so that it is destroyed first. In the other order the
    // window would try to delete a child that lives on the stack.
    SheetOverlay overlay(*environment_, &window);
    window.resize(1320, 840);
    // A child widget counts as visible only when its window is shown, so this must come before the
    // visibility checks.
    window.show();
    EXPECT_FALSE(overlay.isVisible());

    studio_->setShowsEngineSheet(true);
    ASSERT_TRUE(overlay.isVisible());
    // The overlay covers the whole window, so the sheet's position inside it is also its position
    // in the window.
    EXPECT_EQ(overlay.geometry(), window.rect());
    EXPECT_EQ(overlay.sheet()->width(), 440);
    EXPECT_EQ(overlay.sheet()->geometry().center().x(), window.rect().center().x());
    QTest::keyClick(overlay.sheet(), Qt::Key_Return);
    EXPECT_FALSE(studio_->showsEngineSheet());
    EXPECT_FALSE(overlay.isVisible());

    studio_->setShowsEngineSheet(true);
    // Qt::Key_Enter is the keypad key, distinct from the Key_Return sent above, and this time the
    // button receives it instead of the sheet.
    QTest::keyClick(overlay.sheet()->doneButton(), Qt::Key_Enter);  // Return reaches the sheet
    EXPECT_FALSE(studio_->showsEngineSheet());

    // Each way of closing clears the flag, so it is set again before the next one is tried.
    studio_->setShowsEngineSheet(true);
    QTest::mouseClick(overlay.sheet()->doneButton(), Qt::LeftButton);
    EXPECT_FALSE(studio_->showsEngineSheet());
    EXPECT_FALSE(overlay.isVisible());
}

// The sheet over a dimmed window, kept as PNGs, with probes of the dimming, the surface, the
// accent Done button and the icon colours.
TEST_F(EngineSheetTest, Renders) {
    struct Case {
        const char* name;
        Appearance appearance;
        DynamicTypeSize size;
        // Supplies the width cap, the alignment and the dimming strength that the probes compare
        // with.
        SheetPresentation presentation;
        QSize window;
    };
    const Case cases[] = {
        {"engine-sheet-dark",
         Appearance::dark,
         DynamicTypeSize::large,
         SheetPresentation::centered(),
         {1320, 840}},
        {"engine-sheet-light",
         Appearance::light,
         DynamicTypeSize::large,
         SheetPresentation::centered(),
         {1320, 840}},
        {"engine-sheet-axl3-de-dark",
         Appearance::dark,
         DynamicTypeSize::accessibility3,
         SheetPresentation::centered(),
         {1320, 840}},
        {"narrow-sheet-dark",
         Appearance::dark,
         DynamicTypeSize::large,
         SheetPresentation::bottom(),
         {390, 760}},
        {"top-sheet-light",
         Appearance::light,
         DynamicTypeSize::large,
         SheetPresentation::top(),
         {1320, 840}},
    };
    // Applies to all five cases, not just the one with "de" in its name.
    environment_->setLocale(QLocale("de_DE"));
    for (const Case& c : cases) {
        environment_->setAppearance(c.appearance);
        environment_->setDynamicTypeSize(c.size);
        // Fetched after setAppearance, so expected and painted colours belong to the same
        // appearance.
        const ThemePalette& palette = environment_->palette();
        Window window(*environment_);
        SheetOverlay overlay(*environment_, &window, c.presentation, false);
        // Shown directly, because this test never sets the studio's flag.
        overlay.show();
        const QImage image = renderView(window, c.window, c.name);

        // Read after the render, which gives the window its size. The backdrop probe below sits 4
        // points from the bottom-left corner, at y 836 in an 840-high window; a bottom sheet would
        // cover that spot, so there the probe moves up by the sheet's height plus 60.
        const QRect sheet = overlay.sheet()->geometry();
        EXPECT_EQ(sheet.width(), static_cast<int>(c.presentation.maxSheetWidth)) << c.name;
        // Far from the sheet and its shadow: the backdrop under the dimming layer.
        EXPECT_TRUE(
            near(pixel(image, 4,
                       c.window.height() - 4 -
                           (c.presentation.alignment & Qt::AlignBottom ? sheet.height() + 60 : 0)),
                 blend(Qt::black, c.presentation.dimOpacity, palette.background)))
            << c.name;
        // The surface just inside the padding, and the Done button's accent fill.
        EXPECT_TRUE(near(pixel(image, sheet.left() + 10, sheet.top() + 40), palette.surface))
            << c.name;
        // The button's geometry is relative to the sheet, so it is moved by the sheet's corner to
        // get image coordinates.
        const QRect done = overlay.sheet()->doneButton()->geometry().translated(sheet.topLeft());
        EXPECT_TRUE(near(pixel(image, done.left() + 3, done.center().y()), palette.accent))
            << c.name;

        // The Studio row's icon is drawn in the accent colour, the others in secondary text.
        const EngineSheet::Geometry g = overlay.sheet()->controlGeometry(sheet.width());
        // Counts the pixels in an icon's box that lie close to a colour. Icons are thin and
        // antialiased, so a single probe could miss the stroke.
        auto count = [&](const QRectF& icon, const QColor& colour) {
            int hits = 0;
            // Grows the fractional box to whole pixels, so no edge pixel of the icon is left out.
            const QRect box = icon.toAlignedRect().translated(sheet.topLeft());
            for (int y = box.top(); y <= box.bottom(); ++y)
                for (int x = box.left(); x <= box.right(); ++x)
                    if (near(image.pixelColor(x, y), colour, 10)) ++hits;
            return hits;
        };
        EXPECT_GT(count(g.rows[0].icon, palette.accent), 10) << c.name;
        EXPECT_EQ(count(g.rows[1].icon, palette.accent), 0) << c.name;
        EXPECT_GT(count(g.rows[1].icon, palette.textSecondary), 5) << c.name;
        EXPECT_GT(count(g.rows[2].icon, palette.textSecondary), 5) << c.name;

        // Each separator is one crisp row of the hairline colour on the panel's fill, although
        // the rows around it end at fractional heights.
        for (const QRectF& separator : g.separators) {
            const QRectF line = separator.translated(sheet.topLeft());
            int rows = 0;
            // Scans from two rows above the line to two below. For a line from 100.4 to 101.4 that
            // is y 98 to 103: one row must be hairline and the other five panel fill. A line
            // painted at the fractional position would smear over two rows and match neither
            // colour.
            for (int y = static_cast<int>(line.top()) - 2; y <= static_cast<int>(line.bottom()) + 2;
                 ++y) {
                const QColor colour = pixel(image, line.center().x(), y);
                if (near(colour, palette.hairline, 1))
                    ++rows;
                else
                    EXPECT_TRUE(near(colour, palette.controlFill, 1)) << c.name << " y " << y;
            }
            EXPECT_EQ(rows, 1) << c.name;
        }
    }
}

}  // namespace
}  // namespace velmora::testing
