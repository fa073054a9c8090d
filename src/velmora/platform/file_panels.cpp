/*
 * Shows Qt's file dialogs modally and turns the choice into filesystem paths. Each panel first
 * checks that widgets can be shown, then blocks in exec(); a failed check or a cancelled dialog
 * gives an empty answer.
 */
#include "velmora/platform/file_panels.h"

#include <QApplication>
#include <QFileDialog>

namespace velmora {

namespace {

// QFileDialog is a widget and needs a QApplication; a plain QGuiApplication or none at all makes
// the cast null.
bool canShowDialogs() {
    return qobject_cast<QApplication*>(QCoreApplication::instance());
}

std::filesystem::path toPath(const QString& file) {
    return std::filesystem::path(file.toStdString());
}

}  // namespace

std::vector<std::filesystem::path> showOpenFilesPanel(const QString& nameFilter) {
    if (!canShowDialogs()) return {};
    QFileDialog dialog(nullptr, QString(), QString(), nameFilter);
    dialog.setFileMode(QFileDialog::ExistingFiles);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    // exec() runs its own event loop, so work posted to the main thread still runs while the panel
    // is open.
    if (dialog.exec() != QDialog::Accepted) return {};
    std::vector<std::filesystem::path> files;
    for (const QString& file : dialog.selectedFiles()) files.push_back(toPath(file));
    return files;
}

std::optional<std::filesystem::path> showSavePanel(const QString& proposedName,
                                                   const QString& nameFilter,
                                                   const QString& extension) {
    if (!canShowDialogs()) return std::nullopt;
    QFileDialog dialog(nullptr, QString(), QString(), nameFilter);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    // Added only to a typed name without a suffix: with "png", "photo" becomes "photo.png" while
    // "photo.jpg" stays.
    dialog.setDefaultSuffix(extension);
    dialog.selectFile(proposedName + QLatin1Char('.') + extension);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    return toPath(dialog.selectedFiles().front());
}

std::optional<std::filesystem::path> showFolderPanel(const QString& prompt) {
    if (!canShowDialogs()) return std::nullopt;
    QFileDialog dialog;
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setLabelText(QFileDialog::Accept, prompt);
    // The empty check keeps front() below from reading an empty list.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    return toPath(dialog.selectedFiles().front());
}

}  // namespace velmora
