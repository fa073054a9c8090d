// Showing a file in the user's file manager.
#pragma once

#include <filesystem>

namespace velmora {

// Asks the file manager (org.freedesktop.FileManager1) to show the file selected; where none
// answers, opens the file's folder instead. Returns false when neither could be asked.
bool revealInFileManager(const std::filesystem::path& file);

}  // namespace velmora
