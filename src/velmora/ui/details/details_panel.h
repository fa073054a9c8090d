// The inspector column: the selected photo's levels, compare split, facts, engine, export format
// with its size estimate and the action buttons; with nothing selected, an overview.
#pragma once

#include "velmora/ui/details/details_values.h"

#include <QWidget>

#include <memory>

class QScrollArea;
class QVBoxLayout;

namespace velmora {

class HistogramView;
class RailButton;
class Segmented;
class StudioCommands;
class ViewEnvironment;
class WipeSlider;

class Inspector : public QWidget {
    Q_OBJECT

public:
    // The footer's buttons run the commands' actions, as the menus and the compact action bar do.
    Inspector(ViewEnvironment& environment, StudioCommands& commands, QWidget* parent = nullptr);
    ~Inspector() override;

    // For tests and the window: what the view shows now.
    bool showsOverview() const;
    bool showsLevels() const;
    std::optional<InspectorFooter> footer() const;
    QString percentText() const;
    QString estimateText() const;  // "≈ 18.0 MB", empty in the overview
    QString qualityRowText() const;
    WipeSlider& slider() const;
    RailButton& footerButton(
        InspectorFooter which) const;   // the busy, export, all, upscale buttons
    QStringList panelTexts() const;     // every text of the photo panel and footer, in order
    QStringList overviewTexts() const;  // every text of the overview, in order

private:
    struct Parts;
    // One builder per section, in the order the column shows them.
    void build(StudioCommands& commands);
    QScrollArea* buildScrollArea();
    void buildPhotoPanel();
    QWidget* buildLevels();
    QWidget* buildPreview();
    QWidget* buildImageInfo();
    QWidget* buildQualityMode();
    QWidget* buildExport();
    void buildOverview();
    QWidget* buildOverviewMode();
    QWidget* buildOverviewExport();
    QWidget* buildFacts();
    void buildFooter(QVBoxLayout& outer, StudioCommands& commands);
    void applyMetrics();
    void refreshTexts();
    void refreshState();

    ViewEnvironment& environment_;
    std::unique_ptr<Parts> parts_;
};

}  // namespace velmora
