// The values a whole view tree reads: the studio, the locale, the text size and the appearance.
#pragma once

#include "velmora/ui/controls/theme.h"

#include <QLocale>
#include <QObject>

class QScreen;

namespace velmora {

class Studio;

// One per window (or per offscreen render). Views keep a reference, read it while they lay out and
// paint, and relayout on `changed`. A render sets the values it wants before it draws.
class ViewEnvironment : public QObject {
    Q_OBJECT

public:
    // The studio may be absent for views that read none (the engine sheet).
    explicit ViewEnvironment(Studio* studio = nullptr, QObject* parent = nullptr);

    bool hasStudio() const { return studio_ != nullptr; }
    Studio& studio() const;  // only where hasStudio()

    const QLocale& locale() const { return locale_; }
    DynamicTypeSize dynamicTypeSize() const { return dynamicTypeSize_; }
    Appearance appearance() const { return appearance_; }
    const ThemePalette& palette() const { return Theme::palette(appearance_); }
    double typeScale() const { return velmora::typeScale(dynamicTypeSize_); }

    // Each setter emits `changed` when the value differs.
    void setLocale(const QLocale& locale);
    void setDynamicTypeSize(DynamicTypeSize size);
    void setAppearance(Appearance appearance);

    // Takes the appearance from the application palette's window lightness, now and after every
    // palette change (the desktop switching between dark and light).
    void followApplicationPalette();
    // Takes the text size from the desktop's (`desktopTextSize` of the application font the
    // platform theme reports), now and after every change of that font, of the desktop's theme
    // or of the screen's logical DPI. Only the live window follows; renders set their own size.
    void followDesktopTextSize();

signals:
    void changed();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void takeDesktopTextSize();
    void watchApplicationEvents();
    void watchScreen(QScreen* screen);

    Studio* studio_;
    QLocale locale_;
    DynamicTypeSize dynamicTypeSize_ = DynamicTypeSize::large;
    Appearance appearance_ = Appearance::dark;
    bool watchingEvents_ = false;
    bool followingPalette_ = false;
    bool followingTextSize_ = false;
    QMetaObject::Connection screenDpi_;
};

// The desktop's text size at which the window is drawn as designed: 11 points at the default font
// DPI of 96, in logical pixels. It is the largest of the desktops' default UI fonts (Qt's own 9
// points, KDE Plasma's and Xfce's 10, GNOME's 11), so each of them is "large".
inline constexpr double desktopDefaultFontPixels = 11 * 96 / 72.0;

// The text size for a desktop UI font of the given size in logical pixels: the step whose type
// scale is nearest to the font's ratio to the default. Smaller fonts are "large" too, since the
// smaller steps draw alike; from 1.41 times the default on, "accessibility3", the largest scale.
DynamicTypeSize desktopTextSize(double fontPixels);

// The application font's size in logical pixels: its point size through the primary screen's
// logical DPI (on X11 Qt 6 moves the font DPI into the device pixel ratio, so this is 96 there
// unless scaling is off), or its pixel size.
double applicationFontPixels();

}  // namespace velmora
