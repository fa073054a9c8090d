// The window's look: the dark and light palette, the text-size steps and their type scale.
#pragma once

#include <QColor>
#include <QPalette>

#include <cstdint>

namespace velmora {

enum class Appearance { dark, light };

// The user's text-size steps, smallest first; large is the default.
enum class DynamicTypeSize {
    xSmall,
    small,
    medium,
    large,
    xLarge,
    xxLarge,
    xxxLarge,
    accessibility1,
    accessibility2,
    accessibility3,
    accessibility4,
    accessibility5,
};

// An sRGB colour from 0xRRGGBB, alpha 1; bits above the low 24 are ignored.
QColor colorFromHex(std::uint32_t rgb);

// The ten palette colours of one appearance. Paint code takes every colour from here.
struct ThemePalette {
    QColor background;       // canvas column and narrow backdrop, inner wells
    QColor surface;          // panels, sheet, cards, notice chips
    QColor barBackground;    // the canvas bar
    QColor hairline;         // separators and thin outlines
    QColor textPrimary;      // default text
    QColor textSecondary;    // captions, unselected segments
    QColor controlFill;      // control tracks and wells, plain buttons, grouped rows
    QColor selectedSegment;  // highlight behind the selected segment
    QColor accent;           // prominent buttons, progress (the same in both appearances)
    QColor danger;           // failure icon (the same in both appearances)
};

namespace Theme {

// The palette of an appearance: built once per process, safe from any thread, never released.
const ThemePalette& palette(Appearance appearance);

// The appearance a Qt palette shows: dark when its window colour is dark.
Appearance appearanceOf(const QPalette& palette);

// Colours that stay the same in both appearances: marks drawn over any photo, text on the accent,
// shadows and the dimming behind a sheet.
inline constexpr QColor white{255, 255, 255};
inline constexpr QColor black{0, 0, 0};
inline constexpr QColor dividerSymbol{0x18, 0x19, 0x1D};  // the arrows on the divider's handle

// The level histogram's colours, the channels' own and the same in both appearances: each
// channel's translucent area and its line, and the faint grid behind them.
struct ChannelColours {
    QColor fill;
    QColor line;
};
struct LevelsColours {
    ChannelColours red, green, blue;
    QColor grid;
};
const LevelsColours& levels();

}  // namespace Theme

// The factor by which views multiply font sizes and some heights at a text size.
double typeScale(DynamicTypeSize size);

// A colour at a fraction of its alpha.
QColor withOpacity(QColor color, double opacity);

}  // namespace velmora
