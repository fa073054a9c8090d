// Small drawing helpers shared by the views: rounded shapes, inside borders, focus rings, shadows.
#pragma once

#include <QColor>
#include <QImage>
#include <QPainterPath>
#include <QRectF>

#include <functional>

class QPainter;

namespace velmora {

struct ThemePalette;

// A rounded rectangle. Continuous (smoothed) corners are drawn as circular corners of the radius.
QPainterPath roundedRect(const QRectF& rect, double radius);
// Corners chosen one by one (top-left, top-right, bottom-right, bottom-left).
QPainterPath roundedRect(const QRectF& rect, double topLeft, double topRight, double bottomRight,
                         double bottomLeft);

// A line of the width drawn inside the rounded rectangle, its outer edge on the shape's edge.
void strokeInside(QPainter& painter, const QRectF& rect, double radius, const QColor& color,
                  double width = 1.0);

// The keyboard-focus ring around a control's rounded shape.
void drawFocusRing(QPainter& painter, const QRectF& rect, double radius,
                   const ThemePalette& palette);

// A soft shadow of the shape: black at the opacity, blurred by about the radius, moved by the
// offset. Drawn under the shape by the caller.
void drawShadow(QPainter& painter, const QPainterPath& shape, double opacity, double radius,
                QPointF offset);

// Draws into a transparent layer over the bounds, then lays the layer down at the opacity as one
// piece, so overlapping shapes inside it do not show through one another.
void drawAsLayer(QPainter& painter, const QRectF& bounds, double opacity,
                 const std::function<void(QPainter&)>& draw);

}  // namespace velmora
