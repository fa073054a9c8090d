// The main window "main": `ContentView` under a menu bar that holds the studio's commands.
#pragma once

#include <QMainWindow>

class QMenu;

namespace velmora {

class ContentView;
class ViewEnvironment;

class MainWindow : public QMainWindow {
    Q_OBJECT

public:
    static constexpr QSize defaultSize{1320, 840};

    explicit MainWindow(ViewEnvironment& environment, QWidget* parent = nullptr);

    ContentView& content() const { return *content_; }
    QMenu& fileMenu() const { return *file_; }
    QMenu& editMenu() const { return *edit_; }
    QMenu& viewMenu() const { return *view_; }
    QMenu& helpMenu() const { return *help_; }

    // Shows the window (again, when it was closed), restores it when minimised and brings it to
    // the front.
    void bringForward();

private:
    void buildMenus();

    ContentView* content_;
    QMenu* file_;
    QMenu* edit_;
    QMenu* view_;
    QMenu* help_;
};

// The default size, made smaller where the screen's free area is smaller.
QSize initialWindowSize(QSize available);

}  // namespace velmora
