// `CanvasBar`: the bar over the canvas with the photo's title and sizes, the zoom picker and the
// info button that opens the engine sheet; one wide row or two stacked rows.
#pragma once

#include "velmora/ui/controls/fonts.h"

#include <QAbstractButton>
#include <QWidget>

#include <optional>

namespace velmora {

class Hairline;
class Segmented;
class ViewEnvironment;

// The round "i" button that opens the engine sheet. The wide form is 28 × 26 and reacts inside its
// rounded shape; the stacked form is 32 × 28 and reacts anywhere in it.
class InfoButton : public QAbstractButton {
public:
    InfoButton(ViewEnvironment& environment, bool stacked, QWidget* parent = nullptr);

    void setStacked(bool stacked);
    QSize sizeHint() const override;
    double symbolPoints() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& position) const override;

private:
    ViewEnvironment& environment_;
    bool stacked_;
};

class CanvasBar : public QWidget {
    Q_OBJECT

public:
    // Reads the environment's studio: the selected photo and the zoom.
    CanvasBar(ViewEnvironment& environment, bool compact, bool stacked, QWidget* parent = nullptr);

    // The main window changes the arrangement as its width changes.
    void setArrangement(bool compact, bool stacked);
    bool compact() const { return compact_; }
    bool stacked() const { return stacked_; }

    // Everything the bar places, in its own coordinates; the size hint and painting share it.
    struct Geometry {
        double barHeight = 0;  // without the hairline under it
        double naturalWidth = 0;
        UiFont titleFont;
        QString title{};  // as shown (cut in the middle in the stacked bar)
        QRectF titleRect{};
        std::optional<UiFont> sizeFont{};
        QString sizeLine{};
        QRectF sizeRect{};
        std::optional<QRectF> zoomRect{};
        QRectF infoRect{};
        QRectF hairline{};
    };
    struct Input {
        double width;
        double factor;  // typeScale of the text size
        bool compact;
        bool stacked;
        QString title;
        std::optional<QString> sizeLine;  // with a selected photo
        std::optional<QSizeF> zoomSize;   // the zoom control's natural size, with a selected photo
    };
    static Geometry geometry(const Input& input, const QPaintDevice* device);
    Geometry controlGeometry() const;

    // "1200 × 800 → 4800 × 3200" for a photo of 1200 × 800 pixels.
    static QString sizeLine(std::int64_t width, std::int64_t height);

    Segmented* zoomControl() const { return zoom_; }
    InfoButton* infoButton() const { return info_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    Input input() const;
    void rebuild();
    void place();

    ViewEnvironment& environment_;
    bool compact_;
    bool stacked_;
    Segmented* zoom_;
    InfoButton* info_;
    Hairline* hairline_;
};

}  // namespace velmora
