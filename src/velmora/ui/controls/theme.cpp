/*
 * Supplies the colours and text scale that views paint with. The palettes and histogram colours
 * are tables built on first use and handed out by constant reference, so callers share one copy.
 * The remaining functions are plain conversions without state: hex to colour, Qt palette to
 * appearance, text-size step to factor, and colour to a fainter colour.
 */
#include "velmora/ui/controls/theme.h"

#include <algorithm>

namespace velmora {

QColor colorFromHex(std::uint32_t rgb) {
    // Each byte is shifted down, masked and scaled to 0..1: 0x0A84FF splits into 10, 132 and 255,
    // giving about 0.04, 0.52 and 1.
    return QColor::fromRgbF(static_cast<float>((rgb >> 16) & 0xFF) / 255.0f,
                            static_cast<float>((rgb >> 8) & 0xFF) / 255.0f,
                            static_cast<float>(rgb & 0xFF) / 255.0f, 1.0f);
}

namespace Theme {

// The first call builds both palettes, whichever one is asked for.
const ThemePalette& palette(Appearance appearance) {
    // Function-local statics: initialised once even when two threads ask together.
    static const ThemePalette dark{
        .background = colorFromHex(0x16171B),
        .surface = colorFromHex(0x1E1F24),
        .barBackground = colorFromHex(0x25262B),
        .hairline = colorFromHex(0x33353C),
        .textPrimary = colorFromHex(0xF4F5F8),
        .textSecondary = colorFromHex(0xB6BAC6),
        .controlFill = colorFromHex(0x2C2D33),
        .selectedSegment = colorFromHex(0x3F4149),
        .accent = colorFromHex(0x0A84FF),
        .danger = colorFromHex(0xE5484D),
    };
    // Initialisers must keep the order of the struct's fields. A field left out would compile and
    // hold an invalid QColor, so a new colour has to be added to both palettes.
    static const ThemePalette light{
        .background = colorFromHex(0xEFEFF2),
        .surface = colorFromHex(0xFFFFFF),
        .barBackground = colorFromHex(0xFAFAFB),
        .hairline = colorFromHex(0xC8CAD2),
        .textPrimary = colorFromHex(0x141519),
        .textSecondary = colorFromHex(0x4B4E57),
        .controlFill = colorFromHex(0xE2E4E9),
        .selectedSegment = colorFromHex(0xFFFFFF),
        .accent = colorFromHex(0x0A84FF),
        .danger = colorFromHex(0xE5484D),
    };
    return appearance == Appearance::dark ? dark : light;
}

const LevelsColours& levels() {
    // In each pair the fill comes first, at about a quarter alpha so that overlapping channels
    // show through, then the stronger line.
    static const LevelsColours colours{
        .red = {QColor::fromRgbF(0.96f, 0.26f, 0.24f, 0.26f),
                QColor::fromRgbF(0.98f, 0.34f, 0.32f, 0.85f)},
        .green = {QColor::fromRgbF(0.22f, 0.82f, 0.40f, 0.24f),
                  QColor::fromRgbF(0.28f, 0.88f, 0.48f, 0.85f)},
        .blue = {QColor::fromRgbF(0.24f, 0.56f, 0.98f, 0.26f),
                 QColor::fromRgbF(0.36f, 0.66f, 1.00f, 0.90f)},
        .grid = QColor::fromRgbF(0.5f, 0.5f, 0.5f, 0.16f),
    };
    return colours;
}

Appearance appearanceOf(const QPalette& palette) {
    // Lightness runs from 0 to 255, and 128 itself counts as light. The palettes' own backgrounds
    // fall well to each side, at about 24 and 240.
    return palette.color(QPalette::Window).lightness() < 128 ? Appearance::dark : Appearance::light;
}

}  // namespace Theme

double typeScale(DynamicTypeSize size) {
    // Steps below large do not shrink the text, and the top three share 1.44, so different steps
    // may give the same factor.
    switch (size) {
        case DynamicTypeSize::xSmall:
        case DynamicTypeSize::small:
        case DynamicTypeSize::medium:
        case DynamicTypeSize::large:
            return 1.0;
        case DynamicTypeSize::xLarge:
            return 1.08;
        case DynamicTypeSize::xxLarge:
            return 1.16;
        case DynamicTypeSize::xxxLarge:
            return 1.24;
        case DynamicTypeSize::accessibility1:
            return 1.3;
        case DynamicTypeSize::accessibility2:
            return 1.38;
        case DynamicTypeSize::accessibility3:
        case DynamicTypeSize::accessibility4:
        case DynamicTypeSize::accessibility5:
            return 1.44;
    }
    // Reached only by a value outside the enum, since every named step returns above.
    return 1.0;
}

QColor withOpacity(QColor color, double opacity) {
    // Multiplies the alpha the colour already has: 0.85 at opacity 0.5 becomes 0.425. The clamp
    // covers opacities below 0 or above 1, and the caller's colour is untouched because it came by
    // value.
    color.setAlphaF(static_cast<float>(std::clamp(color.alphaF() * opacity, 0.0, 1.0)));
    return color;
}

}  // namespace velmora
