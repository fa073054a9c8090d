/*
 * Turns photo size, canvas size, zoom, pan and wipe into the rectangles used for drawing and
 * hit-testing. Pan and wipe are fractions, so they keep their meaning when the displayed size
 * changes. A drag starts from one geometry, and its pan goes back through loupeGeometry, which
 * clamps it.
 */
#include "velmora/ui/canvas/loupe_geometry.h"

#include <algorithm>
#include <cmath>

namespace velmora {

namespace {

// Raised to -limit at or below it, then lowered to limit above it.
double clampOffset(double value, double limit) {
    if (value <= -limit) value = -limit;
    if (value > limit) value = limit;
    return value;
}

}  // namespace

QSizeF displaySize(std::int64_t width, std::int64_t height, QSizeF canvas, Zoom zoom) {
    // The floor of 1 keeps the divisions here and in panFraction finite for a zero-sized photo.
    const double outW = std::max(4.0 * static_cast<double>(width), 1.0);
    const double outH = std::max(4.0 * static_cast<double>(height), 1.0);
    double k = 1;
    switch (zoom) {
        case Zoom::fit:
            // The tighter side wins: 960 x 640 on a 1028 x 664 canvas gives min(640/2560,
            // 1000/3840) = 0.25, so 960 x 640 points.
            k = std::min(std::max(canvas.height() - fitMarginHeight, 1.0) / outH,
                         std::max(canvas.width() - fitMarginWidth, 1.0) / outW);
            break;
        case Zoom::actual:
            k = 1;
            break;
        case Zoom::doubled:
            k = 2;
            break;
        case Zoom::quadruple:
            k = 4;
            break;
    }
    return {k * outW, k * outH};
}

LoupeGeometry loupeGeometry(std::int64_t width, std::int64_t height, QSizeF canvas, Zoom zoom,
                            QSizeF pan, double wipe) {
    LoupeGeometry g;
    g.canvas = canvas;
    g.display = displaySize(width, height, canvas, zoom);
    const double dW = g.display.width();
    const double dH = g.display.height();
    // Zero when the picture is no larger than the canvas, which pins it to the centre on that
    // axis.
    g.limit = {std::max((dW - canvas.width()) * 0.5, 0.0),
               std::max((dH - canvas.height()) * 0.5, 0.0)};
    g.offset = {clampOffset(dW * pan.width(), g.limit.x()),
                clampOffset(dH * pan.height(), g.limit.y())};
    g.picture = QRectF((canvas.width() - dW) * 0.5 + g.offset.x(),
                       (canvas.height() - dH) * 0.5 + g.offset.y(), dW, dH);
    g.visible = g.picture.intersected(QRectF(QPointF(0, 0), canvas));
    g.dividerX = g.visible.left() + g.visible.width() * wipe;
    return g;
}

QSizeF LoupeGeometry::panFraction() const {
    return {offset.x() / display.width(), offset.y() / display.height()};
}

double LoupeGeometry::wipeAt(double x) const {
    double v = x - visible.left();
    // Skipped for a sliver or an empty intersection, avoiding a division by zero.
    if (visible.width() > 1) v /= visible.width();
    if (v <= 0) v = 0;
    if (v > 1) v = 1;
    return v;
}

LoupeDrag LoupeDrag::begin(const LoupeGeometry& geometry, QPointF start, bool hasEnhanced,
                           Zoom zoom) {
    if (hasEnhanced && std::abs(start.x() - geometry.dividerX) < dividerGrabDistance)
        return {Kind::wipe, {}};
    if (zoom == Zoom::fit) return {Kind::wipe, {}};
    // Starting from the clamped pan lets the picture follow a reversed drag at once, without first
    // using up overshoot.
    return {Kind::pan, geometry.panFraction()};
}

// The translation is the total since the drag began, because `from` stays fixed.
QSizeF LoupeDrag::panAfter(const LoupeGeometry& geometry, QPointF translation) const {
    return {from.width() + translation.x() / geometry.display.width(),
            from.height() + translation.y() / geometry.display.height()};
}

}  // namespace velmora
