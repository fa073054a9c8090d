// The canvas's symbols ("arrow.left.and.right", "checkmark.circle.fill", ...) drawn as painter
// paths, sized as text of the point size would show them.
#pragma once

#include <QColor>
#include <QFont>
#include <QRectF>
#include <QSizeF>

class QPainter;

namespace velmora {

enum class CanvasSymbol {
    arrowLeftAndRight,
    photoOnRectangleAngled,
    checkmarkCircleFill,
    exclamationmarkTriangleFill,
    chevronRight,
};

// The box the symbol takes at a point size, for layout.
QSizeF canvasSymbolSize(CanvasSymbol symbol, double points);

// Draws the symbol centred in the box, its strokes as heavy as the weight asks.
void drawCanvasSymbol(QPainter& painter, CanvasSymbol symbol, const QRectF& box, double points,
                      QFont::Weight weight, const QColor& color);

}  // namespace velmora
