/*
 * Draws the tray icon, offers its menu and watches for a tray host. The studio's flash signal
 * leads to a redrawn icon, while menu actions go straight to the studio, the window callback or
 * the application. The host watch is separate: it polls and reports changes through its callback,
 * without creating or removing an icon itself.
 */
#include "velmora/app/menu_bar_extra.h"

#include "velmora/core/studio.h"
#include "velmora/ui/controls/theme.h"

#include <QApplication>
#include <QCursor>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QSystemTrayIcon>

namespace velmora {

namespace {

// Sizes tray hosts ask for: 16 and 22 on most panels, the larger ones on high-density screens.
constexpr int traySizes[] = {16, 22, 24, 32, 48, 64};

// Lengths are fractions of the side s, so one drawing serves all the sizes.
void drawMagnifier(QPainter& painter, double s, const ThemePalette& palette) {
    const QPointF centre(0.42 * s, 0.42 * s);
    const double radius = 0.29 * s;
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(palette.accent, 0.1 * s, Qt::SolidLine, Qt::RoundCap));
    painter.drawEllipse(centre, radius, radius);
    // The handle leaves the ring at the lower right, at 45 degrees.
    const double edge = radius * 0.7071 + 0.05 * s;
    painter.setPen(QPen(palette.accent, 0.14 * s, Qt::SolidLine, Qt::RoundCap));
    // At s = 100 the handle runs from 42 + 25.5 = 67.5 to 88 on both axes. Its round cap, 7 in
    // radius, reaches back onto the ring and leaves no gap.
    painter.drawLine(centre + QPointF(edge, edge), QPointF(0.88 * s, 0.88 * s));
    const double arm = 0.13 * s;
    painter.setPen(QPen(palette.accent, 0.08 * s, Qt::SolidLine, Qt::RoundCap));
    painter.drawLine(centre - QPointF(arm, 0), centre + QPointF(arm, 0));
    painter.drawLine(centre - QPointF(0, arm), centre + QPointF(0, arm));
}

void drawCheckCircle(QPainter& painter, double s, const ThemePalette& palette) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(palette.accent);
    painter.drawEllipse(QPointF(s / 2, s / 2), 0.46 * s, 0.46 * s);
    QPainterPath check;
    check.moveTo(0.29 * s, 0.52 * s);
    check.lineTo(0.44 * s, 0.67 * s);
    check.lineTo(0.72 * s, 0.37 * s);
    // Without this the painter would fill the open path as a closed triangle.
    painter.setBrush(Qt::NoBrush);
    // The mark is cut out of the accent disc: the dark palette's primary text is near white.
    painter.setPen(QPen(Theme::palette(Appearance::dark).textPrimary, 0.1 * s, Qt::SolidLine,
                        Qt::RoundCap, Qt::RoundJoin));
    painter.drawPath(check);
}

}  // namespace

QIcon menuBarImage(bool flash) {
    const ThemePalette& palette = Theme::palette(Appearance::dark);
    QIcon icon;
    for (int size : traySizes) {
        QPixmap pixmap(size, size);
        // A new pixmap's contents are undefined, so it is cleared before drawing.
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        if (flash)
            drawCheckCircle(painter, size, palette);
        else
            drawMagnifier(painter, size, palette);
        // Painting has to end before the pixmap is handed to the icon.
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

MenuBarMenu::MenuBarMenu(Studio& studio, std::function<void()> openWindow, QWidget* parent)
    : QMenu(QStringLiteral("Velmora"), parent) {
    upscaleClipboard_ = addAction(QStringLiteral("Upscale Clipboard Image 4×"));
    openStudio_ = addAction(QStringLiteral("Open Studio"));
    addSeparator();
    quit_ = addAction(QStringLiteral("Quit Velmora"));
    connect(upscaleClipboard_, &QAction::triggered, &studio, &Studio::upscaleClipboard);
    // The callback is moved into the connection and called unchecked, so it must not be empty.
    connect(openStudio_, &QAction::triggered, this, [open = std::move(openWindow)] { open(); });
    // Queued, as File > Quit: the menu closes before the event loop ends.
    connect(quit_, &QAction::triggered, qApp, &QApplication::quit, Qt::QueuedConnection);
}

MenuBarExtra::MenuBarExtra(Studio& studio, std::function<void()> openWindow, QObject* parent)
    : QObject(parent),
      studio_(studio),
      menu_(new MenuBarMenu(studio, std::move(openWindow))),
      icon_(new QSystemTrayIcon(this)) {
    icon_->setToolTip(QStringLiteral("Velmora"));
    // The icon does not take ownership of the menu, which is why the destructor deletes it.
    icon_->setContextMenu(menu_);
    // A click shows the same menu as the context click, as a menu-bar item would.
    connect(icon_, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                // Only a plain click opens the menu here; the context click is served by the
                // context menu set above, and other reasons are ignored.
                if (reason == QSystemTrayIcon::Trigger) menu_->popup(QCursor::pos());
            });
    connect(&studio_, &Studio::menuBarFlashChanged, this, &MenuBarExtra::followFlash);
    // The signal reports changes only, so the first image is set by hand before the icon is shown.
    followFlash();
    icon_->show();
}

MenuBarExtra::~MenuBarExtra() {
    // The icon is a child of this object and is destroyed later, by the QObject base.
    delete menu_;
}

bool MenuBarExtra::isAvailable() {
    return QSystemTrayIcon::isSystemTrayAvailable();
}

void MenuBarExtra::followFlash() {
    icon_->setIcon(menuBarImage(studio_.menuBarFlash()));
}

TrayHostWatch::TrayHostWatch(std::function<void(bool)> changed, QObject* parent)
    : QObject(parent), changed_(std::move(changed)), hostRunning_(&MenuBarExtra::isAvailable) {
    timer_.setInterval(interval);
    connect(&timer_, &QTimer::timeout, this, &TrayHostWatch::look);
    timer_.start();
    // The callback can run here, inside the constructor, when a host is already up. It must not
    // rely on the caller holding the finished watch yet.
    look();
}

// Takes effect at the next look and does not look by itself; the check is called unguarded, so it
// must not be empty.
void TrayHostWatch::setHostCheck(std::function<bool()> hostRunning) {
    hostRunning_ = std::move(hostRunning);
}

void TrayHostWatch::look() {
    const bool running = hostRunning_();
    // Only changes are reported: looks finding false, true, true, false call changed(true) and
    // then changed(false). With no host at the start there is no call.
    if (running == running_) return;
    // Stored before the callback, so hostRunning() already gives the new state inside it and a
    // nested look does not report the same change twice.
    running_ = running;
    changed_(running);
}

}  // namespace velmora
