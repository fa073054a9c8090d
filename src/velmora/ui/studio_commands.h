// The window's commands: one table of their titles, shortcuts and places in the menus, their
// actions (enabled state, operation) shared by the menus and the views' buttons, and the menus.
#pragma once

#include <QKeySequence>
#include <QList>
#include <QObject>
#include <QString>

#include <array>

class QAction;
class QAbstractButton;
class QMenu;
class QMenuBar;

namespace velmora {

class Studio;

enum class StudioCommand {
    open,
    upscaleSelected,
    upscaleAll,
    exportSelected,
    exportAll,
    copyEnhanced,
    paste,
    removePhoto,
    engineInfo,
    zoomFit,
    zoomActual,
    zoomDoubled,
    zoomQuadruple,
};

inline constexpr std::array allStudioCommands{
    StudioCommand::open,           StudioCommand::upscaleSelected, StudioCommand::upscaleAll,
    StudioCommand::exportSelected, StudioCommand::exportAll,       StudioCommand::copyEnhanced,
    StudioCommand::paste,          StudioCommand::removePhoto,     StudioCommand::engineInfo,
    StudioCommand::zoomFit,        StudioCommand::zoomActual,      StudioCommand::zoomDoubled,
    StudioCommand::zoomQuadruple,
};

// The menus of the window's menu bar, in their order.
enum class CommandMenu { file, edit, view, help };

// One command as the window offers it: its fixed English title, its menu and its section there
// (the sections of a menu are parted by separators), and its shortcuts (the first is the one the
// menus show; Qt::Key_unknown stands for none).
struct CommandEntry {
    StudioCommand command;
    const char* title;  // UTF-8
    CommandMenu menu;
    int section;
    QKeyCombination shortcut = Qt::Key_unknown;
    QKeyCombination alternate = Qt::Key_unknown;
};

// Every command once, in the order the menus list them.
inline constexpr CommandEntry commandTable[] = {
    {StudioCommand::open, "Open…", CommandMenu::file, 0, Qt::CTRL | Qt::Key_O},
    // The keypad's Enter is the same key to most people.
    {StudioCommand::upscaleSelected, "Upscale 4×", CommandMenu::file, 1, Qt::CTRL | Qt::Key_Return,
     Qt::CTRL | Qt::Key_Enter},
    {StudioCommand::upscaleAll, "Upscale All", CommandMenu::file, 1},
    {StudioCommand::exportSelected, "Export…", CommandMenu::file, 2, Qt::CTRL | Qt::Key_E},
    {StudioCommand::exportAll, "Export All…", CommandMenu::file, 2,
     Qt::CTRL | Qt::SHIFT | Qt::Key_E},
    {StudioCommand::copyEnhanced, "Copy 4× Image", CommandMenu::edit, 0,
     Qt::CTRL | Qt::SHIFT | Qt::Key_C},
    {StudioCommand::paste, "Paste Image", CommandMenu::edit, 0, Qt::CTRL | Qt::Key_V},
    {StudioCommand::removePhoto, "Remove Photo", CommandMenu::edit, 1,
     Qt::CTRL | Qt::Key_Backspace},
    {StudioCommand::zoomFit, "Zoom to Fit", CommandMenu::view, 0, Qt::CTRL | Qt::Key_0},
    {StudioCommand::zoomActual, "Zoom 100%", CommandMenu::view, 0, Qt::CTRL | Qt::Key_1},
    {StudioCommand::zoomDoubled, "Zoom 200%", CommandMenu::view, 0, Qt::CTRL | Qt::Key_2},
    {StudioCommand::zoomQuadruple, "Zoom 400%", CommandMenu::view, 0, Qt::CTRL | Qt::Key_4},
    {StudioCommand::engineInfo, "Engine Info…", CommandMenu::help, 0, Qt::CTRL | Qt::Key_Comma},
};

// The menu's title with its mnemonic ("&File").
QString menuTitle(CommandMenu menu);

// The fixed English title ("Open…") and the shortcuts (the first is the one menus show).
QString commandTitle(StudioCommand command);
QList<QKeySequence> commandShortcuts(StudioCommand command);

// Whether the command can run in the studio's current state.
bool commandEnabled(StudioCommand command, const Studio& studio);

// Runs the command's operation on the studio, when it is enabled; otherwise does nothing.
void runCommand(StudioCommand command, Studio& studio);

// One action per command. Each follows its enabled state as the studio changes, so a disabled
// command's shortcut does nothing. The actions take effect where they are added to a widget
// (the window's menus).
class StudioCommands : public QObject {
    Q_OBJECT

public:
    explicit StudioCommands(Studio& studio, QObject* parent = nullptr);

    QAction* action(StudioCommand command) const;

    // Reads every enabled state again.
    void refresh();

private:
    Studio& studio_;
    std::array<QAction*, allStudioCommands.size()> actions_{};
};

// Adds the menu to the bar with its commands' actions in the table's order, a separator between
// sections.
QMenu* addCommandMenu(QMenuBar& bar, CommandMenu menu, const StudioCommands& commands);

// A button that runs the action when clicked (a disabled action does nothing).
void triggerOnClick(QAbstractButton& button, QAction& action);

}  // namespace velmora
