/*
 * Turns the command table into menu titles, shortcuts, enabled states and shared actions. A
 * triggered action goes through runCommand, which asks commandEnabled before it calls the studio.
 * The studio's change signals lead to refresh(), which sets the actions' enabled states from that
 * same function. Menus and buttons use the actions held by StudioCommands, so both obey one state.
 */
#include "velmora/ui/studio_commands.h"

#include "velmora/core/studio.h"

#include <QAbstractButton>
#include <QAction>
#include <QMenu>
#include <QMenuBar>

#include <algorithm>
#include <iterator>
#include <optional>

namespace velmora {

namespace {

// The enumerators have no explicit values, so they count from 0 and can index actions_ directly.
// The array is sized by allStudioCommands, so a new enumerator must be listed there too.
std::size_t indexOf(StudioCommand command) {
    return static_cast<std::size_t>(command);
}

// The table names every command exactly once.
constexpr bool tableHoldsEachCommandOnce() {
    for (StudioCommand command : allStudioCommands) {
        int count = 0;
        for (const CommandEntry& entry : commandTable) count += entry.command == command;
        if (count != 1) return false;
    }
    // The loop proves one entry for each listed command. Equal sizes then rule out an entry whose
    // command is not in allStudioCommands: 13 commands need exactly 13 entries.
    return std::size(commandTable) == allStudioCommands.size();
}
static_assert(tableHoldsEachCommandOnce());

// The search result is dereferenced without a test for the end. The assertion above guarantees an
// entry for every command in allStudioCommands.
const CommandEntry& entryOf(StudioCommand command) {
    return *std::find_if(std::begin(commandTable), std::end(commandTable),
                         [command](const CommandEntry& entry) { return entry.command == command; });
}

// False also when nothing is selected, so a caller that needs a selection must test for it
// separately.
bool selectedIsBusy(const Studio& studio) {
    const Photo* photo = studio.selectedPhoto();
    return photo && studio.isBusy(photo->id);
}

}  // namespace

QString menuTitle(CommandMenu menu) {
    switch (menu) {
        case CommandMenu::file:
            return QStringLiteral("&File");
        case CommandMenu::edit:
            return QStringLiteral("&Edit");
        case CommandMenu::view:
            return QStringLiteral("&View");
        case CommandMenu::help:
            return QStringLiteral("&Help");
    }
    return {};
}

QString commandTitle(StudioCommand command) {
    return QString::fromUtf8(entryOf(command).title);
}

QList<QKeySequence> commandShortcuts(StudioCommand command) {
    QList<QKeySequence> shortcuts;
    const CommandEntry& entry = entryOf(command);
    // The order matters, as the first shortcut is the primary one. upscaleSelected gives
    // Ctrl+Return, then Ctrl+Enter; upscaleAll has neither key and gives an empty list.
    for (QKeyCombination keys : {entry.shortcut, entry.alternate})
        if (keys.key() != Qt::Key_unknown) shortcuts.append(QKeySequence(keys));
    return shortcuts;
}

bool commandEnabled(StudioCommand command, const Studio& studio) {
    // Without a default label, compilers can warn about an enumerator that has no case here.
    switch (command) {
        case StudioCommand::upscaleSelected:
            return studio.selectedPhoto() && !selectedIsBusy(studio);
        case StudioCommand::upscaleAll:
            return studio.hasPending();
        case StudioCommand::exportSelected:
            return studio.hasSelectedResult();
        case StudioCommand::copyEnhanced:
            return bool(studio.selectedEnhanced());
        case StudioCommand::exportAll:
            return studio.hasEnhanced();
        case StudioCommand::removePhoto:
            return studio.selectedPhoto() != nullptr;
        case StudioCommand::open:
        case StudioCommand::paste:
        case StudioCommand::engineInfo:
        case StudioCommand::zoomFit:
        case StudioCommand::zoomActual:
        case StudioCommand::zoomDoubled:
        case StudioCommand::zoomQuadruple:
            return true;
    }
    return false;
}

void runCommand(StudioCommand command, Studio& studio) {
    // An action's state is only as fresh as the last refresh, and this function can also be called
    // directly, so the state is read anew.
    if (!commandEnabled(command, studio)) return;
    switch (command) {
        case StudioCommand::open:
            return studio.openPhotos();
        case StudioCommand::upscaleSelected:
            return studio.upscaleSelected();
        case StudioCommand::upscaleAll:
            return studio.upscaleAll();
        case StudioCommand::exportSelected:
            return studio.exportSelected();
        case StudioCommand::exportAll:
            return studio.exportAll();
        case StudioCommand::copyEnhanced:
            return studio.copyEnhanced();
        case StudioCommand::paste:
            return studio.paste();
        case StudioCommand::removePhoto:
            // A copy: removing changes the list the selected photo lives in.
            if (const Photo* photo = studio.selectedPhoto()) studio.remove(QUuid(photo->id));
            return;
        case StudioCommand::engineInfo:
            return studio.setShowsEngineSheet(true);
        case StudioCommand::zoomFit:
            return studio.setZoom(Zoom::fit);
        case StudioCommand::zoomActual:
            return studio.setZoom(Zoom::actual);
        case StudioCommand::zoomDoubled:
            return studio.setZoom(Zoom::doubled);
        case StudioCommand::zoomQuadruple:
            return studio.setZoom(Zoom::quadruple);
    }
}

StudioCommands::StudioCommands(Studio& studio, QObject* parent) : QObject(parent), studio_(studio) {
    for (StudioCommand command : allStudioCommands) {
        auto* action = new QAction(commandTitle(command), this);
        action->setShortcuts(commandShortcuts(command));
        connect(action, &QAction::triggered, this,
                [this, command] { runCommand(command, studio_); });
        actions_[indexOf(command)] = action;
    }
    // These signals must cover whatever commandEnabled reads, or an action keeps a stale state.
    // The braced list needs all six to share one signature; a signal with other parameters needs
    // its own connect.
    for (auto signal :
         {&Studio::selectedIDChanged, &Studio::photosChanged, &Studio::queueChanged,
          &Studio::activeIDChanged, &Studio::enhancedChanged, &Studio::loadedIDChanged})
        connect(&studio_, signal, this, &StudioCommands::refresh);
    // A new QAction is enabled, so the starting states are set here without waiting for a signal.
    refresh();
}

QAction* StudioCommands::action(StudioCommand command) const {
    return actions_[indexOf(command)];
}

void StudioCommands::refresh() {
    for (StudioCommand command : allStudioCommands)
        action(command)->setEnabled(commandEnabled(command, studio_));
}

QMenu* addCommandMenu(QMenuBar& bar, CommandMenu menu, const StudioCommands& commands) {
    QMenu* added = bar.addMenu(menuTitle(menu));
    // Empty until the first entry, so no separator opens the menu. File has sections 0, 1, 1, 2, 2
    // and gets two separators. Entries of one section must stay adjacent in the table, or the
    // section is split.
    std::optional<int> section;
    for (const CommandEntry& entry : commandTable) {
        if (entry.menu != menu) continue;
        if (section && *section != entry.section) added->addSeparator();
        section = entry.section;
        added->addAction(commands.action(entry.command));
    }
    return added;
}

// The action is the receiver, so Qt drops the connection when either object is destroyed. Only
// clicks are forwarded; the button's own enabled state is not touched.
void triggerOnClick(QAbstractButton& button, QAction& action) {
    QObject::connect(&button, &QAbstractButton::clicked, &action, &QAction::trigger);
}

}  // namespace velmora
