// The window's symbols ("info.circle", "arrow.left.and.right", ...) drawn as painter paths, sized
// as text of the point size would show them.
#pragma once

#include <QColor>
#include <QFont>
#include <QRectF>
#include <QSizeF>

class QPainter;

namespace velmora {

enum class Symbol {
    infoCircle,
    cameraAperture,
    boltCircle,
    lockShield,
    arrowLeftAndRight,
    photoOnRectangleAngled,
    checkmarkCircleFill,
    exclamationmarkTriangleFill,
    chevronRight,
};

// The box the symbol takes at a point size, for layout.
QSizeF symbolSize(Symbol symbol, double points);

// Draws the symbol centred in the box, about one point size tall, its strokes as heavy as the
// weight asks.
void drawSymbol(QPainter& painter, Symbol symbol, const QRectF& box, double points,
                QFont::Weight weight, const QColor& color);

}  // namespace velmora
