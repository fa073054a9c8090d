/*
 * Pins down fixed colours, text scales, environment notifications and font measurements by
 * comparing them with literal values. The palette and scale checks are plain lookups. The
 * environment checks attach a spy to the changed signal and count how often it fires as setters or
 * the application palette change. The font checks measure text, and in one case draw it into an
 * image and look for the ink, so they call ensureQtApp first.
 */
#include "velmora/ui/controls/theme.h"
#include "support/qt_app.h"
#include "velmora/ui/controls/fonts.h"
#include "velmora/ui/view_environment.h"

#include <gtest/gtest.h>
#include <QApplication>
#include <QFontInfo>
#include <QImage>
#include <QPainter>
#include <QSignalSpy>

#include <thread>

namespace velmora {
namespace {

TEST(Theme, PaletteValuesByAppearance) {
    const ThemePalette& dark = Theme::palette(Appearance::dark);
    const ThemePalette& light = Theme::palette(Appearance::light);
    EXPECT_EQ(dark.background, QColor(0x16, 0x17, 0x1B));
    EXPECT_EQ(light.background, QColor(0xEF, 0xEF, 0xF2));
    EXPECT_EQ(dark.selectedSegment, QColor(0x3F, 0x41, 0x49));
    EXPECT_EQ(light.selectedSegment, QColor(Qt::white));
    EXPECT_EQ(dark.textSecondary, QColor(0xB6, 0xBA, 0xC6));
    EXPECT_EQ(light.hairline, QColor(0xC8, 0xCA, 0xD2));
    // The two fixed colours are the same in both appearances.
    EXPECT_EQ(dark.accent, light.accent);
    EXPECT_EQ(dark.accent, QColor(0x0A, 0x84, 0xFF));
    EXPECT_EQ(dark.danger, light.danger);
    EXPECT_EQ(dark.danger.alphaF(), 1.0f);
}

TEST(Theme, ColorFromHexIgnoresHighBits) {
    // The top byte is dropped and the colour comes out opaque: 0x123456 splits into red 0x12,
    // green 0x34 and blue 0x56, with alpha 0xFF.
    EXPECT_EQ(colorFromHex(0xFF0A84FF), colorFromHex(0x0A84FF));
    EXPECT_EQ(colorFromHex(0x123456).rgba(), qRgba(0x12, 0x34, 0x56, 0xFF));
}

TEST(Theme, PaletteIsBuiltOnceAcrossThreads) {
    const ThemePalette* seen[4] = {};
    std::vector<std::thread> threads;
    // Each thread writes only its own array element, so no lock is needed. The lambda captures
    // that element, not the loop variable, and stays valid after the iteration.
    for (auto& slot : seen)
        threads.emplace_back([&slot] { slot = &Theme::palette(Appearance::dark); });
    // The slots may be read only after every join. Equal addresses then show that all threads got
    // the same palette object.
    for (auto& thread : threads) thread.join();
    for (const ThemePalette* p : seen) EXPECT_EQ(p, &Theme::palette(Appearance::dark));
}

TEST(Theme, TypeScaleTable) {
    const std::pair<DynamicTypeSize, double> cases[] = {
        {DynamicTypeSize::xSmall, 1.0},          {DynamicTypeSize::large, 1.0},
        {DynamicTypeSize::xLarge, 1.08},         {DynamicTypeSize::xxLarge, 1.16},
        {DynamicTypeSize::xxxLarge, 1.24},       {DynamicTypeSize::accessibility1, 1.3},
        {DynamicTypeSize::accessibility2, 1.38}, {DynamicTypeSize::accessibility3, 1.44},
        {DynamicTypeSize::accessibility5, 1.44},
    };
    // The scale is flat at both ends: xSmall and large share 1.0, accessibility3 and
    // accessibility5 share 1.44.
    for (const auto& [size, factor] : cases) EXPECT_DOUBLE_EQ(typeScale(size), factor);
}

TEST(Theme, DesktopFontSizesMapToTheNearestTextSize) {
    // Desktop UI fonts in points at 96 dpi.
    const std::pair<double, DynamicTypeSize> cases[] = {
        {9, DynamicTypeSize::large},   // Qt's own default
        {10, DynamicTypeSize::large},  // KDE Plasma, Xfce
        {11, DynamicTypeSize::large},  // GNOME
        {12, DynamicTypeSize::xLarge},         {13, DynamicTypeSize::xxLarge},
        {13.5, DynamicTypeSize::xxxLarge},     {14, DynamicTypeSize::accessibility1},
        {15, DynamicTypeSize::accessibility2}, {16, DynamicTypeSize::accessibility3},
        {40, DynamicTypeSize::accessibility3},
    };
    // The function takes pixels, so points are converted at 96 dpi: 12 points become 16 pixels,
    // which gives xLarge.
    for (const auto& [points, size] : cases)
        EXPECT_EQ(desktopTextSize(points * 96 / 72), size) << points;
}

TEST(Theme, AppearanceFollowsTheApplicationPalette) {
    testing::ensureQtApp();
    // The application palette is shared by the whole process, so it is saved here and put back at
    // the end for the tests that follow.
    const QPalette original = QGuiApplication::palette();
    ViewEnvironment environment;
    // Starting from dark makes the switch to light a real change; set before the spy exists, it is
    // not counted.
    environment.setAppearance(Appearance::dark);
    QSignalSpy changed(&environment, &ViewEnvironment::changed);

    QPalette light;
    light.setColor(QPalette::Window, QColor(0xEE, 0xEE, 0xEE));
    QApplication::setPalette(light);
    // The window colour already in place is applied by this call, and later palette changes are
    // followed from here on.
    environment.followApplicationPalette();
    EXPECT_EQ(environment.appearance(), Appearance::light);

    QPalette dark;
    dark.setColor(QPalette::Window, QColor(0x20, 0x20, 0x22));
    QApplication::setPalette(dark);  // a later change reaches the environment by itself
    EXPECT_EQ(environment.appearance(), Appearance::dark);
    EXPECT_EQ(environment.palette().background, QColor(0x16, 0x17, 0x1B));
    // One signal for dark to light and one for light to dark.
    EXPECT_EQ(changed.count(), 2);

    QApplication::setPalette(original);
}

TEST(Theme, EnvironmentSettersNotifyOnlyOnChange) {
    ViewEnvironment environment;
    QSignalSpy changed(&environment, &ViewEnvironment::changed);
    environment.setDynamicTypeSize(DynamicTypeSize::large);  // the default
    environment.setLocale(QLocale(QLocale::German, QLocale::Germany));
    environment.setDynamicTypeSize(DynamicTypeSize::accessibility1);
    environment.setAppearance(Appearance::light);
    environment.setAppearance(Appearance::light);
    // Five calls, three signals: the locale, accessibility1 and the first light count, while the
    // default size and the repeated light do not.
    EXPECT_EQ(changed.count(), 3);
    EXPECT_DOUBLE_EQ(environment.typeScale(), 1.3);
}

// A point is a logical pixel: the font reaches the painted device at exactly the size asked,
// fractions included, whatever the device's logical DPI (the offscreen screen reports its own).
TEST(Fonts, PointsAreLogicalPixelsOnEveryDpi) {
    testing::ensureQtApp();
    for (int dpi : {72, 96, 120}) {
        QImage device(10, 10, QImage::Format_ARGB32);
        // QImage stores whole dots per metre, so 96 dpi becomes 3779.5, rounded to 3780.
        device.setDotsPerMeterX(static_cast<int>(std::lround(dpi / 0.0254)));
        device.setDotsPerMeterY(static_cast<int>(std::lround(dpi / 0.0254)));
        const UiFont font(13.64, QFont::Medium, &device);
        // The metrics scale with the size, not the DPI: ascent + descent of Inter is ~1.21 em.
        EXPECT_NEAR(font.lineHeight() / 13.64, 1.21, 0.05) << dpi;
    }
    // Printed for information only; no check depends on it.
    std::printf("offscreen screen logical DPI: %.1f\n", logicalDpi(nullptr));
}

// Qt rounds a font's pixel size; the fraction comes back through a scale in measuring and drawing.
TEST(Fonts, FractionalSizesMeasureAndDrawAtTheirSize) {
    testing::ensureQtApp();
    const QString text = "Highest photographic detail";
    // The inked width of the text drawn from x = 10.
    auto ink = [&](const UiFont& font) {
        QImage image(400, 40, QImage::Format_ARGB32);
        // A new QImage has undefined pixels, so it must be filled before dark ones are searched
        // for.
        image.fill(Qt::white);
        QPainter painter(&image);
        painter.setPen(Qt::black);
        font.drawLine(painter, QPointF(10, 30), text);
        painter.end();
        int right = 0;
        // Columns are scanned left to right, so the last match is the rightmost dark one. Ink
        // ending at column 190 gives a width of 180.
        for (int x = 0; x < image.width(); ++x)
            for (int y = 0; y < image.height(); ++y)
                if (qGray(image.pixel(x, y)) < 128) right = x;
        return right - 10;
    };
    // A whole pixel size needs no rounding, which makes 13 a sound reference. If 13.64 were
    // rounded to 14, the ratio would be 1.077 instead of 1.049 and miss the tolerance.
    const UiFont base(13.0, QFont::Medium);
    for (double points : {13.64, 13.5, 12.075}) {
        const UiFont font(points, QFont::Medium);
        EXPECT_NEAR(font.advance(text) / base.advance(text), points / 13.0, 0.01) << points;
        EXPECT_NEAR(double(ink(font)) / ink(base), points / 13.0, 0.012) << points;
    }
}

TEST(Fonts, InterIsTheUiFamily) {
    testing::ensureQtApp();
    const UiFont font(12, QFont::Medium);
    // QFontInfo reports the family actually matched, so a substituted font would show up here.
    EXPECT_EQ(QFontInfo(font.font()).family(), QStringLiteral("Inter"));
}

TEST(Fonts, TabularDigitsShareOneAdvance) {
    testing::ensureQtApp();
    const UiFont tabular(11, QFont::Medium, nullptr, true);
    const UiFont proportional(11, QFont::Medium);
    EXPECT_DOUBLE_EQ(tabular.advance("1111"), tabular.advance("8888"));
    // The control case: without the tabular option the digits 1 and 8 differ in width.
    EXPECT_NE(proportional.advance("1111"), proportional.advance("8888"));
    EXPECT_DOUBLE_EQ(tabular.advance("1200 × 800"), tabular.advance("9999 × 999"));
    // The limit of 40 includes the ellipsis, so the cut text has to leave room for it.
    const QString cut = tabular.elided("1200 × 800 → 4800 × 3200", 40);
    EXPECT_LE(tabular.advance(cut), 40);
    EXPECT_TRUE(cut.endsWith(QChar(0x2026)));
}

}  // namespace
}  // namespace velmora
