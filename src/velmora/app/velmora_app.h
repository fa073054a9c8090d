// `VelmoraApp`: the window application: the one studio of the process, the main window and the
// tray icon, all sharing the studio.
#pragma once

#include <QIcon>
#include <QObject>

#include <filesystem>
#include <memory>
#include <string>

class QMessageBox;

namespace velmora {

class MainWindow;
class MenuBarExtra;
class Studio;
class TrayHostWatch;
class ViewEnvironment;

class VelmoraApp : public QObject {
    Q_OBJECT

public:
    // Needs a QApplication. Builds the studio (reading the library when persist is on), gives it
    // the desktop's file dialogs, and builds the window and, once a tray host runs (now or
    // later), the tray icon. While a tray host runs, closing the window keeps the application
    // running; without one (never, or no longer), closing the window quits it, and a window
    // closed while the host was there comes back when the host goes.
    explicit VelmoraApp(bool persist = true, QObject* parent = nullptr);
    ~VelmoraApp() override;

    Studio& studio() const { return *studio_; }
    ViewEnvironment& environment() const { return *environment_; }
    MainWindow& window() const { return *window_; }
    MenuBarExtra* menuBarExtra() const { return menuBarExtra_.get(); }
    TrayHostWatch& trayHostWatch() const { return *trayHostWatch_; }

    // Shows the main window (again, after it was closed) and brings it to the front.
    void openWindow();

private:
    void trayHostChanged(bool running);

    std::unique_ptr<Studio> studio_;
    std::unique_ptr<ViewEnvironment> environment_;
    std::unique_ptr<MainWindow> window_;
    std::unique_ptr<MenuBarExtra> menuBarExtra_;
    TrayHostWatch* trayHostWatch_;
};

// The application's icon: the desktop theme's "velmora" icon, else the drawing in the bundle.
QIcon applicationIcon();

// What a launch shows before it ends when another Velmora that it cannot reach holds the library:
// a desktop user who started it from a launcher sees no terminal.
std::unique_ptr<QMessageBox> libraryInUseDialog();
// The same when the library's lock file cannot be used at all, with the system's reason.
std::unique_ptr<QMessageBox> libraryLockDialog(const std::filesystem::path& lockFile,
                                               const std::string& reason);

}  // namespace velmora
