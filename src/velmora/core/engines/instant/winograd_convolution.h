// A 3x3, stride 1, zero-padding 1 convolution by Winograd's F(4x4, 3x3) on AVX2 and FMA, with its
// bias and PReLU applied as it writes each output tile.
#pragma once

#include <cstddef>
#include <vector>

namespace velmora {

// The activation layout the convolution reads and writes: channel blocks of 8, each block a
// square of `padded` x `padded` pixels of 8 channels, where padded = 4 * ceil(size / 4) + 2. The
// image sits at (1, 1); the frame around it and past it stays zero, so that a convolution reads
// its padding and the last partial tiles without bounds checks. Channels past the last real one
// are zero too.
struct WinogradLayout {
    int channels = 0;
    int size = 0;

    WinogradLayout(int channels, int size) : channels(channels), size(size) {}
    int blocks() const { return (channels + 7) / 8; }
    int padded() const { return 4 * ((size + 3) / 4) + 2; }
    std::size_t blockStride() const { return std::size_t(padded()) * padded() * 8; }
    std::size_t floats() const { return blockStride() * std::size_t(blocks()); }
    // Channel c of pixel (y, x) of the image.
    std::size_t at(int c, int y, int x) const {
        return std::size_t(c / 8) * blockStride() + (std::size_t(y + 1) * padded() + (x + 1)) * 8 +
               std::size_t(c % 8);
    }
};

class WinogradConvolution {
public:
    // True when this CPU runs the AVX2 and FMA instructions the convolution is built on.
    static bool supported();

    // weight: [out, in, 3, 3]; bias: [out]; slope: [out] PReLU slopes, or empty for none. The
    // weights are transformed here, once. size: the image's width and height.
    WinogradConvolution(int out, int in, const float* weight, const float* bias, const float* slope,
                        int size);

    int out() const { return out_; }
    int in() const { return in_; }

    // The output in groups of 4 x 4 pixel tiles: run(in, out, begin, end) computes groups
    // [begin, end) and writes nothing else, so groups may run on several threads at once.
    std::size_t groups() const { return groups_; }
    // in: WinogradLayout(in, size); out: WinogradLayout(out, size), whose frame is zero.
    void run(const float* in, float* out, std::size_t begin, std::size_t end) const;

private:
    int out_, in_, size_;
    int inPadded_, outPadded_;  // channels rounded up to 8 and to 16
    int tilesAcross_;
    std::size_t tiles_, groups_;
    std::vector<float> weights_;       // [36][outPadded / 16][inPadded][16]
    std::vector<float> bias_, slope_;  // [outPadded]; slope_ empty for none
};

}  // namespace velmora
