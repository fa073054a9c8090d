// The tray icon with its menu (`MenuBarMenu`): upscale the clipboard image, open the window, quit;
// its icon shows a check mark while the studio's menu-bar flash is on.
#pragma once

#include <QIcon>
#include <QMenu>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <functional>

class QSystemTrayIcon;

namespace velmora {

class Studio;

// The tray's two images, drawn at the usual tray sizes: a magnifying glass with a plus, or, while
// flashing, a filled circle with a check mark.
QIcon menuBarImage(bool flash);

// The tray menu: "Upscale Clipboard Image 4×" and "Open Studio", then under a separator "Quit
// Velmora", which ends the application as File > Quit does: with a tray the application outlives
// its window, and this is the way to end it without opening the window again. Never disabled.
class MenuBarMenu : public QMenu {
    Q_OBJECT

public:
    // `openWindow` shows the main window (again) and brings it to the front.
    MenuBarMenu(Studio& studio, std::function<void()> openWindow, QWidget* parent = nullptr);

    QAction* upscaleClipboardAction() const { return upscaleClipboard_; }
    QAction* openStudioAction() const { return openStudio_; }
    QAction* quitAction() const { return quit_; }

private:
    QAction* upscaleClipboard_;
    QAction* openStudio_;
    QAction* quit_;
};

// The tray icon, installed only where the desktop has a tray host.
class MenuBarExtra : public QObject {
    Q_OBJECT

public:
    MenuBarExtra(Studio& studio, std::function<void()> openWindow, QObject* parent = nullptr);
    ~MenuBarExtra() override;

    static bool isAvailable();  // a tray host is running
    QSystemTrayIcon& icon() const { return *icon_; }
    MenuBarMenu& menu() const { return *menu_; }

private:
    void followFlash();

    Studio& studio_;
    MenuBarMenu* menu_;  // owned here: a menu without a parent widget
    QSystemTrayIcon* icon_;
};

// Waits for a tray host: calls `appeared` once, at once when a host already runs, else at the
// first look that finds one (a panel started after the application). Qt reports no host
// appearing, so it looks again every few seconds; a look is cheap, since Qt keeps the owner of
// the X11 tray selection up to date from the server's events.
class TrayHostWatch : public QObject {
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds interval{5000};

    explicit TrayHostWatch(std::function<void()> appeared, QObject* parent = nullptr);

    // Whether a host runs: `MenuBarExtra::isAvailable` unless replaced (tests stand in a host).
    void setHostCheck(std::function<bool()> hostRunning);
    bool watching() const { return timer_.isActive(); }

private:
    void look();

    std::function<void()> appeared_;
    std::function<bool()> hostRunning_;
    QTimer timer_;
};

}  // namespace velmora
