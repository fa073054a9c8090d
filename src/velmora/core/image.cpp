// libvips first: glib names a struct member "signals", which Qt defines as a keyword.
#include <vips/vips8>

#include "velmora/core/image.h"
#include "velmora/core/png_encoder.h"

#include "velmora/core/engines/memory_headroom.h"

#include "vantremo/durable_file.h"

#include "velmora/platform/remove_on_interrupt.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>
#include <shared_mutex>
#include <string>

namespace velmora {

using vips::VImage;

namespace {

// Errors of loaders that libvips's tile cache turned into warnings, so far in this process.
std::atomic<std::uint64_t> tileErrors{0};
std::atomic<bool> warningsSilenced{false};

void onVipsWarning(const gchar* domain, GLogLevelFlags level, const gchar* message, gpointer) {
    if (message && g_str_has_prefix(message, "error in tile")) {
        ++tileErrors;
        return;  // the caller answers "no image"; the warning would only repeat it
    }
    if (!warningsSilenced) g_log_default_handler(domain, level, message, nullptr);
}

void ensureVips() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (VIPS_INIT("velmora") != 0) return;
        g_log_set_handler("VIPS", G_LOG_LEVEL_WARNING, onVipsWarning, nullptr);
        // Only the loaders libvips counts as safe for files from anywhere (no ImageMagick, no
        // MATLAB, ...), and no operation cache holding on to decoded photos.
        vips_block_untrusted_set(TRUE);
        vips_cache_set_max(0);
    });
}

// Any decoded vips image -> 8-bit sRGB with four bands, computed straight into the result: each
// pixel is written once, into its place. Absent when it cannot be converted.
std::optional<Image> toImage(VImage image) {
    if (image.get_typeof(VIPS_META_ICC_NAME) != 0) {
        try {
            image = image.icc_transform("srgb",
                                        VImage::option()->set("embedded", true)->set("depth", 8));
        } catch (const vips::VError&) {
            // An unusable embedded profile: fall back to the plain conversion below.
        }
    }
    image = image.colourspace(VIPS_INTERPRETATION_sRGB);
    if (image.format() != VIPS_FORMAT_UCHAR) image = image.cast(VIPS_FORMAT_UCHAR);
    const bool alpha = image.bands() == 2 || image.bands() >= 4;
    if (image.bands() > 4) image = image.extract_band(0, VImage::option()->set("n", 4));
    if (image.bands() == 3) image = image.bandjoin_const({255});
    if (image.bands() != 4) return std::nullopt;

    Image out(image.width(), image.height(), alpha);
    VipsImage* target = vips_image_new_from_memory(out.pixels.data(), out.pixels.size(), out.width,
                                                   out.height, 4, VIPS_FORMAT_UCHAR);
    if (!target) return std::nullopt;
    const int failed = vips_image_write(image.get_image(), target);  // decodes here
    g_object_unref(target);
    if (failed) throw vips::VError();
    return out;
}

vips::VOption* loadOptions(VipsFailOn failOn) {
    return VImage::option()->set("fail_on", failOn)->set("access", VIPS_ACCESS_SEQUENTIAL);
}

// Decodes every pixel into memory. libvips's tile cache may take a loader's error (a truncated
// or damaged file) for the end of the work: it blacks the tile out, warns, and lets the run
// succeed, so that the same bytes load on one try and fail on the next. One worker makes the
// error surface far more often; the warning, counted, catches the rest.
VImage decodeWhole(VImage image) {
    image = image.copy();
    image.set(VIPS_META_CONCURRENCY, 1);
    const std::uint64_t before = tileErrors;
    image = image.copy_memory();
    // The loader's own message is still in libvips's error buffer.
    if (tileErrors != before) throw vips::VError();
    return image;
}

// libjpeg reports damage inside the coded data only as warnings, and libvips's ordinary level
// lets them through: the damaged blocks come out grey or garbled, and a file whose data ends
// long before the size its header declares is filled out with grey. These are the warnings that
// mean the data is damaged.
constexpr const char* jpegDataDamage[] = {"bad Huffman code", "bad arithmetic code",
                                          "premature end of data segment",
                                          "Premature end of JPEG file", "instead of RST"};

bool namesDataDamage(const char* message) {
    return std::any_of(std::begin(jpegDataDamage), std::end(jpegDataDamage),
                       [&](const char* damage) { return std::strstr(message, damage); });
}

// Opens the image afresh, from the first byte, with the given failure level.
using Opener = std::function<VImage(VipsFailOn)>;

// How an image is read: as a file from outside (limited to maxDecodePixels, upright or as
// stored), or as one of the app's own files (any size that fits in memory, as stored).
struct DecodeWay {
    bool upright = false;
    bool stored = false;
    bool* outOfMemory = nullptr;  // set when a stored image would not fit in memory
    int reduceFor = 0;            // a stored image is only needed at about this longer side
};

// Above this many pixels (the 4x result of an 8-megapixel photo) an image that is only needed
// small is reduced by whole pixel blocks while it is decoded, to a longer side of at least four
// times the size it is needed at; below it, it is decoded whole, exactly as before.
constexpr std::uint64_t reduceAbovePixels = 32'000'000;

// The memory a stored image takes to decode: the result and, for an interlaced (progressive)
// file, the loader's own copy of the whole image.
std::uint64_t storedDecodeBytes(const VImage& image) {
    const std::uint64_t pixels = std::uint64_t(image.width()) * std::uint64_t(image.height());
    std::uint64_t bytes = pixels * 4;
    if (image.get_typeof("interlaced") != 0)
        bytes += pixels * std::uint64_t(image.bands()) * 2 *
                 std::uint64_t(vips_format_sizeof(image.format()));
    return bytes + (bytes >> 4);  // and the pipeline's buffers
}

// A stored image straight into the result, row by row, without a decoded copy of the whole file
// beside it; the same one worker and counted warnings as decodeWhole() catch damaged data.
std::optional<Image> decodeStored(VImage image, const DecodeWay& way) {
    const std::uint64_t pixels = std::uint64_t(image.width()) * std::uint64_t(image.height());
    if (way.reduceFor > 0 && pixels > reduceAbovePixels) {
        const int block = std::max(image.width(), image.height()) / (4 * way.reduceFor);
        if (block >= 2) image = image.shrink(block, block);
    }
    if (!memoryFits(storedDecodeBytes(image))) {
        if (way.outOfMemory) *way.outOfMemory = true;
        return std::nullopt;
    }
    image = image.copy();
    image.set(VIPS_META_CONCURRENCY, 1);
    const std::uint64_t before = tileErrors;
    try {
        auto out = toImage(image);
        if (tileErrors != before) throw vips::VError();
        return out;
    } catch (const std::bad_alloc&) {
        if (way.outOfMemory) *way.outOfMemory = true;
        return std::nullopt;
    }
}

std::optional<Image> decodeAt(const Opener& open, VipsFailOn failOn, const DecodeWay& way) {
    vips_error_clear();  // what a failure leaves there is this attempt's own
    VImage image = open(failOn);
    if (way.stored) return decodeStored(image, way);
    if (std::int64_t(image.width()) * image.height() > maxDecodePixels) return std::nullopt;
    const VImage whole = decodeWhole(image);
    return toImage(way.upright ? whole.autorot() : whole);
}

// A JPEG is read at the strictest level, where the first libjpeg warning ends the read: a
// damaged file is refused as soon as the damage is met, before the rest of it is decoded. A file
// refused for a warning that names no damage to the data (stray bytes before a marker, which
// some cameras write) is read again at the ordinary level, which still refuses truncation.
// What the levels below made of an image: `clean` when the first level read it with no error
// and no warning, which no other decode's messages can have brought about.
struct Decoded {
    std::optional<Image> image;
    bool clean = false;
};

Decoded decodeLevels(const Opener& open, const char* loader, const DecodeWay& way) {
    const bool jpeg = loader && g_str_has_prefix(loader, "VipsForeignLoadJpeg");
    try {
        auto image = decodeAt(open, jpeg ? VIPS_FAIL_ON_WARNING : VIPS_FAIL_ON_ERROR, way);
        const bool read = image.has_value();
        return {std::move(image), read};
    } catch (const vips::VError& e) {
        if (!jpeg || namesDataDamage(e.what())) return {};
    }
    if (way.outOfMemory && *way.outOfMemory) return {};
    try {
        return {decodeAt(open, VIPS_FAIL_ON_ERROR, way), false};
    } catch (const vips::VError&) {
        return {};
    }
}

// Held shared by every decode, and alone by one that must know that what it sees is its own.
std::shared_mutex decodes;
// Decodes begun so far, and those under way.
std::atomic<std::uint64_t> decodesBegun{0};
std::atomic<int> decodesUnderWay{0};

// Decodes run side by side (the main thread's, the lanes', the export's). But libvips's error
// messages and the tile cache's warnings name no image, so a decode that did not read its image
// cleanly while another ran may have been told the other's: it is done again alone, where
// everything it sees is its own. A decode that ran by itself all along stands as it is.
std::optional<Image> decodeSharing(const Opener& open, const char* loader, const DecodeWay& way) {
    {
        const std::shared_lock together(decodes);
        const std::uint64_t ticket = ++decodesBegun;
        const bool othersUnderWay = decodesUnderWay++ > 0;
        Decoded decoded;
        try {
            decoded = decodeLevels(open, loader, way);
        } catch (...) {
            --decodesUnderWay;
            throw;
        }
        const bool alone = !othersUnderWay && decodesBegun == ticket;
        --decodesUnderWay;
        if (decoded.clean || alone) return std::move(decoded.image);
        if (way.outOfMemory && *way.outOfMemory) return std::nullopt;  // refused before decoding
    }
    const std::unique_lock alone(decodes);
    return decodeLevels(open, loader, way).image;
}

// An image that has no room in memory is no image.
std::optional<Image> decode(const Opener& open, const char* loader, const DecodeWay& way) {
    try {
        return decodeSharing(open, loader, way);
    } catch (const std::bad_alloc&) {
        if (way.outOfMemory) *way.outOfMemory = true;
        return std::nullopt;
    }
}

// Reads the first image of a regular file through one descriptor, so that the file checked is
// the file read: a device never ends, and a FIFO would wait for a writer (the open does not, with
// O_NONBLOCK).
std::optional<Image> decodeFile(const std::filesystem::path& file, const DecodeWay& way) {
    ensureVips();
    const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct Descriptor {
        int fd;
        ~Descriptor() { ::close(fd); }
    } const held{fd};
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    try {
        // A source over the descriptor, not new_from_file: a file name is never parsed for
        // "[option]" suffixes. Each source starts where the descriptor stands.
        const auto source = [fd] {
            if (::lseek(fd, 0, SEEK_SET) != 0) throw vips::VError("cannot rewind the file");
            return vips::VSource::new_from_descriptor(fd);
        };
        const char* loader = vips_foreign_find_load_source(source().get_source());
        if (!loader) return std::nullopt;
        const Opener open = [&](VipsFailOn failOn) {
            return VImage::new_from_source(source(), "", loadOptions(failOn));
        };
        return decode(open, loader, way);
    } catch (const vips::VError&) {
        return std::nullopt;
    }
}

VImage toVips(const Image& image, bool keepAlpha) {
    VImage v =
        VImage::new_from_memory(const_cast<std::uint8_t*>(image.pixels.data()), image.pixels.size(),
                                image.width, image.height, 4, VIPS_FORMAT_UCHAR);
    if (!keepAlpha) v = v.extract_band(0, VImage::option()->set("n", 3));
    return v.copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
}

std::optional<std::vector<std::uint8_t>> encode(const Image& image, const char* suffix,
                                                vips::VOption* options, bool keepAlpha) {
    ensureVips();
    if (image.empty() || image.pixels.size() != std::size_t(image.width) * image.height * 4) {
        delete options;
        return std::nullopt;
    }
    try {
        void* buffer = nullptr;
        std::size_t length = 0;
        toVips(image, keepAlpha).write_to_buffer(suffix, &buffer, &length, options);
        const auto* data = static_cast<const std::uint8_t*>(buffer);
        std::vector<std::uint8_t> bytes(data, data + length);
        g_free(buffer);
        return bytes;
    } catch (const vips::VError&) {
        return std::nullopt;
    }
}

// JPEG or HEIC written by libvips straight into the descriptor, without the encoded file in
// memory; false when the encoder fails.
bool encodeTo(const Image& image, OutputFormat format, int fd) {
    ensureVips();
    if (image.empty() || image.pixels.size() != std::size_t(image.width) * image.height * 4)
        return false;
    try {
        // libvips writes through its own duplicate of the descriptor and closes only that.
        const vips::VTarget target = vips::VTarget::new_to_descriptor(fd);
        if (format == OutputFormat::jpeg)
            toVips(image, false).write_to_target(".jpg", target, VImage::option()->set("Q", 95));
        else
            toVips(image, false).write_to_target(".heic", target, VImage::option()->set("Q", 92));
        return true;
    } catch (const vips::VError&) {
        return false;
    }
}

}  // namespace

std::optional<Image> loadOriented(const std::filesystem::path& file) {
    return decodeFile(file, {.upright = true});
}

std::optional<Image> decodeStoredImage(const std::filesystem::path& file, bool* outOfMemory,
                                       int reduceFor) {
    if (outOfMemory) *outOfMemory = false;
    return decodeFile(file, {.stored = true, .outOfMemory = outOfMemory, .reduceFor = reduceFor});
}

std::optional<Image> decodeImage(const void* data, std::size_t size) {
    ensureVips();
    if (!data || size == 0) return std::nullopt;
    const Opener open = [&](VipsFailOn failOn) {
        return VImage::new_from_buffer(data, size, "", loadOptions(failOn));
    };
    const char* loader = vips_foreign_find_load_buffer(data, size);
    if (!loader) return std::nullopt;
    return decode(open, loader, {});
}

void silenceImageLibraryWarnings() {
    warningsSilenced = true;
}

std::optional<Image> flattenOnWhite(const Image& image) {
    if (image.empty() || image.pixels.size() != std::size_t(image.width) * image.height * 4)
        return std::nullopt;
    Image out(image.width, image.height, false);
    const std::uint8_t* src = image.pixels.data();
    std::uint8_t* dst = out.pixels.data();
    const std::size_t count = std::size_t(image.width) * image.height;
    for (std::size_t i = 0; i < count; ++i, src += 4, dst += 4) {
        const unsigned a = image.hasAlpha ? src[3] : 255;
        for (int c = 0; c < 3; ++c)  // c*a + 255*(255-a), divided by 255 rounding half up
            dst[c] = std::uint8_t((src[c] * a + 255 * (255 - a) + 127) / 255);
        dst[3] = 255;
    }
    return out;
}

Image flattenOnBlack(const Image& image) {
    Image out = image;
    out.hasAlpha = false;
    for (std::size_t i = 0; i + 3 < out.pixels.size(); i += 4) {
        const unsigned a = image.hasAlpha ? out.pixels[i + 3] : 255;
        for (int c = 0; c < 3; ++c)  // c*a / 255, rounding half up
            out.pixels[i + c] = std::uint8_t((out.pixels[i + c] * a + 127) / 255);
        out.pixels[i + 3] = 255;
    }
    return out;
}

std::optional<std::vector<std::uint8_t>> encodeImage(const Image& image, OutputFormat format) {
    switch (format) {
        case OutputFormat::png: {
            std::vector<std::uint8_t> bytes;
            const bool ok = encodePng(image, [&](const std::uint8_t* data, std::size_t size) {
                bytes.insert(bytes.end(), data, data + size);
                return true;
            });
            if (!ok) return std::nullopt;
            return bytes;
        }
        case OutputFormat::jpeg:
            return encode(image, ".jpg", VImage::option()->set("Q", 95), false);
        case OutputFormat::heic:
            return encode(image, ".heic", VImage::option()->set("Q", 92), false);
    }
    return std::nullopt;
}

namespace {

// Runs write on a durable temporary beside the destination (vantremo::writeFileDurably) that
// Ctrl-C or SIGTERM mid-write removes, so that an interrupted write leaves no half file.
bool replaceAtomically(const std::filesystem::path& file,
                       const std::function<bool(int fd)>& write) {
    // A signal arriving while the temporary is being created is held until the temporary is
    // registered for removal (or its creation has failed).
    std::optional<HoldInterrupts> hold(std::in_place);
    std::optional<RemoveOnInterrupt> removal;
    return vantremo::writeFileDurably(file, [&](int fd, const std::string& temporary) {
        removal.emplace(temporary);
        hold.reset();
        return write(fd);
    });
}

}  // namespace

bool writeFileAtomically(const std::filesystem::path& file, const void* data, std::size_t size) {
    return replaceAtomically(file, [&](int fd) { return vantremo::writeAll(fd, data, size); });
}

bool writeImage(const Image& image, const std::filesystem::path& file, OutputFormat format) {
    if (format == OutputFormat::png) {
        // Streamed: the encoded file is never held in memory beside the image.
        return replaceAtomically(file, [&](int fd) {
            return encodePng(image, [fd](const std::uint8_t* data, std::size_t size) {
                return vantremo::writeAll(fd, data, size);
            });
        });
    }
    if (!encoderFits(image, format)) return false;
    return replaceAtomically(file, [&](int fd) { return encodeTo(image, format, fd); });
}

bool encoderFits(const Image& image, OutputFormat format) {
    const std::uint64_t pixels =
        std::uint64_t(std::max(image.width, 0)) * std::max(image.height, 0);
    switch (format) {
        case OutputFormat::png:
        case OutputFormat::jpeg:
            return true;  // both stream their rows into the file
        case OutputFormat::heic:
            return memoryFits(pixels * heicEncoderBytesPerPixel + heicEncoderBytes);
    }
    return true;
}

std::span<const std::string_view> imageExtensions() {
    static constexpr std::string_view known[] = {"jpg",  "jpeg", "jpe", "jfif", "png",
                                                 "gif",  "webp", "tif", "tiff", "heic",
                                                 "heif", "hif",  "avif"};
    return known;
}

bool isImageExtension(std::string_view extension) {
    const auto known = imageExtensions();
    if (!extension.empty() && extension.front() == '.') extension.remove_prefix(1);
    std::string lower(extension);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return std::find(std::begin(known), std::end(known), lower) != std::end(known);
}

bool isImageFile(const std::filesystem::path& file) {
    return isImageExtension(file.extension().string());
}

}  // namespace velmora
