/*
 * Draws a line one unit thick in the palette's hairline colour, as a widget that stretches along
 * its length or straight into another widget's painter. Both ways share one static paint function,
 * so they look the same.
 */
#include "velmora/ui/hairline.h"

#include "velmora/ui/view_environment.h"

#include <QPainter>

namespace velmora {

Hairline::Hairline(ViewEnvironment& environment, bool vertical, QWidget* parent)
    : QWidget(parent), environment_(environment), vertical_(vertical) {
    if (vertical_) {
        setFixedWidth(1);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    } else {
        setFixedHeight(1);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    // QWidget::update has several overloads; qOverload<> picks the one without arguments.
    connect(&environment_, &ViewEnvironment::changed, this, qOverload<>(&QWidget::update));
}

void Hairline::paint(QPainter& painter, const QRectF& line, const ViewEnvironment& environment) {
    painter.fillRect(line, environment.palette().hairline);
}

void Hairline::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paint(painter, rect(), environment_);
}

}  // namespace velmora
