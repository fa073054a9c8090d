/*
 * Fills its area with the surface colour and draws its name in the secondary text colour,
 * repainting when the environment changes. The given height only feeds the size hint; the minimum
 * of zero lets a layout shrink the view further.
 */
#include "velmora/ui/pending_view.h"

#include "velmora/ui/fonts.h"
#include "velmora/ui/view_environment.h"

#include <QPainter>

namespace velmora {

PendingView::PendingView(ViewEnvironment& environment, const QString& name, int height,
                         QWidget* parent)
    : QWidget(parent), environment_(environment), name_(name), height_(height) {
    setObjectName(name);
    connect(&environment_, &ViewEnvironment::changed, this, qOverload<>(&QWidget::update));
}

void PendingView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), environment_.palette().surface);
    painter.setPen(environment_.palette().textSecondary);
    UiFont(11, QFont::Medium, this).draw(painter, QRectF(rect()), Qt::AlignHCenter, name_);
}

}  // namespace velmora
