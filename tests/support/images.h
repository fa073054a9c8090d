// Small test images.
#pragma once

#include "velmora/core/image.h"

namespace velmora::testing {

// A w x h image of one colour; with a < 255 it carries alpha.
inline Image solid(int w, int h, std::uint8_t r, std::uint8_t g, std::uint8_t b,
                   std::uint8_t a = 255) {
    Image image(w, h, a != 255);
    for (std::size_t i = 0; i < image.pixels.size(); i += 4) {
        image.pixels[i] = r;
        image.pixels[i + 1] = g;
        image.pixels[i + 2] = b;
        image.pixels[i + 3] = a;
    }
    return image;
}

}  // namespace velmora::testing
