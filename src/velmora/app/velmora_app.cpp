#include "velmora/app/velmora_app.h"

#include "velmora/app/main_window.h"
#include "velmora/app/menu_bar_extra.h"
#include "velmora/app/modes.h"
#include "velmora/app/platform_start.h"
#include "velmora/app/quit_on_signal.h"
#include "velmora/core/resource_bundle.h"
#include "velmora/core/studio.h"
#include "velmora/platform/single_instance.h"
#include "velmora/ui/file_panels.h"
#include "velmora/ui/view_environment.h"

#include <QApplication>
#include <QMessageBox>

#include <cstdio>

namespace velmora {

QIcon applicationIcon() {
    const QString drawing = QString::fromStdString((resourceBundle() / "velmora.svg").string());
    return QIcon::fromTheme(QStringLiteral("velmora"), QIcon(drawing));
}

std::unique_ptr<QMessageBox> libraryInUseDialog() {
    auto box = std::make_unique<QMessageBox>();
    box->setIcon(QMessageBox::Warning);
    box->setWindowTitle(QStringLiteral("Velmora"));
    box->setText(QStringLiteral("Your Velmora library is in use."));
    box->setInformativeText(
        QStringLiteral("Another Velmora has it open and could not be brought forward. Quit that "
                       "Velmora, then open Velmora again."));
    box->setStandardButtons(QMessageBox::Ok);
    return box;
}

VelmoraApp::VelmoraApp(bool persist, QObject* parent)
    : QObject(parent),
      studio_(std::make_unique<Studio>(persist)),
      environment_(std::make_unique<ViewEnvironment>(studio_.get())) {
    studio_->setPanels(fileDialogPanels());
    environment_->followApplicationPalette();
    environment_->followDesktopTextSize();
    window_ = std::make_unique<MainWindow>(*environment_);
    QApplication::setQuitOnLastWindowClosed(true);
    trayHostWatch_ = new TrayHostWatch([this] { installMenuBarExtra(); }, this);
}

VelmoraApp::~VelmoraApp() = default;

void VelmoraApp::installMenuBarExtra() {
    menuBarExtra_ = std::make_unique<MenuBarExtra>(*studio_, [this] { openWindow(); });
    // With a tray icon the application lives on after its window closes, and "Open Studio"
    // brings the same window back.
    QApplication::setQuitOnLastWindowClosed(false);
}

void VelmoraApp::openWindow() {
    window_->bringForward();
}

int runWindowApplication(int argc, char** argv) {
    // Without a display Qt would abort; the user gets one line and status 1 instead.
    PlatformStartGuard platformStart("cannot open the window");
    QApplication application(argc, argv);
    platformStart.finish();
    QApplication::setApplicationName(QStringLiteral("Velmora"));
    QApplication::setDesktopFileName(QStringLiteral("velmora"));
    QApplication::setWindowIcon(applicationIcon());
    // One window application per user: a later launch brings the running window forward instead
    // of opening the same library a second time.
    SingleInstance instance;
    const bool primary = instance.acquire();
    if (!primary && instance.requestActivation()) return 0;
    // One writer per library, also for a Velmora that the hand-over cannot reach (another login
    // of the user, a launcher with a runtime folder of its own): this one then writes nothing.
    const auto library = holdLibrary();
    if (library->busy()) {
        std::fputs("velmora: the library is in use by another Velmora that could not be reached\n",
                   stderr);
        // The offscreen platform has no one to answer a dialog.
        if (QGuiApplication::platformName() != QLatin1String("offscreen"))
            libraryInUseDialog()->exec();
        return 1;
    }
    if (!primary) {
        std::fputs("velmora: another Velmora of this user is running but did not answer\n", stderr);
        return 1;
    }
    QuitOnSignal quitOnSignal;
    VelmoraApp app;
    QObject::connect(&instance, &SingleInstance::activationRequested, &app,
                     &VelmoraApp::openWindow);
    app.openWindow();
    return QApplication::exec();
}

}  // namespace velmora
