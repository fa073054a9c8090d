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
#include <cstring>
#include <string>

namespace velmora {

QIcon applicationIcon() {
    const QString drawing = QString::fromStdString((resourceBundle() / "velmora.svg").string());
    return QIcon::fromTheme(QStringLiteral("velmora"), QIcon(drawing));
}

namespace {

// A warning that a launch shows before it ends, with the one button that closes it.
std::unique_ptr<QMessageBox> launchEndsDialog(const QString& text, const QString& details) {
    auto box = std::make_unique<QMessageBox>();
    box->setIcon(QMessageBox::Warning);
    box->setWindowTitle(QStringLiteral("Velmora"));
    box->setText(text);
    box->setInformativeText(details);
    box->setStandardButtons(QMessageBox::Ok);
    return box;
}

}  // namespace

std::unique_ptr<QMessageBox> libraryInUseDialog() {
    return launchEndsDialog(
        QStringLiteral("Your Velmora library is in use."),
        QStringLiteral("Another Velmora has it open and could not be brought forward. Quit that "
                       "Velmora, then open Velmora again."));
}

std::unique_ptr<QMessageBox> libraryLockDialog(const std::filesystem::path& lockFile,
                                               const std::string& reason) {
    return launchEndsDialog(
        QStringLiteral("Your Velmora library cannot be locked."),
        QStringLiteral("Velmora keeps other copies of itself from writing the library at the "
                       "same time with the file %1, which it cannot use: %2. Velmora ends here "
                       "without reading or writing the library.")
            .arg(QString::fromStdString(lockFile.string()), QString::fromStdString(reason)));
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
    trayHostWatch_ = new TrayHostWatch([this](bool running) { trayHostChanged(running); }, this);
}

VelmoraApp::~VelmoraApp() = default;

void VelmoraApp::trayHostChanged(bool running) {
    if (running) {
        // The icon, made once, follows the host from then on: it comes back with a new one.
        if (!menuBarExtra_)
            menuBarExtra_ = std::make_unique<MenuBarExtra>(*studio_, [this] { openWindow(); });
        // With a tray icon the application lives on after its window closes, and "Open Studio"
        // brings the same window back.
        QApplication::setQuitOnLastWindowClosed(false);
        return;
    }
    // Without the icon nothing leads back to a closed window: it comes back, and closing it now
    // quits, as without a tray.
    QApplication::setQuitOnLastWindowClosed(true);
    if (!window_->isVisible()) openWindow();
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
    // of opening the same library a second time, or takes the place of one that is quitting once
    // it has ended. Only the first goes on to the library: a later one that took the library's
    // lock, even for a moment, could keep the first from it.
    SingleInstance instance;
    if (!instance.acquire() && instance.anotherIsPrimary()) {
        switch (instance.handOverOrAcquire()) {
            case SingleInstance::HandOver::handedOver:
                return 0;
            case SingleInstance::HandOver::primary:
                break;
            case SingleInstance::HandOver::stillQuitting:
                std::fputs(
                    "velmora: another Velmora of this user is still quitting; open Velmora "
                    "again once it has ended\n",
                    stderr);
                return 1;
            case SingleInstance::HandOver::unanswered:
                std::fputs("velmora: another Velmora of this user is running but did not answer\n",
                           stderr);
                return 1;
        }
    }
    // One writer per library, also for a Velmora that the hand-over cannot reach (another login
    // of the user, a launcher with a runtime folder of its own): this one then writes nothing.
    // A lock that cannot be taken at all keeps it out too: it could not keep others out.
    const auto library = holdLibrary();
    if (!library->held()) {
        // The offscreen platform has no one to answer a dialog.
        const bool dialogs = QGuiApplication::platformName() != QLatin1String("offscreen");
        if (library->busy()) {
            std::fputs(
                "velmora: the library is in use by another Velmora that could not be reached\n",
                stderr);
            if (dialogs) libraryInUseDialog()->exec();
        } else {
            const std::string reason = std::strerror(library->error());
            std::fprintf(stderr, "velmora: cannot lock the library at %s: %s\n",
                         libraryLockFile().c_str(), reason.c_str());
            if (dialogs) libraryLockDialog(libraryLockFile(), reason)->exec();
        }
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
