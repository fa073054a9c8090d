// Showing a file in the user's file manager.
#pragma once

#include <filesystem>

namespace velmora {

// Asks the file manager (org.freedesktop.FileManager1) to show the file selected, without waiting
// for its answer; where none answers (an error, or no answer within 3 s), the file's folder is
// opened instead, from the application's event loop. Without a session bus the folder is opened
// at once. Returns false only when the folder had to be opened at once and could not be.
bool revealInFileManager(const std::filesystem::path& file);

}  // namespace velmora
