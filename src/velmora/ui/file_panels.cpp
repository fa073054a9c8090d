/*
 * Shows the open, save and folder dialogs and remembers where they were last used. Each show
 * function first checks that the running application can have widgets, opens its dialog in the
 * start folder, and after an accepted choice stores a folder, so the next dialog of either kind
 * begins there. The only state they share is one key in an INI file, opened anew for each read and
 * write. fileDialogPanels wraps the three functions as the studio's callbacks.
 */
#include "velmora/ui/file_panels.h"

#include "velmora/core/image.h"
#include "velmora/platform/folders.h"
#include "velmora/ui/studio_commands.h"

#include <QApplication>
#include <QFileDialog>
#include <QSettings>
#include <QStandardPaths>

namespace velmora {

namespace fs = std::filesystem;

namespace {

// The last folder is kept as the path's bytes, as Linux names files: a name that is not valid
// UTF-8 survives the round trip.
constexpr char lastFolderKey[] = "FileDialogs/lastFolder";

// Widgets need a QApplication. With a core or GUI-only application, or with none, the cast gives
// null and the callers answer with nothing instead of creating a dialog.
bool canShowDialogs() {
    return qobject_cast<QApplication*>(QCoreApplication::instance());
}

std::filesystem::path toPath(const QString& file) {
    return std::filesystem::path(file.toStdString());
}

// The one settings file of the application; absent without a home folder.
std::optional<QString> settingsFile() {
    const auto config = userConfigFolder();
    if (!config) return std::nullopt;
    return QFile::decodeName((*config / "Velmora" / "Velmora.conf").c_str());
}

// The error_code overload answers false for a path that is missing or cannot be examined, where
// the other would throw. The absolute test turns away the empty path that an absent setting gives,
// and a relative one whose meaning would change with the working directory.
bool isFolder(const fs::path& path) {
    std::error_code error;
    return path.is_absolute() && fs::is_directory(path, error);
}

QString startDirectory() {
    return QFile::decodeName(panelStartFolder().c_str());
}

}  // namespace

fs::path panelStartFolder() {
    if (const auto file = settingsFile()) {
        const QSettings settings(*file, QSettings::IniFormat);
        const fs::path last(settings.value(lastFolderKey).toByteArray().toStdString());
        if (isFolder(last)) return last;
    }
    // The desktop's Pictures folder ($XDG_PICTURES_DIR in user-dirs.dirs, else ~/Pictures).
    const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    const fs::path picturesFolder(QFile::encodeName(pictures).toStdString());
    if (isFolder(picturesFolder)) return picturesFolder;
    // Without a home folder this is an empty path, so callers must not assume a folder comes back.
    return homeFolder().value_or(fs::path());
}

void rememberPanelFolder(const fs::path& folder) {
    const auto file = settingsFile();
    // A relative folder is not stored, since panelStartFolder would turn it down when reading it
    // back.
    if (!file || !folder.is_absolute()) return;
    QSettings settings(*file, QSettings::IniFormat);
    settings.setValue(lastFolderKey, QByteArray::fromStdString(folder.string()));
}

std::vector<std::filesystem::path> showOpenFilesPanel(const QString& nameFilter) {
    if (!canShowDialogs()) return {};
    QFileDialog dialog(nullptr, QString(), startDirectory(), nameFilter);
    dialog.setFileMode(QFileDialog::ExistingFiles);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    if (dialog.exec() != QDialog::Accepted) return {};
    std::vector<std::filesystem::path> files;
    for (const QString& file : dialog.selectedFiles()) files.push_back(toPath(file));
    // The first file's parent stands for the whole choice; an empty choice leaves the remembered
    // folder as it was.
    if (!files.empty()) rememberPanelFolder(files.front().parent_path());
    return files;
}

std::optional<std::filesystem::path> showSavePanel(const QString& proposedName,
                                                   const QString& nameFilter,
                                                   const QString& extension) {
    if (!canShowDialogs()) return std::nullopt;
    QFileDialog dialog(nullptr, QString(), startDirectory(), nameFilter);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    // The suffix completes a name typed without an extension, while the proposal below already
    // carries one: photo with png is offered as photo.png.
    dialog.setDefaultSuffix(extension);
    dialog.selectFile(proposedName + QLatin1Char('.') + extension);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    const fs::path file = toPath(dialog.selectedFiles().front());
    rememberPanelFolder(file.parent_path());
    return file;
}

std::optional<std::filesystem::path> showFolderPanel(const QString& title, const QString& prompt) {
    if (!canShowDialogs()) return std::nullopt;
    QFileDialog dialog(nullptr, title, startDirectory());
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setLabelText(QFileDialog::Accept, prompt);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    const fs::path folder = toPath(dialog.selectedFiles().front());
    rememberPanelFolder(folder);
    return folder;
}

StudioPanels fileDialogPanels() {
    StudioPanels panels;
    panels.openImages = [] {
        QStringList patterns;
        for (std::string_view extension : imageExtensions()) {
            const QString lower =
                QString::fromLatin1(extension.data(), qsizetype(extension.size()));
            // File name matching can depend on case, so each extension is listed as given and in
            // upper case: png yields *.png and *.PNG, but no mixed form such as *.Png.
            patterns << QStringLiteral("*.") + lower << QStringLiteral("*.") + lower.toUpper();
        }
        return showOpenFilesPanel(QStringLiteral("Images (%1)").arg(patterns.join(u' ')));
    };
    panels.saveImage = [](const QString& name, OutputFormat format) {
        const QString extension = fileExtension(format);
        return showSavePanel(name, QStringLiteral("%1 (*.%2)").arg(rawValue(format), extension),
                             extension);
    };
    panels.exportFolder = [] {
        // "Export All", the command's title without the ellipsis that leads to this dialog.
        QString title = commandTitle(StudioCommand::exportAll);
        // The test keeps the last letter of a title that has no ellipsis.
        if (title.endsWith(QChar(u'…'))) title.chop(1);
        return showFolderPanel(title, QStringLiteral("Export"));
    };
    return panels;
}

}  // namespace velmora
