/*
 * Computes where the parts of the main window go, from the content size, the text factor, whether
 * there are photos and the heights the parts ask for. layoutContent() picks the arrangement by
 * width, sets aside the inspector when it is wide, and hands the remaining column to
 * stackColumn(). It touches no widgets and keeps no state, so equal input gives an equal layout.
 */
#include "velmora/ui/content_layout.h"

#include <algorithm>

namespace velmora {

namespace {

constexpr double hairline = 1;

// Stacks the canvas column's parts from the top of `column`: bar, canvas, then (with photos) a
// hairline and the film strip, then (narrow only) a hairline and the action bar. The canvas takes
// what the others leave.
void stackColumn(ContentLayout& layout, const QRectF& column, const ContentHeights& heights,
                 bool hasPhotos, bool withActionBar) {
    const double x = column.left();
    const double width = column.width();
    double below = 0;  // the height of everything under the canvas
    if (hasPhotos) {
        below += hairline + heights.filmstrip;
        // Counted only along with the film strip, matching the early returns below. An action bar
        // of height 0 still gets its hairline.
        if (withActionBar) below += hairline + heights.actionBar;
    }
    const double barHeight = std::min(heights.canvasBar, column.height());
    // With a column of 800, a bar of 44 and a strip of 100 the canvas gets 800 - 44 - 101 = 655.
    // In a column too short for all parts it drops to 0 and the lower parts run past the bottom.
    const double loupeHeight = std::max(0.0, column.height() - barHeight - below);

    double y = column.top();
    layout.canvasBar = QRectF(x, y, width, barHeight);
    y += barHeight;
    layout.loupe = QRectF(x, y, width, loupeHeight);
    y += loupeHeight;
    if (!hasPhotos) return;
    layout.hairlines.push_back(QRectF(x, y, width, hairline));
    y += hairline;
    layout.filmstrip = QRectF(x, y, width, heights.filmstrip);
    y += heights.filmstrip;
    if (!withActionBar) return;
    layout.hairlines.push_back(QRectF(x, y, width, hairline));
    y += hairline;
    layout.actionBar = QRectF(x, y, width, heights.actionBar);
}

}  // namespace

// Each limit belongs to the wider side: 620 is already compactWide and 960 regularWide.
ContentArrangement arrangementFor(double width) {
    if (width < ContentMetrics::narrowBelow) return ContentArrangement::narrow;
    if (width < ContentMetrics::regularFrom) return ContentArrangement::compactWide;
    return ContentArrangement::regularWide;
}

double inspectorWidth(double width, double factor) {
    const bool compact = width < ContentMetrics::regularFrom;
    // A factor of exactly 1.2 still counts as normal type.
    const bool largeType = factor > ContentMetrics::largeTypeAbove;
    if (compact) return largeType ? 236 : 204;
    return largeType ? 284 : 248;
}

ContentLayout layoutContent(QSizeF size, double factor, bool hasPhotos,
                            const ContentHeights& heights) {
    ContentLayout layout;
    const double width = size.width();
    layout.arrangement = arrangementFor(width);
    layout.showsStrip = hasPhotos;

    // The narrow arrangement has no inspector; with photos, the action bar at the bottom is shown
    // instead.
    if (layout.arrangement == ContentArrangement::narrow) {
        layout.compact = true;
        layout.stacked = true;
        layout.showsActionBar = hasPhotos;
        layout.canvasColumn = QRectF(QPointF(0, 0), size);
        stackColumn(layout, layout.canvasColumn, heights, hasPhotos, true);
        return layout;
    }

    layout.compact = layout.arrangement == ContentArrangement::compactWide;
    layout.showsInspector = hasPhotos;
    const double inspector = hasPhotos ? inspectorWidth(width, factor) : 0;
    // At width 1000 and factor 1 the column gets 1000 - 1 - 248 = 751, the hairline sits at 751
    // and the inspector runs from 752 to 1000. Without photos the column takes the full width.
    const double columnWidth = std::max(0.0, width - (hasPhotos ? hairline + inspector : 0));
    layout.canvasColumn = QRectF(0, 0, columnWidth, size.height());
    stackColumn(layout, layout.canvasColumn, heights, hasPhotos, false);
    if (hasPhotos) {
        layout.hairlines.push_back(QRectF(columnWidth, 0, hairline, size.height()));
        layout.inspector = QRectF(columnWidth + hairline, 0, inspector, size.height());
    }
    return layout;
}

}  // namespace velmora
