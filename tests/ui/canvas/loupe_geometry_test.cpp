#include "velmora/ui/canvas/loupe_geometry.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

struct SizeCase {
    std::int64_t width, height;
    QSizeF canvas;
    Zoom zoom;
    QSizeF expected;
};

TEST(LoupeGeometry, DisplaySizeTable) {
    const SizeCase cases[] = {
        // Fit leaves 28 x 24 free: k = min(750 / 3000, 1000 / 4000) = 0.25.
        {1000, 750, {1028, 774}, Zoom::fit, {1000, 750}},
        {1000, 750, {1028, 774}, Zoom::actual, {4000, 3000}},
        {1000, 750, {1028, 774}, Zoom::doubled, {8000, 6000}},
        {10, 10, {1028, 774}, Zoom::quadruple, {160, 160}},
        // Fit also enlarges, limited by the tighter side.
        {10, 10, {228, 1024}, Zoom::fit, {200, 200}},
        // A width of 0 still gives an output width of 1.
        {0, 10, {500, 500}, Zoom::actual, {1, 40}},
        // A canvas smaller than the margins uses the free size 1.
        {100, 50, {20, 10}, Zoom::fit, {400.0 / 400, 200.0 / 400}},
    };
    for (const SizeCase& c : cases) {
        const QSizeF size = displaySize(c.width, c.height, c.canvas, c.zoom);
        EXPECT_DOUBLE_EQ(size.width(), c.expected.width()) << c.width << "x" << c.height;
        EXPECT_DOUBLE_EQ(size.height(), c.expected.height()) << c.width << "x" << c.height;
    }
}

TEST(LoupeGeometry, FitCentresWithoutOffset) {
    const LoupeGeometry g = loupeGeometry(1000, 750, {1028, 774}, Zoom::fit, {0.3, -0.2}, 0.5);
    EXPECT_EQ(g.offset, QPointF(0, 0));
    EXPECT_EQ(g.picture, QRectF(14, 12, 1000, 750));
    EXPECT_EQ(g.visible, g.picture);
    EXPECT_DOUBLE_EQ(g.dividerX, 514);
    // Ending any drag at Fit therefore stores no pan.
    EXPECT_EQ(g.panFraction(), QSizeF(0, 0));
}

TEST(LoupeGeometry, PanIsClampedToKeepEdgesOutside) {
    const LoupeGeometry g = loupeGeometry(1000, 750, {1028, 774}, Zoom::actual, {0.5, 0}, 0.5);
    EXPECT_DOUBLE_EQ(g.limit.x(), 1486);
    EXPECT_DOUBLE_EQ(g.limit.y(), 1113);
    EXPECT_DOUBLE_EQ(g.offset.x(), 1486);   // clamped from 2000
    EXPECT_DOUBLE_EQ(g.picture.left(), 0);  // the left edge stops at the canvas edge
    EXPECT_DOUBLE_EQ(g.panFraction().width(), 0.3715);
    EXPECT_DOUBLE_EQ(g.panFraction().height(), 0);

    const LoupeGeometry other =
        loupeGeometry(1000, 750, {1028, 774}, Zoom::actual, {-3, -0.5}, 0.5);
    EXPECT_DOUBLE_EQ(other.offset.x(), -1486);
    EXPECT_DOUBLE_EQ(other.offset.y(), -1113);
    EXPECT_DOUBLE_EQ(other.picture.right(), 1028);
    EXPECT_DOUBLE_EQ(other.picture.bottom(), 774);
}

TEST(LoupeGeometry, SmallPictureStaysCentredWhateverThePan) {
    for (const QSizeF pan : {QSizeF(0, 0), QSizeF(5, -3), QSizeF(-0.4, 0.9)}) {
        const LoupeGeometry g = loupeGeometry(10, 10, {1028, 774}, Zoom::quadruple, pan, 0.5);
        EXPECT_EQ(g.picture, QRectF(434, 307, 160, 160));
    }
}

TEST(LoupeGeometry, DividerSpansOnlyTheVisiblePicture) {
    // A 4000 x 400 picture at 100 %: wider than the canvas, lower than it.
    const LoupeGeometry g = loupeGeometry(1000, 100, {1028, 774}, Zoom::actual, {0.1, 0}, 0.25);
    EXPECT_EQ(g.visible, QRectF(0, 187, 1028, 400));
    EXPECT_DOUBLE_EQ(g.dividerX, 257);
    // The wipe of a pointer is measured on the visible part and stops at its edges.
    const LoupeGeometry fit = loupeGeometry(1000, 750, {1028, 774}, Zoom::fit, {}, 0.5);
    const std::pair<double, double> pointer[] = {
        {-50, 0}, {14, 0}, {264, 0.25}, {1014, 1}, {2000, 1}};
    for (const auto& [x, wipe] : pointer) EXPECT_DOUBLE_EQ(fit.wipeAt(x), wipe) << x;
}

TEST(LoupeGeometry, DragKindIsDecidedAtTheStart) {
    const LoupeGeometry zoomed = loupeGeometry(1000, 750, {1028, 774}, Zoom::doubled, {}, 0.5);
    ASSERT_DOUBLE_EQ(zoomed.dividerX, 514);
    struct Case {
        Zoom zoom;
        bool hasEnhanced;
        double startX;
        LoupeDrag::Kind kind;
    };
    const Case cases[] = {
        {Zoom::doubled, true, 514 + 19, LoupeDrag::Kind::wipe},
        {Zoom::doubled, true, 514 - 19.9, LoupeDrag::Kind::wipe},
        {Zoom::doubled, true, 514 + 20, LoupeDrag::Kind::pan},
        {Zoom::doubled, true, 514 - 20, LoupeDrag::Kind::pan},
        // Without a result there is no divider to grab.
        {Zoom::doubled, false, 514, LoupeDrag::Kind::pan},
        // At Fit every drag moves the divider, wherever it starts.
        {Zoom::fit, true, 20, LoupeDrag::Kind::wipe},
        {Zoom::fit, false, 514, LoupeDrag::Kind::wipe},
    };
    for (const Case& c : cases) {
        const LoupeGeometry g = loupeGeometry(1000, 750, {1028, 774}, c.zoom, {}, 0.5);
        EXPECT_EQ(LoupeDrag::begin(g, {c.startX, 300}, c.hasEnhanced, c.zoom).kind, c.kind)
            << c.startX << " enhanced " << c.hasEnhanced;
    }
}

TEST(LoupeGeometry, PanDragStartsFromTheClampedOffset) {
    // The stored pan (0.5, 0) draws only 1486 points of offset; the drag starts from there.
    const LoupeGeometry g = loupeGeometry(1000, 750, {1028, 774}, Zoom::actual, {0.5, 0}, 0.5);
    const LoupeDrag drag = LoupeDrag::begin(g, {100, 100}, false, Zoom::actual);
    ASSERT_EQ(drag.kind, LoupeDrag::Kind::pan);
    EXPECT_DOUBLE_EQ(drag.from.width(), 0.3715);
    const QSizeF moved = drag.panAfter(g, {-400, 300});
    EXPECT_DOUBLE_EQ(moved.width(), 0.3715 - 0.1);
    EXPECT_DOUBLE_EQ(moved.height(), 0.1);
    // Moving further out than the limit is kept in the pan and clamped when drawn.
    const QSizeF beyond = drag.panAfter(g, {4000, 0});
    EXPECT_DOUBLE_EQ(beyond.width(), 1.3715);
    EXPECT_DOUBLE_EQ(loupeGeometry(1000, 750, {1028, 774}, Zoom::actual, beyond, 0.5).offset.x(),
                     1486);
}

}  // namespace
}  // namespace velmora
