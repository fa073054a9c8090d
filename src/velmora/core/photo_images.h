// Decoded photo files as the studio holds them: shared, immutable images and the thumbnail size.
#pragma once

#include "velmora/core/image.h"

#include <filesystem>
#include <memory>
#include <optional>

namespace velmora {

// A decoded image shared by the model and its views; never changed once made.
using ImageRef = std::shared_ptr<const Image>;

// Equal when both are absent, or both present with the same pixels.
bool sameImage(const ImageRef& a, const ImageRef& b);

// Decodes the first image of a file as stored (no orientation applied); absent when the file
// cannot be read or decoded.
std::optional<Image> decodeImageFile(const std::filesystem::path& file);
ImageRef decodeImageRef(const std::filesystem::path& file);

// The longer side of a film-strip thumbnail, in pixels.
inline constexpr double thumbnailSide = 144;

}  // namespace velmora
