// The status chip at the canvas's bottom edge: the selected photo's job, its failure with
// "Retry", or the notice with "Show in Folder", in the shared chip look.
#pragma once

#include "velmora/ui/canvas/status_chip.h"
#include "velmora/ui/controls/fonts.h"
#include "velmora/ui/controls/wrapped_text.h"

#include <QTimer>
#include <QWidget>

namespace velmora {

class ViewEnvironment;

// Where the parts of one chip go, in the chip's own coordinates; shared by sizing and painting.
struct ChipLayout {
    QSizeF size{};
    QRectF leading{};  // symbol, spinner or progress bar
    QRectF text{};
    WrappedText lines{};
    QRectF button{};  // empty without a button
    UiFont textFont;
    UiFont buttonFont;
};

// The look of every chip (`NoticeStyle`): padding, the surface capsule and its hairline.
struct NoticeStyle {
    static constexpr double horizontalPadding = 16;
    static constexpr double verticalPadding = 7;
    static constexpr double cornerRadius = 15;
    static constexpr double fontSize = 11.5;
    static constexpr double canvasInset = 14;  // each side, when the text wraps
    static constexpr double bottomPadding = 14;
};

// The layout of the chip on a canvas of the width, with fonts for the device.
ChipLayout layoutChip(const StatusChip& chip, double canvasWidth, const QPaintDevice* device);

class StatusChips : public QWidget {
    Q_OBJECT

public:
    static constexpr double progressBarWidth = 84;
    static constexpr double progressBarHeight = 5;
    static constexpr double progressBarMinimum = 8;
    static constexpr double spinnerSize = 10;
    static constexpr int spinnerSpokes = 8;
    static constexpr int spinnerTickMs = 100;

    StatusChips(ViewEnvironment& environment, bool stacked, QWidget* parent = nullptr);

    const StatusChip& chip() const { return chip_; }
    const ChipLayout& chipLayout() const { return layout_; }
    // Chooses the chip again for the studio's state and places it at the bottom centre of the
    // parent.
    void refresh();

    // Offscreen renders freeze the spinner at its first phase; the timer then never runs.
    void setAnimated(bool animated);
    bool spinnerRunning() const { return spinner_.isActive(); }
    int spinnerPhase() const { return phase_; }

    // The button's rectangle in this widget, empty without a button.
    QRectF buttonRect() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void updateSpinner();
    void drawBackground(QPainter& painter) const;
    void drawLeading(QPainter& painter) const;
    void drawText(QPainter& painter) const;
    void drawButton(QPainter& painter) const;
    void drawSpinner(QPainter& painter, const QRectF& box) const;
    void drawProgressBar(QPainter& painter, const QRectF& box) const;
    void activate();

    ViewEnvironment& environment_;
    bool stacked_;
    StatusChip chip_;
    ChipLayout layout_;
    QTimer spinner_;
    int phase_ = 0;
    bool animated_ = true;
    bool buttonPressed_ = false;
};

}  // namespace velmora
