// The tray icon with its menu (`MenuBarMenu`): upscale the clipboard image, open the window; its
// icon shows a check mark while the studio's menu-bar flash is on.
#pragma once

#include <QIcon>
#include <QMenu>
#include <QObject>

#include <functional>

class QSystemTrayIcon;

namespace velmora {

class Studio;

// The tray's two images, drawn at the usual tray sizes: a magnifying glass with a plus, or, while
// flashing, a filled circle with a check mark.
QIcon menuBarImage(bool flash);

// The tray menu: "Upscale Clipboard Image 4×" and "Open Studio", never disabled.
class MenuBarMenu : public QMenu {
    Q_OBJECT

public:
    // `openWindow` shows the main window (again) and brings it to the front.
    MenuBarMenu(Studio& studio, std::function<void()> openWindow, QWidget* parent = nullptr);

    QAction* upscaleClipboardAction() const { return upscaleClipboard_; }
    QAction* openStudioAction() const { return openStudio_; }

private:
    QAction* upscaleClipboard_;
    QAction* openStudio_;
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

}  // namespace velmora
