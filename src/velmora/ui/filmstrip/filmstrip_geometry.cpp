/*
 * Turns a widget size, a photo count and a wanted scroll offset into rectangles, and points back
 * into tile indexes. The builder at the end fixes the row and clamps the offset; the member
 * functions derive each tile from those stored values. Nothing follows later changes, so a new
 * size, count or offset needs a new geometry.
 */
#include "velmora/ui/filmstrip/filmstrip_geometry.h"

#include "velmora/core/studio.h"

#include <algorithm>
#include <cmath>

namespace velmora {

FilmstripMetrics FilmstripMetrics::of(bool compact) {
    return compact ? FilmstripMetrics{.stripHeight = 74, .tileSide = 54}
                   : FilmstripMetrics{.stripHeight = 84, .tileSide = 62};
}

TileBadge tileBadge(const Studio& studio, const Photo& photo) {
    if (studio.isBusy(photo.id)) return TileBadge::progress;
    if (photo.enhanced) return TileBadge::finished;
    return TileBadge::none;
}

QString tileHelp(const Photo& photo) {
    return photo.failure ? *photo.failure : photo.title;
}

// The result never drops below a square tile: at the regular size a 20 wide label gives 40 and
// becomes 62, while a 50 wide one gives 70.
double addTileWidth(bool compact, double symbolWidth, double labelWidth) {
    const double content = std::max(symbolWidth, labelWidth) + 2 * FilmstripMetrics::addTilePadding;
    return std::max(FilmstripMetrics::of(compact).tileSide, content);
}

double FilmstripGeometry::maxScroll() const {
    return std::max(0.0, contentWidth - row.width());
}

QRectF FilmstripGeometry::addTile() const {
    const double side = metrics.tileSide;
    return QRectF(row.left() + FilmstripMetrics::rowInset - scrollOffset,
                  row.center().y() - side / 2, addTileWidth, side);
}

QRectF FilmstripGeometry::tile(int index) const {
    const double side = metrics.tileSide;
    const double step = side + FilmstripMetrics::tileSpacing;
    const double x = addTile().right() + FilmstripMetrics::tileSpacing + index * step;
    return QRectF(x, row.center().y() - side / 2, side, side);
}

// With a 62 wide add tile, tile 0 starts at 88 when unscrolled. Scrolled by 200 it spans -112 to
// -50, so from is floor(50 / 72) + 1 = 1. Both ends are clamped because the raw values can be
// negative or pass the photo count.
std::pair<int, int> FilmstripGeometry::visibleTiles() const {
    if (photoCount == 0 || row.width() <= 0) return {0, 0};
    const double step = metrics.tileSide + FilmstripMetrics::tileSpacing;
    const double first = tile(0).left();
    // A tile is visible when its right edge passes the row's left and its left the row's right.
    const int from =
        static_cast<int>(std::floor((row.left() - first - metrics.tileSide) / step)) + 1;
    const int to = static_cast<int>(std::ceil((row.right() - first) / step));
    return {std::clamp(from, 0, photoCount), std::clamp(to, 0, photoCount)};
}

std::optional<int> FilmstripGeometry::hit(QPointF point) const {
    // Tiles scrolled beyond the row still have rectangles, perhaps under the button, so this test
    // must come first.
    if (!row.contains(point)) return std::nullopt;
    if (addTile().contains(point)) return -1;
    const auto [from, to] = visibleTiles();
    for (int i = from; i < to; ++i)
        if (tile(i).contains(point)) return i;
    return std::nullopt;
}

FilmstripGeometry filmstripGeometry(QSizeF size, bool compact, double addTileWidth, int photoCount,
                                    std::optional<QSizeF> buttonSize, double scrollOffset) {
    const FilmstripMetrics metrics = FilmstripMetrics::of(compact);
    const double height = metrics.stripHeight;
    const double top = (size.height() - height) / 2;
    QRectF button;
    double rowRight = size.width();
    if (buttonSize) {
        const double right = size.width() - FilmstripMetrics::buttonInset;
        button = QRectF(right - buttonSize->width(), top + (height - buttonSize->height()) / 2,
                        buttonSize->width(), buttonSize->height());
        rowRight = std::max(0.0, button.left() - FilmstripMetrics::buttonSpacing);
    }
    // Each photo brings its own leading gap, which covers the one after the add tile. The offset
    // starts at 0 because maxScroll() needs the finished row and content width; clamping then
    // pulls back an offset left too large by removed photos or a wider row.
    FilmstripGeometry g{
        .metrics = metrics,
        .row = QRectF(0, top, rowRight, height),
        .button = button,
        .addTileWidth = addTileWidth,
        .photoCount = photoCount,
        .contentWidth = 2 * FilmstripMetrics::rowInset + addTileWidth +
                        photoCount * (metrics.tileSide + FilmstripMetrics::tileSpacing),
        .scrollOffset = 0};
    g.scrollOffset = std::clamp(scrollOffset, 0.0, g.maxScroll());
    return g;
}

}  // namespace velmora
