/*
 * Draws a horizontal slider and turns mouse positions into values. The widget keeps no value of
 * its own: painting asks the bound getter, while a press or drag goes through the geometry to the
 * bound setter and then schedules a repaint. The geometry is rebuilt from the current width for
 * each paint and drag, so both share one mapping between pixels and values.
 */
#include "velmora/ui/details/wipe_slider.h"

#include "velmora/ui/controls/painting.h"
#include "velmora/ui/view_environment.h"

#include <QEvent>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>

namespace velmora {

WipeSliderGeometry::WipeSliderGeometry(double offeredWidth) : width(std::max(offeredWidth, 1.0)) {}

double WipeSliderGeometry::knobCentre(double value) const {
    // In a slider 114 wide the centre travels 100: value 0 puts it at 7, 0.5 at 57 and 1 at 107.
    // At the knob's width or less there is no travel and the centre stays at 7.
    return std::max(width - knobDiameter, 0.0) * value + inset;
}

double WipeSliderGeometry::fillWidth(double value) const {
    return std::max(knobCentre(value), minimumFill);
}

double WipeSliderGeometry::valueAt(double x) const {
    // Reverses knobCentre: at width 114 the span is 100, so a press at x = 57 gives (57 - 7) / 100
    // = 0.5.
    const double span = width - knobDiameter;
    // A slider too narrow for a range maps the press without dividing, then clamps.
    const double v = span >= 1 ? (x - inset) / span : x - inset;
    if (!(v > 0)) return 0;  // also catches NaN
    return std::min(v, 1.0);
}

WipeSlider::WipeSlider(ViewEnvironment& environment, QWidget* parent)
    : QWidget(parent), environment_(environment) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(&environment_, &ViewEnvironment::changed, this, qOverload<>(&QWidget::update));
}

void WipeSlider::setBinding(std::function<double()> value, std::function<void(double)> setValue) {
    value_ = std::move(value);
    setValue_ = std::move(setValue);
    update();
}

QSize WipeSlider::sizeHint() const {
    return QSize(120, static_cast<int>(WipeSliderGeometry::height));
}

QSize WipeSlider::minimumSizeHint() const {
    return QSize(static_cast<int>(WipeSliderGeometry::knobDiameter),
                 static_cast<int>(WipeSliderGeometry::height));
}

void WipeSlider::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const WipeSliderGeometry g(width());
    // The getter is asked once for a paint, so the fill and the knob are placed from the same
    // number.
    const double v = value();
    auto draw = [&](QPainter& p) {
        drawTrack(p, g);
        drawFill(p, g, v);
        drawKnob(p, g, v);
    };
    // Disabled, the slider fades as one piece: the fill must not show through the knob.
    if (isEnabled())
        draw(painter);
    else
        drawAsLayer(painter, QRectF(rect()), disabledOpacity, draw);
}

void WipeSlider::drawTrack(QPainter& painter, const WipeSliderGeometry& g) const {
    const ThemePalette& palette = environment_.palette();
    const double h = WipeSliderGeometry::trackHeight;
    const QRectF track(0, (height() - h) / 2, g.width, h);
    painter.save();
    painter.fillPath(roundedRect(track, h / 2), palette.controlFill);
    strokeInside(painter, track, h / 2, palette.hairline);
    painter.restore();
}

void WipeSlider::drawFill(QPainter& painter, const WipeSliderGeometry& g, double v) const {
    const double h = WipeSliderGeometry::trackHeight;
    // The fill ends at the knob's centre, and the knob, drawn after it, hides the rounded end.
    const QRectF fill(0, (height() - h) / 2, g.fillWidth(v), h);
    painter.save();
    painter.fillPath(roundedRect(fill, h / 2), environment_.palette().accent);
    painter.restore();
}

void WipeSlider::drawKnob(QPainter& painter, const WipeSliderGeometry& g, double v) const {
    const double d = WipeSliderGeometry::knobDiameter;
    const QRectF knob(g.knobCentre(v) - d / 2, height() / 2.0 - d / 2, d, d);
    QPainterPath circle;
    circle.addEllipse(knob);
    painter.save();
    drawShadow(painter, circle, 0.28, 2, QPointF(0, 1));
    painter.fillPath(circle, Theme::white);
    strokeInside(painter, knob, d / 2, withOpacity(Theme::black, 0.42));
    painter.restore();
}

void WipeSlider::drag(double x) {
    // Without a setter there is nothing to write to, so a drag has no effect.
    if (!setValue_) return;
    setValue_(WipeSliderGeometry(width()).valueAt(x));
    update();
}

// A press anywhere in the band moves the knob, and every movement while pressed follows it.
void WipeSlider::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    drag(event->position().x());
}

void WipeSlider::mouseMoveEvent(QMouseEvent* event) {
    // A move event names no single button, so the set of buttons held down decides whether this is
    // a drag.
    if (!(event->buttons() & Qt::LeftButton)) return QWidget::mouseMoveEvent(event);
    drag(event->position().x());
}

void WipeSlider::changeEvent(QEvent* event) {
    if (event->type() == QEvent::EnabledChange) update();
    QWidget::changeEvent(event);
}

}  // namespace velmora
