/*
 * Builds rounded paths and paints borders, focus rings, shadows and grouped layers from them.
 * Borders and rings are inset by half their pen so that they stay inside the shape. Shadows and
 * layers are first rendered into an image of their own and then drawn with their opacity
 * multiplied into the painter's. The painting helpers save and restore the caller's painter around
 * their changes.
 */
#include "velmora/ui/controls/painting.h"

#include "velmora/ui/controls/theme.h"

#include <QPainter>

#include <algorithm>
#include <cmath>
#include <vector>

namespace velmora {

QPainterPath roundedRect(const QRectF& rect, double radius) {
    QPainterPath path;
    // The radius stops at half the shorter side: for a rectangle of 100 by 28, a radius of 20
    // becomes 14 and the ends turn into half circles.
    const double r = std::min({radius, rect.width() / 2, rect.height() / 2});
    path.addRoundedRect(rect, r, r);
    return path;
}

QPainterPath roundedRect(const QRectF& rect, double topLeft, double topRight, double bottomRight,
                         double bottomLeft) {
    const double limit = std::min(rect.width(), rect.height()) / 2;
    auto clampRadius = [&](double r) { return std::clamp(r, 0.0, limit); };
    topLeft = clampRadius(topLeft);
    topRight = clampRadius(topRight);
    bottomRight = clampRadius(bottomRight);
    bottomLeft = clampRadius(bottomLeft);
    QPainterPath path;
    // The path runs clockwise from the end of the top-left corner. Qt counts arc angles
    // counter-clockwise from three o'clock, so each corner sweeps by -90. With a radius of 0 the
    // line before the arc already ends in the corner, and the arc adds nothing.
    path.moveTo(rect.left() + topLeft, rect.top());
    path.lineTo(rect.right() - topRight, rect.top());
    path.arcTo(QRectF(rect.right() - 2 * topRight, rect.top(), 2 * topRight, 2 * topRight), 90,
               -90);
    path.lineTo(rect.right(), rect.bottom() - bottomRight);
    path.arcTo(QRectF(rect.right() - 2 * bottomRight, rect.bottom() - 2 * bottomRight,
                      2 * bottomRight, 2 * bottomRight),
               0, -90);
    path.lineTo(rect.left() + bottomLeft, rect.bottom());
    path.arcTo(QRectF(rect.left(), rect.bottom() - 2 * bottomLeft, 2 * bottomLeft, 2 * bottomLeft),
               270, -90);
    path.lineTo(rect.left(), rect.top() + topLeft);
    path.arcTo(QRectF(rect.left(), rect.top(), 2 * topLeft, 2 * topLeft), 180, -90);
    path.closeSubpath();
    return path;
}

void strokeInside(QPainter& painter, const QRectF& rect, double radius, const QColor& color,
                  double width) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(color, width));
    painter.setBrush(Qt::NoBrush);
    // A pen is centred on its path, so half the width is taken from each side and from the radius:
    // a 1-wide line on radius 6 follows a path of radius 5.5.
    const double half = width / 2;
    painter.drawPath(roundedRect(rect.adjusted(half, half, -half, -half), radius - half));
    painter.restore();
}

void drawFocusRing(QPainter& painter, const QRectF& rect, double radius,
                   const ThemePalette& palette) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(withOpacity(palette.accent, 0.8), 2.0));
    painter.setBrush(Qt::NoBrush);
    // The inset of 1 is half of the 2-wide pen, which puts the ring's outer edge on the
    // rectangle's edge.
    painter.drawPath(roundedRect(rect.adjusted(1, 1, -1, -1), radius - 1));
    painter.restore();
}

namespace {

// One horizontal and one vertical box blur pass over the alpha of a premultiplied image.
void boxBlur(QImage& image, int radius) {
    if (radius < 1) return;
    const int w = image.width();
    const int h = image.height();
    std::vector<int> line(std::max(w, h));
    auto pass = [&](bool horizontal) {
        const int length = horizontal ? w : h;
        const int lines = horizontal ? h : w;
        for (int l = 0; l < lines; ++l) {
            auto at = [&](int i) -> uchar& {
                const int x = horizontal ? i : l;
                const int y = horizontal ? l : i;
                // Relies on alpha being the fourth byte of a pixel, as it is in this format on
                // little-endian machines.
                return image.scanLine(y)[4 * x + 3];
            };
            // The line is copied first because the results overwrite values that later windows
            // still need.
            for (int i = 0; i < length; ++i) line[i] = at(i);
            int sum = 0;
            // Positions beyond the ends repeat the edge value. The clamp needs at least one pixel,
            // which the margins in drawShadow() ensure.
            for (int i = -radius; i <= radius; ++i) sum += line[std::clamp(i, 0, length - 1)];
            for (int i = 0; i < length; ++i) {
                at(i) = static_cast<uchar>(sum / (2 * radius + 1));
                sum += line[std::min(i + radius + 1, length - 1)] - line[std::max(i - radius, 0)];
            }
        }
    };
    pass(true);
    pass(false);
}

}  // namespace

void drawShadow(QPainter& painter, const QPainterPath& shape, double opacity, double radius,
                QPointF offset) {
    if (radius <= 0.5) {
        painter.save();
        painter.setRenderHint(QPainter::Antialiasing);
        painter.fillPath(shape.translated(offset), withOpacity(Theme::black, opacity));
        painter.restore();
        return;
    }
    // A Gaussian of sigma radius / 2, approximated by three box blurs.
    const int box = std::max(1, static_cast<int>(std::lround(radius / 2 * 0.87)));
    // Each blur spreads the shape by at most box pixels, so three of them stay within the margin
    // and the shadow is not cut off. A radius of 8 gives a box of 3 and a margin of 11.
    const int margin = 3 * box + 2;
    const QRectF bounds = shape.boundingRect();
    QImage mask(static_cast<int>(std::ceil(bounds.width())) + 2 * margin,
                static_cast<int>(std::ceil(bounds.height())) + 2 * margin,
                QImage::Format_ARGB32_Premultiplied);
    mask.fill(Qt::transparent);
    {
        QPainter mp(&mask);
        mp.setRenderHint(QPainter::Antialiasing);
        mp.translate(margin - bounds.left(), margin - bounds.top());
        mp.fillPath(shape, Theme::black);
    }
    // The painter on the mask has ended with the block above, before the pixels are changed
    // directly.
    for (int i = 0; i < 3; ++i) boxBlur(mask, box);
    // Colour channels follow the blurred alpha (black, premultiplied: all zero).
    for (int y = 0; y < mask.height(); ++y) {
        uchar* row = mask.scanLine(y);
        for (int x = 0; x < mask.width(); ++x) row[4 * x] = row[4 * x + 1] = row[4 * x + 2] = 0;
    }
    painter.save();
    painter.setOpacity(painter.opacity() * opacity);
    painter.drawImage(bounds.topLeft() + offset - QPointF(margin, margin), mask);
    painter.restore();
}

void drawAsLayer(QPainter& painter, const QRectF& bounds, double opacity,
                 const std::function<void(QPainter&)>& draw) {
    // The layer has the device's resolution, so the pieces keep their sharpness.
    const double ratio = painter.device()->devicePixelRatioF();
    // Rounding up keeps a partly covered last pixel: 40.5 by 20 at a ratio of 2 needs 81 by 40
    // pixels.
    QImage layer(static_cast<int>(std::ceil(bounds.width() * ratio)),
                 static_cast<int>(std::ceil(bounds.height() * ratio)),
                 QImage::Format_ARGB32_Premultiplied);
    layer.setDevicePixelRatio(ratio);
    layer.fill(Qt::transparent);
    {
        QPainter inside(&layer);
        // The new painter starts with Qt's defaults; apart from the render hints, the callback
        // must set its own pen, brush and font.
        inside.setRenderHints(painter.renderHints());
        // Lets the callback draw in the same coordinates as the outer painter.
        inside.translate(-bounds.topLeft());
        draw(inside);
    }
    painter.save();
    painter.setOpacity(painter.opacity() * opacity);
    painter.drawImage(bounds.topLeft(), layer);
    painter.restore();
}

}  // namespace velmora
