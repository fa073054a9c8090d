/*
 * Breaks a string into lines that fit a width, then paints them one below the other. Wrapping
 * stores just the strings and their total size, so drawing has to use the same font for the text
 * to fill that size.
 */
#include "velmora/ui/wrapped_text.h"

#include <QPainter>
#include <QTextLayout>

#include <algorithm>

namespace velmora {

WrappedText wrapText(const UiFont& font, const QString& text, double width, int lineLimit) {
    WrappedText result;
    QTextLayout layout(text, font.font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    while (true) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) break;
        line.setLineWidth(std::max(width, 1.0));
        const QString part = text.mid(line.textStart(), line.textLength());
        // With a limit of 2, a second line that would leave text over takes the whole remainder
        // instead, elided to the width. A limit of 0 or less never cuts the text.
        if (lineLimit > 0 && result.lines.size() == lineLimit - 1 &&
            line.textStart() + line.textLength() < text.size()) {
            result.lines.append(font.elided(text.mid(line.textStart()).trimmed(), width));
            break;
        }
        result.lines.append(part.trimmed());
    }
    layout.endLayout();
    for (const QString& line : result.lines)
        result.width = std::max(result.width, font.advance(line));
    result.height = result.lines.size() * font.lineHeight();
    return result;
}

void WrappedText::draw(QPainter& painter, const UiFont& font, const QRectF& rect,
                       Qt::Alignment horizontal) const {
    double top = rect.top();
    for (const QString& line : lines) {
        font.draw(painter, QRectF(rect.left(), top, rect.width(), font.lineHeight()), horizontal,
                  line);
        top += font.lineHeight();
    }
}

}  // namespace velmora
