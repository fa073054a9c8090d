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

// Follows the tray host: calls `changed(true)` when one runs (at once when one already does,
// else at the first look that finds one: a panel started after the application) and
// `changed(false)` at the first look after a host that ran is gone (a panel that quit or
// restarts). Qt reports neither, so it looks again every few seconds; a look is cheap, since Qt
// keeps the owner of the X11 tray selection up to date from the server's events.
class TrayHostWatch : public QObject {
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds interval{5000};

    explicit TrayHostWatch(std::function<void(bool running)> changed, QObject* parent = nullptr);

    // Whether a host runs: `MenuBarExtra::isAvailable` unless replaced (tests stand in a host).
    void setHostCheck(std::function<bool()> hostRunning);
    bool watching() const { return timer_.isActive(); }
    // What the last look found.
    bool hostRunning() const { return running_; }
    // Looks now, as the timer does every interval.
    void look();

private:
    std::function<void(bool)> changed_;
    std::function<bool()> hostRunning_;
    bool running_ = false;
    QTimer timer_;
};

}  // namespace velmora
