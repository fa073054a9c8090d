// The film strip: the library's photos as a scrolling row of square tiles with badges, an add tile,
// "Upscale All" while photos wait, and a drop target for files and folders.
#pragma once

#include "velmora/core/photo_images.h"
#include "velmora/ui/filmstrip/filmstrip_geometry.h"

#include <QImage>
#include <QTimer>
#include <QWidget>

#include <map>

class QMenu;

namespace velmora {

class RailButton;
class ViewEnvironment;

// Keeps no state of the library: it reads the studio's photos, selection, thumbnails and queue
// when it paints, and each action is one studio call. Only the tiles in view are drawn, and each
// thumbnail is scaled once per tile size and kept until the studio replaces it.
class Filmstrip : public QWidget {
    Q_OBJECT

public:
    explicit Filmstrip(ViewEnvironment& environment, bool compact = false,
                       QWidget* parent = nullptr);

    bool compact() const { return compact_; }
    void setCompact(bool compact);

    FilmstripGeometry stripGeometry() const;
    double scrollOffset() const { return scrollOffset_; }
    void setScrollOffset(double offset);
    RailButton& upscaleAllButton() const { return *upscaleAll_; }

    // The context menu of a photo tile ("Upscale 4×", "Remove"), owned by the caller.
    QMenu* contextMenu(const QUuid& id, QWidget* parent = nullptr);
    // The add tile and photo tiles drawn last time, for tests: -1 is the add tile.
    const std::vector<int>& paintedTiles() const { return painted_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    bool event(QEvent* event) override;

private:
    double measuredAddTileWidth() const;
    void relayout();
    void studioChanged();
    void drawAddTile(QPainter& painter, const QRectF& tile) const;
    void drawPhotoTile(QPainter& painter, const QRectF& tile, const Photo& photo);
    void drawThumbnail(QPainter& painter, const QRectF& tile, const Photo& photo);
    void drawSpinner(QPainter& painter, const QRectF& tile) const;
    void drawChip(QPainter& painter, const QRectF& tile) const;
    const QImage* scaledThumbnail(const QUuid& id, int pixelSide, double ratio);

    struct CachedThumbnail {
        ImageRef source;
        int pixelSide = 0;
        QImage scaled;
    };

    ViewEnvironment& environment_;
    bool compact_;
    double scrollOffset_ = 0;
    RailButton* upscaleAll_;
    QTimer spinnerTimer_;
    int spinnerPhase_ = 0;
    std::optional<int> pressed_;  // the tile a press started on
    std::map<QUuid, CachedThumbnail> thumbnailCache_;
    std::vector<int> painted_;
};

}  // namespace velmora
