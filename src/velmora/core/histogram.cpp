/*
 * Turns an image into three level curves by counting and then shaping. levelCounts shrinks the
 * image, blends each colour byte over black and tallies it in the bin levelBin picks;
 * levelHistogram passes each tally through levelCurve. A rejected image or bin count travels
 * through as an empty optional.
 */
#include "velmora/core/histogram.h"

#include "velmora/core/lanczos.h"

#include <algorithm>

namespace velmora {

namespace {

inline constexpr double histogramSide = 160;

// The image as drawn into a zero-filled buffer without alpha: pixels with alpha are composited
// over black, the fourth byte is left unused.
std::uint8_t drawnValue(std::uint8_t value, std::uint8_t alpha, bool hasAlpha) {
    if (!hasAlpha) return value;
    // Adding 127 rounds to nearest: 101 at alpha 128 gives 13055 / 255 = 51, where plain division
    // gives 50.
    return std::uint8_t((unsigned(value) * alpha + 127) / 255);
}

}  // namespace

int levelBin(int bins, std::uint8_t value) {
    // With one bin the step is 0, so every value lands in bin 0.
    const float step = float(bins - 1) / 255.0f;
    return int(step * float(value));
}

std::optional<std::array<std::vector<float>, 3>> levelCounts(const Image& image, int bins) {
    // The size check keeps the four-byte steps below inside the buffer.
    if (bins < 1 || image.empty() ||
        image.pixels.size() != std::size_t(image.width) * std::size_t(image.height) * 4)
        return std::nullopt;
    const std::optional<Image> scaled = lanczosFit(image, histogramSide);
    const Image& source = scaled ? *scaled : image;

    std::array<std::vector<float>, 3> counts;
    for (auto& channel : counts) channel.assign(std::size_t(bins), 0.0f);
    const std::uint8_t* p = source.pixels.data();
    const std::size_t pixelCount = std::size_t(source.width) * std::size_t(source.height);
    for (std::size_t i = 0; i < pixelCount; ++i, p += 4)
        for (int c = 0; c < 3; ++c)
            counts[c][levelBin(bins, drawnValue(p[c], p[3], source.hasAlpha))] += 1;
    return counts;
}

std::optional<Histogram> levelHistogram(const Image& image, int bins) {
    const auto counts = levelCounts(image, bins);
    if (!counts) return std::nullopt;
    return Histogram{levelCurve((*counts)[0]), levelCurve((*counts)[1]), levelCurve((*counts)[2])};
}

std::vector<float> levelCurve(const std::vector<float>& h) {
    const std::size_t n = h.size();
    if (n == 0) return {};
    // A separate output keeps neighbours unsmoothed while they are read.
    std::vector<float> s(n);
    for (std::size_t i = 0; i < n; ++i) {
        const float left = h[i == 0 ? 0 : i - 1];
        const float right = h[std::min(i + 1, n - 1)];
        s[i] = h[i] * 0.5f + left * 0.25f + right * 0.25f;
    }
    std::vector<float> sorted = s;
    std::sort(sorted.begin(), sorted.end());
    // For 48 entries this is index 43, so the four entries sorted above it reach or clip at 1.
    const auto k = std::size_t(double(n - 1) * 0.92);
    const float reference = std::max(sorted[k], 1.0f);
    for (float& v : s) v = std::min(v / reference, 1.0f);
    return s;
}

}  // namespace velmora
