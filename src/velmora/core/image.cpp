// libvips first: glib names a struct member "signals", which Qt defines as a keyword.
#include <vips/vips8>

#include "velmora/core/image.h"
#include "velmora/core/png_encoder.h"

#include "vantremo/durable_file.h"

#include "velmora/platform/remove_on_interrupt.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>

namespace velmora {

using vips::VImage;

namespace {

// Errors of loaders that libvips's tile cache turned into warnings, so far in this process.
std::atomic<std::uint64_t> tileErrors{0};

void onVipsWarning(const gchar* domain, GLogLevelFlags level, const gchar* message, gpointer) {
    if (message && g_str_has_prefix(message, "error in tile")) {
        ++tileErrors;
        return;  // the caller answers "no image"; the warning would only repeat it
    }
    g_log_default_handler(domain, level, message, nullptr);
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

// Any decoded vips image -> 8-bit sRGB with four bands; absent when it cannot be converted.
std::optional<Image> toImage(VImage image) {
    if (std::int64_t(image.width()) * image.height() > maxDecodePixels) return std::nullopt;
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
    std::size_t size = 0;
    void* memory = image.write_to_memory(&size);  // decodes here
    if (!memory) return std::nullopt;
    if (size == out.pixels.size()) std::memcpy(out.pixels.data(), memory, size);
    g_free(memory);
    if (size != out.pixels.size()) return std::nullopt;
    return out;
}

vips::VOption* loadOptions() {
    return VImage::option()
        ->set("fail_on", VIPS_FAIL_ON_ERROR)
        ->set("access", VIPS_ACCESS_SEQUENTIAL);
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
    if (tileErrors != before) throw vips::VError("the image has a damaged part");
    return image;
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

}  // namespace

std::optional<Image> loadOriented(const std::filesystem::path& file) {
    ensureVips();
    try {
        // A source, not new_from_file: a file name is never parsed for "[option]" suffixes.
        vips::VSource source = vips::VSource::new_from_file(file.c_str());
        VImage image = VImage::new_from_source(source, "", loadOptions());
        if (std::int64_t(image.width()) * image.height() > maxDecodePixels) return std::nullopt;
        return toImage(decodeWhole(image).autorot());
    } catch (const vips::VError&) {
        return std::nullopt;
    }
}

std::optional<Image> decodeImage(const void* data, std::size_t size) {
    ensureVips();
    if (!data || size == 0) return std::nullopt;
    try {
        VImage image = VImage::new_from_buffer(data, size, "", loadOptions());
        if (std::int64_t(image.width()) * image.height() > maxDecodePixels) return std::nullopt;
        return toImage(decodeWhole(image));
    } catch (const vips::VError&) {
        return std::nullopt;
    }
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

std::optional<std::vector<std::uint8_t>> encodeTiff(const Image& image) {
    return encode(image, ".tif", nullptr, image.hasAlpha);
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
    const auto bytes = encodeImage(image, format);
    return bytes && writeFileAtomically(file, bytes->data(), bytes->size());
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
