/*
 * Holds the locale, text size and appearance that views use, and emits changed() when one of them
 * takes a different value. Once asked to follow the application, it also reads the appearance and
 * text size from the palette and font, prompted by application events and screen signals. Those
 * readings pass through the ordinary setters, so repeated events with an unchanged value emit
 * nothing.
 */
#include "velmora/ui/view_environment.h"

#include <QEvent>
#include <QFont>
#include <QGuiApplication>
#include <QScreen>

#include <cmath>

namespace velmora {

ViewEnvironment::ViewEnvironment(Studio* studio, QObject* parent)
    : QObject(parent), studio_(studio) {}

// Requires an environment constructed with a non-null studio; the assertion checks this in debug
// builds.
Studio& ViewEnvironment::studio() const {
    Q_ASSERT(studio_);
    return *studio_;
}

void ViewEnvironment::setLocale(const QLocale& locale) {
    if (locale == locale_) return;
    locale_ = locale;
    emit changed();
}

void ViewEnvironment::setDynamicTypeSize(DynamicTypeSize size) {
    if (size == dynamicTypeSize_) return;
    dynamicTypeSize_ = size;
    emit changed();
}

void ViewEnvironment::setAppearance(Appearance appearance) {
    if (appearance == appearance_) return;
    appearance_ = appearance;
    emit changed();
}

void ViewEnvironment::followApplicationPalette() {
    followingPalette_ = true;
    watchApplicationEvents();
    // Events report only later changes, so the current palette is taken at once.
    setAppearance(Theme::appearanceOf(QGuiApplication::palette()));
}

void ViewEnvironment::followDesktopTextSize() {
    // Keeps a second call from connecting the screen signal twice; the size is still read again.
    if (!followingTextSize_) {
        followingTextSize_ = true;
        watchApplicationEvents();
        connect(qGuiApp, &QGuiApplication::primaryScreenChanged, this, [this](QScreen* screen) {
            watchScreen(screen);
            takeDesktopTextSize();
        });
        watchScreen(QGuiApplication::primaryScreen());
    }
    takeDesktopTextSize();
}

void ViewEnvironment::takeDesktopTextSize() {
    setDynamicTypeSize(desktopTextSize(applicationFontPixels()));
}

void ViewEnvironment::watchApplicationEvents() {
    // A filter on the application object sees every event of the process: its own palette and
    // font changes, and the theme changes the platform sends to each window.
    if (watchingEvents_) return;
    qGuiApp->installEventFilter(this);
    watchingEvents_ = true;
}

void ViewEnvironment::watchScreen(QScreen* screen) {
    // Drops the previous screen's connection, so only the current primary screen's density counts.
    disconnect(screenDpi_);
    if (screen)
        screenDpi_ = connect(screen, &QScreen::logicalDotsPerInchChanged, this,
                             &ViewEnvironment::takeDesktopTextSize);
}

bool ViewEnvironment::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    // The filter sees events for other objects too, hence the test that the application itself is
    // the target.
    if (followingPalette_ && watched == qGuiApp && type == QEvent::ApplicationPaletteChange)
        setAppearance(Theme::appearanceOf(QGuiApplication::palette()));
    // The theme's font reaches the application font without an event of its own; the windows'
    // ThemeChange follows it.
    if (followingTextSize_ && ((watched == qGuiApp && type == QEvent::ApplicationFontChange) ||
                               type == QEvent::ThemeChange))
        takeDesktopTextSize();
    return QObject::eventFilter(watched, event);
}

DynamicTypeSize desktopTextSize(double fontPixels) {
    const double ratio = fontPixels / desktopDefaultFontPixels;
    DynamicTypeSize nearest = DynamicTypeSize::large;
    // Steps below large are not tried, so a small font still gives large. The strict comparison
    // keeps the earlier step on a tie.
    for (int step = int(DynamicTypeSize::large); step <= int(DynamicTypeSize::accessibility3);
         ++step) {
        const auto size = DynamicTypeSize(step);
        if (std::abs(typeScale(size) - ratio) < std::abs(typeScale(nearest) - ratio))
            nearest = size;
    }
    return nearest;
}

double applicationFontPixels() {
    const QFont font = QGuiApplication::font();
    // A font set in pixels reports a point size of -1. Otherwise points are converted at 72 per
    // inch: 12 pt at 96 dpi gives 16 pixels.
    if (font.pointSizeF() <= 0) return font.pixelSize();
    const QScreen* screen = QGuiApplication::primaryScreen();
    const double dpi = screen ? screen->logicalDotsPerInchY() : 96.0;
    return font.pointSizeF() * dpi / 72.0;
}

}  // namespace velmora
