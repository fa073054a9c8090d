/*
 * Gives layoutContent a window size, a text scale, whether the library has photos, and the heights
 * of canvas bar, strip and action bar, then compares the rectangles and flags it returns. No
 * widget is built and the tests share no state, so their order does not matter. Areas are stacked
 * from the edges inwards, with hairlines one unit thick taking room of their own, and the loupe
 * gets what is left.
 */
#include "velmora/ui/content_layout.h"
#include "velmora/ui/controls/theme.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

// Width alone picks the arrangement: narrow below 620, compactWide from 620, regularWide from 960.
// 619.5 stays narrow, so the width is not rounded up first. Text size then picks one of two
// inspector widths per wide arrangement; at 1200 the step from 248 to 284 falls between the
// factors 1.16 and 1.24.
TEST(ContentLayout, ArrangementAndInspectorWidthFollowWidthAndTextSize) {
    struct Case {
        double width;
        DynamicTypeSize size;
        ContentArrangement arrangement;
        double inspector;
    };
    const Case cases[] = {
        {375, DynamicTypeSize::large, ContentArrangement::narrow, 0},
        {619, DynamicTypeSize::large, ContentArrangement::narrow, 0},
        {619.5, DynamicTypeSize::large, ContentArrangement::narrow, 0},
        {620, DynamicTypeSize::large, ContentArrangement::compactWide, 204},
        {620, DynamicTypeSize::accessibility1, ContentArrangement::compactWide, 236},
        {959, DynamicTypeSize::large, ContentArrangement::compactWide, 204},
        {959, DynamicTypeSize::xxxLarge, ContentArrangement::compactWide, 236},
        {960, DynamicTypeSize::large, ContentArrangement::regularWide, 248},
        {960, DynamicTypeSize::accessibility5, ContentArrangement::regularWide, 284},
        {1200, DynamicTypeSize::xxxLarge, ContentArrangement::regularWide, 284},  // 1.24
        {1200, DynamicTypeSize::xxLarge, ContentArrangement::regularWide, 248},   // 1.16
        {1320, DynamicTypeSize::xSmall, ContentArrangement::regularWide, 248},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        EXPECT_EQ(arrangementFor(c.width), c.arrangement);
        // The action bar's 120 is passed at every width, so the wide cases also prove that it
        // stays hidden there.
        const ContentLayout layout =
            layoutContent({c.width, 700}, typeScale(c.size), true, {46, 84, 120});
        EXPECT_EQ(layout.arrangement, c.arrangement);
        EXPECT_EQ(layout.showsInspector, c.inspector > 0);
        EXPECT_DOUBLE_EQ(layout.inspector.width(), c.inspector);
        EXPECT_EQ(layout.showsActionBar, c.arrangement == ContentArrangement::narrow);
        EXPECT_EQ(layout.compact, c.arrangement != ContentArrangement::regularWide);
        EXPECT_EQ(layout.stacked, c.arrangement == ContentArrangement::narrow);
    }
}

// The inspector takes 248 and its hairline 1, leaving 1320 - 249 = 1071 for the column. Down the
// column the loupe runs from 46 to 755, the hairline to 756 and the strip to 840.
TEST(ContentLayout, WideArrangementPlacesColumnHairlineAndInspector) {
    const ContentLayout layout = layoutContent({1320, 840}, 1.0, true, {46, 84, 0});
    EXPECT_EQ(layout.canvasColumn, QRectF(0, 0, 1320 - 1 - 248, 840));
    EXPECT_EQ(layout.canvasBar, QRectF(0, 0, 1071, 46));
    EXPECT_EQ(layout.loupe, QRectF(0, 46, 1071, 840 - 46 - 1 - 84));
    EXPECT_EQ(layout.filmstrip, QRectF(0, 840 - 84, 1071, 84));
    EXPECT_EQ(layout.inspector, QRectF(1072, 0, 248, 840));
    ASSERT_EQ(layout.hairlines.size(), 2u);
    EXPECT_EQ(layout.hairlines[0], QRectF(0, 840 - 85, 1071, 1));  // above the strip
    EXPECT_EQ(layout.hairlines[1], QRectF(1071, 0, 1, 840));       // beside the inspector
    EXPECT_TRUE(layout.actionBar.isEmpty());
}

// From the top: bar to 80, loupe to 414, hairline to 415, strip to 489, hairline to 490, action
// bar to 620.
TEST(ContentLayout, NarrowArrangementStacksStripAndActionBarUnderTheCanvas) {
    const ContentLayout layout = layoutContent({390, 620}, 1.0, true, {80, 74, 130});
    EXPECT_EQ(layout.canvasColumn, QRectF(0, 0, 390, 620));
    EXPECT_EQ(layout.canvasBar, QRectF(0, 0, 390, 80));
    EXPECT_EQ(layout.loupe, QRectF(0, 80, 390, 620 - 80 - 1 - 74 - 1 - 130));
    EXPECT_EQ(layout.filmstrip.top(), layout.loupe.bottom() + 1);
    EXPECT_EQ(layout.actionBar, QRectF(0, 620 - 130, 390, 130));
    ASSERT_EQ(layout.hairlines.size(), 2u);
    EXPECT_EQ(layout.hairlines[1].bottom(), layout.actionBar.top());

    // No selection: the bar is empty, and both hairlines and the strip still show.
    const ContentLayout empty = layoutContent({390, 620}, 1.0, true, {80, 74, 0});
    EXPECT_EQ(empty.hairlines.size(), 2u);
    EXPECT_TRUE(empty.showsStrip);
    EXPECT_EQ(empty.actionBar.height(), 0);
    EXPECT_EQ(empty.hairlines[1].bottom(), 620);
}

TEST(ContentLayout, EmptyLibraryShowsOnlyTheCanvasColumn) {
    for (double width : {390.0, 800.0, 1320.0}) {
        SCOPED_TRACE(width);
        // The strip and action bar heights are given but must take no room, which leaves the loupe
        // 700 - 46 = 654.
        const ContentLayout layout = layoutContent({width, 700}, 1.0, false, {46, 84, 130});
        EXPECT_FALSE(layout.showsStrip || layout.showsInspector || layout.showsActionBar);
        EXPECT_TRUE(layout.hairlines.empty());
        EXPECT_EQ(layout.canvasColumn, QRectF(0, 0, width, 700));
        EXPECT_EQ(layout.loupe, QRectF(0, 46, width, 700 - 46));
    }
}

// The fixed parts and two hairlines need 90 + 1 + 74 + 1 + 160 = 326 of the 200 available. The
// loupe stops at 0 instead of going to -126, and the strip may not overlap it.
TEST(ContentLayout, CanvasNeverGetsANegativeHeight) {
    const ContentLayout layout = layoutContent({390, 200}, 1.44, true, {90, 74, 160});
    EXPECT_EQ(layout.loupe.height(), 0);
    EXPECT_GE(layout.filmstrip.top(), layout.loupe.bottom());
}

}  // namespace
}  // namespace velmora
