// Where the film strip puts its tiles and button, and what each tile shows: plain data for the
// view.
#pragma once

#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QUuid>

#include <optional>

namespace velmora {

class Studio;
struct Photo;

// Sizes that depend on whether the window's layout is compact (points).
struct FilmstripMetrics {
    double stripHeight;
    double tileSide;  // the add tile's height and least width; photo tiles are square

    static constexpr double buttonSpacing = 12;  // between the scrolling row and "Upscale All"
    static constexpr double tileSpacing = 10;
    static constexpr double rowInset = 16;     // leading and trailing, inside the scrolling row
    static constexpr double buttonInset = 16;  // trailing, after "Upscale All"
    static constexpr double cornerRadius = 8;
    static constexpr double addTilePadding = 10;  // horizontal, each side of the add tile's label
    static constexpr double addSymbolSize = 16;   // the "plus" symbol's font size
    static constexpr double addLabelSize = 10;    // the "Add" label's font size
    static constexpr double addStackSpacing = 3;  // between the symbol and the label

    static FilmstripMetrics of(bool compact);
};

// The badge in a photo tile's bottom-right corner, first match wins: a spinner while the photo is
// queued or in work, else the "4×" chip when it has a result, else nothing.
enum class TileBadge { none, progress, finished };
TileBadge tileBadge(const Studio& studio, const Photo& photo);

// The hover text of a photo tile: the failure of its last job when there is one, else its title.
QString tileHelp(const Photo& photo);

// The strip in widget coordinates for one size and scroll position. The scrolling row takes the
// width the button leaves; tiles outside it are clipped away.
struct FilmstripGeometry {
    FilmstripMetrics metrics;
    QRectF row;           // the scrolling row's visible area
    QRectF button;        // "Upscale All"; empty when it is hidden
    double addTileWidth;  // at least one tile side
    int photoCount;
    double contentWidth;  // the whole row, insets included
    double scrollOffset;  // how far the row is scrolled, within 0 to maxScroll()

    double maxScroll() const;
    QRectF addTile() const;
    QRectF tile(int index) const;
    // The photo tiles at least partly inside the row, as [first, last); empty when none.
    std::pair<int, int> visibleTiles() const;
    // What a point hits: the add tile is -1, a photo tile its index, nothing none.
    std::optional<int> hit(QPointF point) const;
};

// buttonSize is the button's ideal size when it shows, none when it is hidden.
FilmstripGeometry filmstripGeometry(QSizeF size, bool compact, double addTileWidth, int photoCount,
                                    std::optional<QSizeF> buttonSize, double scrollOffset);

// The add tile's width for the wider of its symbol and its label.
double addTileWidth(bool compact, double symbolWidth, double labelWidth);

}  // namespace velmora
