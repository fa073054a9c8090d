#include "velmora/ui/studio_commands.h"

#include "velmora/core/studio.h"

#include <QAbstractButton>
#include <QAction>

namespace velmora {

namespace {

std::size_t indexOf(StudioCommand command) {
    return static_cast<std::size_t>(command);
}

bool selectedIsBusy(const Studio& studio) {
    const Photo* photo = studio.selectedPhoto();
    return photo && studio.isBusy(photo->id);
}

}  // namespace

QString commandTitle(StudioCommand command) {
    switch (command) {
        case StudioCommand::open:
            return QStringLiteral("Open…");
        case StudioCommand::upscaleSelected:
            return QStringLiteral("Upscale 4×");
        case StudioCommand::upscaleAll:
            return QStringLiteral("Upscale All");
        case StudioCommand::exportSelected:
            return QStringLiteral("Export…");
        case StudioCommand::exportAll:
            return QStringLiteral("Export All…");
        case StudioCommand::copyEnhanced:
            return QStringLiteral("Copy 4× Image");
        case StudioCommand::paste:
            return QStringLiteral("Paste Image");
        case StudioCommand::removePhoto:
            return QStringLiteral("Remove Photo");
        case StudioCommand::engineInfo:
            return QStringLiteral("Engine Info…");
        case StudioCommand::zoomFit:
            return QStringLiteral("Zoom to Fit");
        case StudioCommand::zoomActual:
            return QStringLiteral("Zoom 100%");
        case StudioCommand::zoomDoubled:
            return QStringLiteral("Zoom 200%");
        case StudioCommand::zoomQuadruple:
            return QStringLiteral("Zoom 400%");
    }
    return {};
}

QList<QKeySequence> commandShortcuts(StudioCommand command) {
    switch (command) {
        case StudioCommand::open:
            return {QKeySequence(Qt::CTRL | Qt::Key_O)};
        case StudioCommand::upscaleSelected:
            // The keypad's Enter is the same key to most people.
            return {QKeySequence(Qt::CTRL | Qt::Key_Return),
                    QKeySequence(Qt::CTRL | Qt::Key_Enter)};
        case StudioCommand::exportSelected:
            return {QKeySequence(Qt::CTRL | Qt::Key_E)};
        case StudioCommand::exportAll:
            return {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_E)};
        case StudioCommand::copyEnhanced:
            return {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_C)};
        case StudioCommand::paste:
            return {QKeySequence(Qt::CTRL | Qt::Key_V)};
        case StudioCommand::removePhoto:
            return {QKeySequence(Qt::CTRL | Qt::Key_Backspace)};
        case StudioCommand::engineInfo:
            return {QKeySequence(Qt::CTRL | Qt::Key_Comma)};
        case StudioCommand::zoomFit:
            return {QKeySequence(Qt::CTRL | Qt::Key_0)};
        case StudioCommand::zoomActual:
            return {QKeySequence(Qt::CTRL | Qt::Key_1)};
        case StudioCommand::zoomDoubled:
            return {QKeySequence(Qt::CTRL | Qt::Key_2)};
        case StudioCommand::zoomQuadruple:
            return {QKeySequence(Qt::CTRL | Qt::Key_4)};
        case StudioCommand::upscaleAll:
            return {};
    }
    return {};
}

bool commandEnabled(StudioCommand command, const Studio& studio) {
    switch (command) {
        case StudioCommand::upscaleSelected:
            return studio.selectedPhoto() && !selectedIsBusy(studio);
        case StudioCommand::upscaleAll:
            return studio.hasPending();
        case StudioCommand::exportSelected:
        case StudioCommand::copyEnhanced:
            return bool(studio.enhanced());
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
    for (auto signal : {&Studio::selectedIDChanged, &Studio::photosChanged, &Studio::queueChanged,
                        &Studio::activeIDChanged, &Studio::enhancedChanged})
        connect(&studio_, signal, this, &StudioCommands::refresh);
    refresh();
}

QAction* StudioCommands::action(StudioCommand command) const {
    return actions_[indexOf(command)];
}

void StudioCommands::refresh() {
    for (StudioCommand command : allStudioCommands)
        action(command)->setEnabled(commandEnabled(command, studio_));
}

void triggerOnClick(QAbstractButton& button, QAction& action) {
    QObject::connect(&button, &QAbstractButton::clicked, &action, &QAction::trigger);
}

}  // namespace velmora
