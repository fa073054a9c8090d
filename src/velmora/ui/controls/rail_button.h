// The look of every text button (`RailButtonStyle`) and the button that wears it (`RailButton`).
#pragma once

#include "velmora/ui/controls/fonts.h"

#include <QAbstractButton>

#include <optional>

namespace velmora {

class ViewEnvironment;
struct ThemePalette;

// Plain (control fill, hairline border) or prominent (accent fill, white text); an optional
// shortcut text at the trailing edge. Sizes follow the text-size factor without a cap.
struct RailButtonStyle {
    bool prominent = false;
    std::optional<QString> shortcut = std::nullopt;

    static constexpr double fontSize = 12;
    static constexpr double minimumHeight = 28;
    static constexpr double horizontalPadding = 12;
    static constexpr double cornerRadius = 6;
    static constexpr double spacing = 8;           // between label and shortcut
    static constexpr double smallestScale = 0.85;  // a long label shrinks this far, then is cut

    // Where everything goes in a button rectangle, shared by the size hint and the drawing.
    struct Geometry {
        double factor;
        QRectF background;  // full width, the style's height, centred vertically
        UiFont labelFont;   // possibly shrunk to fit
        QString label;      // possibly cut
        QRectF labelRect{};
        UiFont shortcutFont;
        QRectF shortcutRect{};
        QSizeF natural{};  // the size the content asks for
    };
    Geometry geometry(const QString& label, const QRectF& rect, double factor,
                      const QPaintDevice* device) const;

    void draw(QPainter& painter, const Geometry& geometry, const ThemePalette& palette,
              bool enabled, bool pressed) const;
};

class RailButton : public QAbstractButton {
    Q_OBJECT

public:
    RailButton(ViewEnvironment& environment, const QString& label, RailButtonStyle style = {},
               QWidget* parent = nullptr);

    const RailButtonStyle& style() const { return style_; }
    RailButtonStyle::Geometry controlGeometry() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& position) const override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    ViewEnvironment& environment_;
    RailButtonStyle style_;
    bool keyboardFocus_ = false;
};

}  // namespace velmora
