#include "velmora/ui/controls/wrapped_text.h"

#include <QPainter>

#include <algorithm>

namespace velmora {

namespace {

// The longest start of the word that fits the width, at least one character.
qsizetype fittingPrefix(const UiFont& font, const QString& word, double width) {
    qsizetype keep = word.size();
    while (keep > 1 && font.advance(word.left(keep)) > width) --keep;
    return keep;
}

}  // namespace

WrappedText wrapText(const UiFont& font, const QString& text, double width, int lineLimit) {
    WrappedText result;
    // Greedy breaking at spaces, measured through the font's own advances.
    QStringList words = text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    QString line;
    qsizetype consumed = 0;    // words placed on finished lines
    bool brokeInside = false;  // the last finished line ends inside a word
    for (qsizetype i = 0; i < words.size(); ++i) {
        const QString candidate = line.isEmpty() ? words[i] : line + QLatin1Char(' ') + words[i];
        if (font.advance(candidate) <= width) {
            line = candidate;
            continue;
        }
        if (line.isEmpty()) {
            // A word wider than the line is broken inside.
            const qsizetype keep = fittingPrefix(font, words[i], width);
            result.lines.append(words[i].left(keep));
            words[i] = words[i].mid(keep);
            brokeInside = true;
            --i;
        } else {
            brokeInside = false;
            result.lines.append(line);
            line.clear();
            --i;
        }
        consumed = i + 1;
        if (lineLimit > 0 && result.lines.size() == lineLimit) break;
    }
    if (lineLimit > 0 && result.lines.size() == lineLimit) {
        // The last allowed line takes the rest of the text, cut with an ellipsis.
        QStringList rest = words.mid(consumed);
        if (!rest.isEmpty()) {
            const QString last = result.lines.takeLast() +
                                 (brokeInside ? QString() : QStringLiteral(" ")) +
                                 rest.join(QLatin1Char(' '));
            result.lines.append(font.elided(last, width));
        }
    } else if (!line.isEmpty()) {
        result.lines.append(line);
    }
    for (const QString& l : result.lines) result.width = std::max(result.width, font.advance(l));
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
