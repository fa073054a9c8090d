#include "velmora/core/lanczos.h"

#include "velmora/core/pixel_math.h"

#include "vantremo/parallel.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace velmora {

namespace {

constexpr double lobes = 3.0;

double lanczos3(double x) {
    x = std::fabs(x);
    if (x < 1e-12) return 1.0;
    if (x >= lobes) return 0.0;
    const double px = std::numbers::pi * x;
    return lobes * std::sin(px) * std::sin(px / lobes) / (px * px);
}

// For each output coordinate: the first input index and the normalised weights of its taps.
struct Taps {
    int width = 0;  // taps per output coordinate
    std::vector<int> first;
    std::vector<float> weights;  // width per output coordinate
};

Taps makeTaps(int inSize, int outSize, double scale) {
    const double stretch = scale < 1 ? 1 / scale : 1;  // widen the kernel when shrinking
    const double radius = lobes * stretch;
    Taps taps;
    taps.width = int(std::ceil(radius)) * 2 + 2;
    taps.first.resize(outSize);
    taps.weights.assign(std::size_t(outSize) * taps.width, 0.0f);
    std::vector<double> w(taps.width);
    for (int o = 0; o < outSize; ++o) {
        const double center = (o + 0.5) / scale;  // in input pixels, centres at i + 0.5
        const int lo = int(std::floor(center - radius - 0.5));
        const int first = std::max(0, std::min(lo, inSize - taps.width));
        double sum = 0;
        for (int k = 0; k < taps.width; ++k) {
            const int i = first + k;
            w[k] = i < inSize ? lanczos3((i + 0.5 - center) / stretch) : 0;
            sum += w[k];
        }
        if (std::fabs(sum) < 1e-12) {  // degenerate: take the nearest input pixel
            std::fill(w.begin(), w.end(), 0.0);
            w[std::clamp(int(center) - first, 0, std::min(taps.width, inSize - first) - 1)] = 1;
            sum = 1;
        }
        taps.first[o] = first;
        for (int k = 0; k < taps.width; ++k)
            taps.weights[std::size_t(o) * taps.width + k] = float(w[k] / sum);
    }
    return taps;
}

// Each block of `block` x `block` pixels averaged into one (the blocks along the right and bottom
// edges over the pixels they have), rounding half up.
Image blockAverage(const Image& image, int block) {
    const int outW = (image.width + block - 1) / block;
    const int outH = (image.height + block - 1) / block;
    Image out(outW, outH, image.hasAlpha);
    vantremo::parallelFor(std::size_t(outH), 1, [&](std::size_t begin, std::size_t end) {
        std::vector<std::uint32_t> sums(std::size_t(outW) * 4);
        for (int o = int(begin); o < int(end); ++o) {
            std::fill(sums.begin(), sums.end(), 0u);
            const int y0 = o * block;
            const int y1 = std::min(y0 + block, image.height);
            for (int y = y0; y < y1; ++y) {
                const std::uint8_t* src = image.row(y);
                for (int bx = 0; bx < outW; ++bx) {
                    std::uint32_t* sum = sums.data() + std::size_t(bx) * 4;
                    const int x1 = std::min((bx + 1) * block, image.width);
                    for (int x = bx * block; x < x1; ++x)
                        for (int c = 0; c < 4; ++c) sum[c] += src[4 * x + c];
                }
            }
            std::uint8_t* dst = out.row(o);
            for (int x = 0; x < outW; ++x) {
                const std::uint32_t count =
                    std::uint32_t(std::min(block, image.width - x * block)) *
                    std::uint32_t(y1 - y0);
                for (int c = 0; c < 4; ++c)
                    dst[4 * x + c] =
                        std::uint8_t((sums[std::size_t(x) * 4 + c] + count / 2) / count);
            }
        }
    });
    return out;
}

// Above this many pixels, an image reduced a long way is first averaged over whole blocks (see
// lanczosFit); below it, the Lanczos filter takes every pixel, as it always has.
constexpr std::int64_t blockAverageAbovePixels = 32'000'000;

// Lanczos-3 from the image's size to outW x outH, each axis with its own factor.
Image resample(const Image& image, int outW, int outH, double scaleX, double scaleY) {
    const Taps tx = makeTaps(image.width, outW, scaleX);
    const Taps ty = makeTaps(image.height, outH, scaleY);
    const int tapsX = std::min(tx.width, image.width);

    // Horizontal pass into floats, one row of the input at a time, rows spread over the cores.
    std::vector<float> rows(std::size_t(image.height) * outW * 4);
    vantremo::parallelFor(std::size_t(image.height), 8, [&](std::size_t begin, std::size_t end) {
        for (int y = int(begin); y < int(end); ++y) {
            const std::uint8_t* src = image.row(y);
            float* dst = rows.data() + std::size_t(y) * outW * 4;
            for (int o = 0; o < outW; ++o) {
                const float* w = tx.weights.data() + std::size_t(o) * tx.width;
                const std::uint8_t* s = src + std::size_t(tx.first[o]) * 4;
                float acc[4] = {0, 0, 0, 0};
                for (int k = 0; k < tapsX; ++k)
                    for (int c = 0; c < 4; ++c) acc[c] += w[k] * s[k * 4 + c];
                for (int c = 0; c < 4; ++c) dst[o * 4 + c] = acc[c];
            }
        }
    });

    // Vertical pass: each output row is a weighted sum of whole rows.
    Image out(outW, outH, image.hasAlpha);
    const int tapsY = std::min(ty.width, image.height);
    vantremo::parallelFor(std::size_t(outH), 4, [&](std::size_t begin, std::size_t end) {
        std::vector<float> acc(std::size_t(outW) * 4);
        for (int o = int(begin); o < int(end); ++o) {
            std::fill(acc.begin(), acc.end(), 0.0f);
            const float* w = ty.weights.data() + std::size_t(o) * ty.width;
            for (int k = 0; k < tapsY; ++k) {
                if (w[k] == 0) continue;
                const float* r = rows.data() + std::size_t(ty.first[o] + k) * outW * 4;
                for (std::size_t i = 0; i < acc.size(); ++i) acc[i] += w[k] * r[i];
            }
            std::uint8_t* dst = out.row(o);
            for (std::size_t i = 0; i < acc.size(); ++i) dst[i] = byteFrom255(acc[i]);
        }
    });
    return out;
}

}  // namespace

Image lanczosScale(const Image& image, double scale) {
    const int outW = std::max(1, int(std::lround(image.width * scale)));
    const int outH = std::max(1, int(std::lround(image.height * scale)));
    return resample(image, outW, outH, scale, scale);
}

std::optional<Image> lanczosFit(const Image& image, double maxSide) {
    if (image.empty() || !(maxSide > 0)) return std::nullopt;
    const double scale = maxSide / double(std::max(image.width, image.height));
    // A very large image (the 4x result of a phone photo) made a thumbnail or a histogram's copy
    // is first averaged over blocks of whole pixels, to a longer side of at least four times the
    // size wanted: the Lanczos filter then reduces the rest, in a fraction of the time it takes
    // over every pixel, to the same size.
    const int block = int(std::max(image.width, image.height) / (4 * maxSide));
    if (std::int64_t(image.width) * image.height > blockAverageAbovePixels && block >= 2) {
        const Image small = blockAverage(image, block);
        const int outW = std::max(1, int(std::lround(image.width * scale)));
        const int outH = std::max(1, int(std::lround(image.height * scale)));
        return resample(small, outW, outH, double(outW) / small.width, double(outH) / small.height);
    }
    return lanczosScale(image, scale);
}

}  // namespace velmora
