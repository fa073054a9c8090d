// The window's symbols, drawn as painter paths by name ("info.circle", "camera.aperture", ...).
#pragma once

#include <QColor>
#include <QFont>
#include <QRectF>
#include <QString>

#include <optional>

class QPainter;

namespace velmora {

enum class Symbol { infoCircle, cameraAperture, boltCircle, lockShield };

// The symbol of a name such as "info.circle"; none for a name that has no drawing.
std::optional<Symbol> symbolNamed(const QString& name);

// Draws the symbol as text of `points` size would show it: about one point size tall, centred in
// the box, its strokes as heavy as the weight asks.
void drawSymbol(QPainter& painter, Symbol symbol, const QRectF& box, double points,
                QFont::Weight weight, const QColor& color);

}  // namespace velmora
