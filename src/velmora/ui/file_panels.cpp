#include "velmora/ui/file_panels.h"

#include "velmora/core/image.h"

#include <QApplication>
#include <QFileDialog>

namespace velmora {

namespace {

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
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    return toPath(dialog.selectedFiles().front());
}

StudioPanels fileDialogPanels() {
    StudioPanels panels;
    panels.openImages = [] {
        QStringList patterns;
        for (std::string_view extension : imageExtensions()) {
            const QString lower =
                QString::fromLatin1(extension.data(), qsizetype(extension.size()));
            patterns << QStringLiteral("*.") + lower << QStringLiteral("*.") + lower.toUpper();
        }
        return showOpenFilesPanel(QStringLiteral("Images (%1)").arg(patterns.join(u' ')));
    };
    panels.saveImage = [](const QString& name, OutputFormat format) {
        const QString extension = fileExtension(format);
        return showSavePanel(name, QStringLiteral("%1 (*.%2)").arg(rawValue(format), extension),
                             extension);
    };
    panels.exportFolder = [] { return showFolderPanel(QStringLiteral("Export")); };
    return panels;
}

}  // namespace velmora
