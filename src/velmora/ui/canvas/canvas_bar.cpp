/*
 * Lays out and paints the bar that shows the selected photo's title and size, a zoom control and
 * an info button, above a hairline. input() gathers the current state, geometry() turns it into
 * fonts and rectangles, and place(), sizeHint() and paintEvent() all read that one result, which
 * keeps child widgets, painted text and reported size in agreement. Changes to the selection, the
 * photos or the environment go through rebuild(), which refreshes the zoom options before anything
 * is measured. The stacked arrangement puts the zoom control on a second row; otherwise everything
 * shares one row.
 */
#include "velmora/ui/canvas/canvas_bar.h"

#include "velmora/core/studio.h"
#include "velmora/ui/controls/hairline.h"
#include "velmora/ui/controls/localized.h"
#include "velmora/ui/controls/painting.h"
#include "velmora/ui/controls/segmented.h"
#include "velmora/ui/controls/symbols.h"
#include "velmora/ui/view_environment.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

namespace velmora {

namespace {

// Limits on how far the type scale enlarges each part. At a scale of 1.3 a 13-point title grows by
// 1.12 only, to 14.56 points.
constexpr double titleCap = 1.12;
constexpr double sizeLineCap = 1.15;
constexpr double heightCap = 1.18;
constexpr double infoPoints = 13.5;
constexpr double infoRadius = 6;

QSizeF infoSize(bool stacked) {
    return stacked ? QSizeF(32, 28) : QSizeF(28, 26);
}

// A child's widget rectangle: the corner rounded, the size rounded up so nothing is cut.
QRect placed(const QRectF& rect) {
    return QRect(
        QPoint(static_cast<int>(std::round(rect.left())), static_cast<int>(std::round(rect.top()))),
        QSize(static_cast<int>(std::ceil(rect.width())),
              static_cast<int>(std::ceil(rect.height()))));
}

}  // namespace

InfoButton::InfoButton(ViewEnvironment& environment, bool stacked, QWidget* parent)
    : QAbstractButton(parent), environment_(environment), stacked_(stacked) {
    // Focus comes by the Tab key only, so a click leaves it where it was.
    setFocusPolicy(Qt::TabFocus);
    setToolTip(platformText(QString::fromUtf8("Quality & Privacy (⌘,)")));
    setAccessibleName(QStringLiteral("Quality & Privacy"));
    setCursor(Qt::ArrowCursor);
}

void InfoButton::setStacked(bool stacked) {
    stacked_ = stacked;
    updateGeometry();
    update();
}

QSize InfoButton::sizeHint() const {
    return infoSize(stacked_).toSize();
}

double InfoButton::symbolPoints() const {
    // The stacked button keeps 13.5 points at every scale; the other grows with the title, up to
    // 13.5 × 1.12 = 15.12 points.
    return stacked_ ? infoPoints : infoPoints * std::min(environment_.typeScale(), titleCap);
}

void InfoButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const ThemePalette& palette = environment_.palette();
    const QRectF box(QPointF(0, 0), infoSize(stacked_));
    painter.fillPath(roundedRect(box, infoRadius), withOpacity(palette.controlFill, 0.55));
    // The fill is already painted at this point, so a press dims the symbol alone.
    if (isDown()) painter.setOpacity(0.6);
    drawSymbol(painter, Symbol::infoCircle, box, symbolPoints(), QFont::Normal,
               palette.textSecondary);
    if (hasFocus() && !isDown()) {
        painter.setOpacity(1);
        drawFocusRing(painter, box, infoRadius, palette);
    }
}

// Stacked, the whole rectangle takes clicks; otherwise the rounded corners are left out. The
// half-pixel shift tests a pixel's centre: pixel (0, 0) is tested at (0.5, 0.5).
bool InfoButton::hitButton(const QPoint& position) const {
    const QRectF box(QPointF(0, 0), infoSize(stacked_));
    if (stacked_) return box.contains(position);
    return roundedRect(box, infoRadius).contains(QPointF(position) + QPointF(0.5, 0.5));
}

CanvasBar::CanvasBar(ViewEnvironment& environment, bool compact, bool stacked, QWidget* parent)
    : QWidget(parent),
      environment_(environment),
      compact_(compact),
      stacked_(stacked),
      zoom_(new Segmented(environment, this)),
      info_(new InfoButton(environment, stacked, this)),
      hairline_(new Hairline(environment, false, this)) {
    // The height is fixed to what sizeHint() reports, so a change of bar height reaches the layout
    // only through updateGeometry().
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    Studio& studio = environment_.studio();
    connect(info_, &QAbstractButton::clicked, this,
            [this] { environment_.studio().setShowsEngineSheet(true); });
    connect(&studio, &Studio::selectedIDChanged, this, &CanvasBar::rebuild);
    connect(&studio, &Studio::photosChanged, this, &CanvasBar::rebuild);
    // The layout does not depend on the chosen zoom, so refreshing the control is enough here.
    connect(&studio, &Studio::zoomChanged, zoom_, &Segmented::refresh);
    connect(&environment_, &ViewEnvironment::changed, this, &CanvasBar::rebuild);
    rebuild();
}

void CanvasBar::setArrangement(bool compact, bool stacked) {
    if (compact == compact_ && stacked == stacked_) return;
    compact_ = compact;
    stacked_ = stacked;
    // The button paints and hit-tests with its own copy of the flag, which must match the one
    // geometry() uses to size it.
    info_->setStacked(stacked);
    rebuild();
}

// Shows the size before and after a fourfold enlargement of each side: 1024 and 768 give "1024 ×
// 768 → 4096 × 3072".
QString CanvasBar::sizeLine(std::int64_t width, std::int64_t height) {
    // Plain integers, no grouping: QString::number ignores the locale.
    return QString::number(width) + QString::fromUtf8(" × ") + QString::number(height) +
           QString::fromUtf8(" → ") + QString::number(4 * width) + QString::fromUtf8(" × ") +
           QString::number(4 * height);
}

CanvasBar::Input CanvasBar::input() const {
    const Photo* photo = environment_.studio().selectedPhoto();
    Input in{.width = static_cast<double>(width()),
             .factor = environment_.typeScale(),
             .compact = compact_,
             .stacked = stacked_,
             .title = photo ? photo->title : QStringLiteral("Velmora"),
             .sizeLine = std::nullopt,
             .zoomSize = std::nullopt};
    if (photo) {
        in.sizeLine = sizeLine(photo->width, photo->height);
        // Only the natural size is wanted, so an empty rectangle will do. Without a photo zoomSize
        // stays empty, and geometry() then leaves the control out.
        in.zoomSize =
            Segmented::geometry(zoom_->labels(), stacked_, in.factor, QRectF(), this).natural;
    }
    return in;
}

CanvasBar::Geometry CanvasBar::geometry(const Input& in, const QPaintDevice* device) {
    const double s = in.factor;
    const double titleScale = std::min(s, titleCap);
    const QSizeF info = infoSize(in.stacked);
    // The window keeps the desktop's own title bar, so no window buttons need room at the leading
    // end: it takes the trailing end's padding.
    if (in.stacked) {
        constexpr double leading = 10, trailing = 10, top = 8, spacing = 8, minSpacer = 4;
        Geometry g{.titleFont = UiFont(12.5 * titleScale, QFont::DemiBold, device)};
        const double rowHeight = std::max(g.titleFont.lineHeight(), info.height());
        // What the title may fill: at a width of 320 this is 320 - 10 - 10 - 32 - 16 - 4 = 248.
        // The max keeps a very narrow bar from giving a negative width.
        const double room =
            std::max(0.0, in.width - leading - trailing - info.width() - 2 * spacing - minSpacer);
        g.title = g.titleFont.elided(in.title, room, Qt::ElideMiddle);
        g.titleRect = QRectF(leading, top + (rowHeight - g.titleFont.lineHeight()) / 2,
                             g.titleFont.advance(g.title), g.titleFont.lineHeight());
        g.infoRect = QRectF(
            QPointF(in.width - trailing - info.width(), top + (rowHeight - info.height()) / 2),
            info);
        g.barHeight = top + rowHeight;
        // Measured with the full title, not the elided one, so that the size hint does not shrink
        // along with a narrow bar.
        g.naturalWidth = leading + g.titleFont.advance(in.title) + 2 * spacing + minSpacer +
                         info.width() + trailing;
        if (in.zoomSize) {
            // The zoom row starts 8 below the first, spans the bar less 12 at each side, and has 8
            // beneath it.
            const double y = g.barHeight + spacing;
            g.zoomRect = QRectF(12, y, std::max(0.0, in.width - 24), in.zoomSize->height());
            g.barHeight = y + in.zoomSize->height() + 8;
            g.naturalWidth = std::max(g.naturalWidth, in.zoomSize->width() + 24);
        }
        g.hairline = QRectF(0, std::ceil(g.barHeight), in.width, 1);
        return g;
    }

    const double trailing = in.compact ? 10 : 14;
    const double leading = trailing;
    const double spacing = in.compact ? 8 : 12;
    constexpr double minSpacer = 6;
    // The height follows the scale between 46 and 54.28: a scale of 0.9 gives 46, 1.1 gives 50.6,
    // and 1.18 or more gives 54.28.
    Geometry g{.barHeight = s > heightCap ? 46 * heightCap : std::max(46 * s, 46.0),
               .titleFont = UiFont((in.compact ? 12 : 13) * titleScale, QFont::DemiBold, device),
               .title = in.title};
    double blockWidth = g.titleFont.advance(in.title);
    double blockHeight = g.titleFont.lineHeight();
    // The compact bar drops the size line even when a photo supplies one.
    if (in.sizeLine && !in.compact) {
        g.sizeFont = UiFont(10.5 * std::min(s, sizeLineCap), QFont::Normal, device, true);
        g.sizeLine = *in.sizeLine;
        blockWidth = std::max(blockWidth, g.sizeFont->advance(g.sizeLine));
        blockHeight += 1 + g.sizeFont->lineHeight();
    }
    // Items: title block, spacer, [zoom], spacer, info; the spacing sits between each pair.
    const double zoomWidth = in.zoomSize ? in.zoomSize->width() : 0;
    // Both spacers stay when the zoom control is absent, so four items remain, with three gaps
    // between them.
    const int items = in.zoomSize ? 5 : 4;
    const double fixed = blockWidth + zoomWidth + info.width() + (items - 1) * spacing;
    // The two spacers share the leftover width equally. In a bar 800 wide, not compact, with a
    // block of 200 and a zoom control of 180, fixed is 408 + 48 = 456 and each spacer (800 - 28 -
    // 456) / 2 = 158. The zoom control is thus centred between title block and button, not in the
    // bar.
    const double spacer = std::max(minSpacer, (in.width - leading - trailing - fixed) / 2);
    g.naturalWidth = leading + fixed + 2 * minSpacer + trailing;

    const double centreY = g.barHeight / 2;
    // A row wider than the bar is cut at its leading end: the title runs out under the bar's
    // leading edge, while the zoom control and the info button stay whole and within reach.
    double x = leading + std::min(0.0, in.width - g.naturalWidth);
    const double top = centreY - blockHeight / 2;
    g.titleRect = QRectF(x, top, g.titleFont.advance(in.title), g.titleFont.lineHeight());
    if (g.sizeFont)
        g.sizeRect = QRectF(x, g.titleRect.bottom() + 1, g.sizeFont->advance(g.sizeLine),
                            g.sizeFont->lineHeight());
    // Advances by the wider of the two text lines, so a long size line cannot run into the zoom
    // control.
    x += blockWidth + spacing + spacer + spacing;
    if (in.zoomSize) {
        g.zoomRect = QRectF(QPointF(x, centreY - in.zoomSize->height() / 2), *in.zoomSize);
        x += zoomWidth + spacing + spacer + spacing;
    } else {
        x += spacer + spacing;
    }
    g.infoRect = QRectF(QPointF(x, centreY - info.height() / 2), info);
    // Rounded up to a whole pixel: a bar height of 50.6 puts the line at 51.
    g.hairline = QRectF(0, std::ceil(g.barHeight), in.width, 1);
    return g;
}

CanvasBar::Geometry CanvasBar::controlGeometry() const {
    return geometry(input(), this);
}

void CanvasBar::rebuild() {
    const bool hasPhoto = environment_.studio().selectedPhoto() != nullptr;
    std::vector<std::pair<Zoom, QString>> options;
    for (Zoom zoom : allZooms)
        options.emplace_back(zoom, localized(label(zoom), environment_.locale()));
    // This must come before place(), because input() measures the control by its labels.
    zoom_->setOptions<Zoom>(
        std::move(options), [this] { return environment_.studio().zoom(); },
        [this](const Zoom& zoom) { environment_.studio().setZoom(zoom); });
    // The same flag that input() passes when it measures the control; the two must agree.
    zoom_->setEqualWidth(stacked_);
    zoom_->setVisible(hasPhoto);
    updateGeometry();
    // Children are placed here as well, since a change of title or photo that leaves the bar's
    // size alone brings no resizeEvent().
    place();
    update();
}

void CanvasBar::place() {
    const Geometry g = controlGeometry();
    // The zoom control's own width: its natural width, or the stacked bar's share.
    if (g.zoomRect) zoom_->setGeometry(placed(*g.zoomRect));
    info_->setGeometry(placed(g.infoRect));
    hairline_->setGeometry(g.hairline.toRect());
}

QSize CanvasBar::sizeHint() const {
    const Geometry g = controlGeometry();
    // QRectF::bottom() is top plus height, so the hairline's own pixel is counted: a line at 51
    // gives a height of 52. The height does not depend on the current width.
    return QSize(static_cast<int>(std::ceil(g.naturalWidth)),
                 static_cast<int>(g.hairline.bottom()));
}

QSize CanvasBar::minimumSizeHint() const {
    // A title wider than the window overflows the row instead of widening the window.
    return QSize(0, sizeHint().height());
}

void CanvasBar::resizeEvent(QResizeEvent*) {
    place();
}

void CanvasBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const Geometry g = controlGeometry();
    const ThemePalette& palette = environment_.palette();
    // The background stops where the hairline begins; that child widget covers the last pixel row.
    painter.fillRect(QRectF(0, 0, width(), g.hairline.top()), palette.barBackground);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(palette.textPrimary);
    // geometry() has already shortened a stacked title, and a title in the single row is meant to
    // overflow, so nothing is elided here.
    g.titleFont.draw(painter, g.titleRect, Qt::AlignLeft, g.title, Qt::ElideNone);
    if (g.sizeFont) {
        painter.setPen(palette.textSecondary);
        g.sizeFont->draw(painter, g.sizeRect, Qt::AlignLeft, g.sizeLine, Qt::ElideNone);
    }
}

}  // namespace velmora
