// `ContentView`: the main window's content: canvas bar, canvas, film strip and inspector (or the
// compact action bar when narrow), arranged by width, with the engine sheet over them.
#pragma once

#include "velmora/ui/content_layout.h"

#include <QWidget>

namespace velmora {

class CanvasBar;
class CompactActionBar;
class Filmstrip;
class Inspector;
class Loupe;
class SheetOverlay;
class StudioCommands;
class ViewEnvironment;

class ContentView : public QWidget {
    Q_OBJECT

public:
    // Reads the environment's studio; builds the commands its buttons and the window's menus share.
    explicit ContentView(ViewEnvironment& environment, QWidget* parent = nullptr);

    StudioCommands& commands() const { return *commands_; }
    const ContentLayout& contentLayout() const { return layout_; }

    CanvasBar& canvasBar() const { return *canvasBar_; }
    Loupe& loupe() const { return *loupe_; }
    Filmstrip& filmstrip() const { return *filmstrip_; }
    Inspector& inspector() const { return *inspector_; }
    CompactActionBar& actionBar() const { return *actionBar_; }
    SheetOverlay& sheetOverlay() const { return *overlay_; }

    QSize sizeHint() const override { return QSize(1320, 840); }
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void relayout();
    // The canvas takes its stacked flag at construction: a new one replaces it when it changes.
    void setLoupeStacked(bool stacked);
    void drawBackdrops(QPainter& painter) const;
    void drawHairlines(QPainter& painter) const;

    ViewEnvironment& environment_;
    StudioCommands* commands_;
    CanvasBar* canvasBar_;
    Loupe* loupe_;
    Filmstrip* filmstrip_;
    Inspector* inspector_;
    CompactActionBar* actionBar_;
    SheetOverlay* overlay_;
    ContentLayout layout_;
};

}  // namespace velmora
