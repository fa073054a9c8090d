/*
 * Turns a fractional point size into a whole-pixel Qt font plus a scale factor, and hides that
 * factor from callers. Measuring multiplies Qt's metrics by the factor, drawing scales the painter
 * by it, and widths handed to Qt are divided by it first. What advance() measures is therefore
 * what drawLine() paints, and draw() relies on this to cut and align a line. Tabular fonts take a
 * separate path through both, splitting the text into single digits and the runs between them.
 */
#include "velmora/ui/controls/fonts.h"

#include <QGuiApplication>
#include <QPaintDevice>
#include <QPainter>
#include <QScreen>

#include <algorithm>
#include <cmath>

namespace velmora {

namespace {

double wholePixels(double points) {
    // The floor of one pixel keeps the divisor of scale_ above zero: a size of 0.3 gives a 1-pixel
    // font with scale 0.3.
    return std::max(1.0, std::round(points));
}

QFont makeFont(double points, QFont::Weight weight, const QPaintDevice* device) {
    QFont font;
    font.setFamilies({QStringLiteral("Inter"), QStringLiteral("DejaVu Sans")});
    font.setWeight(weight);
    // At 96 dpi, 13.64 points round to 14 pixels and are passed as 14 * 72 / 96 = 10.5, which Qt
    // converts back to 14 pixels.
    font.setPointSizeF(wholePixels(points) * 72.0 / logicalDpi(device));
    font.setHintingPreference(QFont::PreferNoHinting);
    font.setStyleStrategy(QFont::PreferAntialias);
    font.setKerning(true);
    return font;
}

bool isDigit(QChar c) {
    // These are the same ten ASCII digits the constructor measures; digits of other scripts stay
    // in the runs.
    return c >= u'0' && c <= u'9';
}

}  // namespace

double logicalDpi(const QPaintDevice* device) {
    if (device) return device->logicalDpiY();
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        return screen->logicalDotsPerInchY();
    return 96.0;
}

// Members are initialised in declaration order, so font_ has to stay declared before metrics_. The
// device is not owned, and scaled() reads it again, so it must still exist then.
UiFont::UiFont(double points, QFont::Weight weight, const QPaintDevice* device, bool tabularDigits)
    : points_(points),
      weight_(weight),
      device_(device),
      tabular_(tabularDigits),
      scale_(points / wholePixels(points)),
      font_(makeFont(points, weight, device)),
      metrics_(font_, device) {
    if (tabular_)
        for (char16_t d = u'0'; d <= u'9'; ++d)
            digitAdvance_ = std::max(digitAdvance_, metrics_.horizontalAdvance(QChar(d)) * scale_);
}

UiFont UiFont::scaled(double factor) const {
    return UiFont(points_ * factor, weight_, device_, tabular_);
}

double UiFont::advance(const QString& text) const {
    if (!tabular_) return metrics_.horizontalAdvance(text) * scale_;
    double width = 0;
    qsizetype start = 0;
    // The loop goes one step past the end to flush the run after the last digit: "x2" adds the run
    // "x", one digit cell and an empty run.
    for (qsizetype i = 0; i <= text.size(); ++i) {
        if (i < text.size() && !isDigit(text[i])) continue;
        width += metrics_.horizontalAdvance(text.mid(start, i - start)) * scale_;
        if (i < text.size()) width += digitAdvance_;
        start = i + 1;
    }
    return width;
}

QString UiFont::elided(const QString& text, double width, Qt::TextElideMode mode) const {
    if (mode == Qt::ElideNone || advance(text) <= width) return text;
    if (!tabular_) return metrics_.elidedText(text, mode, width / scale_);
    // Tabular text is short (numbers): drop characters from the end until it fits.
    const QString ellipsis(QChar(0x2026));
    for (qsizetype keep = text.size() - 1; keep > 0; --keep) {
        const QString candidate = text.left(keep) + ellipsis;
        if (advance(candidate) <= width) return candidate;
    }
    // Not even one character and the ellipsis fit, so nothing is shown.
    return QString();
}

void UiFont::drawLine(QPainter& painter, const QPointF& baselineStart, const QString& text) const {
    painter.save();
    painter.setFont(font_);
    // Translating before scaling keeps the start point in the caller's coordinates.
    painter.translate(baselineStart);
    painter.scale(scale_, scale_);
    if (!tabular_) {
        painter.drawText(QPointF(0, 0), text);
        painter.restore();
        return;
    }
    // In the font's own units from here: the scale applies to every run.
    const double cell = digitAdvance_ / scale_;
    double x = 0;
    qsizetype start = 0;
    for (qsizetype i = 0; i <= text.size(); ++i) {
        if (i < text.size() && !isDigit(text[i])) continue;
        const QString run = text.mid(start, i - start);
        if (!run.isEmpty()) {
            painter.drawText(QPointF(x, 0), run);
            x += metrics_.horizontalAdvance(run);
        }
        if (i < text.size()) {
            // Each digit centred in a cell of the widest digit's advance.
            const double own = metrics_.horizontalAdvance(text[i]);
            // In a cell of 8 units, a digit 6 units wide starts 1 unit in.
            painter.drawText(QPointF(x + (cell - own) / 2, 0), QString(text[i]));
            x += cell;
        }
        start = i + 1;
    }
    painter.restore();
}

void UiFont::draw(QPainter& painter, const QRectF& rect, Qt::Alignment horizontal,
                  const QString& text, Qt::TextElideMode mode) const {
    const QString shown = elided(text, rect.width(), mode);
    const double width = advance(shown);
    double x = rect.left();
    if (horizontal & Qt::AlignHCenter)
        x = rect.left() + (rect.width() - width) / 2;
    else if (horizontal & Qt::AlignRight)
        x = rect.right() - width;
    // In a rectangle 28 high, an ascent of 12 and a descent of 4 leave 6 above the line, so the
    // baseline lies 18 below the top.
    const double baseline = rect.top() + (rect.height() - lineHeight()) / 2 + ascent();
    drawLine(painter, QPointF(x, baseline), shown);
}

double UiFont::wrappedHeight(const QString& text, double width) const {
    // The huge height leaves the width as the only limit on the layout.
    const QRectF room(0, 0, width / scale_, 1e6);
    return metrics_.boundingRect(room, Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, text)
               .height() *
           scale_;
}

void UiFont::drawWrapped(QPainter& painter, const QRectF& rect, const QString& text) const {
    painter.save();
    painter.setFont(font_);
    painter.translate(rect.topLeft());
    painter.scale(scale_, scale_);
    // drawText clips to its rectangle by default, so the extra unit of height leaves room for
    // rounding in the last line.
    painter.drawText(QRectF(0, 0, rect.width() / scale_, rect.height() / scale_ + 1),
                     Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, text);
    painter.restore();
}

}  // namespace velmora
