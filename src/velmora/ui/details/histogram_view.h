// The inspector's level histogram: red, green and blue level curves as translucent areas with lines
// on top, over a faint vertical grid, in a rounded well.
#pragma once

#include <QWidget>

#include <vector>

namespace velmora {

class ViewEnvironment;

class HistogramView : public QWidget {
    Q_OBJECT

public:
    static constexpr double cornerRadius = 6;
    static constexpr double topMargin = 6;  // a level of 1 reaches this far below the top edge
    static constexpr double lineWidth = 1.2;

    explicit HistogramView(ViewEnvironment& environment, QWidget* parent = nullptr);

    // Each list holds values from 0 to 1; a list of fewer than two values draws nothing.
    void setLevels(std::vector<float> r, std::vector<float> g, std::vector<float> b);

    // The curves and grid in a rectangle, without the well (for any painter).
    static void drawLevels(QPainter& painter, const QRectF& rect, const std::vector<float>& r,
                           const std::vector<float>& g, const std::vector<float>& b);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void drawWell(QPainter& painter) const;
    void drawOutline(QPainter& painter) const;

    ViewEnvironment& environment_;
    std::vector<float> r_, g_, b_;
};

}  // namespace velmora
