// The inspector's level histogram: three smoothed, normalised level curves of an image.
#pragma once

#include "velmora/core/image.h"

#include <array>
#include <optional>
#include <vector>

namespace velmora {

// Red, green and blue curves of equal length, each entry in 0 to 1.
struct Histogram {
    std::vector<float> red;
    std::vector<float> green;
    std::vector<float> blue;

    bool operator==(const Histogram&) const = default;
};

// The bin of an 8-bit value: truncation of (bins - 1) / 255 x value in 32-bit float, quotient
// first. With 48 bins, 0..5 fall in bin 0 and 255 alone in bin 47.
int levelBin(int bins, std::uint8_t value);

// Per-channel counts of a copy scaled to a longer side of 160 pixels (the image itself when
// scaling fails), drawn over black. Absent for an empty image or fewer than one bin.
std::optional<std::array<std::vector<float>, 3>> levelCounts(const Image& image, int bins);

// levelCounts with each channel passed through levelCurve.
std::optional<Histogram> levelHistogram(const Image& image, int bins);

// Smooths with weights 0.25, 0.5, 0.25 (an end repeats itself as its missing neighbour), then
// divides by the 92nd-percentile entry (at least 1) and clips at 1.
std::vector<float> levelCurve(const std::vector<float>& counts);

}  // namespace velmora
