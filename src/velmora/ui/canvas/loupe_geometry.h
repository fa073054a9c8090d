// The canvas's compare geometry as plain data: display size, pan clamp, divider, drag decisions.
#pragma once

#include "velmora/core/records.h"

#include <QPointF>
#include <QRectF>
#include <QSizeF>

#include <cstdint>

namespace velmora {

// Room Fit leaves free around the picture, in points.
inline constexpr double fitMarginWidth = 28;
inline constexpr double fitMarginHeight = 24;
// A drag that starts this close to the divider (in points) moves it.
inline constexpr double dividerGrabDistance = 20;

// The displayed size, in points, of the 4x result of a photo of w x h pixels on a canvas of the
// size. At 100 % one point shows one result pixel; Fit scales up as well as down.
QSizeF displaySize(std::int64_t width, std::int64_t height, QSizeF canvas, Zoom zoom);

// Everything the canvas draws and hit-tests for one state, in canvas coordinates.
struct LoupeGeometry {
    QSizeF canvas;
    QSizeF display;  // dW x dH
    QPointF limit;   // how far the picture may move from the centre each way
    QPointF offset;  // the pan after clamping, in points
    QRectF picture;  // the whole picture, centred and moved by the offset
    QRectF visible;  // the picture's part inside the canvas
    double dividerX = 0;

    // The clamped offset as a fraction of the displayed size, which is what a finished drag keeps.
    QSizeF panFraction() const;
    // The divider fraction for a pointer at x: 0 at the visible picture's left edge, 1 at its
    // right, clamped.
    double wipeAt(double x) const;
};

// `pan` is the offset as a fraction of the displayed size; `wipe` the divider's share (0 to 1)
// of the visible picture's width.
LoupeGeometry loupeGeometry(std::int64_t width, std::int64_t height, QSizeF canvas, Zoom zoom,
                            QSizeF pan, double wipe);

// The kind of a drag, decided on its first move and kept for the whole drag.
struct LoupeDrag {
    enum class Kind { pan, wipe };
    Kind kind = Kind::wipe;
    QSizeF from;  // for pan: the clamped pan fraction when the drag began

    // Wipe when there is a result and the drag starts within the grab distance of the divider,
    // or at Fit wherever it starts; otherwise pan from the clamped offset.
    static LoupeDrag begin(const LoupeGeometry& geometry, QPointF start, bool hasEnhanced,
                           Zoom zoom);
    // The pan after the pointer moved by the translation; not clamped (drawing clamps).
    QSizeF panAfter(const LoupeGeometry& geometry, QPointF translation) const;
};

}  // namespace velmora
