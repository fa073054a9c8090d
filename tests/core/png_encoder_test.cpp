// The banded PNG encoder: what it writes decodes to the same pixels through libvips, whether
// the image fits one band or spans several groups of bands, with or without alpha.
#include "velmora/core/png_encoder.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <random>

namespace velmora {
namespace {

// Noise in the left half (incompressible: the encoder's worst case) and smooth ramps in the right.
Image testImage(int w, int h, bool alpha, unsigned seed) {
    Image image(w, h, alpha);
    std::mt19937 rng(seed);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 4; ++c) {
                std::uint8_t& v = image.row(y)[x * 4 + c];
                if (c == 3 && !alpha) continue;  // stays 255
                v = x < w / 2 ? std::uint8_t(rng()) : std::uint8_t(x * (c + 1) + y * 3);
            }
    return image;
}

TEST(PngEncoder, DecodesToTheSamePixels) {
    // 20000 pixels wide: 17 rows a band, so 300 rows make more than one group of bands.
    for (const auto& [w, h, alpha] :
         {std::tuple{7, 5, false}, {1, 1, true}, {333, 257, true}, {20000, 300, false}}) {
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h) + (alpha ? " RGBA" : " RGB"));
        const Image image = testImage(w, h, alpha, unsigned(w + h));
        const auto png = encodeImage(image, OutputFormat::png);
        ASSERT_TRUE(png);
        const auto decoded = decodeImage(png->data(), png->size());
        ASSERT_TRUE(decoded);
        EXPECT_EQ(decoded->hasAlpha, alpha);
        EXPECT_TRUE(decoded->pixels == image.pixels);
    }
}

TEST(PngEncoder, WritesTheFileWholeOrNotAtAll) {
    testing::TempDir dir;
    const Image image = testImage(640, 480, false, 3);
    ASSERT_TRUE(writeImage(image, dir / "out.jpg", OutputFormat::png));  // PNG whatever the name
    const auto read = loadOriented(dir / "out.jpg");
    ASSERT_TRUE(read);
    EXPECT_TRUE(read->pixels == image.pixels);

    // A sink that gives up stops the encoder; a folder that does not exist writes nothing.
    int calls = 0;
    EXPECT_FALSE(encodePng(image, [&](const std::uint8_t*, std::size_t) { return ++calls < 4; }));
    EXPECT_EQ(calls, 4);
    EXPECT_FALSE(writeImage(image, dir / "missing" / "out.png", OutputFormat::png));
    EXPECT_FALSE(encodePng(Image(), [](const std::uint8_t*, std::size_t) { return true; }));
}

}  // namespace
}  // namespace velmora
