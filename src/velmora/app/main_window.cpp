/*
 * Builds the main window around one content view and fits it to the screen. The content view comes
 * first because the menus are filled from the commands it owns. Closing the window and quitting
 * the application are separate actions, and a closed window can be brought forward again.
 */
#include "velmora/app/main_window.h"

#include "velmora/ui/content_view.h"
#include "velmora/ui/studio_commands.h"

#include <QAction>
#include <QApplication>
#include <QMenuBar>
#include <QScreen>

#include <algorithm>

namespace velmora {

// Each side is limited on its own: 1920 x 800 free gives 1320 x 800. An empty size, as when there
// is no screen, gives the default.
QSize initialWindowSize(QSize available) {
    if (available.isEmpty()) return MainWindow::defaultSize;
    return MainWindow::defaultSize.boundedTo(available);
}

MainWindow::MainWindow(ViewEnvironment& environment, QWidget* parent)
    : QMainWindow(parent), content_(new ContentView(environment, this)) {
    setObjectName(QStringLiteral("main"));
    setWindowTitle(QStringLiteral("Velmora"));
    setCentralWidget(content_);
    buildMenus();
    const QScreen* screen = this->screen();
    resize(initialWindowSize(screen ? screen->availableSize() : QSize()));
}

void MainWindow::buildMenus() {
    const StudioCommands& commands = content_->commands();
    file_ = addCommandMenu(*menuBar(), CommandMenu::file, commands);
    // The window's own items end the File menu.
    file_->addSeparator();
    QAction* close = file_->addAction(QStringLiteral("Close Window"));
    close->setShortcut(QKeySequence::Close);
    connect(close, &QAction::triggered, this, &QWidget::close);
    QAction* quit = file_->addAction(QStringLiteral("Quit"));
    quit->setShortcut(QKeySequence::Quit);
    quit->setMenuRole(QAction::QuitRole);
    // Queued, so the quit runs from the event loop after the menu's own handling has returned.
    connect(quit, &QAction::triggered, qApp, &QApplication::quit, Qt::QueuedConnection);

    edit_ = addCommandMenu(*menuBar(), CommandMenu::edit, commands);
    view_ = addCommandMenu(*menuBar(), CommandMenu::view, commands);
    help_ = addCommandMenu(*menuBar(), CommandMenu::help, commands);
}

void MainWindow::bringForward() {
    // showNormal would also undo a maximised state, so it is kept for the minimised case.
    if (isMinimized())
        showNormal();
    else
        show();
    raise();
    activateWindow();
}

}  // namespace velmora
