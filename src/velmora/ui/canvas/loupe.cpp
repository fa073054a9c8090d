/*
 * Shows the selected photo with its result drawn over it from a divider on, and turns mouse drags
 * into a new divider position or a new pan. Studio signals replace the two image pyramids or ask
 * for a repaint, and paintEvent() then picks between the loaded pictures, the previous photo and a
 * thumbnail. Positions are not stored: geometry() works them out afresh from the photo's size, the
 * widget's size, the studio's zoom and wipe, and pan_, so painting, dragging and the cursor agree.
 * A drag lives in drag_ from press to release, and contentChanged() ends it early when there is
 * nothing left to compare.
 */
#include "velmora/ui/canvas/loupe.h"

#include "velmora/core/studio.h"
#include "velmora/platform/clipboard.h"
#include "velmora/ui/canvas/loupe_empty_state.h"
#include "velmora/ui/canvas/status_chips.h"
#include "velmora/ui/controls/fonts.h"
#include "velmora/ui/controls/localized.h"
#include "velmora/ui/controls/painting.h"
#include "velmora/ui/controls/symbols.h"
#include "velmora/ui/view_environment.h"

#include <QDragEnterEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>

#include <cmath>

namespace velmora {

namespace {

constexpr double handleDiameter = 30;
constexpr double labelHeight = 19;
constexpr double labelPadding = 7;
constexpr double labelInset = 10;  // from the visible picture's edges
constexpr double labelRowCentre = 20;
constexpr double outlineInset = 10;
constexpr double outlineRadius = 12;
constexpr double outlineWidth = 1.5;

// The part of an image of `size` pixels, drawn stretched over `picture`, that covers `clip`.
// Nearest-neighbour drawing keeps whole source pixels, so the part is widened to them and the
// target follows; smooth drawing takes the exact fraction.
std::pair<QRectF, QRectF> sourceAndTarget(QSize size, const QRectF& picture, const QRectF& clip,
                                          bool wholePixels) {
    // Widget units per source pixel, so neither `size` nor `picture` may be empty. For an image
    // 100 pixels wide over a picture at left 10 and 400 wide, sx is 4; a clip from 31 to 95 gives
    // 5.25 to 21.25, widened to 5 to 22.
    const double sx = picture.width() / size.width();
    const double sy = picture.height() / size.height();
    double x0 = (clip.left() - picture.left()) / sx;
    double x1 = (clip.right() - picture.left()) / sx;
    double y0 = (clip.top() - picture.top()) / sy;
    double y1 = (clip.bottom() - picture.top()) / sy;
    if (wholePixels) {
        x0 = std::floor(x0);
        y0 = std::floor(y0);
        x1 = std::ceil(x1);
        y1 = std::ceil(y1);
    }
    // Clamping comes after the widening, which could otherwise step past the last pixel. A clip
    // wholly beside the picture ends up with both ends on the same edge, so the part has no width.
    x0 = std::clamp(x0, 0.0, double(size.width()));
    x1 = std::clamp(x1, 0.0, double(size.width()));
    y0 = std::clamp(y0, 0.0, double(size.height()));
    y1 = std::clamp(y1, 0.0, double(size.height()));
    const QRectF source(x0, y0, x1 - x0, y1 - y0);
    // Mapped back from the final source with the same scale, so the blocks keep their size. In the
    // example above the target runs from 30 to 98, a little past the clip on both sides; the
    // painter's clip trims that.
    const QRectF target(picture.left() + x0 * sx, picture.top() + y0 * sy, (x1 - x0) * sx,
                        (y1 - y0) * sy);
    return {source, target};
}

}  // namespace

// The accent outline while files hover over the canvas, above every child.
class Loupe::DropOutline : public QWidget {
public:
    DropOutline(ViewEnvironment& environment, QWidget* parent)
        : QWidget(parent), environment_(environment) {
        // The outline spans the whole canvas, so without this it would take the presses and moves
        // meant for the widgets below it.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        hide();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        strokeInside(
            painter,
            QRectF(rect()).adjusted(outlineInset, outlineInset, -outlineInset, -outlineInset),
            outlineRadius, environment_.palette().accent, outlineWidth);
    }

private:
    ViewEnvironment& environment_;
};

// The children are created from bottom to top: Qt stacks later siblings above earlier ones, so the
// chips lie over the empty state and the outline over both.
Loupe::Loupe(ViewEnvironment& environment, bool stacked, QWidget* parent)
    : QWidget(parent),
      environment_(environment),
      stacked_(stacked),
      emptyState_(new LoupeEmptyState(environment, this)),
      chips_(new StatusChips(environment, stacked, this)),
      outline_(new DropOutline(environment, this)) {
    setAcceptDrops(true);
    // Moves must arrive without a pressed button too, because updateCursor() shows beforehand what
    // a press would do.
    setMouseTracking(true);
    // Qt no longer clears the widget before a paint, so paintEvent() has to cover all of it;
    // drawBackground() does that first.
    setAttribute(Qt::WA_OpaquePaintEvent);

    Studio& studio = environment_.studio();
    // The signals report later changes only, so whatever the studio already holds is taken here.
    original_ = ImagePyramid(studio.original());
    enhanced_ = ImagePyramid(studio.enhanced());
    // The pyramid is replaced before contentChanged() runs, since showsCompare() looks at it.
    connect(&studio, &Studio::originalChanged, this, [this] {
        original_ = ImagePyramid(environment_.studio().original());
        contentChanged();
    });
    connect(&studio, &Studio::enhancedChanged, this, [this] {
        enhanced_ = ImagePyramid(environment_.studio().enhanced());
        contentChanged();
    });
    connect(&studio, &Studio::selectedIDChanged, this, [this] {
        // A newly selected photo starts centred; a zoom change keeps the pan.
        pan_ = {0, 0};
        // Starting a running timer begins the period again, so stepping quickly through photos
        // keeps the old picture up until the last step has had its full time.
        if (environment_.studio().selectionLoading()) placeholderDue_.start(keepPreviousMs);
        contentChanged();
    });
    connect(&studio, &Studio::loadedIDChanged, this, &Loupe::contentChanged);
    // Thumbnails are drawn only by drawPlaceholder(), so their changes matter only while the
    // selection loads.
    connect(&studio, &Studio::thumbnailsChanged, this, [this] {
        if (environment_.studio().selectionLoading()) update();
    });
    // The period lasts while the timer runs, however early or late it fires: the paint it asks
    // for then always shows the new photo's thumbnail.
    placeholderDue_.setSingleShot(true);
    connect(&placeholderDue_, &QTimer::timeout, this, qOverload<>(&QWidget::update));
    connect(&studio, &Studio::photosChanged, this, &Loupe::contentChanged);
    connect(&studio, &Studio::zoomChanged, this, qOverload<>(&QWidget::update));
    connect(&studio, &Studio::wipeChanged, this, qOverload<>(&QWidget::update));
    connect(&environment_, &ViewEnvironment::changed, this, qOverload<>(&QWidget::update));
    contentChanged();
}

Loupe::~Loupe() = default;

// While loading, the selection alone is enough. Otherwise both the studio and the pyramid are
// asked, because the pyramid changes only when originalChanged arrives and stays empty for an
// image without pixels.
bool Loupe::showsCompare() const {
    const Studio& studio = environment_.studio();
    if (!studio.selectedPhoto()) return false;
    return studio.selectionLoading() || (studio.original() && !original_.empty());
}

// Uses the size recorded with the photo and not that of the pyramid, so it already describes the
// new photo while its pixels are still being read. Without a selection the size is 0 × 0.
LoupeGeometry Loupe::geometry() const {
    const Studio& studio = environment_.studio();
    const Photo* photo = studio.selectedPhoto();
    return loupeGeometry(photo ? photo->width : 0, photo ? photo->height : 0, QSizeF(size()),
                         studio.zoom(), pan_, studio.wipe());
}

void Loupe::setAnimated(bool animated) {
    chips_->setAnimated(animated);
}

void Loupe::contentChanged() {
    const bool compare = showsCompare();
    emptyState_->setVisible(!compare);
    // With no compare view there is nothing to move; a drag left in place would go on changing the
    // wipe or the pan with later mouse moves.
    if (!compare) drag_.reset();
    update();
}

void Loupe::resizeEvent(QResizeEvent*) {
    // There is no Qt layout here, so the full-canvas children are resized by hand.
    emptyState_->setGeometry(rect());
    outline_->setGeometry(rect());
    chips_->refresh();
}

void Loupe::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    drawBackground(painter);
    if (!showsCompare()) return;
    const Studio& studio = environment_.studio();
    if (!studio.selectionLoading()) {
        drawCompare(painter, geometry());
    } else if (placeholderDue_.isActive() && !original_.empty()) {
        // The previous photo as it was drawn, at its own size.
        const QSize size = original_.full().size();
        // geometry() already answers for the new photo, and its proportions would distort the old
        // picture. The old image's own pixel size is used instead, with the pan that the new
        // selection has set back to the centre.
        drawCompare(painter, loupeGeometry(size.width(), size.height(), QSizeF(this->size()),
                                           studio.zoom(), pan_, studio.wipe()));
    } else {
        drawPlaceholder(painter);
    }
}

// Each step paints over the one before: the divider lies on the pictures and the labels on both.
// Without a result there is no divider.
void Loupe::drawCompare(QPainter& painter, const LoupeGeometry& g) const {
    drawPictures(painter, g);
    if (!enhanced_.empty()) drawDivider(painter, g);
    drawLabels(painter, g);
}

void Loupe::drawPlaceholder(QPainter& painter) const {
    const Studio& studio = environment_.studio();
    // The ID may be dereferenced because paintEvent() comes here only after showsCompare() has
    // found a selected photo.
    const auto it = studio.thumbnails().find(*studio.selectedID());
    // Without a usable thumbnail the plain background stays; thumbnailsChanged asks for another
    // paint while the photo still loads.
    if (it == studio.thumbnails().end() || !it->second || it->second->empty()) return;
    const QImage picture = imageView(*it->second);
    const LoupeGeometry g = geometry();
    painter.save();
    painter.setClipRect(g.visible);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // Stretched over the rectangle the loaded picture will take for the same zoom and pan, so the
    // photo does not jump when its images arrive.
    painter.drawImage(g.picture, picture);
    painter.restore();
}

void Loupe::drawBackground(QPainter& painter) const {
    painter.fillRect(rect(), environment_.palette().background);
}

void Loupe::drawPictures(QPainter& painter, const LoupeGeometry& g) const {
    // The original fills the whole visible picture, also under the result, which then covers its
    // part of it.
    drawPicture(painter, original_, g, g.visible);
    if (enhanced_.empty()) return;
    // The result covers the canvas from the divider to the right edge.
    const QRectF right(g.dividerX, 0, std::max(g.canvas.width() - g.dividerX, 0.0),
                       g.canvas.height());
    drawPicture(painter, enhanced_, g, g.visible.intersected(right));
}

void Loupe::drawPicture(QPainter& painter, const ImagePyramid& pyramid, const LoupeGeometry& g,
                        const QRectF& clip) const {
    if (clip.isEmpty() || pyramid.empty()) return;
    painter.save();
    painter.setClipRect(clip);
    const double ratio = painter.device()->devicePixelRatioF();
    if (environment_.studio().zoom() == Zoom::fit) {
        // Scaled smoothly once per size (from the nearest halved copy), then copied pixel for
        // pixel from a device-pixel corner.
        const QSize pixels(static_cast<int>(std::lround(g.display.width() * ratio)),
                           static_cast<int>(std::lround(g.display.height() * ratio)));
        const QImage& fitted = pyramid.fitted(pixels, ratio);
        // At ratio 2 a left edge of 10.3 is 20.6 device pixels, rounded to 21 and so placed at
        // 10.5. A corner between device pixels could not be copied one to one.
        const QPointF corner(std::round(g.picture.left() * ratio) / ratio,
                             std::round(g.picture.top() * ratio) / ratio);
        painter.drawImage(corner, fitted);
    } else {
        // Whole pixels of the full image shown as blocks; only the visible ones are read.
        const auto [source, target] = sourceAndTarget(pyramid.full().size(), g.picture, clip, true);
        // The source has whole-number edges already, so toRect() drops nothing. No smoothing hint
        // is set, which keeps the enlarged pixels as hard blocks.
        const QImage part = pyramid.part(source.toRect());
        if (!part.isNull()) painter.drawImage(target, part);
    }
    painter.restore();
}

void Loupe::drawDivider(QPainter& painter, const LoupeGeometry& g) const {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const QPointF centre(g.dividerX, g.visible.center().y());
    // The line keeps to whole device pixels so that it stays sharp wherever the divider is.
    const double ratio = painter.device()->devicePixelRatioF();
    // With the divider at 200.3 and ratio 2, the left edge 199.8 becomes 399.6 device pixels,
    // rounded to 400, which is 200 again in widget units.
    const double lineLeft = std::round((g.dividerX - 0.5) * ratio) / ratio;
    QPainterPath line;
    line.addRect(QRectF(lineLeft, g.visible.top(), 1, g.visible.height()));
    drawShadow(painter, line, 0.4, 1.5, {0, 0});
    painter.fillPath(line, Theme::white);

    // Drawn after the line so that the round handle covers it, and each shadow goes before its own
    // fill so that it stays underneath.
    QPainterPath handle;
    handle.addEllipse(centre, handleDiameter / 2, handleDiameter / 2);
    drawShadow(painter, handle, 0.3, 3, {0, 1});
    painter.fillPath(handle, Theme::white);
    const QRectF box(centre - QPointF(handleDiameter / 2, handleDiameter / 2),
                     QSizeF(handleDiameter, handleDiameter));
    drawSymbol(painter, Symbol::arrowLeftAndRight, box, 10, QFont::Bold, Theme::dividerSymbol);
    painter.restore();
}

// The sum for `top` comes to 10.5 below the visible picture's top: 20 − 39 / 2 + 10. A label 19
// high then ends at 29.5, with its middle at 20.
void Loupe::drawLabels(QPainter& painter, const LoupeGeometry& g) const {
    // A row as wide as the visible picture, centred 20 points below its top, padded by 10.
    const double top =
        g.visible.top() + labelRowCentre - (labelHeight + 2 * labelInset) / 2 + labelInset;
    const QLocale& locale = environment_.locale();
    drawLabel(painter, localized(QStringLiteral("Before"), locale),
              QPointF(g.visible.left() + labelInset, top), false);
    if (!enhanced_.empty())
        drawLabel(painter, localized(QStringLiteral("After"), locale),
                  QPointF(g.visible.right() - labelInset, top), true);
}

// The anchor is the box's top left corner, or its top right one with `fromRight`, so the label
// grows inwards from its edge. A text 40 wide makes a box of 54, which starts 54 to the left of a
// right anchor.
void Loupe::drawLabel(QPainter& painter, const QString& text, QPointF anchor,
                      bool fromRight) const {
    const UiFont font(10.5, QFont::Medium, this);
    const double width = font.advance(text) + 2 * labelPadding;
    const QRectF box(fromRight ? anchor.x() - width : anchor.x(), anchor.y(), width, labelHeight);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(roundedRect(box, 4), withOpacity(Theme::black, 0.48));
    painter.setPen(withOpacity(Theme::white, 0.92));
    font.draw(painter, box.adjusted(labelPadding, 0, -labelPadding, 0), Qt::AlignHCenter, text);
    painter.restore();
}

void Loupe::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !showsCompare()) return;
    if (environment_.studio().selectionLoading()) return;  // nothing to drag yet
    const Studio& studio = environment_.studio();
    dragStart_ = event->position();
    // Has to be set before applyDrag(), which reads it unchecked. Applying the drag at the press
    // point makes a wipe jump to the pointer at once, while a pan begins with a distance of zero.
    drag_ = LoupeDrag::begin(geometry(), dragStart_, !enhanced_.empty(), studio.zoom());
    applyDrag(dragStart_);
    updateCursor(dragStart_);
}

void Loupe::mouseMoveEvent(QMouseEvent* event) {
    if (drag_) applyDrag(event->position());
    updateCursor(event->position());
}

void Loupe::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !drag_) return;
    // Keep no more than the offset that is drawn, so the next drag starts where the picture is.
    pan_ = geometry().panFraction();
    // Cleared before updateCursor(), which would otherwise keep the cursor of the finished drag.
    drag_.reset();
    updateCursor(event->position());
    update();
}

// Needs a running drag. The wipe belongs to the studio, whose wipeChanged signal brings the
// repaint; the pan is the widget's own, so that branch asks for one itself.
void Loupe::applyDrag(QPointF location) {
    const LoupeGeometry g = geometry();
    if (drag_->kind == LoupeDrag::Kind::wipe) {
        environment_.studio().setWipe(g.wipeAt(location.x()));
    } else {
        // Measured from the press point and not from the last move, so rounding does not add up
        // over a long drag.
        pan_ = drag_->panAfter(g, location - dragStart_);
        update();
    }
}

void Loupe::updateCursor(QPointF position) {
    if (!showsCompare()) {
        unsetCursor();
        return;
    }
    if (drag_) {
        setCursor(drag_->kind == LoupeDrag::Kind::wipe ? Qt::SplitHCursor : Qt::ClosedHandCursor);
        return;
    }
    const Zoom zoom = environment_.studio().zoom();
    // Asks the same function as a press does, so the cursor promises what a click here would
    // start. At fit zoom without a result there is no divider to move, and the ordinary cursor
    // stays.
    const LoupeDrag next = LoupeDrag::begin(geometry(), position, !enhanced_.empty(), zoom);
    if (next.kind == LoupeDrag::Kind::pan)
        setCursor(Qt::OpenHandCursor);
    else if (zoom != Zoom::fit || !enhanced_.empty())
        setCursor(Qt::SplitHCursor);
    else
        unsetCursor();
}

void Loupe::dragEnterEvent(QDragEnterEvent* event) {
    if (localFiles(event->mimeData()).empty()) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    setTargeted(true);
}

// Answers by the same test as the enter event, so a drag without local files is refused in both.
void Loupe::dragMoveEvent(QDragMoveEvent* event) {
    if (localFiles(event->mimeData()).empty())
        event->ignore();
    else
        event->acceptProposedAction();
}

void Loupe::dragLeaveEvent(QDragLeaveEvent*) {
    setTargeted(false);
}

// Qt ends a drag over the widget with either a leave or a drop, so the outline has to be taken
// away here as well. The drop counts as accepted only if the studio's add() says so.
void Loupe::dropEvent(QDropEvent* event) {
    setTargeted(false);
    const std::vector<std::filesystem::path> files = localFiles(event->mimeData());
    if (!files.empty() && environment_.studio().add(files, true))
        event->acceptProposedAction();
    else
        event->ignore();
}

// Repeated calls with the same state do nothing, so the outline is shown and raised only on a real
// change.
void Loupe::setTargeted(bool targeted) {
    if (targeted == targeted_) return;
    targeted_ = targeted;
    outline_->setVisible(targeted_);
    outline_->raise();
}

}  // namespace velmora
