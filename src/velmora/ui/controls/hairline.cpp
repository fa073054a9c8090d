/*
 * Draws a separator by mapping it to device pixels, snapping its edges there and mapping the
 * result back. The widget's paint event and other views share the same static paint().
 */
#include "velmora/ui/controls/hairline.h"

#include "velmora/ui/view_environment.h"

#include <QPainter>

#include <algorithm>
#include <cmath>
#include <utility>

namespace velmora {

namespace {

// The span [start, end) in device pixels: the edges on pixel boundaries, the thin axis rounded to
// whole pixels and never thinner than one.
std::pair<double, double> snappedSpan(double start, double end, bool thin) {
    const double first = std::round(start);
    // Rounding the thickness apart from the position keeps it constant: a span from 10.6 to 12.1
    // becomes 11 to 13, where rounding both ends would leave a single pixel.
    if (thin) return {first, first + std::max(1.0, std::round(end - start))};
    return {first, std::max(first + 1, std::round(end))};
}

}  // namespace

Hairline::Hairline(ViewEnvironment& environment, bool vertical, QWidget* parent)
    : QWidget(parent), environment_(environment), vertical_(vertical) {
    if (vertical_) {
        setFixedWidth(1);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    } else {
        setFixedHeight(1);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    // The thickness is fixed, so a change needs a repaint but no new layout. The environment must
    // outlive the widget.
    connect(&environment_, &ViewEnvironment::changed, this, qOverload<>(&QWidget::update));
}

void Hairline::paint(QPainter& painter, const QRectF& line, const ViewEnvironment& environment) {
    const QTransform toDevice = painter.deviceTransform();
    QRectF shown = line;
    // Under rotation or shear the edges do not follow the pixel rows, so the line is then filled
    // unsnapped.
    if (!toDevice.isRotating() && toDevice.isInvertible()) {
        const QRectF device = toDevice.mapRect(line);
        // The thin axis is judged after the mapping, from the device shape; a square counts as
        // horizontal.
        const bool horizontal = device.width() >= device.height();
        const auto [left, right] = snappedSpan(device.left(), device.right(), !horizontal);
        const auto [top, bottom] = snappedSpan(device.top(), device.bottom(), horizontal);
        shown = toDevice.inverted().mapRect(QRectF(QPointF(left, top), QPointF(right, bottom)));
    }
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.fillRect(shown, environment.palette().hairline);
    painter.restore();
}

void Hairline::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paint(painter, rect(), environment_);
}

}  // namespace velmora
