/*
 * Lays a dimming layer with the engine sheet over a host widget and keeps both fitted to it. Host
 * resizes, seen through an event filter, and environment changes both lead to place(), which takes
 * the sheet's rectangle from sheetRect(). Showing the overlay moves the focus to the sheet, and
 * hiding it gives the focus back. When it follows the studio, Done only clears the studio's flag,
 * and the flag's signal then hides the overlay.
 */
#include "velmora/ui/sheet/sheet_overlay.h"

#include "velmora/core/studio.h"
#include "velmora/ui/controls/painting.h"
#include "velmora/ui/controls/rail_button.h"
#include "velmora/ui/sheet/engine_sheet.h"
#include "velmora/ui/view_environment.h"

#include <QApplication>
#include <QEvent>
#include <QMouseEvent>
#include <QPainter>

#include <cmath>

namespace velmora {

SheetOverlay::SheetOverlay(ViewEnvironment& environment, QWidget* host,
                           SheetPresentation presentation, bool followStudio)
    : QWidget(host),
      environment_(environment),
      host_(host),
      presentation_(presentation),
      sheet_(new EngineSheet(environment, presentation.maxSheetWidth, this)) {
    sheet_->setFrame(presentation_.topRadius, presentation_.bottomRadius);
    host_->installEventFilter(this);
    connect(&environment_, &ViewEnvironment::changed, this, [this] {
        place();
        update();
    });
    // A child widget appears together with its parent unless it was hidden explicitly.
    hide();
    if (followStudio) {
        Studio& studio = environment_.studio();
        sheet_->setDismiss([this] { environment_.studio().setShowsEngineSheet(false); });
        connect(&studio, &Studio::showsEngineSheetChanged, this, &SheetOverlay::follow);
        follow();
    }
}

void SheetOverlay::follow() {
    setVisible(environment_.studio().showsEngineSheet());
}

QRectF SheetOverlay::sheetRect(QSizeF host) const {
    // heightForWidth takes an int, so the width is floored first and the height belongs to the
    // width laid out. A 440 by 300 sheet in a 1000 by 700 host, centred, lands at (280, 200).
    const double width = std::floor(sheet_->widthFor(host.width()));
    const double height = std::min(host.height(), double(sheet_->heightForWidth(int(width))));
    double x = std::round((host.width() - width) / 2);
    double y = std::round((host.height() - height) / 2);
    if (presentation_.alignment & Qt::AlignTop) y = 0;
    if (presentation_.alignment & Qt::AlignBottom) y = host.height() - height;
    return QRectF(x, y, width, height);
}

void SheetOverlay::place() {
    setGeometry(host_->rect());
    sheet_->setGeometry(sheetRect(host_->size()).toRect());
}

bool SheetOverlay::eventFilter(QObject* watched, QEvent* event) {
    if (watched == host_ && event->type() == QEvent::Resize) place();
    return QWidget::eventFilter(watched, event);
}

void SheetOverlay::showEvent(QShowEvent* event) {
    place();
    raise();
    // Read before the sheet takes the focus. The QPointer becomes null if that widget is deleted
    // meanwhile, and hideEvent then restores nothing.
    previousFocus_ = QApplication::focusWidget();
    sheet_->setFocus(Qt::OtherFocusReason);
    QWidget::showEvent(event);
}

void SheetOverlay::hideEvent(QHideEvent* event) {
    if (previousFocus_) previousFocus_->setFocus(Qt::OtherFocusReason);
    QWidget::hideEvent(event);
}

void SheetOverlay::mousePressEvent(QMouseEvent* event) {
    event->accept();
}

void SheetOverlay::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), withOpacity(Theme::black, presentation_.dimOpacity));
    const QRectF sheet = sheet_->geometry();
    // Painted here because the sheet, as a child widget, cannot paint outside its own rectangle.
    drawShadow(painter,
               roundedRect(sheet, presentation_.topRadius, presentation_.topRadius,
                           presentation_.bottomRadius, presentation_.bottomRadius),
               presentation_.shadowOpacity, presentation_.shadowRadius, presentation_.shadowOffset);
}

}  // namespace velmora
