// What the canvas shows with nothing to compare: the drop card with the import buttons, cards for
// the two included samples, and quick engine and format pickers.
#pragma once

#include "velmora/ui/canvas/image_pyramid.h"
#include "velmora/ui/controls/wrapped_text.h"

#include <QAbstractButton>
#include <QWidget>

#include <array>
#include <filesystem>
#include <memory>
#include <vector>

namespace velmora {

class RailButton;
class Segmented;
class ViewEnvironment;

struct SampleCardRow {
    const char* title;
    const char* category;
    const char* baseName;  // resources baseName + "_1x.jpg" and baseName + "_4x.jpg"
};

inline constexpr std::array<SampleCardRow, 2> sampleCardRows = {
    SampleCardRow{"Golden Gate Bridge", "Architecture", "sample_bridge"},
    SampleCardRow{"Studio Pendant", "Low light", "sample_lamp"},
};

// A card's picture and texts, read from the resource bundle.
struct SampleCardContent {
    QString title;
    QString subtitle;  // "Architecture · 960 × 640 → 3840 × 2560 px", or the category alone
    ImagePyramid picture;  // the 4x image; empty when it is missing
};

// Reads both images of the row; a missing or unreadable one leaves its part out.
SampleCardContent loadSampleCard(const SampleCardRow& row, const std::filesystem::path& bundle);
// The cards of the bundle, read once per process and shared by every canvas.
const std::vector<std::shared_ptr<const SampleCardContent>>& sampleCards(
    const std::filesystem::path& bundle);

// One sample card: the 4x picture filling its area, the title and subtitle under it, and in the
// narrow form a chevron. Pressing it loads both samples.
class SampleCard : public QAbstractButton {
    Q_OBJECT

public:
    // The picture area's height: 260 in the wide form, 118 in the narrow one. On a short canvas the
    // wide form's gives up height down to the narrow one's, so that the cards stay whole.
    static constexpr double widePictureHeight = 260;
    static constexpr double narrowPictureHeight = 118;

    SampleCard(ViewEnvironment& environment, std::shared_ptr<const SampleCardContent> content,
               QWidget* parent = nullptr);

    const SampleCardContent& content() const { return *content_; }
    // Also sets the form's full picture height.
    void setNarrow(bool narrow);
    bool narrow() const { return narrow_; }
    void setPictureHeight(double height);
    double pictureHeight() const { return pictureHeight_; }
    // The caption row under the picture: the title and the subtitle with their padding.
    static double captionHeight(bool narrow, const QPaintDevice* device);
    // The whole card's height: picture area and caption row.
    double cardHeight() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void drawPicture(QPainter& painter, const QRectF& area) const;
    void drawCaption(QPainter& painter, const QRectF& row) const;

    ViewEnvironment& environment_;
    std::shared_ptr<const SampleCardContent> content_;
    bool narrow_ = false;
    double pictureHeight_ = widePictureHeight;
};

class LoupeEmptyState : public QWidget {
    Q_OBJECT

public:
    explicit LoupeEmptyState(ViewEnvironment& environment, QWidget* parent = nullptr);
    LoupeEmptyState(ViewEnvironment& environment, const std::filesystem::path& bundle,
                    QWidget* parent = nullptr);

    // Narrow below 640 points of width.
    bool narrow() const { return narrow_; }

    RailButton* openButton() const { return openButton_; }
    RailButton* samplesButton() const { return samplesButton_; }
    const std::vector<SampleCard*>& cards() const { return cards_; }
    Segmented* enginePicker() const { return enginePicker_; }
    Segmented* formatPicker() const { return formatPicker_; }

    // Where everything goes at a size; shared by placing the children and painting.
    struct Layout {
        bool narrow = false;
        QRectF dropCard;
        QRectF symbol;
        double symbolPoints = 0;
        QRectF title;
        WrappedText titleLines;
        QRectF subtitle;
        WrappedText subtitleLines;
        QString subtitleText;
        QRectF openButton;
        QRectF samplesButton;
        QRectF samplesBlock;
        QRectF samplesCaption;  // empty when no card fits
        double pictureHeight = 0;
        std::vector<QRectF> cards;  // the cards that fit whole, in order; the others are hidden
        QRectF pickers;
        QRectF qualityLabel;
        QRectF enginePicker;
        QRectF formatLabel;
        QRectF formatPicker;
        QRectF offlineText;  // empty in the narrow form
        WrappedText offlineLines;
    };
    Layout layoutFor(QSizeF size) const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void relayout();
    void retranslate();
    // The layout in steps, by block.
    double measureDropCard(Layout& l, double width) const;
    void placeDropCard(Layout& l, double left, double width, double top, double padding,
                       double spacing) const;
    double placePickers(Layout& l, double left, double width, double top) const;
    double samplesHeight(bool narrow, double pictureHeight) const;
    void placeSamples(Layout& l, const QRectF& block) const;
    void drawDropCard(QPainter& painter) const;
    void drawSamplesCaption(QPainter& painter) const;
    void drawPickers(QPainter& painter) const;

    ViewEnvironment& environment_;
    bool narrow_ = false;
    Layout layout_;
    RailButton* openButton_;
    RailButton* samplesButton_;
    QWidget* samplesArea_;  // clips the cards to their block
    std::vector<SampleCard*> cards_;
    Segmented* enginePicker_;
    Segmented* formatPicker_;
};

}  // namespace velmora
