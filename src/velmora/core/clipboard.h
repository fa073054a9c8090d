// Images and image files read from the clipboard, and an image put on it as PNG and TIFF data.
#pragma once

#include "velmora/core/image.h"

#include <filesystem>
#include <optional>
#include <vector>

namespace velmora {

// The clipboard's file URLs whose extension names an image type, in clipboard order; absent
// (never empty) when there are none. The files themselves are not opened.
std::optional<std::vector<std::filesystem::path>> pasteboardImageURLs();

// The first image from, in order: PNG data, TIFF data, the first image file URL, any other image.
std::optional<Image> pasteboardImage();

// Replaces whatever the clipboard held with the image as PNG data and as TIFF data.
void copyToPasteboard(const Image& image);

}  // namespace velmora
