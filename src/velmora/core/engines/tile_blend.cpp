/*
 * Blends overlapping tiles into an image while holding float sums for only one tile height of
 * rows. Each added tile first lets the rows above its top be divided by their summed weights and
 * written out as bytes, then adds its own weighted colours to the band. Tiles must therefore
 * arrive with tops that never move up, and a final call writes the rows left over. The allocation
 * helper checks memory for the result before any of this starts.
 */
#include "velmora/core/engines/tile_blend.h"

#include "velmora/core/engines/memory_headroom.h"

#include "vantremo/parallel.h"
#include "velmora/core/pixel_math.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>

namespace velmora {

std::vector<float> featherWindow(int tile, int ramp) {
    std::vector<float> w(std::size_t(tile), 1.0f);
    // Dividing by ramp + 1 keeps both ends above 0. With ramp 3 the rising weights are 1/4, 2/4,
    // 3/4 and meet a neighbour's 3/4, 2/4, 1/4, which gives 1 at each pixel.
    for (int i = 0; i < ramp; ++i) {
        w[i] = float(i + 1) / float(ramp + 1);
        w[tile - 1 - i] = float(i + 1) / float(ramp + 1);
    }
    return w;
}

std::optional<Image> allocateResult(int width, int height, std::size_t extraBytes) {
    if (width < 1 || height < 1) return std::nullopt;
    // Computed in 64 bits: two positive ints times 4 stay below 2^64, so the product cannot wrap
    // before it is compared.
    const std::uint64_t bytes = std::uint64_t(width) * std::uint64_t(height) * 4;
    if (bytes > std::numeric_limits<std::size_t>::max() / 2) return std::nullopt;
    if (!memoryFits(bytes + extraBytes)) return std::nullopt;
    // The headroom check reserves nothing, so the allocation can still fail; that failure gives
    // the same absent result.
    try {
        return Image(width, height, false);
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    } catch (const std::length_error&) {
        return std::nullopt;
    }
}

std::size_t TileBlend::bandBytes(int width, int tile) {
    // Independent of the image's height: tile 1024 and width 4096 take 1024 * 4 * 4096 * 4 bytes,
    // which is 64 MiB.
    return std::size_t(tile) * 4 * std::size_t(width) * sizeof(float);
}

TileBlend::TileBlend(Image& result, int tile, int ramp, float scale)
    : result_(result),
      width_(result.width),
      height_(result.height),
      tile_(tile),
      ramp_(ramp),
      scale_(scale),
      window_(featherWindow(tile, ramp)),
      band_(std::size_t(tile) * 4 * std::size_t(result.width), 0.0f),
      rowWeight_(std::size_t(tile)),
      columnWeight_(std::size_t(tile)) {}

// For a 1024 tile at origin 896 on an axis of 1920, the first 128 entries follow the ramp, while
// the last 128 weigh 1 because 896 + 1024 reaches the border.
float TileBlend::weight(int i, int origin, int extent, int length) const {
    if (i < ramp_ && origin == 0) return 1.0f;
    if (i >= extent - ramp_ && origin + extent >= length) return 1.0f;
    return window_[i];
}

void TileBlend::place(int x0, int y0, int tw, int th) {
    // Checked before anything changes, so a rejected tile leaves sums and result as they were. A
    // top above resolved_ is refused because those rows are already written and their slots
    // cleared.
    if (x0 < 0 || tw < 1 || tw > tile_ || x0 + tw > width_ || th < 1 || th > tile_ ||
        y0 < resolved_ || y0 + th > height_)
        throw std::logic_error("[TileBlend] tile (" + std::to_string(x0) + ", " +
                               std::to_string(y0) + ", " + std::to_string(tw) + " x " +
                               std::to_string(th) + ") is outside the band from row " +
                               std::to_string(resolved_));
    // Tiles come row by row: nothing at or after this tile reaches above its top.
    resolveUpTo(y0);
    for (int q = 0; q < th; ++q) rowWeight_[q] = weight(q, y0, th, height_);
    for (int c = 0; c < tw; ++c) columnWeight_[c] = weight(c, x0, tw, width_);
}

void TileBlend::addPlanes(int x0, int y0, int tw, int th, const float* red, const float* green,
                          const float* blue, std::size_t rowStride) {
    place(x0, y0, tw, th);
    for (int q = 0; q < th; ++q) {
        const float a = rowWeight_[q];
        const std::size_t s = std::size_t(q) * rowStride;
        // A slot holds four runs of width_ floats, so stepping by width_ moves to the next sum at
        // the same column.
        float* r = sums(y0 + q) + x0;
        float* g = r + width_;
        float* b = g + width_;
        float* sum = b + width_;
        for (int c = 0; c < tw; ++c) {
            const float p = a * columnWeight_[c];
            r[c] += p * red[s + c];
            g[c] += p * green[s + c];
            b[c] += p * blue[s + c];
            // The weights are summed too, so overlaps wider than the ramp, where they do not add
            // up to 1, still come out as a mean.
            sum[c] += p;
        }
    }
}

void TileBlend::addPixels(int x0, int y0, int tw, int th, const std::uint8_t* pixels,
                          std::size_t rowStride) {
    place(x0, y0, tw, th);
    for (int q = 0; q < th; ++q) {
        const float a = rowWeight_[q];
        const std::uint8_t* src = pixels + std::size_t(q) * rowStride;
        float* r = sums(y0 + q) + x0;
        float* g = r + width_;
        float* b = g + width_;
        float* sum = b + width_;
        for (int c = 0; c < tw; ++c, src += 4) {
            // Same sums as for planes, with bytes taken as 0 to 255. One scale serves the whole
            // blend, so its tiles must share one value range.
            const float p = a * columnWeight_[c];
            r[c] += p * float(src[0]);
            g[c] += p * float(src[1]);
            b[c] += p * float(src[2]);
            sum[c] += p;
        }
    }
}

void TileBlend::finish() {
    // Placing a tile only resolves rows above its top, so the last tile row is still in the band;
    // a second call finds nothing to do.
    resolveUpTo(height_);
}

void TileBlend::resolveUpTo(int end) {
    if (end <= resolved_) return;
    const int first = resolved_;
    // Rows can be resolved in parallel because each has its own slot and its own result row.
    vantremo::parallelFor(std::size_t(end - first), 4, [&](std::size_t from, std::size_t to) {
        for (int y = first + int(from); y < first + int(to); ++y) {
            float* r = sums(y);
            const float* g = r + width_;
            const float* b = g + width_;
            const float* sum = b + width_;
            std::uint8_t* dst = result_.row(y);
            for (int x = 0; x < width_; ++x, dst += 4) {
                // The floor avoids dividing by 0 where no tile added weight; the sums there are 0,
                // so the pixel turns black.
                const float inv = 1.0f / std::max(sum[x], 0.000001f);
                dst[0] = byteFrom255(inv * r[x] * scale_);
                dst[1] = byteFrom255(inv * g[x] * scale_);
                dst[2] = byteFrom255(inv * b[x] * scale_);
            }
            // The slot next serves row y + tile_, whose tiles add onto what it holds, so it must
            // start from 0.
            std::memset(r, 0, 4 * std::size_t(width_) * sizeof(float));
        }
    });
    resolved_ = end;
}

}  // namespace velmora
