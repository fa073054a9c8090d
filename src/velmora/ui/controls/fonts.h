// The UI font (Inter, DejaVu Sans as fallback) at sizes in points, with optional tabular digits.
#pragma once

#include <QFont>
#include <QFontMetricsF>
#include <QString>

class QPainter;
class QPaintDevice;
class QRectF;
class QPointF;

namespace velmora {

// One point is one logical pixel. The size reaches Qt as a point size converted through the
// device's logical DPI. Qt rounds a font's pixel size to a whole number, so the font is made at the
// nearest whole size and drawn and measured through a scale for the fraction (13.64 stays 13.64).
// Glyphs are not hinted, so widths scale linearly. With tabular digits every digit takes the
// advance of the widest one, so numbers that change keep their width (Qt 6.4 cannot switch on the
// font's own tabular-figure feature). Draw through this class, not with font() alone.
class UiFont {
public:
    // The device whose DPI converts the size: the widget or image painted on. Without one, the
    // primary screen's logical DPI.
    UiFont(double points, QFont::Weight weight = QFont::Normal,
           const QPaintDevice* device = nullptr, bool tabularDigits = false);

    const QFont& font() const { return font_; }
    double points() const { return points_; }
    bool tabularDigits() const { return tabular_; }

    double ascent() const { return metrics_.ascent() * scale_; }
    double descent() const { return metrics_.descent() * scale_; }
    double lineHeight() const { return ascent() + descent(); }
    double advance(const QString& text) const;

    // The text cut to fit the width, with an ellipsis where it was cut.
    QString elided(const QString& text, double width,
                   Qt::TextElideMode mode = Qt::ElideRight) const;

    // One line drawn from the left end of its baseline.
    void drawLine(QPainter& painter, const QPointF& baselineStart, const QString& text) const;
    // One line aligned horizontally in the rectangle and centred vertically, cut to its width.
    void draw(QPainter& painter, const QRectF& rect, Qt::Alignment horizontal, const QString& text,
              Qt::TextElideMode mode = Qt::ElideRight) const;

    // Text wrapped at word boundaries into the width: its height, and its drawing from the
    // rectangle's top-left corner.
    double wrappedHeight(const QString& text, double width) const;
    void drawWrapped(QPainter& painter, const QRectF& rect, const QString& text) const;

    // This font at a fraction of its size (for labels that may shrink to fit).
    UiFont scaled(double factor) const;

private:
    double points_;
    QFont::Weight weight_;
    const QPaintDevice* device_;
    bool tabular_;
    double scale_;  // points over the font's whole pixel size
    QFont font_;
    QFontMetricsF metrics_;
    double digitAdvance_ = 0;
};

// The logical DPI that converts points for a device (or the primary screen).
double logicalDpi(const QPaintDevice* device);

}  // namespace velmora
