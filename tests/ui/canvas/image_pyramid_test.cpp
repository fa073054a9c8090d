#include "velmora/ui/canvas/image_pyramid.h"

#include <gtest/gtest.h>

#include <random>

namespace velmora {
namespace {

ImageRef gradient(int width, int height) {
    auto image = std::make_shared<Image>(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            image->row(y)[4 * x] = static_cast<std::uint8_t>(x);
            image->row(y)[4 * x + 1] = static_cast<std::uint8_t>(y);
            image->row(y)[4 * x + 2] = 7;
        }
    return image;
}

TEST(ImagePyramid, HalvingAveragesBlocksAndRepeatsTheOddEdge) {
    const ImagePyramid pyramid(gradient(5, 3));
    const QImage half = halved(pyramid.full());
    ASSERT_EQ(half.size(), QSize(3, 2));
    // (0,0): x 0..1, y 0..1 -> red 0.5 rounds to 1, green 0.5 to 1.
    EXPECT_EQ(half.pixelColor(0, 0), QColor(1, 1, 7));
    // The last column takes x 4 twice, the last row y 2 twice.
    EXPECT_EQ(half.pixelColor(2, 1), QColor(4, 2, 7));
}

TEST(ImagePyramid, LevelsStopAtTheLargestKeptSideAndServeTheScreen) {
    const ImagePyramid pyramid(gradient(10000, 600));
    ASSERT_FALSE(pyramid.levels().empty());
    EXPECT_EQ(pyramid.levels().front().width(), 2500);  // 5000 is larger than 4096
    EXPECT_EQ(pyramid.levels().back().width(), 40);     // ends at 64 or below
    EXPECT_EQ(pyramid.levelFor({1000, 60}).width(), 1250);
    EXPECT_EQ(pyramid.levelFor({1250, 75}).width(), 1250);
    EXPECT_EQ(pyramid.levelFor({3000, 60}).width(), 10000);  // larger than every copy
    EXPECT_EQ(pyramid.levelFor({1000, 60}).format(), QImage::Format_RGB32);
}

// A large image's first copy is made band by band, and is still the very image that halving the
// whole image again and again makes (premultiplied right after the first halving when there is
// alpha), odd edges included.
TEST(ImagePyramid, TheFirstCopyOfALargeImageIsItsHalvingsPixelForPixel) {
    for (bool alpha : {false, true}) {
        SCOPED_TRACE(alpha ? "with alpha" : "without alpha");
        auto image = std::make_shared<Image>(8201, 1027);  // two halvings to 2051 x 257
        image->hasAlpha = alpha;
        std::minstd_rand random(3);
        for (std::uint8_t& byte : image->pixels) byte = static_cast<std::uint8_t>(random());
        const QImage::Format native = nativeImageFormat(alpha);
        QImage expected = halved(imageView(*image));
        if (alpha) expected = expected.convertToFormat(native);
        expected = halved(expected);
        if (!alpha) expected = expected.convertToFormat(native);

        const auto levels = imageLevels(image);
        ASSERT_TRUE(levels);
        EXPECT_EQ(levels->levels.front(), expected);
        EXPECT_EQ(levels->levels.back().width(), 33);
    }
}

TEST(ImagePyramid, PartsAndFittedCopies) {
    const ImagePyramid pyramid(gradient(300, 200));
    const QImage part = pyramid.part(QRect(250, 150, 100, 100));  // cut at the image's edge
    ASSERT_EQ(part.size(), QSize(50, 50));
    EXPECT_EQ(part.pixelColor(0, 0), QColor(250, 150, 7));
    EXPECT_TRUE(pyramid.part(QRect(400, 0, 10, 10)).isNull());

    const QImage& fitted = pyramid.fitted({150, 100}, 2);
    EXPECT_EQ(fitted.size(), QSize(150, 100));
    EXPECT_EQ(fitted.devicePixelRatio(), 2);
    const uchar* bits = fitted.constBits();
    EXPECT_EQ(pyramid.fitted({150, 100}, 2).constBits(), bits);  // kept, not scaled again
    EXPECT_EQ(pyramid.fitted({151, 100}, 2).width(), 151);
    EXPECT_TRUE(ImagePyramid().fitted({10, 10}, 1).isNull());
}

}  // namespace
}  // namespace velmora
