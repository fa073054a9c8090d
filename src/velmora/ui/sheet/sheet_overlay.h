// The engine sheet shown inside a window: a dimming layer over the window's content with the sheet
// on it, shown while the studio's showsEngineSheet is true, so one grab of the window holds both.
#pragma once

#include <QPointF>
#include <QPointer>
#include <QWidget>

namespace velmora {

class EngineSheet;
class ViewEnvironment;

// Where the sheet sits and how it is framed.
struct SheetPresentation {
    Qt::Alignment alignment = Qt::AlignCenter;
    double dimOpacity = 0.5;
    double maxSheetWidth = 440;
    double topRadius = 14;
    double bottomRadius = 14;
    double shadowOpacity = 0.45;
    double shadowRadius = 28;
    QPointF shadowOffset{0, 12};

    static SheetPresentation centered() { return {}; }
    static SheetPresentation bottom() {
        return {Qt::AlignBottom | Qt::AlignHCenter, 0.54, 390, 16, 0, 0.45, 24, {0, -6}};
    }
    static SheetPresentation top() {
        return {Qt::AlignTop | Qt::AlignHCenter, 0.42, 440, 0, 14, 0.45, 28, {0, 12}};
    }
};

class SheetOverlay : public QWidget {
    Q_OBJECT

public:
    // Covers the host (a window's content) and follows its size. With `followStudio`, it shows and
    // hides with the studio's showsEngineSheet and Done sets that flag back to false; without, it
    // is shown by the caller (offscreen compositions).
    SheetOverlay(ViewEnvironment& environment, QWidget* host,
                 SheetPresentation presentation = SheetPresentation::centered(),
                 bool followStudio = true);

    EngineSheet* sheet() const { return sheet_; }
    const SheetPresentation& presentation() const { return presentation_; }
    // The sheet's rectangle in a host of this size.
    QRectF sheetRect(QSizeF host) const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    // The dimmed window behind takes no clicks while the sheet is up.
    void mousePressEvent(QMouseEvent* event) override;

private:
    void follow();
    void place();

    ViewEnvironment& environment_;
    QWidget* host_;
    SheetPresentation presentation_;
    EngineSheet* sheet_;
    QPointer<QWidget> previousFocus_;
};

}  // namespace velmora
