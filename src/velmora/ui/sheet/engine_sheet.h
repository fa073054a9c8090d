// `EngineSheet`: the panel that explains the two engines and the privacy promise, closed by Done.
#pragma once

#include "velmora/ui/controls/fonts.h"
#include "velmora/ui/controls/symbols.h"

#include <QWidget>

#include <array>
#include <functional>

namespace velmora {

class RailButton;
class ViewEnvironment;

// Its texts are fixed and stay in English under every locale. Only the Done button follows the
// text size. The presenter gives the dismiss action and, when the sheet floats over the window,
// its rounded corners.
class EngineSheet : public QWidget {
    Q_OBJECT

public:
    static constexpr double padding = 20;
    static constexpr double doneWidth = 88;

    EngineSheet(ViewEnvironment& environment, double maxSheetWidth, QWidget* parent = nullptr);

    double maxSheetWidth() const { return maxSheetWidth_; }
    // Called by Done, Return and Escape.
    void setDismiss(std::function<void()> dismiss) { dismiss_ = std::move(dismiss); }
    // Corner radii (0: square) and an inside hairline outline, for a sheet floating over a window.
    void setFrame(double topRadius, double bottomRadius);
    RailButton* doneButton() const { return done_; }

    struct Row {
        Symbol symbol;
        bool accent;  // the icon in the accent colour, else the secondary text colour
        QString title;
        QString description;
    };
    static const std::array<Row, 3>& rows();

    struct RowGeometry {
        QRectF rect;
        QRectF icon;
        QRectF title;
        QRectF description;
    };
    struct Geometry {
        double width = 0;
        double height = 0;
        double naturalWidth = 0;  // the widest line of every text on one line, with the paddings
        UiFont titleFont, subtitleFont, rowTitleFont, rowDescriptionFont;
        QRectF title{};
        QRectF subtitle{};
        QRectF panel{};
        std::array<RowGeometry, 3> rows{};
        std::array<QRectF, 2> separators{};
        QRectF done{};
    };
    // The layout at a width (capped at the sheet's maximum), for a text-size factor.
    Geometry controlGeometry(double width) const;
    // The width the sheet takes when offered this much: its natural width within both caps.
    double widthFor(double offered) const;

    QSize sizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool focusNextPrevChild(bool next) override;

private:
    void dismiss();

    ViewEnvironment& environment_;
    double maxSheetWidth_;
    RailButton* done_;
    std::function<void()> dismiss_;
    double topRadius_ = 0;
    double bottomRadius_ = 0;
};

}  // namespace velmora
