/*
 * Draws one status chip over the canvas, keeps it current and runs its button. A signal from the
 * studio or a change of the environment leads to refresh(), which picks the chip with
 * statusChipFor(), measures it with layoutChip() and places the widget. The stored chip_ and
 * layout_ then serve both painting and hit testing, so the two must be replaced together. A timer
 * turns the spinner only while a visible job chip has no progress to show.
 */
#include "velmora/ui/canvas/status_chips.h"

#include "velmora/core/studio.h"
#include "velmora/ui/controls/painting.h"
#include "velmora/ui/controls/symbols.h"
#include "velmora/ui/view_environment.h"

#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace velmora {

namespace {

// Filled by position in the braces below, so the order of the fields matters.
struct ChipParts {
    double spacing;        // between the parts of the row
    double buttonLeading;  // extra room before the button
    double leadingWidth;   // symbol, spinner or bar
    double leadingHeight;
    // Without a symbol, drawLeading() picks bar or spinner by the chip's progress, the same test
    // partsOf() uses for the box.
    std::optional<Symbol> symbol;
    double symbolPoints = 11;
};

// The parts of a chip that leads with a symbol, which takes its own box.
ChipParts symbolParts(double spacing, double buttonLeading, Symbol symbol, double points) {
    const QSizeF s = symbolSize(symbol, points);
    return {spacing, buttonLeading, s.width(), s.height(), symbol, points};
}

// Called for measuring and again for painting, so the symbol drawn is the one its box was sized
// for.
ChipParts partsOf(const StatusChip& chip) {
    using Kind = StatusChip::Kind;
    switch (chip.kind) {
        case Kind::plain:
            return symbolParts(6, 0, Symbol::checkmarkCircleFill, 11);
        case Kind::job:
            if (chip.progress)
                return {10, 0, StatusChips::progressBarWidth, StatusChips::progressBarHeight, {}};
            return {10, 0, StatusChips::spinnerSize, StatusChips::spinnerSize, {}};
        case Kind::failure:
            return symbolParts(8, 4, Symbol::exclamationmarkTriangleFill, 11.5);
        case Kind::notice:
            return symbolParts(8, 2, Symbol::checkmarkCircleFill, 11);
        case Kind::none:
            break;
    }
    // Only a chip of kind none gets here; layoutChip() and paintEvent() both return before asking
    // for its parts.
    return {0, 0, 0, 0, {}};
}

}  // namespace

// Works out the widths first, then the row height, then places the parts from left to right, each
// centred on the row's middle line.
ChipLayout layoutChip(const StatusChip& chip, double canvasWidth, const QPaintDevice* device) {
    // Job texts keep their width as the percentage counts up.
    ChipLayout layout{.textFont = UiFont(NoticeStyle::fontSize, QFont::Medium, device,
                                         chip.kind == StatusChip::Kind::job),
                      .buttonFont = UiFont(11, QFont::DemiBold, device)};
    // An empty chip keeps zero size and empty rectangles; only the fonts are set.
    if (chip.kind == StatusChip::Kind::none) return layout;
    const ChipParts parts = partsOf(chip);
    const double padH = NoticeStyle::horizontalPadding;
    const double padV = NoticeStyle::verticalPadding;

    double buttonWidth = 0;
    if (chip.action != StatusChip::Action::none)
        buttonWidth = parts.buttonLeading + layout.buttonFont.advance(chip.actionTitle);
    // Everything in the row but the text. The second gap counts only with a button: a job chip
    // with a bar has 84 + 10 = 94.
    const double fixedWidth =
        parts.leadingWidth + parts.spacing + (buttonWidth > 0 ? parts.spacing + buttonWidth : 0);

    // One line at its full width, unless the chip wraps inside the canvas.
    const double oneLine = layout.textFont.advance(chip.text);
    double textWidth = oneLine;
    if (chip.wrap) {
        // What is left for the text: a job chip with a bar on a canvas 375 wide has 375 - 28 - 32
        // - 94 = 221.
        const double room = canvasWidth - 2 * NoticeStyle::canvasInset - 2 * padH - fixedWidth;
        // The upper bound is kept at 1 or more because std::clamp needs it to be no less than the
        // lower one, and room goes negative on a very small canvas.
        textWidth = std::clamp(oneLine, 1.0, std::max(room, 1.0));
    }
    // Rounded up so that a text measured at a fractional width is not broken for want of part of a
    // point.
    layout.lines = wrapText(layout.textFont, chip.text, std::ceil(textWidth), chip.lineLimit);
    if (!chip.wrap) layout.lines.width = oneLine;
    // Wrapped lines may come out narrower than the room; the chip then shrinks to them. Without
    // wrapping both values are oneLine and nothing changes.
    textWidth = std::min(textWidth, std::max(layout.lines.width, 0.0));

    const double rowHeight = std::max({parts.leadingHeight, layout.lines.height,
                                       buttonWidth > 0 ? layout.buttonFont.lineHeight() : 0.0});
    layout.size = {2 * padH + fixedWidth + textWidth, 2 * padV + rowHeight};

    const double midY = padV + rowHeight / 2;
    double x = padH;
    layout.leading =
        QRectF(x, midY - parts.leadingHeight / 2, parts.leadingWidth, parts.leadingHeight);
    x += parts.leadingWidth + parts.spacing;
    layout.text = QRectF(x, midY - layout.lines.height / 2, textWidth, layout.lines.height);
    x += textWidth + parts.spacing;
    if (buttonWidth > 0) {
        const double h = layout.buttonFont.lineHeight();
        // buttonWidth includes the extra room before the title, so it is added to x and taken off
        // the width. In a failure chip the title starts 8 + 4 = 12 after the text.
        layout.button =
            QRectF(x + parts.buttonLeading, midY - h / 2, buttonWidth - parts.buttonLeading, h);
    }
    return layout;
}

// The layout starts as that of an empty chip; the refresh() at the end replaces it with one
// measured for this widget.
StatusChips::StatusChips(ViewEnvironment& environment, bool stacked, QWidget* parent)
    : QWidget(parent),
      environment_(environment),
      stacked_(stacked),
      layout_(layoutChip(StatusChip{}, 0, nullptr)) {
    // Without tracking, Qt sends move events only while a mouse button is down, and the hover
    // cursor would not change.
    setMouseTracking(true);
    spinner_.setInterval(spinnerTickMs);
    connect(&spinner_, &QTimer::timeout, this, [this] {
        // Eight spokes at 100 ms each make one turn in 800 ms.
        phase_ = (phase_ + 1) % spinnerSpokes;
        update();
    });
    Studio& studio = environment_.studio();
    for (auto signal :
         {&Studio::selectedIDChanged, &Studio::photosChanged, &Studio::enhancedChanged,
          &Studio::queueChanged, &Studio::activeIDChanged, &Studio::progressChanged,
          &Studio::toastChanged, &Studio::lastExportURLChanged, &Studio::loadedIDChanged})
        connect(&studio, signal, this, &StatusChips::refresh);
    connect(&environment_, &ViewEnvironment::changed, this, &StatusChips::refresh);
    // No signal has arrived yet, so the current state is read once here.
    refresh();
}

// Chooses, measures and places the chip from scratch, so it may be called at any time and in any
// order of signals. The position comes from the parent's size at the time of the call.
void StatusChips::refresh() {
    chip_ = statusChipFor(environment_.studio(), stacked_, environment_.locale());
    const double canvasWidth = parentWidget() ? parentWidget()->width() : width();
    layout_ = layoutChip(chip_, canvasWidth, this);
    if (chip_.kind == StatusChip::Kind::none) {
        setVisible(false);
    } else {
        // Rounded up to whole pixels so that the fractional layout fits inside the widget.
        const QSize size(static_cast<int>(std::ceil(layout_.size.width())),
                         static_cast<int>(std::ceil(layout_.size.height())));
        const QSize canvas = parentWidget() ? parentWidget()->size() : size;
        // A chip of 200 by 28 on a canvas of 600 by 400 goes to x = (600 - 200) / 2 = 200 and y =
        // 400 - 14 - 28 = 358.
        setGeometry((canvas.width() - size.width()) / 2,
                    canvas.height() - static_cast<int>(NoticeStyle::bottomPadding) - size.height(),
                    size.width(), size.height());
        setVisible(true);
        raise();
    }
    // Comes after setVisible() because the spinner's condition reads isVisible().
    updateSpinner();
    update();
}

void StatusChips::setAnimated(bool animated) {
    animated_ = animated;
    // A frozen spinner goes back to phase 0, so that renders do not depend on how long it ran.
    if (!animated_) phase_ = 0;
    updateSpinner();
}

void StatusChips::updateSpinner() {
    const bool spin = animated_ && chip_.spins() && isVisible();
    // Starting a running QTimer restarts its interval, so refreshes less than 100 ms apart would
    // hold the spinner still without this check.
    if (spin && !spinner_.isActive()) spinner_.start();
    if (!spin) spinner_.stop();
}

// The chip can appear or vanish with its parent, without a refresh(), so the timer is checked on
// both events.
void StatusChips::showEvent(QShowEvent*) {
    updateSpinner();
}
void StatusChips::hideEvent(QHideEvent*) {
    updateSpinner();
}

QRectF StatusChips::buttonRect() const {
    return layout_.button;
}

void StatusChips::paintEvent(QPaintEvent*) {
    if (chip_.kind == StatusChip::Kind::none) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    drawBackground(painter);
    drawLeading(painter);
    drawText(painter);
    drawButton(painter);
}

void StatusChips::drawBackground(QPainter& painter) const {
    const ThemePalette& palette = environment_.palette();
    const QRectF rect(QPointF(0, 0), layout_.size);
    painter.save();
    painter.fillPath(roundedRect(rect, NoticeStyle::cornerRadius), palette.surface);
    strokeInside(painter, rect, NoticeStyle::cornerRadius, palette.hairline, 1);
    painter.restore();
}

void StatusChips::drawLeading(QPainter& painter) const {
    const ThemePalette& palette = environment_.palette();
    const ChipParts parts = partsOf(chip_);
    if (parts.symbol) {
        const QColor color =
            chip_.kind == StatusChip::Kind::failure ? palette.danger : palette.accent;
        drawSymbol(painter, *parts.symbol, layout_.leading, parts.symbolPoints, QFont::Normal,
                   color);
    } else if (chip_.progress) {
        drawProgressBar(painter, layout_.leading);
    } else {
        drawSpinner(painter, layout_.leading);
    }
}

void StatusChips::drawProgressBar(QPainter& painter, const QRectF& box) const {
    painter.save();
    const double radius = box.height() / 2;
    painter.fillPath(roundedRect(box, radius), withOpacity(Theme::white, 0.22));
    // Short fills are held at 8: progress 0.05 would give 4.2 and shows 8, while 0.5 gives 42. The
    // caller has checked that progress is set.
    const double filled = std::max(*chip_.progress * progressBarWidth, progressBarMinimum);
    painter.fillPath(roundedRect(QRectF(box.topLeft(), QSizeF(filled, box.height())), radius),
                     environment_.palette().accent);
    painter.restore();
}

void StatusChips::drawSpinner(QPainter& painter, const QRectF& box) const {
    // Spokes fading behind the leading one, which moves one spoke per tick.
    painter.save();
    const QPointF c = box.center();
    const double outer = box.width() / 2;
    const double inner = outer * 0.45;
    const QColor color = environment_.palette().textSecondary;
    for (int i = 0; i < spinnerSpokes; ++i) {
        // Ticks since spoke i was the leading one. Adding the spoke count keeps the left side of %
        // positive: phase 0 and spoke 3 give (0 - 3 + 8) % 8 = 5.
        const int age = (phase_ - i + spinnerSpokes) % spinnerSpokes;
        // The quarter turn back puts spoke 0 at the top; y grows downwards, so higher spokes
        // follow clockwise.
        const double angle = 2 * M_PI * i / spinnerSpokes - M_PI / 2;
        const QPointF direction(std::cos(angle), std::sin(angle));
        // Opacity falls from 1 at age 0 to 0.25 at age 7.
        painter.setPen(QPen(withOpacity(color, 1.0 - 0.75 * age / (spinnerSpokes - 1)),
                            outer * 0.28, Qt::SolidLine, Qt::RoundCap));
        // The round cap adds half the pen width, 0.14 of the radius, so the line stops that much
        // short and the spoke ends at the box's edge.
        painter.drawLine(c + direction * inner, c + direction * (outer - outer * 0.14));
    }
    painter.restore();
}

void StatusChips::drawText(QPainter& painter) const {
    painter.save();
    painter.setPen(environment_.palette().textPrimary);
    layout_.lines.draw(painter, layout_.textFont, layout_.text, Qt::AlignLeft);
    painter.restore();
}

void StatusChips::drawButton(QPainter& painter) const {
    if (layout_.button.isEmpty()) return;
    painter.save();
    painter.setOpacity(buttonPressed_ ? 0.6 : 1.0);
    painter.setPen(environment_.palette().accent);
    layout_.buttonFont.draw(painter, layout_.button, Qt::AlignLeft, chip_.actionTitle);
    painter.restore();
}

void StatusChips::mouseMoveEvent(QMouseEvent* event) {
    const bool over = buttonRect().contains(event->position());
    setCursor(over ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

// A press only arms the button; the action waits for the release.
void StatusChips::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && buttonRect().contains(event->position())) {
        buttonPressed_ = true;
        update();
    }
}

void StatusChips::mouseReleaseEvent(QMouseEvent* event) {
    // Ignores a release whose press did not start on the button.
    if (!buttonPressed_) return;
    buttonPressed_ = false;
    update();
    // Releasing away from the button cancels the click.
    if (buttonRect().contains(event->position())) activate();
}

// Runs the action of the chip now shown. Retry names the photo by the id stored in the chip, not
// by asking for the selection again.
void StatusChips::activate() {
    Studio& studio = environment_.studio();
    switch (chip_.action) {
        case StatusChip::Action::retry:
            studio.upscalePhoto(chip_.photo);
            break;
        case StatusChip::Action::reveal:
            studio.revealLastExport();
            break;
        case StatusChip::Action::none:
            break;
    }
}

}  // namespace velmora
