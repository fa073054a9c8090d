// `Loupe`, the canvas in the middle of the window: the selected photo before and after
// enlargement split by a draggable divider, zoom and pan, file drops, the empty state and the
// status chip.
#pragma once

#include "velmora/ui/canvas/image_pyramid.h"
#include "velmora/ui/canvas/loupe_geometry.h"

#include <QTimer>
#include <QWidget>

#include <optional>

namespace velmora {

class LoupeEmptyState;
class StatusChips;
class ViewEnvironment;

class Loupe : public QWidget {
    Q_OBJECT

public:
    // Narrow windows (`stacked`) let the status chips wrap.
    Loupe(ViewEnvironment& environment, bool stacked, QWidget* parent = nullptr);
    ~Loupe() override;

    // Below this canvas width the empty state takes its narrow form.
    static constexpr double narrowWidth = 640;

    bool stacked() const { return stacked_; }
    QSizeF pan() const { return pan_; }
    const std::optional<LoupeDrag>& drag() const { return drag_; }
    bool targeted() const { return targeted_; }

    // The compare view is shown when a photo is selected and its original is loaded, or while
    // the selected photo's images are on their way; otherwise the empty state.
    bool showsCompare() const;
    // While a newly selected photo's images are read, the canvas goes on showing the previous
    // photo for this long (a quick read swaps the pictures at once), then the new photo's
    // thumbnail enlarged in its place until its images arrive.
    static constexpr int keepPreviousMs = 250;
    // The timer whose firing ends that moment (a test makes it fire early, as a coarse timer may).
    QTimer& placeholderTimer() { return placeholderDue_; }
    // The geometry of the current state at the widget's size; only meaningful while comparing.
    LoupeGeometry geometry() const;

    LoupeEmptyState* emptyState() const { return emptyState_; }
    StatusChips* statusChips() const { return chips_; }
    // Offscreen renders freeze animations (the spinner) at a fixed phase.
    void setAnimated(bool animated);

    // The pictures the canvas draws from (the paint benchmark reads the full result).
    const ImagePyramid& originalPyramid() const { return original_; }
    const ImagePyramid& enhancedPyramid() const { return enhanced_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    class DropOutline;

    void contentChanged();
    void setTargeted(bool targeted);
    void applyDrag(QPointF location);
    void updateCursor(QPointF position);

    void drawBackground(QPainter& painter) const;
    void drawCompare(QPainter& painter, const LoupeGeometry& g) const;
    void drawPlaceholder(QPainter& painter) const;
    void drawPictures(QPainter& painter, const LoupeGeometry& g) const;
    void drawPicture(QPainter& painter, const ImagePyramid& pyramid, const LoupeGeometry& g,
                     const QRectF& clip) const;
    void drawDivider(QPainter& painter, const LoupeGeometry& g) const;
    void drawLabels(QPainter& painter, const LoupeGeometry& g) const;
    void drawLabel(QPainter& painter, const QString& text, QPointF topLeft, bool fromRight) const;

    ViewEnvironment& environment_;
    bool stacked_;
    QSizeF pan_{0, 0};
    std::optional<LoupeDrag> drag_;
    QPointF dragStart_;
    bool targeted_ = false;

    ImagePyramid original_;
    ImagePyramid enhanced_;
    // Runs from a selection whose images are on their way until the previous photo gives way.
    QTimer placeholderDue_;

    LoupeEmptyState* emptyState_;
    StatusChips* chips_;
    DropOutline* outline_;
};

}  // namespace velmora
