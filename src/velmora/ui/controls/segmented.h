// `Segmented`: a segmented picker bound to any value with ==, equal-width or hugging its labels.
#pragma once

#include "velmora/ui/controls/fonts.h"

#include <QWidget>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace velmora {

class ViewEnvironment;

class Segmented : public QWidget {
    Q_OBJECT

public:
    static constexpr double typeCap = 1.24;
    static constexpr double fontSize = 11;
    static constexpr double minimumSegmentHeight = 22;
    static constexpr double inset = 2;  // around the row and between segments
    static constexpr double trackRadius = 7;
    static constexpr double segmentRadius = 5;

    explicit Segmented(ViewEnvironment& environment, QWidget* parent = nullptr);

    // The options in display order, and the two-way binding to the selection: tapping a segment
    // calls `select` with its value, also when it is already selected. Labels are shown as given.
    template <class Value>
    void setOptions(std::vector<std::pair<Value, QString>> options,
                    std::function<Value()> selection, std::function<void(const Value&)> select) {
        QStringList labels;
        for (const auto& option : options) labels.append(option.second);
        auto shared = std::make_shared<std::vector<std::pair<Value, QString>>>(std::move(options));
        setBinding(
            labels,
            [shared, selection]() -> std::optional<int> {
                const Value current = selection();
                for (std::size_t i = 0; i < shared->size(); ++i)
                    if ((*shared)[i].first == current) return static_cast<int>(i);
                return std::nullopt;
            },
            [shared, select](int index) { select((*shared)[index].first); });
    }

    // Equal width: the segments share the offered width (padding 4); otherwise each hugs its
    // label (padding 9) and the control keeps its natural width.
    void setEqualWidth(bool equal);
    bool equalWidth() const { return equalWidth_; }

    const QStringList& labels() const { return labels_; }
    std::optional<int> selectedIndex() const;  // none when no option equals the selection
    // Taps a segment as the pointer would.
    void tap(int index);

    struct Geometry {
        double scale;          // the capped text-size factor
        double segmentHeight;  // max(22 × scale, 22)
        UiFont font;
        QRectF track{};  // the filled, outlined rounded rectangle
        std::vector<QRectF> segments{};
        QSizeF natural{};
    };
    // The geometry in a rectangle (the widget's own, or its natural size when empty).
    static Geometry geometry(const QStringList& labels, bool equalWidth, double factor,
                             const QRectF& rect, const QPaintDevice* device);
    Geometry controlGeometry() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

public slots:
    // Reads the bound selection again and redraws; connect the model's change signal here.
    void refresh() { update(); }

signals:
    void tapped(int index);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void setBinding(QStringList labels, std::function<std::optional<int>()> selected,
                    std::function<void(int)> select);
    std::optional<int> segmentAt(QPointF position) const;

    ViewEnvironment& environment_;
    QStringList labels_;
    std::function<std::optional<int>()> selected_;
    std::function<void(int)> select_;
    bool equalWidth_ = false;
    std::optional<int> pressed_;
    bool keyboardFocus_ = false;
};

}  // namespace velmora
