// A 1-point separator line in the theme's hairline colour, horizontal or vertical.
#pragma once

#include <QWidget>

namespace velmora {

class ViewEnvironment;

class Hairline : public QWidget {
    Q_OBJECT

public:
    // Horizontal: 1 point high and as wide as offered; vertical: 1 point wide and as tall.
    Hairline(ViewEnvironment& environment, bool vertical, QWidget* parent = nullptr);

    bool vertical() const { return vertical_; }
    QSize sizeHint() const override { return QSize(1, 1); }

    // The same line painted inside another view's drawing. The line is moved to whole device
    // pixels (its thickness rounded, at least one pixel), so that it stays crisp at any position
    // and device pixel ratio instead of spreading, fainter, over two rows.
    static void paint(QPainter& painter, const QRectF& line, const ViewEnvironment& environment);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    ViewEnvironment& environment_;
    bool vertical_;
};

}  // namespace velmora
