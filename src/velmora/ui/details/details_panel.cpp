/*
 * Builds the inspector column: a scrolling area that holds a photo panel and an overview, with a
 * footer of action buttons below it. The whole widget tree is created once by build() and kept in
 * Parts; later changes only set texts, metrics and visibility. An environment change runs
 * applyMetrics(), refreshTexts() and refreshState() in turn, while a studio signal needs only
 * refreshState(), which picks the view to show and fills in its values. User input goes back to
 * the studio through the callbacks of the pickers and the slider, or through command actions. The
 * query methods at the end read their answers from the widgets themselves.
 */
#include "velmora/ui/details/details_panel.h"

#include "velmora/core/studio.h"
#include "velmora/ui/controls/fonts.h"
#include "velmora/ui/controls/hairline.h"
#include "velmora/ui/controls/localized.h"
#include "velmora/ui/controls/rail_button.h"
#include "velmora/ui/controls/segmented.h"
#include "velmora/ui/details/histogram_view.h"
#include "velmora/ui/details/wipe_slider.h"
#include "velmora/ui/studio_commands.h"
#include "velmora/ui/view_environment.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

#include <cmath>

namespace velmora {

namespace {

// One text of the inspector in one of its styles. A single line may shrink to 0.85 of its size
// and is then cut; a wrapping text (the captions) takes as many lines as it needs.
class TextLine : public QWidget {
public:
    // wraps wins over shrinks: paintEvent() tests it first and returns. With neither flag the line
    // asks for its full width and does not give way.
    struct Style {
        double size;
        QFont::Weight weight;
        bool secondary;
        bool tabular = false;
        bool shrinks = false;
        bool wraps = false;
    };
    static constexpr double smallestScale = 0.85;

    TextLine(ViewEnvironment& environment, Style style, QWidget* parent = nullptr)
        : QWidget(parent), environment_(environment), style_(style) {
        // Fixed lines hold the width of their text; Preferred lets a layout make the wrapping and
        // shrinking ones narrower.
        setSizePolicy(style.wraps || style.shrinks ? QSizePolicy::Preferred : QSizePolicy::Fixed,
                      QSizePolicy::Fixed);
        if (style.wraps) {
            // sizePolicy() returns a copy, so the changed policy has to be set again to take
            // effect.
            QSizePolicy policy = sizePolicy();
            policy.setHeightForWidth(true);
            setSizePolicy(policy);
        }
    }

    const QString& text() const { return text_; }
    void setText(const QString& text) {
        // refreshState() sets the same texts again on many signals; returning here spares a new
        // layout and repaint each time.
        if (text == text_) return;
        text_ = text;
        updateGeometry();
        update();
    }
    void setScale(double scale) {
        scale_ = scale;
        updateGeometry();
        update();
    }

    // The width is that of the text on one line, also for a wrapping text, rounded up so that a
    // fraction of a pixel does not make it too narrow.
    QSize sizeHint() const override {
        const UiFont f = font();
        return QSize(static_cast<int>(std::ceil(f.advance(text_))), lineHeight(f));
    }
    QSize minimumSizeHint() const override {
        const UiFont f = font();
        // A width of 0 is what allows these lines to be squeezed below their text; the others fall
        // back to the full size hint.
        if (style_.wraps || style_.shrinks) return QSize(0, lineHeight(f));
        return sizeHint();
    }
    bool hasHeightForWidth() const override { return style_.wraps; }
    int heightForWidth(int width) const override {
        const UiFont f = font();
        // Never less than one line, so an empty caption still holds its place.
        return std::max(lineHeight(f), static_cast<int>(std::ceil(f.wrappedHeight(text_, width))));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        const ThemePalette& palette = environment_.palette();
        painter.setPen(style_.secondary ? palette.textSecondary : palette.textPrimary);
        UiFont f = font();
        if (style_.wraps) return f.drawWrapped(painter, QRectF(rect()), text_);
        const double natural = f.advance(text_);
        // A text 100 wide in 90 pixels is drawn at 0.9. In 70 pixels it would need 0.7, so it
        // stops at 0.85 and is still too wide. The test for natural > 0 guards the division.
        if (style_.shrinks && natural > width() && natural > 0)
            f = f.scaled(std::max(smallestScale, width() / natural));
        f.draw(painter, QRectF(rect()), Qt::AlignLeft, text_);
    }

private:
    // Made anew on each call, so a changed scale_ needs no cached font to be dropped: a size of 12
    // at scale 1.5 gives 18.
    UiFont font() const {
        return UiFont(style_.size * scale_, style_.weight, this, style_.tabular);
    }
    static int lineHeight(const UiFont& f) { return static_cast<int>(std::ceil(f.lineHeight())); }

    ViewEnvironment& environment_;
    Style style_;
    QString text_;
    double scale_ = 1;
};

// The text styles of the inspector, before the text-size factor.
const TextLine::Style sectionHeader{12, QFont::DemiBold, false};
const TextLine::Style levelsHeader{11, QFont::DemiBold, true};
const TextLine::Style compareLabel{11.5, QFont::Normal, true};
const TextLine::Style comparePercent{11, QFont::Medium, true, true};
// The flags are positional: secondary, tabular, shrinks, wraps. Both halves of a row shrink, so a
// long label or value narrows before it is cut.
const TextLine::Style rowLabel{11.5, QFont::Normal, true, false, true};
const TextLine::Style rowValue{11.5, QFont::Medium, false, true, true};
const TextLine::Style caption{11, QFont::Normal, true, false, false, true};

constexpr double rowSpacerMinimum = 8;

// Giving the owner to the constructor installs the layout on it. The margins are zeroed because Qt
// would otherwise use the style's defaults. The cast drops fractions, so pass whole spacings.
QVBoxLayout* column(QWidget* owner, double spacing = 0) {
    auto* layout = new QVBoxLayout(owner);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(static_cast<int>(spacing));
    return layout;
}

// A section of the inspector: a widget with a column for its parts.
QWidget* section(QWidget* parent, QVBoxLayout*& layout) {
    // The layout comes back through the reference, so a caller can keep it in Parts, where
    // applyMetrics() changes its spacing later.
    auto* widget = new QWidget(parent);
    layout = column(widget);
    return widget;
}

// A label on the left and a value on the right, at least 8 points apart.
struct InfoRow {
    // Plain pointers: the row widget belongs to its Qt parent, and the two texts belong to the row
    // widget.
    QWidget* widget;
    TextLine* label;
    TextLine* value;
};

InfoRow makeInfoRow(ViewEnvironment& environment, QWidget* parent) {
    auto* widget = new QWidget(parent);
    auto* layout = new QHBoxLayout(widget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* label = new TextLine(environment, rowLabel, widget);
    auto* value = new TextLine(environment, rowValue, widget);
    layout->addWidget(label);
    // The spacer is the only expanding item and takes the slack: in a row of 200 with a label of
    // 60 and a value of 50 it gets 90. When space is short it stops at its minimum and the texts
    // give way.
    layout->addSpacerItem(new QSpacerItem(static_cast<int>(rowSpacerMinimum), 0,
                                          QSizePolicy::Expanding, QSizePolicy::Minimum));
    layout->addWidget(value);
    return {widget, label, value};
}

}  // namespace

// Pointers to the widgets the build methods create. Qt's parent tree owns them, so Parts deletes
// nothing, and they may be used only after build() has run.
struct Inspector::Parts {
    explicit Parts(ViewEnvironment& environment) : env(environment) {}

    // The inspector's texts, rows and pickers; every text is kept for the text-size scale.
    TextLine* text(const TextLine::Style& style, QWidget* parent);
    InfoRow row(QWidget* parent);
    Segmented* enginePicker(QWidget* parent);
    Segmented* formatPicker(QWidget* parent);

    ViewEnvironment& env;
    QScrollArea* scroll = nullptr;
    QWidget* content = nullptr;
    QVBoxLayout* contentLayout = nullptr;

    // The photo panel.
    QWidget* panel = nullptr;
    QVBoxLayout* panelLayout = nullptr;
    // Hidden on its own when there is no histogram, while the rest of the panel stays.
    QWidget* levels = nullptr;
    QVBoxLayout* levelsLayout = nullptr;
    TextLine* levelsHeader = nullptr;
    HistogramView* histogram = nullptr;
    QVBoxLayout* previewLayout = nullptr;
    TextLine* previewHeader = nullptr;
    TextLine* compareLabel = nullptr;
    TextLine* comparePercent = nullptr;
    WipeSlider* slider = nullptr;
    QVBoxLayout* infoLayout = nullptr;
    TextLine* infoHeader = nullptr;
    InfoRow input, output, profile;
    QVBoxLayout* modeLayout = nullptr;
    TextLine* modeHeader = nullptr;
    Segmented* engine = nullptr;
    TextLine* modeCaption = nullptr;
    QVBoxLayout* exportLayout = nullptr;
    TextLine* exportHeader = nullptr;
    Segmented* format = nullptr;
    InfoRow quality, estimate;

    // The overview.
    QWidget* overview = nullptr;
    // The overview has its own copies of the mode and format controls, since a widget can sit in
    // one parent only. Both copies read and write the same studio values.
    TextLine* overviewModeHeader = nullptr;
    Segmented* overviewEngine = nullptr;
    TextLine* overviewModeCaption = nullptr;
    TextLine* overviewExportHeader = nullptr;
    Segmented* overviewFormat = nullptr;
    InfoRow overviewQuality;
    TextLine* factsHeader = nullptr;
    InfoRow inputFormats, scaleFactor, network;

    // Below the scrolling panel.
    Hairline* footerLine = nullptr;
    QWidget* footer = nullptr;
    // The footer shows one of these, or exportOne together with exportAll.
    RailButton* upscaling = nullptr;
    RailButton* exportOne = nullptr;
    RailButton* exportAll = nullptr;
    RailButton* upscale = nullptr;

    // Entries are not removed, so a text added here has to live as long as the inspector.
    std::vector<TextLine*> texts;  // every text, for the scale
};

// Create inspector texts through this method or row(): a TextLine made directly would miss the
// scale that applyMetrics() sets.
TextLine* Inspector::Parts::text(const TextLine::Style& style, QWidget* parent) {
    auto* line = new TextLine(env, style, parent);
    texts.push_back(line);
    return line;
}

InfoRow Inspector::Parts::row(QWidget* parent) {
    InfoRow r = makeInfoRow(env, parent);
    texts.push_back(r.label);
    texts.push_back(r.value);
    return r;
}

// The engine's options are set with the texts, which follow the locale.
Segmented* Inspector::Parts::enginePicker(QWidget* parent) {
    auto* segmented = new Segmented(env, parent);
    segmented->setEqualWidth(true);
    // The signal keeps the panel's and the overview's picker in step when either one changes the
    // engine. With the picker as receiver, Qt drops the connection when it is destroyed.
    QObject::connect(&env.studio(), &Studio::engineChanged, segmented, &Segmented::refresh);
    return segmented;
}

// The format names are the same in each locale, so the options are set once here and
// refreshTexts() leaves them alone.
Segmented* Inspector::Parts::formatPicker(QWidget* parent) {
    Studio& studio = env.studio();
    auto* segmented = new Segmented(env, parent);
    segmented->setEqualWidth(true);
    segmented->setOptions<OutputFormat>(
        {{OutputFormat::png, QStringLiteral("PNG")},
         {OutputFormat::jpeg, QStringLiteral("JPEG")},
         {OutputFormat::heic, QStringLiteral("HEIC")}},
        [&studio] { return studio.format(); },
        [&studio](const OutputFormat& format) { studio.setFormat(format); });
    QObject::connect(&studio, &Studio::formatChanged, segmented, &Segmented::refresh);
    return segmented;
}

Inspector::Inspector(ViewEnvironment& environment, StudioCommands& commands, QWidget* parent)
    : QWidget(parent), environment_(environment), parts_(std::make_unique<Parts>(environment)) {
    // build() has to come first: the three calls after it use the pointers it stores in Parts.
    build(commands);
    applyMetrics();
    refreshTexts();
    refreshState();

    // The environment carries the text size and the locale, so metrics, fixed texts and values are
    // all brought up to date.
    connect(&environment_, &ViewEnvironment::changed, this, [this] {
        applyMetrics();
        refreshTexts();
        refreshState();
    });
    Studio& studio = environment_.studio();
    // Labels do not depend on the studio, so refreshState() is enough here. The signals need one
    // common signature to fit in this list.
    for (auto signal : {&Studio::selectedIDChanged, &Studio::photosChanged, &Studio::queueChanged,
                        &Studio::activeIDChanged, &Studio::enhancedChanged,
                        &Studio::histogramChanged, &Studio::wipeChanged, &Studio::engineChanged,
                        &Studio::formatChanged, &Studio::loadedIDChanged})
        connect(&studio, signal, this, &Inspector::refreshState);
}

// Defined here because unique_ptr needs the complete Parts to delete it, and the type is complete
// only in this file.
Inspector::~Inspector() = default;

void Inspector::build(StudioCommands& commands) {
    auto* outer = column(this);
    // Stretch 1 gives the scroll area all the height the footer leaves over. It also has to be
    // built first, since the panel and the overview become children of its content.
    outer->addWidget(buildScrollArea(), 1);
    buildPhotoPanel();
    buildOverview();
    buildFooter(*outer, commands);
}

// The panel and the overview scroll inside the column; the window's panel shows through.
QScrollArea* Inspector::buildScrollArea() {
    Parts& p = *parts_;
    p.scroll = new QScrollArea(this);
    p.scroll->setFrameShape(QFrame::NoFrame);
    p.scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    p.scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The content follows the viewport's width, which is what makes the captions wrap instead of
    // running out at the side.
    p.scroll->setWidgetResizable(true);
    p.scroll->viewport()->setAutoFillBackground(false);
    p.content = new QWidget;
    p.contentLayout = column(p.content);
    // setWidget() takes ownership of the content and switches its background filling on, so the
    // call that switches it off must come after this one.
    p.scroll->setWidget(p.content);
    p.content->setAutoFillBackground(false);
    return p.scroll;
}

// The selected photo's sections, parted by hairlines.
void Inspector::buildPhotoPanel() {
    Parts& p = *parts_;
    p.panel = new QWidget(p.content);
    p.panelLayout = column(p.panel);
    p.contentLayout->addWidget(p.panel);
    // No hairline follows the levels; their bottom padding parts them from the preview. When they
    // are hidden, no stray line is left at the top.
    p.panelLayout->addWidget(buildLevels());
    p.panelLayout->addWidget(buildPreview());
    p.panelLayout->addWidget(new Hairline(environment_, false, p.panel));
    p.panelLayout->addWidget(buildImageInfo());
    p.panelLayout->addWidget(new Hairline(environment_, false, p.panel));
    p.panelLayout->addWidget(buildQualityMode());
    p.panelLayout->addWidget(new Hairline(environment_, false, p.panel));
    p.panelLayout->addWidget(buildExport());
}

QWidget* Inspector::buildLevels() {
    Parts& p = *parts_;
    p.levels = section(p.panel, p.levelsLayout);
    // This spacing is fixed; applyMetrics() changes only the bottom margin of this section and the
    // height of the histogram.
    p.levelsLayout->setSpacing(5);
    p.levelsHeader = p.text(levelsHeader, p.levels);
    p.histogram = new HistogramView(environment_, p.levels);
    p.levelsLayout->addWidget(p.levelsHeader);
    p.levelsLayout->addWidget(p.histogram);
    return p.levels;
}

QWidget* Inspector::buildPreview() {
    Parts& p = *parts_;
    Studio& studio = environment_.studio();
    QWidget* preview = section(p.panel, p.previewLayout);
    p.previewHeader = p.text(sectionHeader, preview);
    auto* compareRow = new QWidget(preview);
    auto* compareLayout = new QHBoxLayout(compareRow);
    compareLayout->setContentsMargins(0, 0, 0, 0);
    p.compareLabel = p.text(compareLabel, compareRow);
    p.comparePercent = p.text(comparePercent, compareRow);
    compareLayout->addWidget(p.compareLabel);
    // The stretch pushes the percentage to the right edge.
    compareLayout->addStretch(1);
    compareLayout->addWidget(p.comparePercent);
    p.slider = new WipeSlider(environment_, preview);
    // The slider keeps to the studio's wipe value: it reads and writes through these callbacks and
    // is refreshed when the value changes elsewhere. The percentage beside it is updated by
    // refreshState(), which listens to the same signal.
    p.slider->setBinding([&studio] { return studio.wipe(); },
                         [&studio](double wipe) { studio.setWipe(wipe); });
    connect(&studio, &Studio::wipeChanged, p.slider, &WipeSlider::refresh);
    p.previewLayout->addWidget(p.previewHeader);
    p.previewLayout->addWidget(compareRow);
    p.previewLayout->addWidget(p.slider);
    return preview;
}

QWidget* Inspector::buildImageInfo() {
    Parts& p = *parts_;
    QWidget* info = section(p.panel, p.infoLayout);
    p.infoHeader = p.text(sectionHeader, info);
    p.infoLayout->addWidget(p.infoHeader);
    // The order of this list is the order of the rows on screen. The pointers let the loop fill
    // the members of Parts in place.
    for (InfoRow* r : {&p.input, &p.output, &p.profile}) {
        *r = p.row(info);
        p.infoLayout->addWidget(r->widget);
    }
    return info;
}

QWidget* Inspector::buildQualityMode() {
    Parts& p = *parts_;
    QWidget* mode = section(p.panel, p.modeLayout);
    p.modeHeader = p.text(sectionHeader, mode);
    p.engine = p.enginePicker(mode);
    // Here `caption` is the text style; the text itself depends on the engine and is set in
    // refreshState().
    p.modeCaption = p.text(caption, mode);
    p.modeLayout->addWidget(p.modeHeader);
    p.modeLayout->addWidget(p.engine);
    p.modeLayout->addWidget(p.modeCaption);
    return mode;
}

QWidget* Inspector::buildExport() {
    Parts& p = *parts_;
    QWidget* exporting = section(p.panel, p.exportLayout);
    p.exportHeader = p.text(sectionHeader, exporting);
    p.format = p.formatPicker(exporting);
    p.exportLayout->addWidget(p.exportHeader);
    p.exportLayout->addWidget(p.format);
    // The estimate exists only in the panel, since it needs a photo's size; the overview repeats
    // just the quality row.
    for (InfoRow* r : {&p.quality, &p.estimate}) {
        *r = p.row(exporting);
        p.exportLayout->addWidget(r->widget);
    }
    return exporting;
}

// With nothing selected: the quality mode, the export format and the facts, parted by hairlines.
void Inspector::buildOverview() {
    Parts& p = *parts_;
    p.overview = new QWidget(p.content);
    auto* layout = column(p.overview, 16);
    // The overview's margins and spacings are fixed here. applyMetrics() scales its texts but not
    // its gaps.
    layout->setContentsMargins(InspectorMetrics::horizontalPadding, 16,
                               InspectorMetrics::horizontalPadding, 16);
    p.contentLayout->addWidget(p.overview);
    // Added after both views, so whichever one is showing stays at the top and the free height
    // gathers below it.
    p.contentLayout->addStretch(1);
    layout->addWidget(buildOverviewMode());
    layout->addWidget(new Hairline(environment_, false, p.overview));
    layout->addWidget(buildOverviewExport());
    layout->addWidget(new Hairline(environment_, false, p.overview));
    layout->addWidget(buildFacts());
}

QWidget* Inspector::buildOverviewMode() {
    Parts& p = *parts_;
    // A local layout is enough: its spacing is set once and not touched again.
    QVBoxLayout* layout = nullptr;
    QWidget* mode = section(p.overview, layout);
    layout->setSpacing(8);
    p.overviewModeHeader = p.text(sectionHeader, mode);
    p.overviewEngine = p.enginePicker(mode);
    p.overviewModeCaption = p.text(caption, mode);
    layout->addWidget(p.overviewModeHeader);
    layout->addWidget(p.overviewEngine);
    layout->addWidget(p.overviewModeCaption);
    return mode;
}

QWidget* Inspector::buildOverviewExport() {
    Parts& p = *parts_;
    QVBoxLayout* layout = nullptr;
    QWidget* exporting = section(p.overview, layout);
    layout->setSpacing(10);
    p.overviewExportHeader = p.text(sectionHeader, exporting);
    p.overviewFormat = p.formatPicker(exporting);
    p.overviewQuality = p.row(exporting);
    layout->addWidget(p.overviewExportHeader);
    layout->addWidget(p.overviewFormat);
    layout->addWidget(p.overviewQuality.widget);
    return exporting;
}

QWidget* Inspector::buildFacts() {
    Parts& p = *parts_;
    QVBoxLayout* layout = nullptr;
    QWidget* facts = section(p.overview, layout);
    layout->setSpacing(7);
    p.factsHeader = p.text(sectionHeader, facts);
    layout->addWidget(p.factsHeader);
    // These rows go through row() like the others, so they follow the text size even though their
    // texts are not translated.
    for (InfoRow* r : {&p.inputFormats, &p.scaleFactor, &p.network}) {
        *r = p.row(facts);
        layout->addWidget(r->widget);
    }
    return facts;
}

// The action buttons below the scrolling panel, which do not scroll; they run the commands.
void Inspector::buildFooter(QVBoxLayout& outer, StudioCommands& commands) {
    Parts& p = *parts_;
    ViewEnvironment& env = environment_;
    p.footerLine = new Hairline(env, false, this);
    outer.addWidget(p.footerLine);
    p.footer = new QWidget(this);
    auto* footerLayout = column(p.footer, 8);
    footerLayout->setContentsMargins(14, 14, 14, 14);
    p.upscaling = new RailButton(env, QString(), {.prominent = true}, p.footer);
    // This button only reports progress: it stays disabled and gets no action below.
    p.upscaling->setEnabled(false);
    p.exportOne = new RailButton(env, QString(), {.prominent = true}, p.footer);
    p.exportAll = new RailButton(env, QString(), {.prominent = false}, p.footer);
    p.upscale = new RailButton(env, QString(), {.prominent = true}, p.footer);
    // All four share one column. Hidden buttons take no room in a layout, so the visible ones
    // close up, with exportOne above exportAll.
    for (RailButton* button : {p.upscaling, p.exportOne, p.exportAll, p.upscale})
        footerLayout->addWidget(button);
    outer.addWidget(p.footer);
    triggerOnClick(*p.exportOne, *commands.action(StudioCommand::exportSelected));
    triggerOnClick(*p.exportAll, *commands.action(StudioCommand::exportAll));
    triggerOnClick(*p.upscale, *commands.action(StudioCommand::upscaleSelected));
}

// Everything that depends on the text size is set here, so it can run again at any time after
// build(). It reads only the environment and leaves the studio's values alone.
void Inspector::applyMetrics() {
    Parts& p = *parts_;
    const InspectorMetrics m = InspectorMetrics::of(environment_.dynamicTypeSize());
    for (TextLine* line : p.texts) line->setScale(m.scale);
    // Layouts take whole pixels. lround() goes to the nearest one, halves away from zero: 7.5
    // becomes 8, where a plain cast would give 7.
    const auto px = [](double points) { return static_cast<int>(std::lround(points)); };
    p.panelLayout->setSpacing(px(m.sectionSpacing));
    p.panelLayout->setContentsMargins(
        px(InspectorMetrics::horizontalPadding), px(m.verticalPadding),
        px(InspectorMetrics::horizontalPadding), px(m.verticalPadding));
    p.levelsLayout->setContentsMargins(0, 0, 0, px(m.levelsBottomPadding));
    p.histogram->setFixedHeight(px(m.histogramHeight));
    for (QVBoxLayout* layout : {p.previewLayout, p.modeLayout, p.exportLayout})
        layout->setSpacing(px(m.sectionInnerSpacing));
    p.infoLayout->setSpacing(px(m.infoSpacing));
}

void Inspector::refreshTexts() {
    Parts& p = *parts_;
    const QLocale& locale = environment_.locale();
    Studio& studio = environment_.studio();
    // Within this method the lambda hides QObject::tr(). The literals are read as UTF-8 because
    // some hold characters such as × and ….
    auto tr = [&](const char* english) { return localized(QString::fromUtf8(english), locale); };

    p.levelsHeader->setText(tr("RGB levels"));
    p.previewHeader->setText(tr("Preview"));
    p.compareLabel->setText(tr("Compare split"));
    p.infoHeader->setText(tr("Image info"));
    p.input.label->setText(tr("Input"));
    p.output.label->setText(tr("Output (4×)"));
    p.profile.label->setText(tr("Color profile"));
    p.profile.value->setText(QStringLiteral("sRGB"));
    for (TextLine* header : {p.modeHeader, p.overviewModeHeader})
        header->setText(tr("Quality mode"));
    // The labels are part of the options, so a new language means setting the options of both
    // pickers again.
    for (Segmented* segmented : {p.engine, p.overviewEngine})
        segmented->setOptions<UpscaleEngine>(
            {{UpscaleEngine::instant, tr("Instant")}, {UpscaleEngine::studio, tr("Studio")}},
            [&studio] { return studio.engine(); },
            [&studio](const UpscaleEngine& engine) { studio.setEngine(engine); });
    p.exportHeader->setText(tr("Export"));
    p.quality.label->setText(tr("Quality"));
    p.estimate.label->setText(tr("Estimated size"));
    p.overviewExportHeader->setText(tr("Export format"));
    p.overviewQuality.label->setText(tr("Quality"));

    // The facts block is fixed English in every locale.
    p.factsHeader->setText(QStringLiteral("On-device processing"));
    p.inputFormats.label->setText(QStringLiteral("Input formats"));
    p.inputFormats.value->setText(QStringLiteral("PNG, JPEG, HEIC"));
    p.scaleFactor.label->setText(QStringLiteral("Scale factor"));
    p.scaleFactor.value->setText(QStringLiteral("4× resolution"));
    p.network.label->setText(QStringLiteral("Network"));
    p.network.value->setText(QStringLiteral("Offline · Private"));

    p.upscaling->setText(tr("Upscaling 4×…"));
    p.exportOne->setText(tr("Export…"));
    p.exportAll->setText(tr("Export All…"));
    p.upscale->setText(tr("Upscale 4×"));
}

// Fills in all that follows the studio. The captions and quality texts appear in both views and
// are set first; what comes after the early return needs a selected photo.
void Inspector::refreshState() {
    Parts& p = *parts_;
    const QLocale& locale = environment_.locale();
    const Studio& studio = environment_.studio();
    const Photo* selected = studio.selectedPhoto();

    // This local text hides the style of the same name in the rest of the method.
    const QString caption = localized(studio.engine() == UpscaleEngine::studio
                                          ? QStringLiteral("Highest photographic detail")
                                          : QString::fromUtf8("Fast offline 4× for batches"),
                                      locale);
    p.modeCaption->setText(caption);
    p.overviewModeCaption->setText(caption);
    const QString quality = qualityText(studio.format(), locale);
    p.quality.value->setText(quality);
    p.overviewQuality.value->setText(quality);

    // Exactly one of the two views shows, and the footer goes with the photo panel.
    p.panel->setVisible(selected != nullptr);
    p.overview->setVisible(selected == nullptr);
    p.footerLine->setVisible(selected != nullptr);
    p.footer->setVisible(selected != nullptr);
    // The photo's values keep their last text from here on, hidden along with the panel;
    // estimateText() checks for that.
    if (!selected) return;

    p.levels->setVisible(studio.histogram().has_value());
    if (const auto& histogram = studio.histogram())
        p.histogram->setLevels(histogram->red, histogram->green, histogram->blue);
    p.comparePercent->setText(wipePercentText(studio.wipe()));
    // Also while the photo's result is on its way; not for one too large to show.
    p.slider->setEnabled(studio.hasSelectedResult() && !studio.resultTooLarge());

    // QString::number() puts in no grouping signs in any locale. A photo of 640 by 480 gives "640
    // × 480 px" and, four times as large, "2560 × 1920 px".
    const QString times = QStringLiteral(" × ");
    p.input.value->setText(QString::number(selected->width) + times +
                           QString::number(selected->height) + QStringLiteral(" px"));
    p.output.value->setText(QString::number(4 * selected->width) + times +
                            QString::number(4 * selected->height) + QStringLiteral(" px"));
    // The estimate is given the photo's own size, not the enlarged one.
    p.estimate.value->setText(
        QStringLiteral("≈ ") +
        estimatedSizeText(estimatedBytes(selected->width, selected->height, studio.format()),
                          locale));

    // An empty optional equals none of the values, so all four buttons would be hidden. exportOne
    // shows for both export states, exportAll only for the second.
    const std::optional<InspectorFooter> footer = inspectorFooter(studio);
    p.upscaling->setVisible(footer == InspectorFooter::upscaling);
    p.exportOne->setVisible(footer == InspectorFooter::exportOnly ||
                            footer == InspectorFooter::exportAndExportAll);
    p.exportAll->setVisible(footer == InspectorFooter::exportAndExportAll);
    p.upscale->setVisible(footer == InspectorFooter::upscale);
}

// isHidden() reads the widget's own flag, so the answer holds before the window is shown;
// isVisible() would be false until then.
bool Inspector::showsOverview() const {
    return !parts_->overview->isHidden();
}

bool Inspector::showsLevels() const {
    return !parts_->panel->isHidden() && !parts_->levels->isHidden();
}

// Works back from the buttons to the state. exportAll has to be tested before exportOne, because
// both show in the combined state; the other order would report exportOnly. If none of the three
// shows, upscale is what remains.
std::optional<InspectorFooter> Inspector::footer() const {
    const Parts& p = *parts_;
    if (p.footer->isHidden()) return std::nullopt;
    if (!p.upscaling->isHidden()) return InspectorFooter::upscaling;
    if (!p.exportAll->isHidden()) return InspectorFooter::exportAndExportAll;
    if (!p.exportOne->isHidden()) return InspectorFooter::exportOnly;
    return InspectorFooter::upscale;
}

QString Inspector::percentText() const {
    return parts_->comparePercent->text();
}

// Empty without a photo, since the hidden row may still hold the estimate of the previous one.
QString Inspector::estimateText() const {
    return parts_->panel->isHidden() ? QString() : parts_->estimate.value->text();
}

QString Inspector::qualityRowText() const {
    return showsOverview() ? parts_->overviewQuality.value->text() : parts_->quality.value->text();
}

WipeSlider& Inspector::slider() const {
    return *parts_->slider;
}

// For the combined state this gives the exportAll button; exportOne, which shows beside it, is
// reached with exportOnly.
RailButton& Inspector::footerButton(InspectorFooter which) const {
    switch (which) {
        case InspectorFooter::upscaling:
            return *parts_->upscaling;
        case InspectorFooter::exportOnly:
            return *parts_->exportOne;
        case InspectorFooter::exportAndExportAll:
            return *parts_->exportAll;
        case InspectorFooter::upscale:
            return *parts_->upscale;
    }
    // Reached only by a value outside the enum, as each case above returns.
    return *parts_->upscale;
}

namespace {

// Walks the tree depth first in the order of children(), which is the order of creation here, so
// the build methods decide the order of the texts. The root itself is not tested for being hidden,
// only what lies below it.
void collectTexts(const QWidget* root, QStringList& out) {
    for (const QObject* child : root->children()) {
        const auto* widget = qobject_cast<const QWidget*>(child);
        // Layouts are children too and fail the cast. A hidden widget is skipped with everything
        // inside it.
        if (!widget || widget->isHidden()) continue;
        // TextLine has no Q_OBJECT macro, so qobject_cast cannot be used for it.
        if (const auto* line = dynamic_cast<const TextLine*>(widget)) out.append(line->text());
        if (const auto* segmented = qobject_cast<const Segmented*>(widget))
            out.append(segmented->labels());
        if (const auto* button = qobject_cast<const RailButton*>(widget))
            out.append(button->text());
        collectTexts(widget, out);
    }
}

}  // namespace

// Panel first, then footer, as they stand on screen. Parts that are hidden, such as the levels
// without a histogram or the buttons of another state, are left out.
QStringList Inspector::panelTexts() const {
    QStringList texts;
    collectTexts(parts_->panel, texts);
    collectTexts(parts_->footer, texts);
    return texts;
}

QStringList Inspector::overviewTexts() const {
    QStringList texts;
    collectTexts(parts_->overview, texts);
    return texts;
}

}  // namespace velmora
