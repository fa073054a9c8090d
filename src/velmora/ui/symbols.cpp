/*
 * Maps symbol names to symbols and paints them as vector shapes scaled to the requested size.
 * drawSymbol hands the matching helper the box's centre, the size as a diameter, and a line width
 * from strokeWidth. The helpers change the painter's pen and brush freely, because drawSymbol
 * saves and restores the painter around them. Offsets follow the painter's axes, where y grows
 * downward, so negative y lies above the centre.
 */
#include "velmora/ui/symbols.h"

#include <QPainter>
#include <QPainterPath>

#include <cmath>
#include <numbers>
#include <optional>

namespace velmora {

namespace {

// Stroke width of a symbol line at a size and weight, as a fraction of the size.
double strokeWidth(double size, QFont::Weight weight) {
    // Weights between the thresholds take the lower step. At size 20 the line is 1.6 for Normal,
    // 1.9 for Medium and 2.2 from DemiBold up.
    const double fraction = weight >= QFont::DemiBold ? 0.11
                            : weight >= QFont::Medium ? 0.095
                                                      : 0.08;
    return size * fraction;
}

// With y pointing down, angles grow clockwise on screen: 0 is to the right and -90 is straight up.
QPointF polar(QPointF centre, double radius, double degrees) {
    const double a = degrees * std::numbers::pi / 180.0;
    return centre + QPointF(radius * std::cos(a), radius * std::sin(a));
}

void drawInfoCircle(QPainter& p, QPointF c, double d, double line, const QColor& color) {
    p.setPen(QPen(color, line));
    p.setBrush(Qt::NoBrush);
    // The pen straddles the outline, so the radius is reduced by half a line to keep the stroke
    // within d. With d = 16 and line = 1.28 the radius is 7.36 and the outer edge lies at 8.
    p.drawEllipse(c, (d - line) / 2, (d - line) / 2);
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawEllipse(QPointF(c.x(), c.y() - d * 0.22), d * 0.07, d * 0.07);
    // The round cap reaches half a pen width above the stem's start. Even at the heaviest line,
    // 0.11 d, it ends about 0.123 d above the centre, while the dot ends at 0.15 d, so a gap
    // remains.
    p.setPen(QPen(color, line * 1.15, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(c.x(), c.y() - d * 0.06), QPointF(c.x(), c.y() + d * 0.25));
}

void drawCameraAperture(QPainter& p, QPointF c, double d, double line, const QColor& color) {
    const double r = (d - line) / 2;
    p.setPen(QPen(color, line, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(c, r, r);
    // Six blades: each edge of the inner hexagon runs on to the rim, as an iris does.
    const double inner = r * 0.42;
    for (int k = 0; k < 6; ++k) {
        const QPointF a = polar(c, inner, k * 60.0 - 90.0);
        const QPointF b = polar(c, inner, (k + 1) * 60.0 - 90.0);
        const QPointF direction = (b - a) / std::hypot(b.x() - a.x(), b.y() - a.y());
        // From a along the edge until the rim: solve |a + t*dir - c| = r for t > 0.
        const QPointF ac = a - c;
        const double along = ac.x() * direction.x() + ac.y() * direction.y();
        // The point a lies inside the rim, so the root is real and the plus sign picks the
        // crossing ahead. For r = 10, inner is 4.2 and along is -2.1, so t is about 11.4: the line
        // passes b at 4.2 and goes on to the rim.
        const double t =
            -along + std::sqrt(along * along - (ac.x() * ac.x() + ac.y() * ac.y() - r * r));
        p.drawLine(a, a + direction * t);
    }
}

void drawBoltCircle(QPainter& p, QPointF c, double d, double line, const QColor& color) {
    p.setPen(QPen(color, line));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(c, (d - line) / 2, (d - line) / 2);
    // The coordinates below sit on a grid 16 units across. The bolt's points come in opposite
    // pairs, such as (1.2, -5) and (-1.2, 5), which keeps it balanced about the centre.
    const double u = d / 16.0;
    QPainterPath bolt;
    bolt.moveTo(c + QPointF(1.2 * u, -5.0 * u));
    bolt.lineTo(c + QPointF(-3.6 * u, 1.0 * u));
    bolt.lineTo(c + QPointF(-0.2 * u, 1.0 * u));
    bolt.lineTo(c + QPointF(-1.2 * u, 5.0 * u));
    bolt.lineTo(c + QPointF(3.6 * u, -1.0 * u));
    bolt.lineTo(c + QPointF(0.2 * u, -1.0 * u));
    bolt.closeSubpath();
    p.setPen(QPen(color, line * 0.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(color);
    p.drawPath(bolt);
}

void drawLockShield(QPainter& p, QPointF c, double d, double line, const QColor& color) {
    const double u = d / 16.0;
    QPainterPath shield;
    shield.moveTo(c + QPointF(0, -7.4 * u));
    shield.cubicTo(c + QPointF(2.4 * u, -6.0 * u), c + QPointF(4.6 * u, -5.6 * u),
                   c + QPointF(6.2 * u, -5.4 * u));
    shield.cubicTo(c + QPointF(6.4 * u, 1.0 * u), c + QPointF(4.0 * u, 5.2 * u),
                   c + QPointF(0, 7.6 * u));
    // The last two curves mirror the first two in reverse, so a change to one side must be
    // repeated on the other.
    shield.cubicTo(c + QPointF(-4.0 * u, 5.2 * u), c + QPointF(-6.4 * u, 1.0 * u),
                   c + QPointF(-6.2 * u, -5.4 * u));
    shield.cubicTo(c + QPointF(-4.6 * u, -5.6 * u), c + QPointF(-2.4 * u, -6.0 * u),
                   c + QPointF(0, -7.4 * u));
    p.setPen(QPen(color, line, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawPath(shield);
    // The lock: a filled body under a shackle.
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawRoundedRect(QRectF(c + QPointF(-2.6 * u, -0.4 * u), QSizeF(5.2 * u, 4.0 * u)), 0.6 * u,
                      0.6 * u);
    // Flat caps end the shackle's legs exactly at the body's top edge, -0.4 u.
    p.setPen(QPen(color, line * 0.85, Qt::SolidLine, Qt::FlatCap));
    p.setBrush(Qt::NoBrush);
    QPainterPath shackle;
    shackle.moveTo(c + QPointF(-1.6 * u, -0.4 * u));
    shackle.lineTo(c + QPointF(-1.6 * u, -1.9 * u));
    // The rectangle's centre is at -1.9 u, where the left leg ends, so the arc starts there
    // without a joining line. In Qt a negative sweep runs clockwise, here over the top to the
    // right leg.
    shackle.arcTo(QRectF(c + QPointF(-1.6 * u, -3.5 * u), QSizeF(3.2 * u, 3.2 * u)), 180, -180);
    shackle.lineTo(c + QPointF(1.6 * u, -0.4 * u));
    p.drawPath(shackle);
}

}  // namespace

std::optional<Symbol> symbolNamed(const QString& name) {
    if (name == u"info.circle") return Symbol::infoCircle;
    if (name == u"camera.aperture") return Symbol::cameraAperture;
    if (name == u"bolt.circle") return Symbol::boltCircle;
    if (name == u"lock.shield") return Symbol::lockShield;
    return std::nullopt;
}

void drawSymbol(QPainter& painter, Symbol symbol, const QRectF& box, double points,
                QFont::Weight weight, const QColor& color) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // Only the box's centre is used: a box smaller than the point size neither shrinks nor clips
    // the symbol.
    const QPointF centre = box.center();
    const double size = points;
    const double line = strokeWidth(size, weight);
    switch (symbol) {
        case Symbol::infoCircle:
            drawInfoCircle(painter, centre, size, line, color);
            break;
        case Symbol::cameraAperture:
            drawCameraAperture(painter, centre, size, line, color);
            break;
        case Symbol::boltCircle:
            drawBoltCircle(painter, centre, size, line, color);
            break;
        case Symbol::lockShield:
            drawLockShield(painter, centre, size, line, color);
            break;
    }
    painter.restore();
}

}  // namespace velmora
