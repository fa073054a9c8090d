/*
 * Shows the selected photo's sizes, two pickers and up to two buttons in three rows, all derived
 * from one cached state. A studio or environment signal runs rebuild(), which stores
 * currentState() in state_, sets texts and visibility, and places the children. geometry() turns
 * state_ and a width into rectangles and fonts; the size hints, the child placement and the
 * painting all ask it, so they agree without a stored layout. state_ therefore has to be up to
 * date before geometry() is called.
 */
#include "velmora/ui/details/compact_action_bar.h"

#include "velmora/core/studio.h"
#include "velmora/ui/controls/localized.h"
#include "velmora/ui/controls/rail_button.h"
#include "velmora/ui/controls/segmented.h"
#include "velmora/ui/details/details_values.h"
#include "velmora/ui/studio_commands.h"
#include "velmora/ui/view_environment.h"

#include <QAction>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace velmora {

namespace {

QString sizeLineOf(const Photo& photo) {
    // Plain decimal integers, no grouping, whatever the locale.
    return QStringLiteral("%1 × %2 → %3 × %4 px")
        .arg(photo.width)
        .arg(photo.height)
        .arg(4 * photo.width)
        .arg(4 * photo.height);
}

// The labels keep the order of allUpscaleEngines; rebuild() pairs them with the engines by index.
QStringList engineLabels(const QLocale& locale) {
    QStringList labels;
    for (UpscaleEngine engine : allUpscaleEngines) labels << localized(rawValue(engine), locale);
    return labels;
}

}  // namespace

CompactActionBar::CompactActionBar(ViewEnvironment& environment, StudioCommands& commands,
                                   QWidget* parent)
    : QWidget(parent),
      environment_(environment),
      commands_(commands),
      engine_(new Segmented(environment, this)),
      format_(new Segmented(environment, this)),
      primary_(new RailButton(environment, QString(), RailButtonStyle{.prominent = true}, this)),
      secondary_(new RailButton(environment, QString(), RailButtonStyle{}, this)) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    Studio& studio = environment_.studio();

    engine_->setEqualWidth(true);
    format_->setEqualWidth(true);
    // Format names are raw values, the same in every locale, so these options are set once here.
    // The engine labels are translated and are set in rebuild().
    std::vector<std::pair<OutputFormat, QString>> formats;
    for (OutputFormat format : allOutputFormats) formats.emplace_back(format, rawValue(format));
    format_->setOptions<OutputFormat>(
        formats, [&studio] { return studio.format(); },
        [&studio](const OutputFormat& format) { studio.setFormat(format); });

    // The primary button changes its meaning with the state, so its click is decided in
    // runPrimary(); the secondary one is tied to a single action for good.
    connect(primary_, &QAbstractButton::clicked, this, &CompactActionBar::runPrimary);
    triggerOnClick(*secondary_, *commands_.action(StudioCommand::exportAll));

    // The braced list compiles only while these signals share one signature.
    for (auto signal : {&Studio::selectedIDChanged, &Studio::photosChanged, &Studio::queueChanged,
                        &Studio::activeIDChanged, &Studio::enhancedChanged, &Studio::engineChanged,
                        &Studio::formatChanged, &Studio::loadedIDChanged})
        connect(&studio, signal, this, &CompactActionBar::rebuild);
    connect(&environment_, &ViewEnvironment::changed, this, &CompactActionBar::rebuild);
    rebuild();
}

CompactActionBar::State CompactActionBar::currentState() const {
    const Studio& studio = environment_.studio();
    State state;
    // The same choice as the inspector's footer, which the bar stands in for when narrow.
    const std::optional<InspectorFooter> footer = inspectorFooter(studio);
    if (!footer) return state;
    // Both export footers map to exportResult; they differ only in showsExportAll.
    state.action = footer == InspectorFooter::upscaling ? Action::busy
                   : footer == InspectorFooter::upscale ? Action::upscale
                                                        : Action::exportResult;
    state.showsExportAll = footer == InspectorFooter::exportAndExportAll;
    // Dereferenced without a test: this relies on inspectorFooter() giving a value only when a
    // photo is selected.
    state.sizeLine = sizeLineOf(*studio.selectedPhoto());
    state.formatNote = studio.format() == OutputFormat::png
                           ? localized(QStringLiteral("Lossless"), environment_.locale())
                           : rawValue(studio.format());
    return state;
}

CompactActionBar::Geometry CompactActionBar::geometry(double width) const {
    Geometry g;
    if (state_.action == Action::none) return g;
    // Only the texts of row 2 use the capped scale; pickers and buttons grow with the full factor.
    // At a factor of 1.5 the texts are 11 × 1.18 = 12.98 and the buttons 1.5 times their minimum
    // height.
    g.scale = std::min(environment_.typeScale(), 1.18);
    const double factor = environment_.typeScale();
    const double inner = std::max(0.0, width - 2 * padding);
    double y = padding;

    // Row 1: the two pickers share the row.
    const double pickerHeight =
        std::max(Segmented::geometry(engine_->labels(), true, factor, {}, this).natural.height(),
                 Segmented::geometry(format_->labels(), true, factor, {}, this).natural.height());
    // At a width of 375, inner is 347 and each picker gets (347 - 8) / 2 = 169.5; the second
    // starts at 14 + 169.5 + 8 = 191.5.
    const double pickerWidth = std::max(0.0, (inner - pickerSpacing) / 2);
    g.enginePicker = QRectF(padding, y, pickerWidth, pickerHeight);
    g.formatPicker = QRectF(padding + pickerWidth + pickerSpacing, y, pickerWidth, pickerHeight);
    y += pickerHeight + rowSpacing;

    // Row 2: the size line on the leading side (shrinking, then cut), the format note trailing.
    g.noteFont = UiFont(textSize * g.scale, QFont::Medium, this);
    const UiFont sizeFont(textSize * g.scale, QFont::Normal, this, true);
    // The note is measured first and keeps its full width; the size line gets what is left. With
    // inner 347 and a note of 50, room is 347 - 50 - 8 = 289.
    const double noteWidth = g.noteFont.advance(state_.formatNote);
    const double room = std::max(0.0, inner - noteWidth - noteSpacing);
    const double natural = sizeFont.advance(state_.sizeLine);
    g.sizeFont = sizeFont;
    // With room 289, a line of 320 is scaled by about 0.90 and fits. One of 400 would need 0.72,
    // so it stops at 0.85, is still about 340 wide, and elided() cuts it.
    if (natural > room && natural > 0)
        g.sizeFont = sizeFont.scaled(std::max(smallestTextScale, room / natural));
    g.sizeLine = g.sizeFont.elided(state_.sizeLine, room);
    // Measured with the unshrunk font, so the row keeps its height when the size line shrinks.
    const double textHeight = std::max(sizeFont.lineHeight(), g.noteFont.lineHeight());
    g.sizeRect = QRectF(padding, y, room, textHeight);
    g.noteRect = QRectF(padding + inner - noteWidth, y, noteWidth, textHeight);
    y += textHeight + rowSpacing;

    // Row 3: one button across the row, or two sharing it.
    const double buttonHeight =
        std::max(RailButtonStyle::minimumHeight * factor, RailButtonStyle::minimumHeight);
    if (state_.showsExportAll) {
        const double half = std::max(0.0, (inner - buttonSpacing) / 2);
        g.primaryButton = QRectF(padding, y, half, buttonHeight);
        g.secondaryButton = QRectF(padding + half + buttonSpacing, y, half, buttonHeight);
    } else {
        g.primaryButton = QRectF(padding, y, inner, buttonHeight);
    }
    y += buttonHeight + padding;
    g.height = y;
    return g;
}

QSize CompactActionBar::sizeHint() const {
    return QSize(375, heightForWidth(375));
}

// No row height in geometry() is computed from the width, so the height at 375 serves narrower
// bars too. The zero width lets a layout squeeze the bar freely.
QSize CompactActionBar::minimumSizeHint() const {
    return QSize(0, sizeHint().height());
}

int CompactActionBar::heightForWidth(int width) const {
    return static_cast<int>(std::ceil(geometry(width).height));
}

void CompactActionBar::rebuild() {
    state_ = currentState();
    const QLocale& locale = environment_.locale();
    Studio& studio = environment_.studio();

    std::vector<std::pair<UpscaleEngine, QString>> engines;
    const QStringList labels = engineLabels(locale);
    for (std::size_t i = 0; i < std::size(allUpscaleEngines); ++i)
        engines.emplace_back(allUpscaleEngines[i], labels[static_cast<int>(i)]);
    // This runs on each studio signal, so the options are replaced only when the labels differ: on
    // the first run and after a change of language.
    if (labels != engine_->labels())
        engine_->setOptions<UpscaleEngine>(
            engines, [&studio] { return studio.engine(); },
            [&studio](const UpscaleEngine& engine) { studio.setEngine(engine); });
    engine_->refresh();
    format_->refresh();

    switch (state_.action) {
        case Action::busy:
            primary_->setText(localized(QStringLiteral("Upscaling 4×…"), locale));
            break;
        case Action::exportResult:
            primary_->setText(localized(QStringLiteral("Export…"), locale));
            break;
        // With no photo the button is hidden below, so its text does not matter.
        case Action::upscale:
        case Action::none:
            primary_->setText(localized(QStringLiteral("Upscale 4×"), locale));
            break;
    }
    primary_->setEnabled(state_.action != Action::busy);
    secondary_->setText(localized(QStringLiteral("Export All…"), locale));

    const bool shown = state_.action != Action::none;
    engine_->setVisible(shown);
    format_->setVisible(shown);
    primary_->setVisible(shown);
    secondary_->setVisible(state_.showsExportAll);
    // A new state can change the height, which the parent layout learns from updateGeometry(). If
    // the size stays the same no resize event follows, so the children are placed here as well.
    updateGeometry();
    placeChildren();
    update();
}

// toAlignedRect() rounds outwards to whole pixels: a picker from 14 to 183.5 becomes 14 to 184, so
// no fraction of a child is cut off.
void CompactActionBar::placeChildren() {
    const Geometry g = geometry(width());
    engine_->setGeometry(g.enginePicker.toAlignedRect());
    format_->setGeometry(g.formatPicker.toAlignedRect());
    primary_->setGeometry(g.primaryButton.toAlignedRect());
    secondary_->setGeometry(g.secondaryButton.toAlignedRect());
}

// Uses the state cached by the last rebuild(), the same one that gave the button its text.
void CompactActionBar::runPrimary() {
    switch (state_.action) {
        case Action::exportResult:
            commands_.action(StudioCommand::exportSelected)->trigger();
            break;
        case Action::upscale:
            commands_.action(StudioCommand::upscaleSelected)->trigger();
            break;
        case Action::busy:
        case Action::none:
            break;
    }
}

void CompactActionBar::resizeEvent(QResizeEvent*) {
    placeChildren();
}

// Paints just the background and row 2; the pickers and buttons are child widgets that draw
// themselves.
void CompactActionBar::paintEvent(QPaintEvent*) {
    if (state_.action == Action::none) return;
    QPainter painter(this);
    painter.fillRect(rect(), environment_.palette().surface);
    drawTexts(painter, geometry(width()));
}

void CompactActionBar::drawTexts(QPainter& painter, const Geometry& g) const {
    painter.save();
    painter.setPen(environment_.palette().textSecondary);
    g.sizeFont.draw(painter, g.sizeRect, Qt::AlignLeft, g.sizeLine);
    g.noteFont.draw(painter, g.noteRect, Qt::AlignRight, state_.formatNote);
    painter.restore();
}

}  // namespace velmora
