// The feathered blend of overlapping tiles both engines use: weighted sums in floats for only the
// band of rows that tiles still reach, resolved into the result's bytes as the band moves down.
#pragma once

#include "velmora/core/image.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace velmora {

// A tile's feathering weights along one axis: (i + 1) / (ramp + 1) over the first and the last
// `ramp` entries, 1 between. Neighbouring ramps add up to 1 across an overlap of `ramp` pixels.
std::vector<float> featherWindow(int tile, int ramp);

// The result image of width x height (fourth byte 255), allocated only when it and `extraBytes`
// of working memory still to come fit in this process's memory headroom, so that a photo too
// large for this machine fails as an error instead of by the kernel's out-of-memory killer.
// Absent otherwise.
std::optional<Image> allocateResult(int width, int height, std::size_t extraBytes = 0);

// Blends tiles given in row-major order (top tile row first, each row left to right) into an
// allocated result. A tile's weight at (row q, column c) is a(q)·b(c) with the window's value,
// or 1 where the tile runs along the image's own border: edges are feathered only where another
// tile continues the image. Each result byte is the weighted mean times `scale`, rounded half
// away from zero and clamped to 0..255 (NaN gives 0); the fourth byte stays as allocated.
class TileBlend {
public:
    // Tiles are at most `tile` pixels on a side with `ramp` pixels of feathering. Allocates the
    // band (bandBytes); throws std::bad_alloc when it cannot.
    TileBlend(Image& result, int tile, int ramp, float scale);

    // Float memory the blend holds for a result `width` pixels wide: `tile` rows of four sums.
    static std::size_t bandBytes(int width, int tile);

    // One tile at (x0, y0) of tw x th result pixels, as three planes of floats with `rowStride`
    // floats between rows.
    void addPlanes(int x0, int y0, int tw, int th, const float* red, const float* green,
                   const float* blue, std::size_t rowStride);
    // The same from 4-byte pixels (red, green, blue, ignored), `rowStride` bytes between rows.
    void addPixels(int x0, int y0, int tw, int th, const std::uint8_t* pixels,
                   std::size_t rowStride);

    // Resolves the rows still in the band; call after the last tile.
    void finish();

private:
    // Resolves rows [resolved_, end) into the result and clears their slots.
    void resolveUpTo(int end);
    // Checks a tile against the band, moves the band down to its top row and sets the weights
    // of its rows and columns.
    void place(int x0, int y0, int tw, int th);
    float weight(int i, int origin, int extent, int length) const;
    float* sums(int row) { return band_.data() + std::size_t(row % tile_) * 4 * width_; }

    Image& result_;
    int width_, height_, tile_, ramp_;
    float scale_;
    std::vector<float> window_;
    std::vector<float> band_;  // `tile_` row slots of red, green, blue and weight sums
    std::vector<float> rowWeight_, columnWeight_;
    int resolved_ = 0;  // rows above this are final in the result
};

}  // namespace velmora
