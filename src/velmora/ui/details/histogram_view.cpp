/*
 * Paints three level curves over a grid inside a rounded well. setLevels stores the lists and
 * schedules a repaint; paintEvent then lays down the well, the clipped grid and curves, and last
 * the outline, which stays on top of them. The curve drawing takes its painter, rectangle and
 * lists as arguments, so it depends on no widget's state.
 */
#include "velmora/ui/details/histogram_view.h"

#include "velmora/ui/controls/painting.h"
#include "velmora/ui/view_environment.h"

#include <QPainter>
#include <QPainterPath>

namespace velmora {

namespace {

void drawGrid(QPainter& painter, const QRectF& rect) {
    painter.save();
    painter.setPen(QPen(Theme::levels().grid, 0.5));
    for (double f : {0.25, 0.5, 0.75}) {
        const double x = rect.left() + rect.width() * f;
        painter.drawLine(QPointF(x, rect.top()), QPointF(x, rect.bottom()));
    }
    painter.restore();
}

void drawChannel(QPainter& painter, const QRectF& rect, const std::vector<float>& values,
                 const Theme::ChannelColours& colours) {
    const std::size_t n = values.size();
    // The horizontal step divides by n - 1, which a single value would make zero, and an empty
    // list has no point to start the line from.
    if (n < 2) return;
    const double w = rect.width();
    const double h = rect.height();
    const double usable = h - HistogramView::topMargin;
    // Values spread evenly from the left edge to the right, with height measured up from the
    // bottom: in a rectangle 62 high usable is 56, so 1 lands 6 below the top and 0.5 lands 34
    // below it.
    auto point = [&](std::size_t i) {
        return QPointF(rect.left() + w * double(i) / double(n - 1),
                       rect.top() + h - usable * values[i]);
    };
    // The area starts and ends on the bottom edge to close under the curve. The line is a path of
    // its own so that its stroke does not run down the sides and along the base.
    QPainterPath area(QPointF(rect.left(), rect.bottom()));
    QPainterPath line(point(0));
    for (std::size_t i = 0; i < n; ++i) {
        area.lineTo(point(i));
        if (i > 0) line.lineTo(point(i));
    }
    area.lineTo(QPointF(rect.right(), rect.bottom()));
    area.closeSubpath();
    area.setFillRule(Qt::WindingFill);

    painter.save();
    painter.fillPath(area, colours.fill);
    painter.setPen(QPen(colours.line, HistogramView::lineWidth));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(line);
    painter.restore();
}

}  // namespace

HistogramView::HistogramView(ViewEnvironment& environment, QWidget* parent)
    : QWidget(parent), environment_(environment) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(&environment_, &ViewEnvironment::changed, this, qOverload<>(&QWidget::update));
}

void HistogramView::setLevels(std::vector<float> r, std::vector<float> g, std::vector<float> b) {
    r_ = std::move(r);
    g_ = std::move(g);
    b_ = std::move(b);
    update();
}

void HistogramView::drawLevels(QPainter& painter, const QRectF& rect, const std::vector<float>& r,
                               const std::vector<float>& g, const std::vector<float>& b) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // Intersecting keeps a clip the caller's painter already has; replacing it could let the
    // curves draw outside that clip.
    painter.setClipPath(roundedRect(rect, cornerRadius), Qt::IntersectClip);
    drawGrid(painter, rect);
    const Theme::LevelsColours& colours = Theme::levels();
    drawChannel(painter, rect, r, colours.red);
    drawChannel(painter, rect, g, colours.green);
    drawChannel(painter, rect, b, colours.blue);
    painter.restore();
}

void HistogramView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    drawWell(painter);
    drawLevels(painter, QRectF(rect()), r_, g_, b_);
    drawOutline(painter);
}

// The inspector's well behind the curves and its outline over them.
void HistogramView::drawWell(QPainter& painter) const {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(roundedRect(QRectF(rect()), cornerRadius), environment_.palette().background);
    painter.restore();
}

void HistogramView::drawOutline(QPainter& painter) const {
    strokeInside(painter, QRectF(rect()), cornerRadius,
                 withOpacity(environment_.palette().hairline, 0.9));
}

}  // namespace velmora
