// Decoded photo files as the studio holds them: shared, immutable images and the thumbnail size.
#pragma once

#include "velmora/core/image.h"

#include <cstdint>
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
// since, by its stamp) is still held anywhere, or still being read on another thread, that one is
// handed out instead of a second copy: a photo's result is in memory once, however many of the
// selection, an export and a job want it at the same time.
struct PhotoFile {
    ImageRef image;            // absent when the file could not be read or decoded
    bool outOfMemory = false;  // absent because the decoded image would not fit in memory
};
PhotoFile readPhotoFile(const std::filesystem::path& file);
std::optional<Image> decodeImageFile(const std::filesystem::path& file);
ImageRef decodeImageRef(const std::filesystem::path& file);

// One version of a file: a file that is replaced or written again gets another stamp, so that an
// image read from it can be kept while its stamp holds.
struct FileStamp {
    std::filesystem::path path;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t modified = 0;  // nanoseconds
    bool operator==(const FileStamp&) const = default;
};
// Absent when nothing can be found at the path.
std::optional<FileStamp> fileStamp(const std::filesystem::path& file);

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
