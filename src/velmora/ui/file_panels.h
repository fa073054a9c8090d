// The desktop's open, save and folder dialogs. Each answers nothing when the user cancels or when
// the process has no widget application to show a dialog in. Each opens in the folder the user
// last chose in any of them, as the desktop's own dialogs remember it per application.
#pragma once

#include "velmora/core/studio.h"

#include <QString>

#include <filesystem>
#include <optional>
#include <vector>

namespace velmora {

// Where the dialogs open: the folder last used in one of them while it still exists (kept in the
// settings file, $XDG_CONFIG_HOME/Velmora/Velmora.conf, across restarts), else the desktop's
// Pictures folder, else the home folder.
std::filesystem::path panelStartFolder();
// Remembers the folder for the next dialog: the one that held the chosen files, or the chosen
// folder itself.
void rememberPanelFolder(const std::filesystem::path& folder);

// Several existing files matching the name filter ("Images (*.png *.jpg)").
std::vector<std::filesystem::path> showOpenFilesPanel(const QString& nameFilter);

// A file to write, proposing the name; the extension is added when the user leaves it out.
std::optional<std::filesystem::path> showSavePanel(const QString& proposedName,
                                                   const QString& nameFilter,
                                                   const QString& extension);

// A folder (which the dialog may create), titled as the command that asks for it, with the
// accept button named by the prompt.
std::optional<std::filesystem::path> showFolderPanel(const QString& title, const QString& prompt);

// The studio's open and save panels as the desktop's file dialogs; the window application sets
// them, headless modes keep none.
StudioPanels fileDialogPanels();

}  // namespace velmora
