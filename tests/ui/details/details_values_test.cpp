/*
 * Checks the calculations behind the inspector without building any widget: layout metrics, size
 * estimates, percent and quality texts, slider geometry and the choice of footer. Most cases are
 * tables of inputs with worked results that go through plain functions. The footer test at the end
 * is the exception: it takes a real studio through its states in order, and each step builds on
 * the one before.
 */
#include "velmora/ui/details/details_values.h"

#include "core/studio_fixture.h"
#include "velmora/ui/details/wipe_slider.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using testing::solid;

TEST(InspectorValues, MetricsByTextSize) {
    const InspectorMetrics xLarge = InspectorMetrics::of(DynamicTypeSize::xLarge);
    EXPECT_DOUBLE_EQ(xLarge.scale, 1.08);
    EXPECT_FALSE(xLarge.largeText);
    EXPECT_EQ(xLarge.sectionSpacing, 14);
    EXPECT_EQ(xLarge.histogramHeight, 62);
    EXPECT_EQ(xLarge.infoSpacing, 7);

    const InspectorMetrics xxLarge = InspectorMetrics::of(DynamicTypeSize::xxLarge);
    EXPECT_DOUBLE_EQ(xxLarge.scale, 1.16);
    // Large text begins at xxLarge. From there the histogram and the spacing shrink, for example
    // from 62 to 40, while the text itself grows.
    EXPECT_TRUE(xxLarge.largeText);
    EXPECT_EQ(xxLarge.sectionSpacing, 11);
    EXPECT_EQ(xxLarge.verticalPadding, 10);
    EXPECT_EQ(xxLarge.histogramHeight, 40);
    EXPECT_EQ(xxLarge.levelsBottomPadding, 2);
    EXPECT_EQ(xxLarge.sectionInnerSpacing, 5);
    EXPECT_EQ(xxLarge.infoSpacing, 4);

    // The factor stops at 1.22: section headers of 12 points become 14.64.
    const InspectorMetrics largest = InspectorMetrics::of(DynamicTypeSize::accessibility5);
    EXPECT_DOUBLE_EQ(largest.scale, 1.22);
    EXPECT_DOUBLE_EQ(12 * largest.scale, 14.64);
    EXPECT_DOUBLE_EQ(InspectorMetrics::of(DynamicTypeSize::large).scale, 1.0);
}

TEST(InspectorValues, EstimatedSizeWorkedValues) {
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    const QLocale german(QLocale::German, QLocale::Germany);
    struct Case {
        std::int64_t width, height;
        OutputFormat format;
        std::int64_t bytes;
        const char* english;
        const char* german;
    };
    // The estimate counts the 4× output, 16 pixels for each source pixel. That makes 24 bytes per
    // source pixel for PNG, 8 for JPEG and 4 for HEIC, so 1024 × 768 HEIC is 786,432 × 4 =
    // 3,145,728 bytes.
    const Case cases[] = {
        {1000, 750, OutputFormat::png, 18'000'000, "18.0 MB", "18,0 MB"},
        {1024, 768, OutputFormat::heic, 3'145'728, "3.1 MB", "3,1 MB"},
        {100, 100, OutputFormat::jpeg, 80'000, "80 KB", "80 KB"},
        {10, 10, OutputFormat::jpeg, 800, "1 KB", "1 KB"},
        {1, 1, OutputFormat::png, 24, "1 KB", "1 KB"},
        {1, 1, OutputFormat::heic, 4, "1 KB", "1 KB"},
        // Grouping shows in large figures: 12000 x 9000 PNG is 2.592 GB.
        {12000, 9000, OutputFormat::png, 2'592'000'000, "2,592.0 MB", "2.592,0 MB"},
    };
    for (const Case& c : cases) {
        const std::int64_t bytes = estimatedBytes(c.width, c.height, c.format);
        EXPECT_EQ(bytes, c.bytes) << c.width << "x" << c.height;
        EXPECT_EQ(estimatedSizeText(bytes, english), QString::fromUtf8(c.english));
        EXPECT_EQ(estimatedSizeText(bytes, german), QString::fromUtf8(c.german));
    }
    // Units are decimal and kilobytes are cut, not rounded: 999,999 bytes stay at 999 KB, and
    // megabytes with one decimal start at exactly 1,000,000. Zero still shows the minimum of 1 KB.
    EXPECT_EQ(estimatedSizeText(999'999, english), "999 KB");
    EXPECT_EQ(estimatedSizeText(1'000'000, english), "1.0 MB");
    EXPECT_EQ(estimatedSizeText(0, english), "1 KB");
    // Dimensions whose 32-bit product would overflow still come out right.
    EXPECT_EQ(estimatedBytes(60000, 60000, OutputFormat::jpeg), 28'800'000'000);
}

TEST(InspectorValues, PercentRoundsHalvesAwayFromZero) {
    const std::pair<double, const char*> cases[] = {
        {0.5, "50%"}, {0.125, "13%"}, {0.004, "0%"}, {1.0, "100%"}, {0.0, "0%"}, {0.995, "100%"},
    };
    // 12.5 goes to 13, where rounding halves to even would give 12, and 99.5 goes to 100.
    for (const auto& [wipe, text] : cases) EXPECT_EQ(wipePercentText(wipe), text) << wipe;
}

TEST(InspectorValues, QualityTextFollowsTheLocale) {
    const QLocale german(QLocale::German, QLocale::Switzerland);
    EXPECT_EQ(qualityText(OutputFormat::png, QLocale(QLocale::English)), "Lossless");
    EXPECT_EQ(qualityText(OutputFormat::jpeg, QLocale(QLocale::English)), "95% quality");
    // German sets a space before the percent sign, and the Swiss locale gets the same German text.
    EXPECT_EQ(qualityText(OutputFormat::heic, german), QString::fromUtf8("92 % Qualität"));
}

TEST(WipeSliderGeometry, MapsPressesAndValuesAtAWidth) {
    // The knob's centre keeps 7 points from each end, so 214 leaves 200. A press maps to (x - 7) /
    // 200, limited to 0 to 1: x = 57 gives 0.25 and x = -30 gives 0.
    const WipeSliderGeometry slider(214);  // a span of 200
    const std::pair<double, double> presses[] = {
        {-30, 0}, {0, 0}, {7, 0}, {107, 0.5}, {57, 0.25}, {207, 1}, {400, 1},
    };
    for (const auto& [x, value] : presses) EXPECT_DOUBLE_EQ(slider.valueAt(x), value) << x;
    EXPECT_DOUBLE_EQ(slider.knobCentre(0.5), 107);
    // The fill starts at the left edge and ends at the knob's centre, so both numbers agree at
    // every value.
    EXPECT_DOUBLE_EQ(slider.fillWidth(0.5), 107);
    EXPECT_DOUBLE_EQ(slider.knobCentre(0), 7);
    EXPECT_DOUBLE_EQ(slider.fillWidth(0), 7);
    EXPECT_DOUBLE_EQ(slider.knobCentre(1), 214 - 7);
    EXPECT_DOUBLE_EQ(slider.fillWidth(1), 214 - 7);

    // Too narrow for a range: the knob stays at 7 and a press maps without dividing.
    for (double width : {14.0, 10.0, 0.0, -5.0}) {
        const WipeSliderGeometry narrow(width);
        EXPECT_DOUBLE_EQ(narrow.knobCentre(0.8), 7);
        EXPECT_DOUBLE_EQ(narrow.fillWidth(0.8), 7);
    }
    // The span is only 0.5 here, but presses are divided by at least 1: (7.5 - 7) / 1 is 0.5,
    // where the real span would already give 1.
    const WipeSliderGeometry narrow(14.5);
    EXPECT_EQ(narrow.valueAt(7), 0);
    EXPECT_EQ(narrow.valueAt(7.5), 0.5);
    EXPECT_EQ(narrow.valueAt(8), 1);
    // A position that is not a number becomes 0, so it cannot spread into the wipe.
    EXPECT_EQ(WipeSliderGeometry(214).valueAt(std::nan("")), 0);
}

class InspectorFooterTest : public testing::StudioFixture {};

TEST_F(InspectorFooterTest, FooterForEachStudioState) {
    auto studio = makeStudio(false);
    ASSERT_EQ(studio->photos().size(), 2u);  // the two finished samples, the first selected
    // The ids are copied now because the steps below select and change the photos by id.
    const QUuid first = studio->photos()[0].id;
    const QUuid second = studio->photos()[1].id;
    ASSERT_TRUE(studio->enhanced());
    EXPECT_EQ(inspectorFooter(*studio), InspectorFooter::exportAndExportAll);

    // Two finished photos offer Export All whichever of them is selected.
    studio->setSelectedID(second);
    studio->finishFileWork();
    EXPECT_EQ(inspectorFooter(*studio), InspectorFooter::exportAndExportAll);

    // One finished photo in the library: Export alone.
    studio->updatePhoto(first, [](Photo& photo) { photo.enhanced.reset(); });
    EXPECT_EQ(inspectorFooter(*studio), InspectorFooter::exportOnly);

    // Queued while it has a result: only the disabled "Upscaling 4×…".
    engine_.hold();
    studio->upscalePhoto(second);
    EXPECT_EQ(inspectorFooter(*studio), InspectorFooter::upscaling);
    ASSERT_TRUE(testing::waitFor([&] { return engine_.waiting() == 1; }));
    EXPECT_EQ(inspectorFooter(*studio), InspectorFooter::upscaling);  // and in work
    engine_.release();
    ASSERT_TRUE(testing::waitFor([&] { return !studio->draining(); }));
    // The first photo still has no result, so Export All does not come back.
    EXPECT_EQ(inspectorFooter(*studio), InspectorFooter::exportOnly);

    // No result and not busy: Upscale.
    studio->setSelectedID(first);
    studio->finishFileWork();
    EXPECT_EQ(inspectorFooter(*studio), InspectorFooter::upscale);

    // A result file that no longer loads counts as no result.
    fs::remove(*studio->photos()[1].enhanced);
    studio->setSelectedID(second);
    studio->finishFileWork();
    EXPECT_FALSE(studio->enhanced());
    EXPECT_EQ(inspectorFooter(*studio), InspectorFooter::upscale);

    studio->setSelectedID(std::nullopt);
    studio->finishFileWork();
    // With no selection there is no footer at all, which is an empty optional and not a state of
    // its own.
    EXPECT_EQ(inspectorFooter(*studio), std::nullopt);
}

}  // namespace
}  // namespace velmora
