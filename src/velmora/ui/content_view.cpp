/*
 * Builds the parts of the main window and moves them whenever the size, the photos, the selection
 * or the environment changes. Each of these leads to relayout(), which tells the parts their
 * arrangement, collects their heights, has layoutContent() compute the rectangles and applies
 * them. The result stays in layout_, from which painting takes the panel backdrops and the
 * hairlines between the widgets.
 */
#include "velmora/ui/content_view.h"

#include "velmora/core/studio.h"
#include "velmora/ui/canvas/canvas_bar.h"
#include "velmora/ui/canvas/loupe.h"
#include "velmora/ui/controls/hairline.h"
#include "velmora/ui/details/compact_action_bar.h"
#include "velmora/ui/details/details_panel.h"
#include "velmora/ui/filmstrip/filmstrip.h"
#include "velmora/ui/sheet/sheet_overlay.h"
#include "velmora/ui/studio_commands.h"
#include "velmora/ui/view_environment.h"

#include <QPainter>

namespace velmora {

// Members are built in the order the header declares them, so commands_ must stay ahead of the
// inspector and the action bar, which take it. The overlay is created last because Qt stacks later
// children above earlier ones.
ContentView::ContentView(ViewEnvironment& environment, QWidget* parent)
    : QWidget(parent),
      environment_(environment),
      commands_(new StudioCommands(environment.studio(), this)),
      canvasBar_(new CanvasBar(environment, false, false, this)),
      loupe_(new Loupe(environment, false, this)),
      filmstrip_(new Filmstrip(environment, false, this)),
      inspector_(new Inspector(environment, *commands_, this)),
      actionBar_(new CompactActionBar(environment, *commands_, this)),
      overlay_(new SheetOverlay(environment, this)) {
    setMinimumSize(static_cast<int>(ContentMetrics::minimumWidth),
                   static_cast<int>(ContentMetrics::minimumHeight));
    Studio& studio = environment_.studio();
    connect(&studio, &Studio::photosChanged, this, &ContentView::relayout);
    // The selection matters to the layout because the action bar's height is 0 without one.
    connect(&studio, &Studio::selectedIDChanged, this, &ContentView::relayout);
    connect(&environment_, &ViewEnvironment::changed, this, &ContentView::relayout);
    relayout();
}

QSize ContentView::minimumSizeHint() const {
    return QSize(static_cast<int>(ContentMetrics::minimumWidth),
                 static_cast<int>(ContentMetrics::minimumHeight));
}

// The order matters: the flags go to the parts first, so that the heights are read from parts
// already in the new arrangement.
void ContentView::relayout() {
    const double width = this->width();
    const ContentArrangement arrangement = arrangementFor(width);
    const bool narrow = arrangement == ContentArrangement::narrow;
    // Narrow counts as compact too, in step with the flag layoutContent() sets.
    const bool compact = arrangement != ContentArrangement::regularWide;
    canvasBar_->setArrangement(compact, narrow);
    filmstrip_->setCompact(compact);
    setLoupeStacked(narrow);

    ContentHeights heights;
    heights.canvasBar = canvasBar_->sizeHint().height();
    heights.filmstrip = filmstrip_->sizeHint().height();
    // Only the narrow arrangement places the action bar, so its height is not asked for otherwise.
    heights.actionBar = narrow ? actionBar_->heightForWidth(static_cast<int>(width)) : 0;
    const bool hasPhotos = !environment_.studio().photos().empty();
    layout_ = layoutContent(QSizeF(size()), environment_.typeScale(), hasPhotos, heights);

    // Rounds outwards to whole pixels. Parts that are not shown have empty rectangles and are
    // hidden as well.
    canvasBar_->setGeometry(layout_.canvasBar.toAlignedRect());
    loupe_->setGeometry(layout_.loupe.toAlignedRect());
    filmstrip_->setVisible(layout_.showsStrip);
    filmstrip_->setGeometry(layout_.filmstrip.toAlignedRect());
    inspector_->setVisible(layout_.showsInspector);
    inspector_->setGeometry(layout_.inspector.toAlignedRect());
    actionBar_->setVisible(layout_.showsActionBar);
    actionBar_->setGeometry(layout_.actionBar.toAlignedRect());
    // The backdrops and hairlines are painted by this widget itself, so moving the children is not
    // enough.
    update();
}

// Replaces the canvas widget, so a reference taken from loupe() must not be kept across a change
// between narrow and wide.
void ContentView::setLoupeStacked(bool stacked) {
    // Most resizes stay on one side of the limit and keep the canvas with its state.
    if (loupe_->stacked() == stacked) return;
    // Later: the old canvas may be inside one of its own handlers when the width changes.
    loupe_->hide();
    loupe_->deleteLater();
    // The new canvas has no geometry yet; relayout() sets it after this call.
    loupe_ = new Loupe(environment_, stacked, this);
    // Qt leaves a child hidden when it is added to a parent already on screen, until it is shown.
    loupe_->show();
    // The new canvas is now the topmost child and would cover the sheet.
    overlay_->raise();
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
    for (const QRectF& line : layout_.hairlines) Hairline::paint(painter, line, environment_);
    painter.restore();
}

}  // namespace velmora
