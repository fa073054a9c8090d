/*
 * Writes an image as a PNG through a sink, compressing on several threads while still producing
 * one continuous zlib stream. The rows are cut into bands, and the bands are handled in groups: a
 * group is filtered in parallel, then deflated in parallel, then written in order by the calling
 * thread. Each band is primed with the filtered bytes before it, and the checksums of the bands
 * are joined into the one that closes the stream. A failure can come after part of the output has
 * reached the sink, so the caller must discard that output when the result is false.
 */
#include "velmora/core/png_encoder.h"

#include "vantremo/parallel.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <vector>

namespace velmora {

namespace {

constexpr std::size_t dictionarySize = 32768;  // deflate's window
constexpr std::size_t bandBytes = 1 << 20;     // filtered bytes a worker compresses at once

void putBig32(std::uint8_t* p, std::uint32_t v) {
    p[0] = std::uint8_t(v >> 24);
    p[1] = std::uint8_t(v >> 16);
    p[2] = std::uint8_t(v >> 8);
    p[3] = std::uint8_t(v);
}

bool writeChunk(const PngSink& sink, const char* type, const std::uint8_t* data, std::size_t size) {
    std::uint8_t head[8], tail[4];
    putBig32(head, std::uint32_t(size));
    std::copy_n(type, 4, head + 4);
    // The checksum covers the type and the data but not the length, so it starts at head + 4.
    uLong crc = crc32(0L, head + 4, 4);
    if (size > 0) crc = crc32_z(crc, data, size);
    putBig32(tail, std::uint32_t(crc));
    return sink(head, 8) && (size == 0 || sink(data, size)) && sink(tail, 4);
}

// Picks whichever of left, above and upper-left lies closest to a + b - c, with ties going to a,
// then b. For a = 10, b = 20, c = 15 the estimate is 15, the distances are 5, 5 and 0, and c is
// returned. Decoders repeat this choice, so the tie order must not change.
std::uint8_t paeth(int a, int b, int c) {
    const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    if (pa <= pb && pa <= pc) return std::uint8_t(a);
    return std::uint8_t(pb <= pc ? b : c);
}

// One row filtered into out (filter byte first): of the five filters, the one whose output
// has the smallest sum of magnitudes as signed bytes, which usually compresses best.
void filterRow(const std::uint8_t* row, const std::uint8_t* prev, std::size_t n, int bpp,
               std::uint8_t* out, std::array<std::vector<std::uint8_t>, 5>& trial) {
    std::uint64_t bestSum = UINT64_MAX;
    int best = 0;
    for (int f = 0; f < 5; ++f) {
        std::uint8_t* t = trial[f].data();
        for (std::size_t i = 0; i < n; ++i) {
            // Left and upper-left mean the same channel one pixel back, hence the step of bpp
            // bytes; the first pixel of a row has no such neighbour and uses 0.
            const int a = i >= std::size_t(bpp) ? row[i - bpp] : 0, b = prev[i];
            const int c = i >= std::size_t(bpp) ? prev[i - bpp] : 0;
            const int predicted = f == 0   ? 0
                                  : f == 1 ? a
                                  : f == 2 ? b
                                  : f == 3 ? (a + b) / 2
                                           : paeth(a, b, c);
            // The difference wraps modulo 256, and a decoder undoes it the same way: 5 - 10 is
            // stored as 251, which the sum below reads as -5 and counts as 5.
            t[i] = std::uint8_t(row[i] - predicted);
        }
        std::uint64_t sum = 0;
        for (std::size_t i = 0; i < n; ++i) sum += std::uint64_t(std::abs(int(std::int8_t(t[i]))));
        if (sum < bestSum) bestSum = sum, best = f;
    }
    out[0] = std::uint8_t(best);
    std::copy_n(trial[best].data(), n, out + 1);
}

// The image's row y as PNG samples: RGB, or RGBA with alpha.
void packRow(const Image& image, int y, int bpp, std::uint8_t* out) {
    const std::uint8_t* src = image.row(y);
    if (bpp == 4) {
        std::copy_n(src, std::size_t(image.width) * 4, out);
        return;
    }
    for (int x = 0; x < image.width; ++x, src += 4, out += 3) {
        out[0] = src[0];
        out[1] = src[1];
        out[2] = src[2];
    }
}

struct Band {
    int first = 0, last = 0;             // rows [first, last)
    std::vector<std::uint8_t> filtered;  // filter byte + samples for each row
    std::vector<std::uint8_t> compressed;
    uLong adler = 0;
};

void filterBand(const Image& image, int bpp, Band& band) {
    const std::size_t n = std::size_t(image.width) * bpp;
    band.filtered.resize((n + 1) * std::size_t(band.last - band.first));
    std::vector<std::uint8_t> prev(n, 0), row(n);
    std::array<std::vector<std::uint8_t>, 5> trial;
    for (auto& t : trial) t.resize(n);
    // The first row of a band is predicted from the last row of the band above, taken from the
    // image itself, so bands can be filtered in any order. Row 0 keeps the zeros.
    if (band.first > 0) packRow(image, band.first - 1, bpp, prev.data());
    for (int y = band.first; y < band.last; ++y) {
        packRow(image, y, bpp, row.data());
        filterRow(row.data(), prev.data(), n, bpp,
                  band.filtered.data() + (n + 1) * std::size_t(y - band.first), trial);
        // The row just filtered becomes the previous one; the other buffer is overwritten by the
        // next packRow.
        std::swap(prev, row);
    }
    band.adler = adler32_z(adler32(0L, nullptr, 0), band.filtered.data(), band.filtered.size());
}

// Raw deflate of the band, ending on a byte boundary (or the stream's end for the last band).
bool compressBand(Band& band, const std::vector<std::uint8_t>* before, bool last, int level) {
    z_stream z{};
    // Negative window bits ask for raw deflate with a 2^15 byte window and no zlib header or
    // checksum, because encodePng writes those once for the whole stream.
    if (deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return false;
    // A decoder reaching this band already has the preceding bytes in its window, so matches may
    // point back into them. Only the last 32768 bytes are within reach.
    if (before && !before->empty()) {
        const std::size_t size = std::min(before->size(), dictionarySize);
        deflateSetDictionary(&z, before->data() + before->size() - size, uInt(size));
    }
    // deflateBound reckons with a stream finished in one call; the extra bytes leave room for the
    // marker a sync flush adds.
    band.compressed.resize(deflateBound(&z, uLong(band.filtered.size())) + 64);
    z.next_in = band.filtered.data();
    z.avail_in = uInt(band.filtered.size());
    z.next_out = band.compressed.data();
    z.avail_out = uInt(band.compressed.size());
    // A sync flush ends on a whole byte without marking a final block, so the next band can simply
    // follow. Only the last band may finish the stream, or a decoder would stop early.
    const int result = deflate(&z, last ? Z_FINISH : Z_SYNC_FLUSH);
    const bool ok = last ? result == Z_STREAM_END : result == Z_OK && z.avail_in == 0;
    band.compressed.resize(band.compressed.size() - z.avail_out);
    deflateEnd(&z);
    return ok;
}

}  // namespace

bool encodePng(const Image& image, const PngSink& sink, int level) {
    if (image.empty() || image.pixels.size() != std::size_t(image.width) * image.height * 4)
        return false;
    const int bpp = image.hasAlpha ? 4 : 3;
    const std::size_t rowBytes = std::size_t(image.width) * bpp + 1;
    if (rowBytes > bandBytes * 64) return false;  // one row must fit a band's 32-bit sizes

    static constexpr std::uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    std::uint8_t header[13];
    putBig32(header, std::uint32_t(image.width));
    putBig32(header + 4, std::uint32_t(image.height));
    header[8] = 8;                       // bits per sample
    header[9] = image.hasAlpha ? 6 : 2;  // RGBA or RGB
    header[10] = header[11] = header[12] = 0;
    // Decoders join the data of consecutive IDAT chunks, so the header, the bands and the trailer
    // can each have a chunk of their own.
    static constexpr std::uint8_t zlibHeader[2] = {0x78, 0x9c};
    if (!sink(signature, 8) || !writeChunk(sink, "IHDR", header, 13) ||
        !writeChunk(sink, "IDAT", zlibHeader, 2))
        return false;

    // An RGB image 1000 pixels wide has rows of 3001 bytes, giving 349 rows a band; at 1000 rows
    // high that makes 3 bands, the last of 302 rows. A row longer than bandBytes gets a band to
    // itself.
    const int rowsPerBand = int(std::max<std::size_t>(1, bandBytes / rowBytes));
    const int bands = (image.height + rowsPerBand - 1) / rowsPerBand;
    const int group = 2 * vantremo::parallelThreads();  // bands in memory at once
    std::vector<Band> work(static_cast<std::size_t>(group));
    std::vector<std::uint8_t> carried;  // the last band of the previous group, for its dictionary
    uLong adler = adler32(0L, nullptr, 0);
    for (int g = 0; g < bands; g += group) {
        const int count = std::min(group, bands - g);
        for (int i = 0; i < count; ++i) {
            work[i].first = (g + i) * rowsPerBand;
            work[i].last = std::min(image.height, work[i].first + rowsPerBand);
        }
        vantremo::parallelFor(std::size_t(count), 1, [&](std::size_t from, std::size_t to) {
            for (std::size_t i = from; i < to; ++i) filterBand(image, bpp, work[i]);
        });
        // Elements are char because threads write neighbouring ones at the same time; vector<bool>
        // would pack them into shared bytes.
        std::vector<char> ok(std::size_t(count), 0);
        // Starts only after the whole group is filtered, since each band reads the filtered bytes
        // of the one before it.
        vantremo::parallelFor(std::size_t(count), 1, [&](std::size_t from, std::size_t to) {
            for (std::size_t i = from; i < to; ++i) {
                const std::vector<std::uint8_t>* before = i > 0 ? &work[i - 1].filtered : &carried;
                ok[i] = compressBand(work[i], before, g + int(i) + 1 == bands, level);
            }
        });
        for (int i = 0; i < count; ++i) {
            if (!ok[i] ||
                !writeChunk(sink, "IDAT", work[i].compressed.data(), work[i].compressed.size()))
                return false;
            // Combining depends on order and on the length of the appended part, so it follows the
            // order of writing and uses the filtered size, not the compressed one.
            adler = adler32_combine(adler, work[i].adler, z_off_t(work[i].filtered.size()));
        }
        // Keeps the group's last filtered bytes for the first band of the next group, and hands
        // the old buffer back for filterBand to resize and refill.
        carried.swap(work[count - 1].filtered);
    }
    std::uint8_t trailer[4];
    putBig32(trailer, std::uint32_t(adler));
    return writeChunk(sink, "IDAT", trailer, 4) && writeChunk(sink, "IEND", nullptr, 0);
}

}  // namespace velmora
