// Text broken into lines at word boundaries for a width, with an optional line limit.
#pragma once

#include "velmora/ui/controls/fonts.h"

#include <QStringList>

class QPainter;

namespace velmora {

struct WrappedText {
    QStringList lines;
    double width = 0;  // of the widest line
    double height = 0;

    // Each line aligned horizontally in the rectangle, from its top.
    void draw(QPainter& painter, const UiFont& font, const QRectF& rect,
              Qt::Alignment horizontal) const;
};

// Lines of at most `width` (a word longer than the width is broken inside). With a limit, the
// last allowed line takes the rest of the text, cut with an ellipsis.
WrappedText wrapText(const UiFont& font, const QString& text, double width, int lineLimit = 0);

}  // namespace velmora
