/*
 * Tests the colour correction against plain reference code and known identities. MLX arrays are
 * built from seeded random data or fixed formulas, passed through waveletFix, match or
 * labTransfer, and either compared with maxAbsDiff or copied to host vectors for value-by-value
 * checks. The wavelet step and the rank matching are checked first on their own; the luminance
 * test then uses both to build the lightness it expects from labTransfer. Images are laid out
 * [batch, channel, height, width] with values nominally from -1 to 1.
 */
#include <gtest/gtest.h>
#include <mlx/mlx.h>

#include "vantremo/color_correct.h"
#include "vantremo/model_fixtures.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

namespace mx = mlx::core;
using vantremo::fixtures::maxAbsDiff;
namespace cc = vantremo::SeedVR2ColorCorrect;

namespace {

// MLX is lazy and an array may be a strided view, so the data is made contiguous and evaluated
// before the raw pointer is read. The result is a copy and stays valid after the local array is
// gone.
std::vector<float> hostData(const mx::array& a) {
    mx::array c = mx::contiguous(mx::astype(a, mx::float32));
    mx::eval(c);
    return {c.data<float>(), c.data<float>() + c.size()};
}

// The default range stops short of -1 and 1, which keeps values away from the clip. Tests set the
// seed first to get the same image on each run.
mx::array randomImage(mx::Shape shape, float lo = -0.95f, float hi = 0.95f) {
    return mx::random::uniform(mx::array(lo), mx::array(hi), shape);
}

// Five levels of the dilated binomial blur on one [H, W] plane, edges repeated, from its
// definition.
std::vector<float> lowPass(std::vector<float> plane, int h, int w) {
    // The weights add up to 1, so a flat plane stays flat. In two dimensions the centre counts
    // 0.25, each side 0.125 and each corner 0.0625.
    const float k[3] = {0.25f, 0.5f, 0.25f};
    for (int level = 0; level < 5; ++level) {
        // The spacing doubles per level: 1, 2, 4, 8, 16. Together the levels reach 31 pixels each
        // way.
        const int d = 1 << level;
        // A separate output, because each level must read only values of the level before.
        std::vector<float> out(plane.size());
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                double sum = 0;
                for (int r = -1; r <= 1; ++r)
                    for (int c = -1; c <= 1; ++c)
                        sum += k[r + 1] * k[c + 1] *
                               plane[std::clamp(y + d * r, 0, h - 1) * w +
                                     std::clamp(x + d * c, 0, w - 1)];
                out[y * w + x] = float(sum);
            }
        plane = std::move(out);
    }
    return plane;
}

}  // namespace

TEST(ColorCorrect, ContentEqualToStyleComesBackUnchanged) {
    mx::random::seed(1);
    const mx::array image = randomImage({2, 3, 24, 20});
    // Covers the path without lightness matching (1.0) and the one with it (0.8); with equal
    // images both should change nothing beyond rounding.
    for (float w : {1.0f, 0.8f}) {
        const mx::array out = cc::labTransfer(image, image, w);
        ASSERT_EQ(out.shape(), image.shape());
        EXPECT_LT(maxAbsDiff(out, image), 2e-4f) << "weight " << w;
    }
}

TEST(ColorCorrect, WaveletFixSwapsTheCoarseLayers) {
    mx::random::seed(2);
    // Height and width differ so that mixing them up would show.
    const int h = 40, w = 36;
    // Values near the ends of the range, so that the clip matters somewhere.
    const mx::array content = randomImage({1, 3, h, w}, -1.3f, 1.3f);
    const mx::array style = randomImage({1, 3, h, w}, -1.0f, 1.0f);
    const auto fixed = hostData(cc::waveletFix(content, style));
    const auto c = hostData(content), s = hostData(style);
    bool clipped = false;
    for (int ch = 0; ch < 3; ++ch) {
        // Channels are stored one after another, so they start at 0, 1440 and 2880 for 40 x 36
        // pixels.
        const std::size_t base = std::size_t(ch) * h * w;
        const std::vector<float> cPlane(c.begin() + base, c.begin() + base + h * w);
        const std::vector<float> sPlane(s.begin() + base, s.begin() + base + h * w);
        const auto lowC = lowPass(cPlane, h, w), lowS = lowPass(sPlane, h, w);
        for (int i = 0; i < h * w; ++i) {
            // The content's fine detail plus the style's coarse colour, before the clip.
            const float raw = cPlane[i] - lowC[i] + lowS[i];
            clipped |= std::abs(raw) > 1.0f;
            ASSERT_NEAR(fixed[base + i], std::clamp(raw, -1.0f, 1.0f), 1e-5f) << ch << " " << i;
        }
    }
    // Guards the test itself: if no value had passed 1, the clamp in the comparison would have
    // proved nothing.
    EXPECT_TRUE(clipped);
}

TEST(ColorCorrect, MatchGivesEachSourceValueTheReferenceValueOfItsRank) {
    // Ties in the source (values from a small set) and in the reference.
    const int b = 2, h = 5, w = 7, n = h * w;
    std::vector<float> src(b * n), ref(b * n);
    for (int i = 0; i < b * n; ++i) {
        // Repeats 3, 0, 2, 4, 1, so each value occurs seven times among the 35 pixels of an item.
        src[i] = float((i * 7 + 3) % 5);              // five distinct values, many ties
        ref[i] = float((i * 13) % 17) * 0.5f - 2.0f;  // some repeats
    }
    const auto got =
        hostData(cc::match(mx::array(src.data(), {b, h, w}), mx::array(ref.data(), {b, h, w})));
    for (int k = 0; k < b; ++k) {
        std::vector<int> order(n);
        std::iota(order.begin(), order.end(), 0);
        // The sort is stable, so equal source values take ranks in pixel order. In item 0 the
        // zeros sit at 1, 6, 11 and so on to 31 and hold ranks 0 to 6; they receive -2 three
        // times, then -1.5 twice, then -1 twice.
        std::stable_sort(order.begin(), order.end(),
                         [&](int x, int y) { return src[k * n + x] < src[k * n + y]; });
        // Each batch item is sorted alone, so a match that mixed items would fail.
        std::vector<float> sortedRef(ref.begin() + k * n, ref.begin() + (k + 1) * n);
        std::sort(sortedRef.begin(), sortedRef.end());
        for (int rank = 0; rank < n; ++rank)
            EXPECT_EQ(got[k * n + order[rank]], sortedRef[rank])
                << "item " << k << " rank " << rank;
    }
    // A uniform reference gives that value everywhere.
    const auto flat =
        hostData(cc::match(mx::array(src.data(), {b, h, w}), mx::full({b, h, w}, 3.5f)));
    for (float v : flat) EXPECT_EQ(v, 3.5f);
}

TEST(ColorCorrect, LuminanceWeight) {
    mx::random::seed(3);
    const mx::array content = randomImage({1, 3, 16, 16});
    // A darker, tinted style, so that lightness matching moves the result.
    const mx::array style = mx::subtract(mx::multiply(randomImage({1, 3, 16, 16}), mx::array(0.5f)),
                                         mx::array({0.3f, 0.1f, 0.2f}, {1, 3, 1, 1}));
    const mx::array kept = cc::labTransfer(content, style, 1.0f);
    // A weight above 1 or one that is not a number must give exactly the result of 1.0, hence the
    // comparison with zero difference.
    EXPECT_EQ(maxAbsDiff(cc::labTransfer(content, style, 2.0f), kept), 0.0f);
    EXPECT_EQ(
        maxAbsDiff(cc::labTransfer(content, style, std::numeric_limits<float>::quiet_NaN()), kept),
        0.0f);

    // 0.8: the lightness is 0.8 of the content's plus 0.2 of its match to the style's.
    auto lab = [](const mx::array& v) {
        // Brings an image into the form rgbToLab is given here: channels last and values from 0 to
        // 1. So -1 becomes 0, 0 becomes 0.5 and 1 stays 1.
        return cc::rgbToLab(mx::clip(
            mx::multiply(mx::add(mx::transpose(v, {0, 2, 3, 1}), mx::array(1.0f)), mx::array(0.5f)),
            mx::array(0.0f), mx::array(1.0f)));
    };
    const mx::array blended = cc::labTransfer(content, style, 0.8f);
    EXPECT_GT(maxAbsDiff(blended, kept), 0.01f);
    // The wavelet fix comes first, because the lightness blend starts from the fixed content and
    // not from the raw input.
    const mx::array c = lab(cc::waveletFix(content, style));
    // Taking index 0 on the last axis picks the lightness and drops that axis, which leaves the
    // [batch, height, width] shape that match works on.
    const mx::array cL = mx::take(c, mx::array(0), -1), sL = mx::take(lab(style), mx::array(0), -1);
    // For example, a lightness of 50 matched to 40 becomes 0.8 * 50 + 0.2 * 40 = 48.
    const mx::array expectedL = mx::add(mx::multiply(cL, mx::array(0.8f)),
                                        mx::multiply(cc::match(cL, sL), mx::array(0.2f)));
    const mx::array gotL = mx::take(lab(blended), mx::array(0), -1);
    EXPECT_LT(maxAbsDiff(gotL, expectedL), 0.05f);  // the final clip to [0, 1] rounds a little
    // Shows that the matching moved the lightness by far more than the 0.05 allowed above, so
    // leaving the blend out could not pass.
    EXPECT_GT(maxAbsDiff(gotL, cL), 1.0f);
}

TEST(ColorCorrect, ShapesThatCannotPairAreRejected) {
    // The widths differ, 8 against 6.
    EXPECT_THROW(cc::labTransfer(mx::zeros({1, 3, 8, 8}), mx::zeros({1, 3, 8, 6}), 0.8f),
                 std::invalid_argument);
    // The shapes agree, but the batch is empty.
    EXPECT_THROW(cc::labTransfer(mx::zeros({0, 3, 8, 8}), mx::zeros({0, 3, 8, 8}), 0.8f),
                 std::invalid_argument);
    // The shapes agree here too, but there are four channels instead of three.
    EXPECT_THROW(cc::labTransfer(mx::zeros({1, 4, 8, 8}), mx::zeros({1, 4, 8, 8}), 0.8f),
                 std::invalid_argument);
}
