// A PNG encoder that compresses bands of rows on every core and hands the file out piece by
// piece, so that a large image is written fast and never held twice in memory.
#pragma once

#include "velmora/core/image.h"

#include <cstddef>
#include <cstdint>
#include <functional>

namespace velmora {

// Receives the file's bytes in order; false stops the encoding.
using PngSink = std::function<bool(const std::uint8_t* data, std::size_t size)>;

// Encodes as an 8-bit PNG: RGBA when the image has alpha, else RGB. Rows are filtered one by one
// with the filter that suits them; each band of rows is a run of deflate blocks of its own (the
// previous band's last 32 KiB as its dictionary), joined into one zlib stream. `level` is zlib's
// compression level: with the filters, level 1 already writes photos at about half the size of
// unfiltered PNG. False when the image is empty or damaged, or the sink stops.
bool encodePng(const Image& image, const PngSink& sink, int level = 1);

}  // namespace velmora
