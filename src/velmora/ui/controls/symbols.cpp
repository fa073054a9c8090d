/*
 * Draws each symbol as vector strokes and fills around the centre of a box. The drawing entry
 * point turns point size and weight into a line width, picks one helper by symbol, and wraps it in
 * a painter save and restore, so helpers may change pen and brush freely. Layout asks for a
 * symbol's box separately; the drawing takes only the centre from the box it is given and scales
 * by point size alone. Symbols with cut-outs are built by subtracting paths, which lets the
 * background show through.
 */
#include "velmora/ui/controls/symbols.h"

#include <QPainter>
#include <QPainterPath>
#include <QPainterPathStroker>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace velmora {

namespace {

// Stroke width of a symbol line as a fraction of the point size.
double strokeWidth(double points, QFont::Weight weight) {
    // Tested from the heaviest down, so an in-between weight takes the step below it. Normal
    // passes every test and gets 0.08: at 16 points the line is 1.28 wide.
    const double fraction = weight >= QFont::Bold       ? 0.15
                            : weight >= QFont::DemiBold ? 0.12
                            : weight >= QFont::Medium   ? 0.095
                            : weight <= QFont::Light    ? 0.06
                                                        : 0.08;
    return points * fraction;
}

// Painter y grows downwards, so angles run clockwise on screen: 0 is right and -90 is the top.
QPointF polar(QPointF centre, double radius, double degrees) {
    const double a = degrees * std::numbers::pi / 180.0;
    return centre + QPointF(radius * std::cos(a), radius * std::sin(a));
}

void drawInfoCircle(QPainter& p, QPointF c, double d, double line, const QColor& color) {
    p.setPen(QPen(color, line));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(c, (d - line) / 2, (d - line) / 2);
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawEllipse(QPointF(c.x(), c.y() - d * 0.22), d * 0.07, d * 0.07);
    // The round caps lengthen the stem at both ends. At Bold the upper cap reaches 0.146 d above
    // the centre, just short of the dot's lower edge at 0.15 d.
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
        // The -90 puts the first corner at the top; b is the next corner clockwise.
        const QPointF a = polar(c, inner, k * 60.0 - 90.0);
        const QPointF b = polar(c, inner, (k + 1) * 60.0 - 90.0);
        // Made unit length, so that t below is a plain distance and the quadratic has no leading
        // factor.
        const QPointF direction = (b - a) / std::hypot(b.x() - a.x(), b.y() - a.y());
        // From a along the edge until the rim: solve |a + t*dir - c| = r for t > 0.
        const QPointF ac = a - c;
        // The dot product of the corner's offset with the edge direction. It is negative here,
        // since the edge first runs nearer to the centre: -0.5 × 0.42 r = -0.21 r.
        const double along = ac.x() * direction.x() + ac.y() * direction.y();
        const double t =
            -along + std::sqrt(along * along - (ac.x() * ac.x() + ac.y() * ac.y() - r * r));
        // The corner lies inside the rim, so the root is larger than |along| and t is positive:
        // 0.21 r + 0.93 r, about 1.14 r. That is longer than the 0.42 r hexagon side, so each
        // blade passes the next corner.
        p.drawLine(a, a + direction * t);
    }
}

void drawBoltCircle(QPainter& p, QPointF c, double d, double line, const QColor& color) {
    p.setPen(QPen(color, line));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(c, (d - line) / 2, (d - line) / 2);
    // The bolt is laid out on a 16-unit grid centred on c. Each point has its opposite through the
    // centre, such as (1.2, -5) and (-1.2, 5), so moving one means moving its partner.
    const double u = d / 16.0;
    QPainterPath bolt;
    bolt.moveTo(c + QPointF(1.2 * u, -5.0 * u));
    bolt.lineTo(c + QPointF(-3.6 * u, 1.0 * u));
    bolt.lineTo(c + QPointF(-0.2 * u, 1.0 * u));
    bolt.lineTo(c + QPointF(-1.2 * u, 5.0 * u));
    bolt.lineTo(c + QPointF(3.6 * u, -1.0 * u));
    bolt.lineTo(c + QPointF(0.2 * u, -1.0 * u));
    bolt.closeSubpath();
    // The half-width round pen softens the corners and grows the filled bolt by a quarter of the
    // line on every side.
    p.setPen(QPen(color, line * 0.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(color);
    p.drawPath(bolt);
}

void drawLockShield(QPainter& p, QPointF c, double d, double line, const QColor& color) {
    const double u = d / 16.0;
    QPainterPath shield;
    shield.moveTo(c + QPointF(0, -7.4 * u));
    // The outline runs clockwise from the top point. The two left curves mirror the right ones
    // with their control points in reverse order, so both sides must be edited together; the last
    // one ends where the first began.
    shield.cubicTo(c + QPointF(2.4 * u, -6.0 * u), c + QPointF(4.6 * u, -5.6 * u),
                   c + QPointF(6.2 * u, -5.4 * u));
    shield.cubicTo(c + QPointF(6.4 * u, 1.0 * u), c + QPointF(4.0 * u, 5.2 * u),
                   c + QPointF(0, 7.6 * u));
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
    // Flat caps stop the shackle's legs exactly at the top edge of the body, at -0.4 u.
    p.setPen(QPen(color, line * 0.85, Qt::SolidLine, Qt::FlatCap));
    p.setBrush(Qt::NoBrush);
    QPainterPath shackle;
    shackle.moveTo(c + QPointF(-1.6 * u, -0.4 * u));
    shackle.lineTo(c + QPointF(-1.6 * u, -1.9 * u));
    // Qt counts arc angles counter-clockwise, so -180 from 180 goes left to right over the top.
    // The arc's centre is at y -1.9 u, where the left leg ends, so no extra joining line appears.
    shackle.arcTo(QRectF(c + QPointF(-1.6 * u, -3.5 * u), QSizeF(3.2 * u, 3.2 * u)), 180, -180);
    shackle.lineTo(c + QPointF(1.6 * u, -0.4 * u));
    p.drawPath(shackle);
}

// Gives the area a round pen would cover as a path of its own, so that callers can unite it with a
// shape or cut it out of one.
QPainterPath stroked(const QPainterPath& path, double width) {
    QPainterPathStroker stroker;
    stroker.setWidth(width);
    stroker.setCapStyle(Qt::RoundCap);
    stroker.setJoinStyle(Qt::RoundJoin);
    return stroker.createStroke(path);
}

void drawArrowLeftAndRight(QPainter& p, QPointF c, double s, double line, const QColor& color) {
    // The shaft is 1.24 s long, and the round joins at the tips add one line width. At 16 points
    // and Normal weight that is 21.12, within the 21.6 wide layout box.
    const double half = s * 0.62;
    const double head = s * 0.32;
    QPainterPath path;
    path.moveTo(c + QPointF(-half, 0));
    path.lineTo(c + QPointF(half, 0));
    path.moveTo(c + QPointF(-half + head, -head));
    path.lineTo(c + QPointF(-half, 0));
    path.lineTo(c + QPointF(-half + head, head));
    path.moveTo(c + QPointF(half - head, -head));
    path.lineTo(c + QPointF(half, 0));
    path.lineTo(c + QPointF(half - head, head));
    p.setPen(QPen(color, line, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawPath(path);
}

void drawPhotoOnRectangleAngled(QPainter& p, QPointF c, double s, double line,
                                const QColor& color) {
    const double u = s / 16.0;
    p.setPen(QPen(color, line, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    // The photo in front, with a sun and two hills; the tilted rectangle behind it shows above
    // and to the right, cut where the photo covers it.
    const QRectF photo(c.x() - 8.4 * u, c.y() - 4.2 * u, 14.4 * u, 10.4 * u);
    QPainterPath frame;
    frame.addRoundedRect(photo, 1.6 * u, 1.6 * u);
    QPainterPath outside;
    // A square reaching 2 s from the centre each way, larger than the whole symbol, so that
    // subtracting the photo leaves everything around it.
    outside.addRect(QRectF(c.x() - 2 * s, c.y() - 2 * s, 4 * s, 4 * s));
    p.save();
    // The stroked frame widens the cut by 1.25 lines beyond the photo's edge. The photo's own
    // outline takes 0.5 of that, leaving a clear gap of 0.75 line. The clip must be set before the
    // translate and rotate, or it would tilt with the rear rectangle.
    p.setClipPath(outside.subtracted(frame.united(stroked(frame, 2.5 * line))));
    p.translate(c + QPointF(1.6 * u, -1.6 * u));
    // A negative angle turns counter-clockwise on screen, about the origin just moved; the
    // rectangle is therefore given centred on zero.
    p.rotate(-12);
    p.drawRoundedRect(QRectF(-7.2 * u, -5.2 * u, 14.4 * u, 10.4 * u), 1.6 * u, 1.6 * u);
    p.restore();
    // Drawn after the restore, free of both clip and rotation.
    p.drawPath(frame);
    p.drawEllipse(QPointF(photo.left() + 4.0 * u, photo.top() + 3.2 * u), 1.2 * u, 1.2 * u);
    QPainterPath hills;
    hills.moveTo(photo.left() + 1.2 * u, photo.bottom() - 1.4 * u);
    hills.lineTo(photo.left() + 5.2 * u, photo.bottom() - 5.2 * u);
    hills.lineTo(photo.left() + 8.0 * u, photo.bottom() - 2.6 * u);
    hills.lineTo(photo.left() + 10.0 * u, photo.bottom() - 4.4 * u);
    hills.lineTo(photo.right() - 1.2 * u, photo.bottom() - 1.4 * u);
    p.drawPath(hills);
}

void drawCheckmarkCircleFill(QPainter& p, QPointF c, double s, double line, const QColor& color) {
    const double r = s * 0.5;
    QPainterPath disc;
    disc.addEllipse(c, r, r);
    QPainterPath tick;
    tick.moveTo(c + QPointF(-0.42 * r, 0.02 * r));
    tick.lineTo(c + QPointF(-0.1 * r, 0.36 * r));
    tick.lineTo(c + QPointF(0.46 * r, -0.34 * r));
    // The tick is a hole in the disc. Its width has a floor so that light weights stay legible: at
    // 16 points r is 8.8 and the floor 1.94, which Light (1.54) falls back to while Normal (2.05)
    // exceeds it.
    p.fillPath(disc.subtracted(stroked(tick, std::max(line * 1.6, r * 0.22))), color);
}

void drawExclamationmarkTriangleFill(QPainter& p, QPointF c, double s, double line,
                                     const QColor& color) {
    const double u = s / 16.0;
    QPainterPath triangle;
    triangle.moveTo(c + QPointF(0, -7.0 * u));
    triangle.lineTo(c + QPointF(7.8 * u, 6.6 * u));
    triangle.lineTo(c + QPointF(-7.8 * u, 6.6 * u));
    triangle.closeSubpath();
    // Rounded corners: the outline grown by a round join.
    const QPainterPath body = triangle.united(stroked(triangle, 2.2 * u));
    QPainterPath mark;
    mark.moveTo(c + QPointF(0, -2.6 * u));
    mark.lineTo(c + QPointF(0, 1.8 * u));
    // The bar's width has a floor too: at 16 points u is 1.15 and the floor 2.19, which holds up
    // to Medium; Bold gives 2.88.
    QPainterPath cut = stroked(mark, std::max(line * 1.2, 1.9 * u));
    // The dot starts at 3.25 u, below the bar's rounded end, which lies at 2.75 u when the floor
    // applies.
    cut.addEllipse(c + QPointF(0, 4.4 * u), 1.15 * u, 1.15 * u);
    p.fillPath(body.subtracted(cut), color);
}

void drawChevronRight(QPainter& p, QPointF c, double s, double line, const QColor& color) {
    // The chevron is 0.72 s high and 0.324 s wide, split evenly about the centre so that it sits
    // in the middle of its box.
    const double h = s * 0.36;
    QPainterPath path;
    path.moveTo(c + QPointF(-h * 0.45, -h));
    path.lineTo(c + QPointF(h * 0.45, 0));
    path.lineTo(c + QPointF(-h * 0.45, h));
    p.setPen(QPen(color, line, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawPath(path);
}

}  // namespace

QSizeF symbolSize(Symbol symbol, double points) {
    switch (symbol) {
        case Symbol::arrowLeftAndRight:
            return {points * 1.35, points * 0.8};
        case Symbol::photoOnRectangleAngled:
            return {points * 1.25, points};
        case Symbol::checkmarkCircleFill:
            return {points * 1.1, points * 1.1};
        case Symbol::exclamationmarkTriangleFill:
            return {points * 1.15, points * 1.05};
        case Symbol::chevronRight:
            return {points * 0.6, points * 0.9};
        // The round symbols and the shield take a square box. Naming them instead of using a
        // default lets the compiler warn when a new symbol is not handled.
        case Symbol::infoCircle:
        case Symbol::cameraAperture:
        case Symbol::boltCircle:
        case Symbol::lockShield:
            break;
    }
    return {points, points};
}

void drawSymbol(QPainter& painter, Symbol symbol, const QRectF& box, double points,
                QFont::Weight weight, const QColor& color) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // The box neither scales nor clips the symbol; one smaller than symbolSize is simply drawn
    // over.
    const QPointF c = box.center();
    const double line = strokeWidth(points, weight);
    switch (symbol) {
        case Symbol::infoCircle:
            drawInfoCircle(painter, c, points, line, color);
            break;
        case Symbol::cameraAperture:
            drawCameraAperture(painter, c, points, line, color);
            break;
        case Symbol::boltCircle:
            drawBoltCircle(painter, c, points, line, color);
            break;
        case Symbol::lockShield:
            drawLockShield(painter, c, points, line, color);
            break;
        case Symbol::arrowLeftAndRight:
            drawArrowLeftAndRight(painter, c, points, line, color);
            break;
        case Symbol::photoOnRectangleAngled:
            // The enlargement applies to the shape only. The line still comes from the plain point
            // size, so stroke weight matches the neighbouring symbols.
            drawPhotoOnRectangleAngled(painter, c, points * 1.2, line, color);
            break;
        case Symbol::checkmarkCircleFill:
            // Takes the diameter from the layout box, so the disc fills it exactly: 17.6 at 16
            // points.
            drawCheckmarkCircleFill(painter, c, symbolSize(symbol, points).height(), line, color);
            break;
        case Symbol::exclamationmarkTriangleFill:
            drawExclamationmarkTriangleFill(painter, c, points * 1.15, line, color);
            break;
        case Symbol::chevronRight:
            drawChevronRight(painter, c, points, line, color);
            break;
    }
    painter.restore();
}

}  // namespace velmora
