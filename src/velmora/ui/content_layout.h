// The main window's arrangement as plain data: which arrangement a width gets, how wide the
// inspector is, and where every part of the window goes.
#pragma once

#include <QRectF>
#include <QSizeF>

#include <vector>

namespace velmora {

// Narrow: everything stacked with the compact action bar. The two wide ones put the inspector
// beside the canvas column; compactWide uses the smaller paddings and inspector.
enum class ContentArrangement { narrow, compactWide, regularWide };

namespace ContentMetrics {
inline constexpr double minimumWidth = 375;
inline constexpr double minimumHeight = 560;
inline constexpr double narrowBelow = 620;
inline constexpr double regularFrom = 960;
inline constexpr double largeTypeAbove = 1.2;  // a factor above this widens the inspector
inline constexpr double sheetWidthCap = 440;
}  // namespace ContentMetrics

// Chosen from the content width alone.
ContentArrangement arrangementFor(double width);

// The inspector column's width in the wide arrangements, by width (compact below 960) and by the
// text-size factor (large type above 1.2): 204 / 248, or 236 / 284 with large type.
double inspectorWidth(double width, double factor);

// The heights the parts ask for at the content's width; the canvas takes what remains.
struct ContentHeights {
    double canvasBar = 0;
    double filmstrip = 0;
    double actionBar = 0;  // 0 when the bar is empty (no selection)
};

// Where each part goes. Rectangles of parts that are not shown are empty (and `shows` says so).
struct ContentLayout {
    ContentArrangement arrangement = ContentArrangement::regularWide;
    bool compact = false;  // the flag handed to the canvas bar and the film strip
    bool stacked = false;  // the flag handed to the canvas bar and the canvas
    bool showsStrip = false;
    bool showsInspector = false;
    bool showsActionBar = false;
    QRectF canvasColumn;  // the canvas column's backdrop (the whole content when narrow)
    QRectF canvasBar;
    QRectF loupe;
    QRectF filmstrip;
    QRectF inspector;
    QRectF actionBar;
    std::vector<QRectF> hairlines;  // 1-point separators, in top-to-bottom, left-to-right order
};

// The arrangement of the content at the size. The size is taken as offered, even below the
// minimum (the window keeps the minimum; a render may ask for less).
ContentLayout layoutContent(QSizeF size, double factor, bool hasPhotos,
                            const ContentHeights& heights);

}  // namespace velmora
