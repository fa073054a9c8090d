#include "velmora/app/main_window.h"

#include "velmora/ui/content_view.h"
#include "velmora/ui/studio_commands.h"

#include <QAction>
#include <QApplication>
#include <QMenuBar>
#include <QScreen>

#include <algorithm>

namespace velmora {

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
    StudioCommands& commands = content_->commands();
    auto add = [&commands](QMenu* menu, std::initializer_list<StudioCommand> items) {
        for (StudioCommand command : items) menu->addAction(commands.action(command));
    };

    file_ = menuBar()->addMenu(QStringLiteral("&File"));
    add(file_, {StudioCommand::open});
    file_->addSeparator();
    add(file_, {StudioCommand::upscaleSelected, StudioCommand::upscaleAll});
    file_->addSeparator();
    add(file_, {StudioCommand::exportSelected, StudioCommand::exportAll});
    file_->addSeparator();
    QAction* close = file_->addAction(QStringLiteral("Close Window"));
    close->setShortcut(QKeySequence::Close);
    connect(close, &QAction::triggered, this, &QWidget::close);
    QAction* quit = file_->addAction(QStringLiteral("Quit"));
    quit->setShortcut(QKeySequence::Quit);
    quit->setMenuRole(QAction::QuitRole);
    connect(quit, &QAction::triggered, qApp, &QApplication::quit, Qt::QueuedConnection);

    edit_ = menuBar()->addMenu(QStringLiteral("&Edit"));
    add(edit_, {StudioCommand::copyEnhanced, StudioCommand::paste});
    edit_->addSeparator();
    add(edit_, {StudioCommand::removePhoto});

    view_ = menuBar()->addMenu(QStringLiteral("&View"));
    add(view_, {StudioCommand::zoomFit, StudioCommand::zoomActual, StudioCommand::zoomDoubled,
                StudioCommand::zoomQuadruple});

    help_ = menuBar()->addMenu(QStringLiteral("&Help"));
    add(help_, {StudioCommand::engineInfo});
}

void MainWindow::bringForward() {
    if (isMinimized())
        showNormal();
    else
        show();
    raise();
    activateWindow();
}

}  // namespace velmora
