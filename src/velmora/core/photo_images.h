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

// One of the app's own image files read back (decodeStoredImage): at any size that fits in
// memory, as stored (no orientation applied). While an image read from the file (unchanged
// since: the same device, inode, size and modification time), or remembered for it, is still
// held anywhere, or still being read on another thread, that one is handed out instead of a
// second copy: a photo's images are in memory once, however many of the selection, an export and
// a job want them at the same time, and a file that is replaced or written again is read again.
struct PhotoFile {
    ImageRef image;            // absent when the file could not be read or decoded
    bool outOfMemory = false;  // absent because the decoded image would not fit in memory
};
PhotoFile readPhotoFile(const std::filesystem::path& file);
ImageRef decodeImageRef(const std::filesystem::path& file);  // readPhotoFile's image
// Hands out `image` for the file as it is now, as if read from it: for an image that was just
// written to the file whole, whose pixels the file holds.
void rememberPhotoFile(const std::filesystem::path& file, const ImageRef& image);

// A thumbnail of one of the app's own image files: its longer side `thumbnailSide` (Lanczos).
// A large file is reduced by whole pixel blocks as it is decoded, so that its full image is
// never held; `decoded` is false when the file could not be read.
struct Thumbnail {
    bool decoded = false;
    ImageRef image;  // absent when the file was read but could not be scaled
};
Thumbnail thumbnailOfFile(const std::filesystem::path& file);
Thumbnail thumbnailOf(const Image& image);

// The longer side of a film-strip thumbnail, in pixels.
inline constexpr double thumbnailSide = 144;

}  // namespace velmora
