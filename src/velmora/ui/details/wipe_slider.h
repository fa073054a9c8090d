// The compare-split slider: a thin track, an accent fill up to the knob and a white round knob.
#pragma once

#include <QWidget>

#include <functional>

namespace velmora {

class ViewEnvironment;

// Where the knob sits for a value and which value a press gives, for a slider of a width. The
// knob's half width insets the value range at each end.
struct WipeSliderGeometry {
    static constexpr double height = 18;
    static constexpr double knobDiameter = 14;
    static constexpr double trackHeight = 5;
    static constexpr double minimumFill = 5;
    static constexpr double inset = knobDiameter / 2;

    double width;  // the offered width, at least 1

    explicit WipeSliderGeometry(double offeredWidth);
    double knobCentre(double value) const;
    double fillWidth(double value) const;
    // The value of a press at x: 0 up to the leading inset, 1 from the trailing one, never outside.
    double valueAt(double x) const;
};

// Bound two-way to a value from 0 to 1: it reads the value when drawn and writes it on every
// movement of a press, which may start anywhere in the 18-point band. Disabled, it ignores input
// and is drawn at 0.45 opacity as one layer.
class WipeSlider : public QWidget {
    Q_OBJECT

public:
    static constexpr double disabledOpacity = 0.45;

    explicit WipeSlider(ViewEnvironment& environment, QWidget* parent = nullptr);

    void setBinding(std::function<double()> value, std::function<void(double)> setValue);
    double value() const { return value_ ? value_() : 0; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

public slots:
    // Reads the bound value again; connect the model's change signal here.
    void refresh() { update(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void drawTrack(QPainter& painter, const WipeSliderGeometry& g) const;
    void drawFill(QPainter& painter, const WipeSliderGeometry& g, double v) const;
    void drawKnob(QPainter& painter, const WipeSliderGeometry& g, double v) const;
    void drag(double x);

    ViewEnvironment& environment_;
    std::function<double()> value_;
    std::function<void(double)> setValue_;
};

}  // namespace velmora
