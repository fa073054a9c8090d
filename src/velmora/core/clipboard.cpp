/*
 * Moves images between the clipboard and the program's own Image type. Reading takes two steps:
 * the sources are gathered as bytes, a path or a QImage, and are decoded afterwards without
 * touching the clipboard again. Writing encodes the image into memory as PNG and as TIFF, then
 * hands both over in one call. Nothing is kept here between calls, and a source or encoding that
 * fails is passed over in favour of the others.
 */
#include "velmora/core/clipboard.h"

#include "velmora/core/engines/memory_headroom.h"
#include "velmora/core/png_encoder.h"
#include "velmora/platform/clipboard.h"

#include <QColorSpace>

#include <cstring>
#include <limits>

namespace velmora {

namespace {

std::optional<Image> decodeBytes(const std::optional<QByteArray>& bytes) {
    if (!bytes) return std::nullopt;
    return decodeImage(bytes->constData(), std::size_t(bytes->size()));
}

// Brings any QImage to 8-bit RGBA in sRGB. A null image gives no result.
std::optional<Image> fromQImage(const QImage& source) {
    if (source.isNull()) return std::nullopt;
    QImage rgba = source.convertToFormat(QImage::Format_RGBA8888);
    // An image without a valid colour space is taken as sRGB already, and its values stay as they
    // are.
    if (rgba.colorSpace().isValid() && rgba.colorSpace() != QColorSpace(QColorSpace::SRgb))
        rgba.convertToColorSpace(QColorSpace(QColorSpace::SRgb));
    Image out(rgba.width(), rgba.height(), rgba.hasAlphaChannel());
    // Copied row by row, so the two images need not agree on the bytes between rows.
    for (int y = 0; y < rgba.height(); ++y)
        std::memcpy(out.row(y), rgba.constScanLine(y), out.bytesPerRow());
    return out;
}

QByteArray pngData(const Image& image) {
    // Room for the largest PNG the encoder writes, reserved once: the array never moves while it
    // grows, and untouched pages of a photo that compresses well are never used.
    const std::uint64_t rows = std::uint64_t(image.width) * (image.hasAlpha ? 4 : 3) + 1;
    QByteArray bytes;
    // The + 1 in rows is PNG's filter byte for each row; 1% and 64 KiB come on top. An opaque 1000
    // x 1000 image has rows of 3001 bytes and reserves 3,031,010 + 65,536 = 3,096,546 bytes.
    bytes.reserve(qsizetype(rows * std::uint64_t(image.height) * 101 / 100 + (64 << 10)));
    const bool ok = encodePng(image, [&](const std::uint8_t* data, std::size_t size) {
        bytes.append(reinterpret_cast<const char*>(data), qsizetype(size));
        return true;
    });
    // A failed encoding gives an empty array, so a partly written PNG is never offered.
    return ok ? bytes : QByteArray();
}

// Writes the low byte first whatever the machine's own byte order, as the "II" header promises: 42
// becomes 2A 00.
void put16(char* at, std::uint16_t value) {
    at[0] = char(value & 0xff);
    at[1] = char(value >> 8);
}

void put32(char* at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) at[i] = char((value >> (8 * i)) & 0xff);
}

}  // namespace

std::optional<std::vector<std::filesystem::path>> pasteboardImageURLs() {
    std::vector<std::filesystem::path> files;
    for (auto& file : clipboardFiles())
        if (isImageFile(file)) files.push_back(std::move(file));
    if (files.empty()) return std::nullopt;
    return files;
}

ClipboardImage clipboardImageSources() {
    ClipboardImage sources;
    sources.png = clipboardData("image/png");
    sources.tiff = clipboardData("image/tiff");
    if (const auto files = pasteboardImageURLs()) sources.file = files->front();
    // Nothing has set other yet, so empty() depends here on the three sources above.
    if (sources.empty()) sources.other = clipboardImage();
    return sources;
}

// A source that is there but does not decode falls through to the next one, so broken PNG data
// does not hide a good TIFF.
std::optional<Image> decodeClipboardImage(const ClipboardImage& sources) {
    if (auto image = decodeBytes(sources.png)) return image;
    if (auto image = decodeBytes(sources.tiff)) return image;
    if (sources.file)
        if (auto image = loadOriented(*sources.file)) return image;
    return fromQImage(sources.other);
}

std::optional<Image> pasteboardImage() {
    return decodeClipboardImage(clipboardImageSources());
}

QByteArray tiffData(const Image& image) {
    // The copies below read four bytes a pixel whatever hasAlpha says, so the buffer must have
    // exactly that size. A zero width must not get past here either, because rowBytes is a
    // divisor.
    if (image.empty() || image.pixels.size() != std::size_t(image.width) * image.height * 4)
        return {};
    // Little-endian baseline TIFF: header, one directory, the bits per sample, the strip offsets
    // and byte counts, then the rows in strips of about 1 MiB.
    const int samples = image.hasAlpha ? 4 : 3;
    const std::uint64_t rowBytes = std::uint64_t(image.width) * samples;
    // At least one row goes in a strip, even when a row is longer than 1 MiB. An opaque 4000 x
    // 3000 image has 12,000-byte rows, so 87 rows a strip and 35 strips, the last with 42 rows.
    const std::uint64_t rowsPerStrip = std::max<std::uint64_t>(1, (1u << 20) / rowBytes);
    const std::uint64_t strips = (std::uint64_t(image.height) + rowsPerStrip - 1) / rowsPerStrip;
    const std::uint16_t entries = image.hasAlpha ? 11 : 10;
    const std::uint64_t directory = 8;
    // The directory is a 2-byte count, 12 bytes an entry and a 4-byte link. For the opaque 4000 x
    // 3000 image bitsAt is 134, offsetsAt 140, countsAt 280 and dataAt 420.
    const std::uint64_t bitsAt = directory + 2 + 12 * std::uint64_t(entries) + 4;
    const std::uint64_t offsetsAt = bitsAt + 2 * samples;
    const std::uint64_t countsAt = offsetsAt + 4 * strips;
    const std::uint64_t dataAt = countsAt + 4 * strips;
    const std::uint64_t total = dataAt + rowBytes * std::uint64_t(image.height);
    // TIFF offsets have 32 bits, so a larger file cannot be described. The sums are made in 64
    // bits so that they do not wrap before this test.
    if (total > std::numeric_limits<std::uint32_t>::max() || !memoryFits(total)) return {};

    // The buffer starts uninitialized, so the code below must fill every byte of the layout; a gap
    // would carry stray memory into the result.
    QByteArray bytes(qsizetype(total), Qt::Uninitialized);
    char* out = bytes.data();
    std::memcpy(out, "II", 2);
    put16(out + 2, 42);
    put32(out + 4, std::uint32_t(directory));
    char* entry = out + directory + 2;
    put16(out + directory, entries);
    // Appends one directory entry and moves on. TIFF wants the tags in ascending order, and the
    // number of calls must equal entries, which has already fixed where everything after the
    // directory lies.
    const auto add = [&](std::uint16_t tag, std::uint16_t type, std::uint32_t count,
                         std::uint32_t value) {
        put16(entry, tag);
        put16(entry + 2, type);
        put32(entry + 4, count);
        // A single short sits in the first two bytes of the value field. Otherwise the field holds
        // one long, or the offset of values too big for it, as with the three or four bit depths.
        if (type == 3 && count == 1)
            put16(entry + 8, std::uint16_t(value)), put16(entry + 10, 0);
        else
            put32(entry + 8, value);
        entry += 12;
    };
    constexpr std::uint16_t shortType = 3, longType = 4;
    add(256, longType, 1, std::uint32_t(image.width));
    add(257, longType, 1, std::uint32_t(image.height));
    add(258, shortType, std::uint32_t(samples), std::uint32_t(bitsAt));
    add(259, shortType, 1, 1);  // no compression
    add(262, shortType, 1, 2);  // RGB
    // One offset fits in the entry itself, so a single strip is given directly and not through the
    // table. The byte counts below work the same way.
    add(273, longType, std::uint32_t(strips),
        strips == 1 ? std::uint32_t(dataAt) : std::uint32_t(offsetsAt));
    add(277, shortType, 1, std::uint32_t(samples));
    add(278, longType, 1, std::uint32_t(rowsPerStrip));
    add(279, longType, std::uint32_t(strips),
        strips == 1 ? std::uint32_t(total - dataAt) : std::uint32_t(countsAt));
    add(284, shortType, 1, 1);                      // chunky: RGBRGB...
    if (image.hasAlpha) add(338, shortType, 1, 2);  // unassociated alpha
    put32(entry, 0);                                // no further directory
    for (int i = 0; i < samples; ++i) put16(out + bitsAt + 2 * i, 8);
    for (std::uint64_t s = 0; s < strips; ++s) {
        const std::uint64_t first = s * rowsPerStrip;
        // The last strip takes the rows that are left: 3000 - 34 * 87 = 42 in the example.
        const std::uint64_t rows = std::min<std::uint64_t>(rowsPerStrip, image.height - first);
        put32(out + offsetsAt + 4 * s, std::uint32_t(dataAt + first * rowBytes));
        put32(out + countsAt + 4 * s, std::uint32_t(rows * rowBytes));
    }
    char* dst = out + dataAt;
    for (int y = 0; y < image.height; ++y) {
        const std::uint8_t* src = image.row(y);
        // RGBA rows already have the file's layout; for opaque images the fourth byte of each
        // pixel is dropped.
        if (samples == 4) {
            std::memcpy(dst, src, rowBytes);
            dst += rowBytes;
            continue;
        }
        for (int x = 0; x < image.width; ++x, src += 4, dst += 3) std::memcpy(dst, src, 3);
    }
    return bytes;
}

std::vector<std::pair<QString, QByteArray>> clipboardPayloads(const Image& image) {
    // PNG first, as the clipboard offers it; each is left out when there is no memory for it.
    std::vector<std::pair<QString, QByteArray>> payloads;
    try {
        if (memoryFits(std::uint64_t(image.pixels.size())))
            if (QByteArray png = pngData(image); !png.isEmpty())
                payloads.emplace_back(QStringLiteral("image/png"), std::move(png));
        if (QByteArray tiff = tiffData(image); !tiff.isEmpty())
            payloads.emplace_back(QStringLiteral("image/tiff"), std::move(tiff));
    } catch (const std::bad_alloc&) {
        // What was made so far goes on the clipboard.
    }
    return payloads;
}

void copyToPasteboard(const Image& image) {
    // The list may hold one encoding or none, and is handed over all the same.
    setClipboardData(clipboardPayloads(image));
}

}  // namespace velmora
