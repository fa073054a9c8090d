/*
 * Draws a scrolling row of an add tile followed by photo tiles, and turns clicks, wheel steps,
 * menus and drops into calls on the studio. Painting, hit testing and tooltips take their
 * rectangles from stripGeometry, worked out afresh from the widget's size, the photo count and the
 * scroll offset, so what is drawn and what is clicked agree. Signals from the studio and the
 * environment lead to studioChanged, which updates the button, the thumbnail cache and the spinner
 * timer before it lays out the row. Tile number -1 is the add tile; 0 upward index the studio's
 * photos.
 */
#include "velmora/ui/filmstrip/filmstrip.h"

#include "velmora/core/studio.h"
#include "velmora/platform/clipboard.h"
#include "velmora/ui/controls/localized.h"
#include "velmora/ui/controls/painting.h"
#include "velmora/ui/controls/rail_button.h"
#include "velmora/ui/view_environment.h"

#include <QContextMenuEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHelpEvent>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QToolTip>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace velmora {

namespace {

constexpr double plusSide = 12;  // the drawn "plus" inside its 16-point symbol box
constexpr double plusStroke = FilmstripMetrics::addSymbolSize * 0.095;  // medium weight
constexpr double addTileFillOpacity = 0.6;
constexpr double pressedOpacity = 0.7;

constexpr double chipFontSize = 8.5;
constexpr double chipPadding = 4.5;
constexpr double chipHeight = 14;
constexpr double chipInset = 5;

constexpr double spinnerSide = 12;  // the mini progress indicator
constexpr double spinnerInset = 4;
constexpr int spinnerSpokes = 8;
// With eight spokes, one full turn takes 800 milliseconds.
constexpr int spinnerStepMilliseconds = 100;

}  // namespace

Filmstrip::Filmstrip(ViewEnvironment& environment, bool compact, QWidget* parent)
    : QWidget(parent),
      environment_(environment),
      compact_(compact),
      upscaleAll_(new RailButton(environment, QString(), {.prominent = false}, this)) {
    setAcceptDrops(true);
    setMouseTracking(false);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(static_cast<int>(FilmstripMetrics::of(compact_).stripHeight));
    upscaleAll_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);

    Studio& studio = environment_.studio();
    connect(upscaleAll_, &RailButton::clicked, &studio, &Studio::upscaleAll);
    spinnerTimer_.setInterval(spinnerStepMilliseconds);
    connect(&spinnerTimer_, &QTimer::timeout, this, [this] {
        spinnerPhase_ = (spinnerPhase_ + 1) % spinnerSpokes;
        // A spinner step repaints just the row. Rounding the rectangle outward covers fractional
        // edges.
        update(stripGeometry().row.toAlignedRect());
    });
    connect(&environment_, &ViewEnvironment::changed, this, &Filmstrip::studioChanged);
    // The list holds member pointers of one type, so a signal with other parameters does not fit
    // here and needs a connect of its own.
    for (auto signal :
         {&Studio::photosChanged, &Studio::selectedIDChanged, &Studio::thumbnailsChanged,
          &Studio::queueChanged, &Studio::activeIDChanged})
        connect(&studio, signal, this, &Filmstrip::studioChanged);
    // The connections report only later changes, so the button's text and visibility, the timer
    // and the first layout come from this call.
    studioChanged();
}

void Filmstrip::setCompact(bool compact) {
    if (compact == compact_) return;
    compact_ = compact;
    setFixedHeight(static_cast<int>(FilmstripMetrics::of(compact_).stripHeight));
    // Images scaled for the old layout are released at once; scaledThumbnail makes new ones as
    // tiles are next drawn.
    thumbnailCache_.clear();
    relayout();
}

void Filmstrip::studioChanged() {
    const Studio& studio = environment_.studio();
    upscaleAll_->setText(localized(QStringLiteral("Upscale All"), environment_.locale()));
    // Must come before relayout below, because stripGeometry makes room for the button only while
    // it is not hidden.
    upscaleAll_->setVisible(studio.hasPending());

    // Drop scaled thumbnails the studio no longer holds or has replaced.
    for (auto it = thumbnailCache_.begin(); it != thumbnailCache_.end();) {
        // An entry stays only while the studio still maps its id to the very source it was scaled
        // from. erase returns the following entry, so the loop must not advance again after a
        // removal.
        const auto found = studio.thumbnails().find(it->first);
        const bool current =
            found != studio.thumbnails().end() && found->second == it->second.source;
        it = current ? std::next(it) : thumbnailCache_.erase(it);
    }
    // The timer runs only while a photo is queued or active, so an idle strip has no periodic
    // repaints. A running timer is left alone: starting it again would restart its interval, and
    // frequent signals could keep putting off the next step.
    const bool anyBusy = !studio.queue().empty() || studio.activeID().has_value();
    if (anyBusy && !spinnerTimer_.isActive()) spinnerTimer_.start();
    if (!anyBusy) spinnerTimer_.stop();
    relayout();
}

double Filmstrip::measuredAddTileWidth() const {
    // Measured in the size, weight and translation that drawAddTile uses, so the width handed on
    // belongs to the text that is drawn.
    const UiFont label(FilmstripMetrics::addLabelSize, QFont::Medium, this);
    return addTileWidth(compact_, plusSide,
                        label.advance(localized(QStringLiteral("Add"), environment_.locale())));
}

FilmstripGeometry Filmstrip::stripGeometry() const {
    std::optional<QSizeF> button;
    // isHidden reflects the button's own setting. isVisible would also be false while the window
    // is not yet shown, and the first layout would then leave no room for the button.
    if (!upscaleAll_->isHidden()) button = QSizeF(upscaleAll_->sizeHint());
    return filmstripGeometry(QSizeF(size()), compact_, measuredAddTileWidth(),
                             static_cast<int>(environment_.studio().photos().size()), button,
                             scrollOffset_);
}

void Filmstrip::relayout() {
    const FilmstripGeometry g = stripGeometry();
    // The offset that comes back replaces the requested one, so callers may ask for any offset and
    // later events start from the one the geometry settled on.
    scrollOffset_ = g.scrollOffset;
    if (!g.button.isEmpty()) upscaleAll_->setGeometry(g.button.toAlignedRect());
    // sizeHint depends on the photo count and the button, so a surrounding layout has to be told
    // to ask for it again.
    updateGeometry();
    update();
}

void Filmstrip::setScrollOffset(double offset) {
    scrollOffset_ = offset;
    relayout();
}

QSize Filmstrip::sizeHint() const {
    const FilmstripGeometry g = stripGeometry();
    // Without a button its rectangle is empty, and the spacing and inset around it are left out as
    // well.
    const double button = g.button.isEmpty() ? 0
                                             : g.button.width() + FilmstripMetrics::buttonSpacing +
                                                   FilmstripMetrics::buttonInset;
    return QSize(static_cast<int>(std::ceil(g.contentWidth + button)),
                 static_cast<int>(g.metrics.stripHeight));
}

QSize Filmstrip::minimumSizeHint() const {
    // A minimum width of zero lets the window become narrower than the row, which can then be
    // scrolled.
    return QSize(0, static_cast<int>(FilmstripMetrics::of(compact_).stripHeight));
}

void Filmstrip::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    relayout();
}

void Filmstrip::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const FilmstripGeometry g = stripGeometry();
    // A scrolled tile can lie partly outside the row, so painting is cut at the row's edge as well
    // as at the area being repainted.
    painter.setClipRect(g.row.intersected(QRectF(event->rect())));
    // Rebuilt on each paint with the numbers of the tiles drawn this time, so after a partial
    // repaint it lists only the tiles that were touched.
    painted_.clear();
    const QRectF dirty = QRectF(event->rect());
    if (g.addTile().intersects(dirty)) {
        drawAddTile(painter, g.addTile());
        painted_.push_back(-1);
    }
    const std::vector<Photo>& photos = environment_.studio().photos();
    // The range is half open: the tile numbered by its end is not drawn.
    const auto [from, to] = g.visibleTiles();
    for (int i = from; i < to; ++i) {
        if (!g.tile(i).intersects(dirty)) continue;
        drawPhotoTile(painter, g.tile(i), photos[static_cast<std::size_t>(i)]);
        painted_.push_back(i);
    }
}

void Filmstrip::drawAddTile(QPainter& painter, const QRectF& tile) const {
    const ThemePalette& palette = environment_.palette();
    const double radius = FilmstripMetrics::cornerRadius;
    painter.save();
    if (pressed_ == -1) painter.setOpacity(pressedOpacity);
    painter.fillPath(roundedRect(tile, radius),
                     withOpacity(palette.controlFill, addTileFillOpacity));
    strokeInside(painter, tile, radius, palette.hairline);

    // The symbol above the label, the pair centred in the tile.
    const UiFont label(FilmstripMetrics::addLabelSize, QFont::Medium, painter.device());
    const double symbolBox = FilmstripMetrics::addSymbolSize;
    const double stack = symbolBox + FilmstripMetrics::addStackSpacing + label.lineHeight();
    // The symbol, the gap and the label are measured as one stack, and half its height above the
    // tile's centre is where the symbol box begins.
    const double top = tile.center().y() - stack / 2;
    const QPointF centre(tile.center().x(), top + symbolBox / 2);
    painter.setPen(QPen(palette.textSecondary, plusStroke, Qt::SolidLine, Qt::RoundCap));
    painter.drawLine(centre - QPointF(plusSide / 2, 0), centre + QPointF(plusSide / 2, 0));
    painter.drawLine(centre - QPointF(0, plusSide / 2), centre + QPointF(0, plusSide / 2));
    const QRectF labelRect(tile.left() + FilmstripMetrics::addTilePadding,
                           top + symbolBox + FilmstripMetrics::addStackSpacing,
                           tile.width() - 2 * FilmstripMetrics::addTilePadding, label.lineHeight());
    label.draw(painter, labelRect, Qt::AlignHCenter,
               localized(QStringLiteral("Add"), environment_.locale()));
    painter.restore();
}

void Filmstrip::drawPhotoTile(QPainter& painter, const QRectF& tile, const Photo& photo) {
    const Studio& studio = environment_.studio();
    const ThemePalette& palette = environment_.palette();
    const double radius = FilmstripMetrics::cornerRadius;
    drawThumbnail(painter, tile, photo);
    const bool selected = studio.selectedID() == photo.id;
    if (selected)
        strokeInside(painter, tile, radius, palette.accent, 2);
    else
        strokeInside(painter, tile, radius, palette.hairline, 1);
    switch (tileBadge(studio, photo)) {
        case TileBadge::progress:
            drawSpinner(painter, tile);
            break;
        case TileBadge::finished:
            drawChip(painter, tile);
            break;
        case TileBadge::none:
            break;
    }
}

void Filmstrip::drawThumbnail(QPainter& painter, const QRectF& tile, const Photo& photo) {
    painter.save();
    painter.setClipPath(roundedRect(tile, FilmstripMetrics::cornerRadius), Qt::IntersectClip);
    painter.fillRect(tile, environment_.palette().controlFill);
    const double ratio = painter.device()->devicePixelRatioF();
    // The cache works in device pixels: a tile 60 points wide on a display with ratio 2 needs an
    // image 120 pixels wide to look sharp.
    const int pixelSide = static_cast<int>(std::lround(tile.width() * ratio));
    // Without a usable thumbnail the fill painted above stays as the placeholder.
    if (const QImage* image = scaledThumbnail(photo.id, pixelSide, ratio))
        painter.drawImage(tile.topLeft(), *image);
    painter.restore();
}

// The thumbnail scaled to fill a square of the side (aspect kept, the overflow cropped), made once
// per thumbnail and tile size.
const QImage* Filmstrip::scaledThumbnail(const QUuid& id, int pixelSide, double ratio) {
    const auto& thumbnails = environment_.studio().thumbnails();
    const auto found = thumbnails.find(id);
    if (found == thumbnails.end() || !found->second || found->second->empty()) return nullptr;
    // A first visit adds an empty entry here. Its source does not match the one found, so the
    // check below fails and the rest of the method fills it in.
    CachedThumbnail& cached = thumbnailCache_[id];
    if (cached.source == found->second && cached.pixelSide == pixelSide) return &cached.scaled;

    const Image& source = *found->second;
    // The larger ratio makes the shorter side fit and the longer one overflow. For a 400 x 300
    // source and a side of 120 the ratios are 0.3 and 0.4, so the scale is 0.4 and the crop is 300
    // x 300, starting at x = 50, y = 0.
    const double scale =
        std::max(double(pixelSide) / source.width, double(pixelSide) / source.height);
    const double cropWidth = pixelSide / scale;
    const double cropHeight = pixelSide / scale;
    const QRect crop(static_cast<int>(std::floor((source.width - cropWidth) / 2)),
                     static_cast<int>(std::floor((source.height - cropHeight) / 2)),
                     std::max(1, static_cast<int>(std::lround(cropWidth))),
                     std::max(1, static_cast<int>(std::lround(cropHeight))));
    cached.source = found->second;
    cached.pixelSide = pixelSide;
    // Cropping first means only the visible part is scaled. The crop is square up to rounding, so
    // ignoring the aspect ratio gives exactly the wanted side without a noticeable stretch.
    cached.scaled = imageView(source).copy(crop).scaled(pixelSide, pixelSide, Qt::IgnoreAspectRatio,
                                                        Qt::SmoothTransformation);
    // Marks the pixels as dense, so that 120 of them at ratio 2 cover 60 points when drawn from
    // the tile's corner.
    cached.scaled.setDevicePixelRatio(ratio);
    return &cached.scaled;
}

// A small spinner of fading spokes on a disc of the panel colour, so it reads over any photo.
void Filmstrip::drawSpinner(QPainter& painter, const QRectF& tile) const {
    const ThemePalette& palette = environment_.palette();
    const QRectF box(tile.right() - spinnerInset - spinnerSide,
                     tile.bottom() - spinnerInset - spinnerSide, spinnerSide, spinnerSide);
    painter.save();
    painter.setPen(Qt::NoPen);
    painter.setBrush(withOpacity(palette.surface, 0.75));
    painter.drawEllipse(box.adjusted(-1.5, -1.5, 1.5, 1.5));
    painter.translate(box.center());
    for (int i = 0; i < spinnerSpokes; ++i) {
        // Age counts the steps since a spoke was the brightest. Adding the spoke count keeps the
        // remainder from going negative: phase 1 and spoke 3 give 6, hence an opacity of 0.34. The
        // oldest spoke, at age 7, still has 0.23.
        const int age = (spinnerPhase_ - i + spinnerSpokes) % spinnerSpokes;
        painter.setPen(QPen(withOpacity(palette.textPrimary, 1.0 - 0.11 * age), 1.4, Qt::SolidLine,
                            Qt::RoundCap));
        const double angle = 2 * std::numbers::pi * i / spinnerSpokes;
        // Spoke 0 points up, because y grows downward, and higher numbers run clockwise: spoke 2
        // has an angle of a quarter turn and points right.
        const QPointF direction(std::sin(angle), -std::cos(angle));
        painter.drawLine(direction * (spinnerSide * 0.22), direction * (spinnerSide * 0.46));
    }
    painter.restore();
}

void Filmstrip::drawChip(QPainter& painter, const QRectF& tile) const {
    const UiFont font(chipFontSize, QFont::Bold, painter.device());
    const QString text = QString::fromUtf8("4×");
    const double width = font.advance(text) + 2 * chipPadding;
    // Anchored to the tile's bottom right corner, so a wider text extends the chip to the left.
    const QRectF chip(tile.right() - chipInset - width, tile.bottom() - chipInset - chipHeight,
                      width, chipHeight);
    painter.save();
    painter.fillPath(roundedRect(chip, chipHeight / 2), environment_.palette().accent);
    painter.setPen(Theme::white);
    font.draw(painter, chip, Qt::AlignHCenter, text);
    painter.restore();
}

void Filmstrip::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    pressed_ = stripGeometry().hit(event->position());
    // Only the add tile has a pressed look, so a press on a photo needs no repaint.
    if (pressed_ == -1) update();
}

// A click acts on release over the tile it started on.
void Filmstrip::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mouseReleaseEvent(event);
    // Taken and cleared in one step, so the pressed look ends with this release even when it lands
    // elsewhere.
    const std::optional<int> started = std::exchange(pressed_, std::nullopt);
    const FilmstripGeometry g = stripGeometry();
    // The release is tested against fresh geometry, since the row may have scrolled or changed
    // since the press. Pressing on tile 2 and letting go over tile 3 selects neither.
    if (!started || g.hit(event->position()) != started) return update();
    Studio& studio = environment_.studio();
    if (*started == -1) {
        // Queued ahead of the studio call, so an event loop run inside that call can already paint
        // the tile unpressed.
        update();
        studio.openPhotos();
        return;
    }
    // The id is written even when already selected: that reloads the photo's images.
    studio.setSelectedID(studio.photos()[static_cast<std::size_t>(*started)].id);
}

void Filmstrip::wheelEvent(QWheelEvent* event) {
    // Either wheel axis scrolls the row; a touchpad's pixel steps are used when it gives them.
    const QPoint pixels = event->pixelDelta();
    const QPoint angle = event->angleDelta();
    // A usual wheel notch reports 120, which moves the row by 48 points; half a notch moves it by
    // 24. The axis with the larger movement counts, and a tie goes to the vertical one.
    double delta = 0;
    if (!pixels.isNull())
        delta = std::abs(pixels.x()) > std::abs(pixels.y()) ? pixels.x() : pixels.y();
    else
        delta = (std::abs(angle.x()) > std::abs(angle.y()) ? angle.x() : angle.y()) / 120.0 * 48;
    const double before = scrollOffset_;
    setScrollOffset(scrollOffset_ - delta);
    // When the offset ends up unchanged the event is left ignored, and Qt passes it on to the
    // parent widget.
    event->setAccepted(scrollOffset_ != before);
}

// The menu belongs to the given parent. Its actions capture the photo's id and not a tile number,
// so they still mean the same photo if the row changes while the menu is open.
QMenu* Filmstrip::contextMenu(const QUuid& id, QWidget* parent) {
    Studio& studio = environment_.studio();
    auto* menu = new QMenu(parent);
    QAction* upscale = menu->addAction(QString::fromUtf8("Upscale 4×"));
    upscale->setEnabled(!studio.isBusy(id));
    connect(upscale, &QAction::triggered, &studio, [&studio, id] { studio.upscalePhoto(id); });
    QAction* remove = menu->addAction(QStringLiteral("Remove"));
    connect(remove, &QAction::triggered, &studio, [&studio, id] { studio.remove(id); });
    return menu;
}

void Filmstrip::contextMenuEvent(QContextMenuEvent* event) {
    const std::optional<int> hit = stripGeometry().hit(QPointF(event->pos()));
    // Empty space and the add tile, numbered -1, have no menu; the test also keeps -1 from being
    // used as an index below.
    if (!hit || *hit < 0) return;
    const QUuid id = environment_.studio().photos()[static_cast<std::size_t>(*hit)].id;
    QMenu* menu = contextMenu(id, this);
    // popup returns at once, so the menu has to delete itself on closing. Otherwise each one would
    // stay a child of the strip for as long as the strip lives.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

bool Filmstrip::event(QEvent* event) {
    // The text differs from tile to tile, so the tooltip event is answered here instead of through
    // the widget's single tooltip.
    if (event->type() != QEvent::ToolTip) return QWidget::event(event);
    const auto* help = static_cast<QHelpEvent*>(event);
    const FilmstripGeometry g = stripGeometry();
    const std::optional<int> hit = g.hit(QPointF(help->pos()));
    if (!hit) {
        // Removes a tip left over from a tile the cursor has just moved off.
        QToolTip::hideText();
        event->ignore();
        return true;
    }
    const bool add = *hit == -1;
    const QString text =
        add ? platformText(QStringLiteral("Add Photos (⌘O)"))
            : tileHelp(environment_.studio().photos()[static_cast<std::size_t>(*hit)]);
    // Qt hides the tip once the cursor leaves this rectangle, so a tip does not linger over the
    // neighbouring tile.
    const QRect area = (add ? g.addTile() : g.tile(*hit)).toAlignedRect();
    QToolTip::showText(help->globalPos(), text, this, area);
    return true;
}

// Files and folders dropped anywhere on the strip are imported and queued. The strip shows no
// highlight while something is dragged over it.
void Filmstrip::dragEnterEvent(QDragEnterEvent* event) {
    // A drag whose enter event is not accepted brings no move or drop events, so other content is
    // turned away here.
    if (!localFiles(event->mimeData()).empty()) event->acceptProposedAction();
}

void Filmstrip::dragMoveEvent(QDragMoveEvent* event) {
    if (!localFiles(event->mimeData()).empty()) event->acceptProposedAction();
}

void Filmstrip::dropEvent(QDropEvent* event) {
    const std::vector<std::filesystem::path> files = localFiles(event->mimeData());
    // The drop is accepted only when add reports success, so the program the drag came from can
    // learn that nothing was taken.
    if (!files.empty() && environment_.studio().add(files, true))
        event->acceptProposedAction();
    else
        event->ignore();
}

}  // namespace velmora
