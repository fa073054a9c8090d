// `CompactActionBar`: the narrow window's stand-in for the inspector: engine and format pickers,
// the selected photo's sizes, and the one button that fits its state (upscale, busy or export).
#pragma once

#include "velmora/ui/controls/fonts.h"

#include <QRectF>
#include <QWidget>

namespace velmora {

class RailButton;
class Segmented;
class StudioCommands;
class ViewEnvironment;

class CompactActionBar : public QWidget {
    Q_OBJECT

public:
    static constexpr double padding = 14;
    static constexpr double rowSpacing = 10;
    static constexpr double pickerSpacing = 8;
    static constexpr double buttonSpacing = 8;
    static constexpr double noteSpacing = 8;  // the least room between the size line and the note
    static constexpr double textSize = 11;
    static constexpr double smallestTextScale = 0.85;

    // The buttons run the commands' actions (upscale selected, export, export all).
    CompactActionBar(ViewEnvironment& environment, StudioCommands& commands,
                     QWidget* parent = nullptr);

    enum class Action { none, busy, exportResult, upscale };
    struct State {
        Action action = Action::none;  // none: no photo is selected, the bar is empty
        QString sizeLine;              // "1200 × 800 → 4800 × 3200 px"
        QString formatNote;            // "Lossless" (translated) or the format's name
        bool showsExportAll = false;   // two or more photos have a result
    };
    // What the bar shows for the studio's current state.
    State currentState() const;

    // Where everything goes at a width, shared by the size hint, the children and the drawing.
    struct Geometry {
        double scale = 1;  // the text-size factor, capped at 1.18
        QRectF enginePicker;
        QRectF formatPicker;
        UiFont sizeFont{textSize};
        QString sizeLine;  // possibly cut
        QRectF sizeRect;
        UiFont noteFont{textSize};
        QRectF noteRect;
        QRectF primaryButton;
        QRectF secondaryButton;  // empty unless "Export All…" shows
        double height = 0;       // 0 when the bar is empty
    };
    Geometry geometry(double width) const;

    Segmented& enginePicker() const { return *engine_; }
    Segmented& formatPicker() const { return *format_; }
    RailButton& primaryButton() const { return *primary_; }
    RailButton& secondaryButton() const { return *secondary_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void rebuild();
    void placeChildren();
    void runPrimary();
    void drawTexts(QPainter& painter, const Geometry& g) const;

    ViewEnvironment& environment_;
    StudioCommands& commands_;
    Segmented* engine_;
    Segmented* format_;
    RailButton* primary_;
    RailButton* secondary_;
    State state_;
};

}  // namespace velmora
