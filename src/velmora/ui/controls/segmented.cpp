/*
 * Lays out, paints and runs a row of labelled segments on a rounded track. Painting, hit testing
 * and size hints all go through one static geometry function, so what is drawn and what can be
 * clicked stay in step. The selection is not stored here: it is read through the bound callback
 * whenever the widget paints or handles an arrow key. Mouse and arrow keys both end in the same
 * tap step, which hands the index to the binding, repaints and then emits the signal.
 */
#include "velmora/ui/controls/segmented.h"

#include "velmora/ui/controls/painting.h"
#include "velmora/ui/view_environment.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace velmora {

namespace {

// Room on each side of a label inside its segment.
double labelPadding(bool equalWidth) {
    // Counted twice per label. The equal-width value is also built into minimumSizeHint as 8 per
    // segment, so the two must change together.
    return equalWidth ? 4 : 9;
}

}  // namespace

Segmented::Segmented(ViewEnvironment& environment, QWidget* parent)
    : QWidget(parent), environment_(environment) {
    // Tab can focus the control but a click cannot, so clicking a segment takes no focus from
    // another widget.
    setFocusPolicy(Qt::TabFocus);
    // The flag is already false; the call is needed for the fixed size policy it sets.
    setEqualWidth(false);
    connect(&environment_, &ViewEnvironment::changed, this, [this] {
        updateGeometry();
        update();
    });
}

void Segmented::setBinding(QStringList labels, std::function<std::optional<int>()> selected,
                           std::function<void(int)> select) {
    labels_ = std::move(labels);
    selected_ = std::move(selected);
    select_ = std::move(select);
    // New labels change the size hint, so the layout has to ask again before the repaint is
    // enough.
    updateGeometry();
    update();
}

void Segmented::setEqualWidth(bool equal) {
    equalWidth_ = equal;
    // Equal-width segments stretch to share the row; a hugging control is never compressed.
    setSizePolicy(equal ? QSizePolicy::Expanding : QSizePolicy::Fixed, QSizePolicy::Fixed);
    updateGeometry();
    update();
}

std::optional<int> Segmented::selectedIndex() const {
    return selected_ ? selected_() : std::nullopt;
}

void Segmented::tap(int index) {
    // Without a binding nothing happens at all, not even the signal.
    if (index < 0 || index >= labels_.size() || !select_) return;
    // The binding runs before the signal, so slots on tapped run after the choice has been handed
    // over.
    select_(index);
    update();
    emit tapped(index);
}

Segmented::Geometry Segmented::geometry(const QStringList& labels, bool equalWidth, double factor,
                                        const QRectF& rect, const QPaintDevice* device) {
    // A factor of 1.44 is capped to 1.24, giving an 11 × 1.24 = 13.64 font and 27.28 high
    // segments. A factor below 1 shrinks the font but leaves the height at 22.
    const double scale = std::min(factor, typeCap);
    const double segmentHeight = std::max(minimumSegmentHeight * scale, minimumSegmentHeight);
    const double padding = labelPadding(equalWidth);
    Geometry g{.scale = scale,
               .segmentHeight = segmentHeight,
               .font = UiFont(fontSize * scale, QFont::Medium, device, true)};

    const auto n = static_cast<double>(labels.size());
    std::vector<double> widths;
    for (const QString& label : labels) widths.push_back(g.font.advance(label) + 2 * padding);
    // For the natural size every segment takes the widest label's width, so no label is cut at
    // that size.
    if (equalWidth && !widths.empty()) {
        const double widest = *std::max_element(widths.begin(), widths.end());
        std::fill(widths.begin(), widths.end(), widest);
    }
    // Two outer insets plus one between neighbours: three labels add 4 + 4 = 8. The max keeps an
    // empty list from subtracting a gap.
    double naturalWidth = 2 * inset + std::max(0.0, n - 1) * inset;
    for (double w : widths) naturalWidth += w;
    g.natural = QSizeF(naturalWidth, segmentHeight + 2 * inset);

    const QRectF area = rect.isEmpty() ? QRectF(QPointF(0, 0), g.natural) : rect;
    // A hugging track keeps its natural width at the left edge even in a wider rectangle; in both
    // modes it is centred vertically.
    const double trackWidth = equalWidth ? area.width() : g.natural.width();
    g.track = QRectF(area.left(), area.top() + (area.height() - g.natural.height()) / 2, trackWidth,
                     g.natural.height());
    // Three segments in a width of 200 get (200 - 4 - 4) / 3 = 64 each, starting at 2, 68 and 134.
    // The last ends at 198, leaving the right inset. The max stops widths from going negative in a
    // very narrow track.
    if (equalWidth && n > 0)
        std::fill(widths.begin(), widths.end(),
                  std::max(0.0, (trackWidth - 2 * inset - (n - 1) * inset) / n));
    double x = g.track.left() + inset;
    for (double w : widths) {
        g.segments.emplace_back(x, g.track.top() + inset, w, segmentHeight);
        x += w + inset;
    }
    return g;
}

Segmented::Geometry Segmented::controlGeometry() const {
    return geometry(labels_, equalWidth_, environment_.typeScale(), QRectF(rect()), this);
}

QSize Segmented::sizeHint() const {
    const QSizeF natural =
        geometry(labels_, equalWidth_, environment_.typeScale(), QRectF(), this).natural;
    // Rounded up, since rounding down could leave a label a fraction too little room.
    return QSize(static_cast<int>(std::ceil(natural.width())),
                 static_cast<int>(std::ceil(natural.height())));
}

QSize Segmented::minimumSizeHint() const {
    if (!equalWidth_) return sizeHint();
    // Shared segments may narrow to their paddings; their labels are then cut.
    const auto n = static_cast<int>(labels_.size());
    return QSize(static_cast<int>(2 * inset + std::max(0, n - 1) * inset + n * 8),
                 sizeHint().height());
}

void Segmented::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const Geometry g = controlGeometry();
    const ThemePalette& palette = environment_.palette();
    painter.fillPath(roundedRect(g.track, trackRadius), palette.controlFill);

    const std::optional<int> selected = selectedIndex();
    for (int i = 0; i < static_cast<int>(g.segments.size()); ++i) {
        const QRectF& segment = g.segments[i];
        // An empty optional equals no index, so without a selection no segment is highlighted.
        const bool isSelected = selected == i;
        if (isSelected) {
            const QPainterPath shape = roundedRect(segment, segmentRadius);
            drawShadow(painter, shape, 0.22, 1.0, QPointF(0, 0.5));
            painter.fillPath(shape, palette.selectedSegment);
        }
        // Save and restore keep the pressed opacity to this one label; the highlight is already
        // painted and stays at full strength.
        painter.save();
        if (pressed_ == i) painter.setOpacity(0.6);
        painter.setPen(isSelected ? palette.textPrimary : palette.textSecondary);
        const double padding = labelPadding(equalWidth_);
        g.font.draw(painter, segment.adjusted(padding, 0, -padding, 0), Qt::AlignHCenter,
                    labels_[i]);
        painter.restore();
    }
    strokeInside(painter, g.track, trackRadius, withOpacity(palette.hairline, 0.7));
    if (keyboardFocus_ && hasFocus()) drawFocusRing(painter, g.track, trackRadius, palette);
}

std::optional<int> Segmented::segmentAt(QPointF position) const {
    const Geometry g = controlGeometry();
    // The rounded shape is tested, so the gaps and the cut corners belong to no segment.
    for (int i = 0; i < static_cast<int>(g.segments.size()); ++i)
        if (roundedRect(g.segments[i], segmentRadius).contains(position)) return i;
    return std::nullopt;
}

void Segmented::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    pressed_ = segmentAt(event->position());
    update();
}

void Segmented::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mouseReleaseEvent(event);
    // Cleared before the tap, so the pressed look ends even when the release lands elsewhere, and
    // the callback runs with no press pending.
    const std::optional<int> pressed = std::exchange(pressed_, std::nullopt);
    update();
    if (pressed && segmentAt(event->position()) == pressed) tap(*pressed);
}

void Segmented::keyPressEvent(QKeyEvent* event) {
    const int n = static_cast<int>(labels_.size());
    const int step = event->key() == Qt::Key_Left ? -1 : event->key() == Qt::Key_Right ? 1 : 0;
    if (step == 0 || n == 0) return QWidget::keyPressEvent(event);
    const std::optional<int> current = selectedIndex();
    // At either end the clamp taps the same segment again: with three labels, Right on index 2
    // gives clamp(3, 0, 2) = 2. With no selection, Right starts at the first and Left at the last.
    tap(current ? std::clamp(*current + step, 0, n - 1) : (step > 0 ? 0 : n - 1));
}

void Segmented::focusInEvent(QFocusEvent* event) {
    // Only focus gained by tabbing shows the ring; focus set from code or returning with the
    // window does not.
    keyboardFocus_ =
        event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason;
    QWidget::focusInEvent(event);
    update();
}

void Segmented::focusOutEvent(QFocusEvent* event) {
    keyboardFocus_ = false;
    QWidget::focusOutEvent(event);
    update();
}

}  // namespace velmora
