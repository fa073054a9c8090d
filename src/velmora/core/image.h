// The pixel buffer every part of Velmora passes around, and the image file helpers on libvips.
#pragma once

#include "velmora/core/choices.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace velmora {

// 8-bit sRGB, four bytes a pixel (red, green, blue, then alpha or an ignored byte), 4 x width
// bytes a row, no padding.
struct Image {
    int width = 0;
    int height = 0;
    bool hasAlpha = false;  // false: the fourth byte carries nothing (and is 255 in our results)
    std::vector<std::uint8_t> pixels;

    Image() = default;
    Image(int w, int h, bool alpha = false)
        : width(w), height(h), hasAlpha(alpha), pixels(std::size_t(w) * std::size_t(h) * 4, 255) {}

    std::size_t bytesPerRow() const { return std::size_t(width) * 4; }
    std::uint8_t* row(int y) { return pixels.data() + std::size_t(y) * bytesPerRow(); }
    const std::uint8_t* row(int y) const { return pixels.data() + std::size_t(y) * bytesPerRow(); }
    bool empty() const { return width <= 0 || height <= 0; }
    bool operator==(const Image&) const = default;
};

// The largest image from outside (a file, a folder, the clipboard, the command line) that any
// loader decodes: 120 megapixels. Larger files (or small files that declare huge dimensions) are
// refused before their pixels are decoded.
inline constexpr std::int64_t maxDecodePixels = 120'000'000;

// Reads the first image of a file at full size, upright (EXIF orientation applied), converted to
// 8-bit sRGB with alpha. Absent for anything that is not a readable, undamaged image in a
// regular file (a device, a FIFO or a folder is refused without being read).
std::optional<Image> loadOriented(const std::filesystem::path& file);

// Decodes image data in memory (PNG, TIFF, JPEG, ...) as stored: no orientation is applied.
std::optional<Image> decodeImage(const void* data, std::size_t size);

// Reads the first image of one of the app's own files (a photo's original or 4x result, a bundled
// sample) as stored, at any size the engines make: not limited to maxDecodePixels, but refused
// before decoding, with `outOfMemory` set, when the decoded image would not fit in this
// process's memory headroom. Absent, too, for anything that is not a readable, undamaged image
// in a regular file. With `reduceFor`, a very large image that is only needed at about that
// longer side may come out reduced by whole pixel blocks, still at least four times that size.
std::optional<Image> decodeStoredImage(const std::filesystem::path& file,
                                       bool* outOfMemory = nullptr, int reduceFor = 0);

// Drops the image library's warnings (a damaged file's "VIPS-WARNING" lines) for the rest of the
// process instead of printing them on standard error; for modes whose standard error carries
// only their own failure text.
void silenceImageLibraryWarnings();

// Composites over opaque white into an image without alpha.
std::optional<Image> flattenOnWhite(const Image& image);

// The image as drawn into a zeroed buffer without alpha: colours scaled by their alpha, so
// transparent areas come out black; the fourth byte is 255.
Image flattenOnBlack(const Image& image);

// Encodes as PNG (no options), JPEG (quality 0.95) or HEIC (quality 0.92).
std::optional<std::vector<std::uint8_t>> encodeImage(const Image& image, OutputFormat format);

// Writes the file whole, replacing any file at the path; false when it could not be written,
// or when the encoder would need more memory than this process can still take.
bool writeImage(const Image& image, const std::filesystem::path& file, OutputFormat format);

// The HEIF encoder's memory for one pixel: 38 bytes measured for photos of 12 and 27 megapixels,
// with some room. PNG and JPEG stream their rows and need next to nothing.
inline constexpr std::uint64_t heicEncoderBytesPerPixel = 40;
// And what it takes whatever the size: its threads' stacks and buffers. An encoder that runs out
// of memory on the way may never return, so none starts without all of this.
inline constexpr std::uint64_t heicEncoderBytes = 256ull << 20;

// True when this process has the memory to encode the image in that format.
bool encoderFits(const Image& image, OutputFormat format);

// Writes bytes to a temporary file beside the destination and renames it into place, so that a
// failed write never leaves a half file or destroys the one already there; the folder is synced
// after the rename, so that a power cut cannot undo it. A crash can leave the temporary
// ("<name>.partial-XXXXXX"), which sweepTemporaries() removes once no live process holds it.
bool writeFileAtomically(const std::filesystem::path& file, const void* data, std::size_t size);

// Extensions of the image files we read, case-insensitive ("JPG" and "jpg" alike).
bool isImageExtension(std::string_view extension);
std::span<const std::string_view> imageExtensions();  // lower case, without the dot
bool isImageFile(const std::filesystem::path& file);

}  // namespace velmora
