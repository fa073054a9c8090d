#include "velmora/ui/content_view.h"

#include "velmora/core/studio.h"
#include "velmora/ui/canvas_bar.h"
#include "velmora/ui/compact_action_bar.h"
#include "velmora/ui/engine_sheet.h"
#include "velmora/ui/painting.h"
#include "velmora/ui/pending_view.h"
#include "velmora/ui/studio_commands.h"
#include "velmora/ui/view_environment.h"

#include <QMouseEvent>
#include <QPainter>

#include <algorithm>

namespace velmora {

namespace {

constexpr double shadowOpacity = 0.45;
constexpr double shadowRadius = 28;
constexpr QPointF shadowOffset(0, 12);

}  // namespace

SheetOverlay::SheetOverlay(ViewEnvironment& environment, QWidget* parent)
    : QWidget(parent),
      environment_(environment),
      sheet_(new EngineSheet(environment, ContentMetrics::sheetWidthCap, this)) {
    sheet_->setFrame(cornerRadius, cornerRadius);
    sheet_->setDismiss([this] { environment_.studio().setShowsEngineSheet(false); });
    connect(&environment_.studio(), &Studio::showsEngineSheetChanged, this, &SheetOverlay::follow);
    connect(&environment_, &ViewEnvironment::changed, this, [this] {
        resizeEvent(nullptr);
        update();
    });
    follow();
}

QRectF SheetOverlay::sheetRect() const {
    const double offered = std::max(0.0, width() - 2 * margin);
    const double w = sheet_->widthFor(offered);
    const double h = sheet_->heightForWidth(static_cast<int>(w));
    return QRectF((width() - w) / 2, std::max(margin, (height() - h) / 2), w, h);
}

void SheetOverlay::follow() {
    const bool shows = environment_.studio().showsEngineSheet();
    if (shows == isVisible()) return;
    setVisible(shows);
    if (shows) {
        raise();
        sheet_->setFocus(Qt::OtherFocusReason);
    }
}

void SheetOverlay::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), withOpacity(Qt::black, dimming));
    painter.setRenderHint(QPainter::Antialiasing);
    drawShadow(painter, roundedRect(sheetRect(), cornerRadius), shadowOpacity, shadowRadius,
               shadowOffset);
}

void SheetOverlay::resizeEvent(QResizeEvent*) {
    sheet_->setGeometry(sheetRect().toAlignedRect());
}

void SheetOverlay::mousePressEvent(QMouseEvent* event) {
    // The sheet is modal: clicks beside it reach nothing under it.
    event->accept();
}

ContentView::ContentView(ViewEnvironment& environment, QWidget* parent)
    : QWidget(parent),
      environment_(environment),
      commands_(new StudioCommands(environment.studio(), this)),
      canvasBar_(new CanvasBar(environment, false, false, this)),
      loupe_(new PendingView(environment, QStringLiteral("Loupe"), 0, this)),
      filmstrip_(new PendingView(environment, QStringLiteral("Filmstrip"), 84, this)),
      inspector_(new PendingView(environment, QStringLiteral("Inspector"), 0, this)),
      actionBar_(new CompactActionBar(environment, *commands_, this)),
      overlay_(new SheetOverlay(environment, this)) {
    setMinimumSize(static_cast<int>(ContentMetrics::minimumWidth),
                   static_cast<int>(ContentMetrics::minimumHeight));
    Studio& studio = environment_.studio();
    connect(&studio, &Studio::photosChanged, this, &ContentView::relayout);
    connect(&studio, &Studio::selectedIDChanged, this, &ContentView::relayout);
    connect(&environment_, &ViewEnvironment::changed, this, &ContentView::relayout);
    connect(&studio, &Studio::showsEngineSheetChanged, this, [this] { overlay_->raise(); });
    relayout();
}

QSize ContentView::minimumSizeHint() const {
    return QSize(static_cast<int>(ContentMetrics::minimumWidth),
                 static_cast<int>(ContentMetrics::minimumHeight));
}

void ContentView::relayout() {
    const double width = this->width();
    const ContentArrangement arrangement = arrangementFor(width);
    const bool narrow = arrangement == ContentArrangement::narrow;
    const bool compact = arrangement != ContentArrangement::regularWide;
    canvasBar_->setArrangement(compact, narrow);

    ContentHeights heights;
    heights.canvasBar = canvasBar_->sizeHint().height();
    heights.filmstrip = filmstrip_->sizeHint().height();
    heights.actionBar = narrow ? actionBar_->heightForWidth(static_cast<int>(width)) : 0;
    const bool hasPhotos = !environment_.studio().photos().empty();
    layout_ = layoutContent(QSizeF(size()), environment_.typeScale(), hasPhotos, heights);

    canvasBar_->setGeometry(layout_.canvasBar.toAlignedRect());
    loupe_->setGeometry(layout_.loupe.toAlignedRect());
    filmstrip_->setVisible(layout_.showsStrip);
    filmstrip_->setGeometry(layout_.filmstrip.toAlignedRect());
    inspector_->setVisible(layout_.showsInspector);
    inspector_->setGeometry(layout_.inspector.toAlignedRect());
    actionBar_->setVisible(layout_.showsActionBar);
    actionBar_->setGeometry(layout_.actionBar.toAlignedRect());
    overlay_->setGeometry(rect());
    update();
}

void ContentView::resizeEvent(QResizeEvent*) {
    relayout();
}

void ContentView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    drawBackdrops(painter);
    drawHairlines(painter);
}

void ContentView::drawBackdrops(QPainter& painter) const {
    const ThemePalette& palette = environment_.palette();
    painter.save();
    painter.fillRect(rect(), palette.background);
    for (const QRectF& panel : {layout_.filmstrip, layout_.inspector, layout_.actionBar})
        if (!panel.isEmpty()) painter.fillRect(panel, palette.surface);
    painter.restore();
}

void ContentView::drawHairlines(QPainter& painter) const {
    painter.save();
    for (const QRectF& line : layout_.hairlines)
        painter.fillRect(line, environment_.palette().hairline);
    painter.restore();
}

}  // namespace velmora
