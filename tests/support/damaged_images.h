// Image files that lie about themselves, made small from valid ones: JPEGs with damaged or odd
// data, and a huge PNG written row by row without holding its pixels.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

namespace velmora::testing {

// Where the JPEG segment with this marker (0xC0 baseline frame header, 0xDA scan) starts: its
// 0xFF. npos when there is none before the scan.
inline std::size_t jpegSegment(const std::string& jpeg, unsigned char marker) {
    for (std::size_t at = 2; at + 4 <= jpeg.size();) {
        if (static_cast<unsigned char>(jpeg[at + 1]) == marker) return at;
        if (static_cast<unsigned char>(jpeg[at + 1]) == 0xDA) break;
        at += 2 + (static_cast<unsigned char>(jpeg[at + 2]) << 8 |
                   static_cast<unsigned char>(jpeg[at + 3]));
    }
    return std::string::npos;
}

// The baseline JPEG with a frame header that declares width x height; its data is unchanged.
inline std::string jpegDeclaring(std::string jpeg, int width, int height) {
    const std::size_t frame = jpegSegment(jpeg, 0xC0);
    if (frame == std::string::npos) return {};
    jpeg[frame + 5] = char(height >> 8), jpeg[frame + 6] = char(height);
    jpeg[frame + 7] = char(width >> 8), jpeg[frame + 8] = char(width);
    return jpeg;
}

// A run of one-bits 300 bytes before the end of the scan (each 0xFF followed by the zero that
// stuffs it): no Huffman code matches it, and libjpeg warns "bad Huffman code".
inline std::string jpegWithDamagedScan(std::string jpeg) {
    if (jpeg.size() < 600 || jpegSegment(jpeg, 0xDA) > jpeg.size() - 600) return {};
    jpeg.replace(jpeg.size() - 300, 7, std::string("\xff\x00\xff\x00\xff\x00\xfe", 7));
    return jpeg;
}

// Zero bytes before the scan's marker, as some cameras write: libjpeg warns "extraneous bytes
// before marker", and nothing of the picture is lost.
inline std::string jpegWithStrayBytes(std::string jpeg) {
    const std::size_t scan = jpegSegment(jpeg, 0xDA);
    if (scan == std::string::npos) return {};
    jpeg.insert(scan, 4, '\0');
    return jpeg;
}

// An 8-bit grey PNG of width x height black pixels, compressed as it is written: 120 megapixels
// take about 120 KB and no more memory than one row.
inline bool writeBlackPng(const std::filesystem::path& file, std::uint32_t width,
                          std::uint32_t height) {
    std::ofstream out(file, std::ios::binary);
    const auto be32 = [](std::uint32_t v) {
        return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    };
    const auto chunk = [&](const std::string& type, const std::string& data) {
        const std::string body = type + data;
        const auto crc =
            std::uint32_t(crc32(0, reinterpret_cast<const Bytef*>(body.data()), uInt(body.size())));
        out << be32(std::uint32_t(data.size())) << body << be32(crc);
    };
    out << std::string("\x89PNG\r\n\x1a\n", 8);
    chunk("IHDR", be32(width) + be32(height) + std::string("\x08\x00\x00\x00\x00", 5));

    z_stream z{};
    if (deflateInit(&z, Z_BEST_COMPRESSION) != Z_OK) return false;
    std::string idat;
    const std::string row(std::size_t(width) + 1, '\0');  // filter byte 0, then the pixels
    char buffer[1 << 16];
    for (std::uint32_t y = 0; y <= height; ++y) {
        const bool last = y == height;
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(row.data()));
        z.avail_in = last ? 0 : uInt(row.size());
        do {
            z.next_out = reinterpret_cast<Bytef*>(buffer);
            z.avail_out = sizeof buffer;
            deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
            idat.append(buffer, sizeof buffer - z.avail_out);
        } while (z.avail_out == 0);
    }
    deflateEnd(&z);
    chunk("IDAT", idat);
    chunk("IEND", "");
    return bool(out);
}

}  // namespace velmora::testing
