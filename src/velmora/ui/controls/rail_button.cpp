/*
 * Lays out, paints and hit-tests a text button from one computed geometry. The widget keeps no
 * layout of its own: size hint, painting and hit test each ask controlGeometry() anew, so they
 * agree for the current text, size and type scale. When space is short the label gives way first,
 * by shrinking and then by being cut, while the shortcut keeps its full size.
 */
#include "velmora/ui/controls/rail_button.h"

#include "velmora/ui/controls/painting.h"
#include "velmora/ui/view_environment.h"

#include <QFocusEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace velmora {

RailButtonStyle::Geometry RailButtonStyle::geometry(const QString& label, const QRectF& rect,
                                                    double factor,
                                                    const QPaintDevice* device) const {
    // The height grows with the factor but does not fall below the minimum: 1.5 gives 42, while
    // 0.8 still gives 28.
    const double height = std::max(minimumHeight * factor, minimumHeight);
    const UiFont font(fontSize * factor, QFont::Medium, device);
    Geometry g{.factor = factor,
               .background = QRectF(rect.left(), rect.top() + (rect.height() - height) / 2,
                                    rect.width(), height),
               .labelFont = font,
               .label = label,
               .shortcutFont = font};

    const double labelWidth = font.advance(label);
    double shortcutWidth = 0;
    if (shortcut) shortcutWidth = font.advance(*shortcut) + spacing;
    // Taken from the unshrunk label and independent of the rectangle, so the size hint does not
    // change with the button's current width. A label of 80 and a shortcut of 30 ask for 24 + 80 +
    // 38 = 142.
    g.natural = QSizeF(2 * horizontalPadding + labelWidth + shortcutWidth, height);

    const QRectF content = g.background.adjusted(horizontalPadding, 0, -horizontalPadding, 0);
    const double room = std::max(0.0, content.width() - shortcutWidth);
    if (labelWidth > room && labelWidth > 0) {
        // Hinted glyphs do not scale exactly, so a second step corrects the first.
        double scale = std::max(smallestScale, room / labelWidth);
        g.labelFont = font.scaled(scale);
        const double shrunk = g.labelFont.advance(label);
        if (shrunk > room && scale > smallestScale) {
            scale = std::max(smallestScale, scale * room / shrunk);
            g.labelFont = font.scaled(scale);
        }
        // Returns the label unchanged if the shrinking was enough.
        g.label = g.labelFont.elided(label, room);
    }
    const double shownWidth = g.labelFont.advance(g.label);
    if (shortcut) {
        // With a shortcut the two texts sit at opposite ends of the content; without one the label
        // is centred.
        g.labelRect = QRectF(content.left(), content.top(), shownWidth, content.height());
        g.shortcutRect = QRectF(content.right() - (shortcutWidth - spacing), content.top(),
                                shortcutWidth - spacing, content.height());
    } else {
        g.labelRect = QRectF(content.center().x() - shownWidth / 2, content.top(), shownWidth,
                             content.height());
    }
    return g;
}

void RailButtonStyle::draw(QPainter& painter, const Geometry& g, const ThemePalette& palette,
                           bool enabled, bool pressed) const {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    if (pressed) painter.setOpacity(0.8);
    const QPainterPath shape = roundedRect(g.background, cornerRadius);
    if (prominent)
        painter.fillPath(shape, enabled ? palette.accent : withOpacity(palette.accent, 0.55));
    else
        painter.fillPath(shape, palette.controlFill);
    if (!prominent)
        strokeInside(painter, g.background, cornerRadius, withOpacity(palette.hairline, 0.8));

    const QColor text = prominent ? withOpacity(Theme::white, enabled ? 1.0 : 0.9)
                                  : withOpacity(palette.textPrimary, enabled ? 1.0 : 0.55);
    painter.setPen(text);
    // The rectangle is exactly as wide as the label, so the elision inside UiFont::draw() does not
    // cut it a second time.
    g.labelFont.draw(painter, g.labelRect, Qt::AlignLeft, g.label);
    if (shortcut) {
        painter.setPen(withOpacity(text, 0.7));
        g.shortcutFont.draw(painter, g.shortcutRect, Qt::AlignRight, *shortcut);
    }
    painter.restore();
}

RailButton::RailButton(ViewEnvironment& environment, const QString& label, RailButtonStyle style,
                       QWidget* parent)
    : QAbstractButton(parent), environment_(environment), style_(std::move(style)) {
    setText(label);
    // The button takes focus by Tab but not by a click.
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(&environment_, &ViewEnvironment::changed, this, [this] {
        // A new type scale changes the size hint, so the layout has to ask again before the
        // repaint. The environment must outlive the button.
        updateGeometry();
        update();
    });
}

RailButtonStyle::Geometry RailButton::controlGeometry() const {
    return style_.geometry(text(), QRectF(rect()), environment_.typeScale(), this);
}

QSize RailButton::sizeHint() const {
    const QSizeF natural = controlGeometry().natural;
    // Rounded up, because a fraction of a pixel missing would already make the label shrink.
    return QSize(static_cast<int>(std::ceil(natural.width())),
                 static_cast<int>(std::ceil(natural.height())));
}

QSize RailButton::minimumSizeHint() const {
    // The label shrinks and is then cut, so a layout may squeeze the button to its paddings.
    return QSize(static_cast<int>(2 * RailButtonStyle::horizontalPadding), sizeHint().height());
}

void RailButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const RailButtonStyle::Geometry g = controlGeometry();
    style_.draw(painter, g, environment_.palette(), isEnabled(), isDown());
    // Mouse or programmatic focus shows no ring; the flag is set by focusInEvent().
    if (keyboardFocus_ && hasFocus())
        drawFocusRing(painter, g.background, RailButtonStyle::cornerRadius, environment_.palette());
}

bool RailButton::hitButton(const QPoint& position) const {
    // A QPoint names a pixel by its top-left corner, so the pixel's centre is tested. Where the
    // background fills the widget, the pixel at (0, 0) lies about 7.8 from the centre of the
    // corner arc, beyond the radius of 6, and does not count as a hit.
    return roundedRect(controlGeometry().background, RailButtonStyle::cornerRadius)
        .contains(QPointF(position) + QPointF(0.5, 0.5));
}

void RailButton::focusInEvent(QFocusEvent* event) {
    // Each focus change decides afresh, so focus regained for another reason, such as the window
    // being activated, hides the ring.
    keyboardFocus_ =
        event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason;
    // The base handler also schedules the repaint that makes the ring appear or vanish.
    QAbstractButton::focusInEvent(event);
}

void RailButton::focusOutEvent(QFocusEvent* event) {
    keyboardFocus_ = false;
    QAbstractButton::focusOutEvent(event);
}

}  // namespace velmora
