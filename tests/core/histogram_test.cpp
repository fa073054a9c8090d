/*
 * Checks the stages that turn an image's channel values into a curve: choosing a bin, counting
 * pixels for each channel, then smoothing and scaling the counts. Each stage has tests of its own
 * with numbers worked by hand, and levelHistogram is run on solid images, where its results agree
 * with counting followed by levelCurve. The tests share no state and can run in any order.
 */
#include "velmora/core/histogram.h"
#include "support/images.h"

#include <gtest/gtest.h>

#include <numeric>

namespace velmora {
namespace {

std::vector<float> curveWithOnes(std::initializer_list<int> ones) {
    std::vector<float> curve(48, 0.0f);
    for (int i : ones) curve[std::size_t(i)] = 1.0f;
    return curve;
}

// The expected bins fit value * 47 / 255 with the fraction dropped: 5 gives 0.92 and bin 0, 6
// gives 1.11 and bin 1, 128 gives 23.59 and bin 23. With a single bin the factor is 0, so even 255
// falls in bin 0.
TEST(LevelHistogram, BinBoundariesFollowTheFloatFormula) {
    struct Case {
        int value, bin;
    };
    for (const Case c : {Case{0, 0}, Case{5, 0}, Case{6, 1}, Case{11, 2}, Case{128, 23},
                         Case{249, 45}, Case{250, 46}, Case{254, 46}, Case{255, 47}})
        EXPECT_EQ(levelBin(48, std::uint8_t(c.value)), c.bin) << "value " << c.value;
    EXPECT_EQ(levelBin(1, 255), 0);
}

// Every count falls in one end bin; smoothing leaves 0.75 of it there and moves 0.25 to the
// neighbour. The value at sorted index 43 is 0, so the reference is 1 and both large values are
// capped at 1.
TEST(LevelHistogram, BlackAndWhiteImagesGiveTheirWorkedCurves) {
    const auto black = levelHistogram(testing::solid(200, 100, 0, 0, 0), 48);
    ASSERT_TRUE(black);
    EXPECT_EQ(black->red, curveWithOnes({0, 1}));
    EXPECT_EQ(black->green, curveWithOnes({0, 1}));
    EXPECT_EQ(black->blue, curveWithOnes({0, 1}));

    const auto white = levelHistogram(testing::solid(30, 90, 255, 255, 255), 48);
    ASSERT_TRUE(white);
    EXPECT_EQ(white->red, curveWithOnes({46, 47}));
    EXPECT_EQ(white->blue, curveWithOnes({46, 47}));

    // Channels are counted apart.
    const auto red = levelHistogram(testing::solid(16, 16, 255, 0, 0), 48);
    ASSERT_TRUE(red);
    EXPECT_EQ(red->red, curveWithOnes({46, 47}));
    EXPECT_EQ(red->green, curveWithOnes({0, 1}));
}

TEST(LevelHistogram, SmallImagesAreEnlargedTo160BeforeCounting) {
    const auto counts = levelCounts(testing::solid(40, 20, 128, 128, 128), 48);
    ASSERT_TRUE(counts);
    for (const auto& channel : *counts)
        EXPECT_EQ(std::accumulate(channel.begin(), channel.end(), 0.0f), 160.0f * 80.0f);
    EXPECT_EQ((*counts)[0][23], 160.0f * 80.0f);  // a constant image stays constant

    const auto large = levelCounts(testing::solid(1000, 3000, 10, 10, 10), 48);
    ASSERT_TRUE(large);
    const float total = std::accumulate((*large)[1].begin(), (*large)[1].end(), 0.0f);
    EXPECT_NEAR(total, 160.0f * 53.0f, 160.0f);  // about 53 x 160 pixels
}

TEST(LevelHistogram, TransparentPixelsAreDrawnOverBlack) {
    Image image = testing::solid(8, 8, 255, 255, 255);
    image.hasAlpha = true;
    // The colour bytes stay 255, so a count that ignored alpha would land in bin 47 instead of bin
    // 0.
    for (std::size_t i = 3; i < image.pixels.size(); i += 4) image.pixels[i] = 0;
    const auto counts = levelCounts(image, 48);
    ASSERT_TRUE(counts);
    EXPECT_EQ((*counts)[0][0], 160.0f * 160.0f);
}

TEST(LevelHistogram, EmptyImageOrNoBinsGiveNone) {
    EXPECT_FALSE(levelHistogram(Image(), 48));
    EXPECT_FALSE(levelHistogram(testing::solid(4, 4, 1, 2, 3), 0));
}

TEST(LevelCurve, SmoothsRepeatingTheEndsAndNormalisesByThe92ndPercentile) {
    // A single count at the start: 0.75 stays there, 0.25 spills into bin 1; reference 1.
    std::vector<float> single(48, 0.0f);
    single[0] = 1;
    const auto s = levelCurve(single);
    EXPECT_FLOAT_EQ(s[0], 0.75f);
    EXPECT_FLOAT_EQ(s[1], 0.25f);
    EXPECT_FLOAT_EQ(s[2], 0.0f);

    // A ramp h[i] = i smooths to i inside, 0.25 and 46.75 at the ends; sorted index 43 is 43.
    std::vector<float> ramp(48);
    std::iota(ramp.begin(), ramp.end(), 0.0f);
    const auto r = levelCurve(ramp);
    EXPECT_FLOAT_EQ(r[0], 0.25f / 43.0f);
    EXPECT_FLOAT_EQ(r[20], 20.0f / 43.0f);
    EXPECT_FLOAT_EQ(r[42], 42.0f / 43.0f);
    EXPECT_FLOAT_EQ(r[43], 1.0f);
    // 46.75 / 43 is above 1, so this bin shows the cap.
    EXPECT_FLOAT_EQ(r[47], 1.0f);

    // Mostly empty bins give a low curve rather than a division by zero.
    std::vector<float> sparse(48, 0.0f);
    sparse[10] = 0.4f;
    // Half of 0.4 stays in bin 10 and is divided by a reference of 1.
    EXPECT_FLOAT_EQ(levelCurve(sparse)[10], 0.2f);

    // A lone bin is its own neighbour on both sides: 3 smooths to 3, and 3 / 3 is 1.
    EXPECT_EQ(levelCurve({3.0f}), std::vector<float>{1.0f});
    EXPECT_TRUE(levelCurve({}).empty());
}

}  // namespace
}  // namespace velmora
