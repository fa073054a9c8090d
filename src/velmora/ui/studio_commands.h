// The window's commands as actions (title, shortcut, enabled state, operation), shared by the
// menus and the views' buttons.
#pragma once

#include <QKeySequence>
#include <QList>
#include <QObject>
#include <QString>

#include <array>

class QAction;
class QAbstractButton;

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

// A button that runs the action when clicked (a disabled action does nothing).
void triggerOnClick(QAbstractButton& button, QAction& action);

}  // namespace velmora
