/*
 * Lays out and draws the panel shown when there is no photo to compare: a drop card, sample cards
 * and two pickers. relayout() runs on every resize and after a change of the environment. It has
 * layoutFor() compute a Layout of plain rectangles, moves the child widgets to them, and leaves
 * the rest for paintEvent() to draw from that same Layout, so texts and widgets stay in step. The
 * contents of the sample cards are decoded once per bundle folder and shared by all panels that
 * use it.
 */
#include "velmora/ui/canvas/loupe_empty_state.h"

#include "velmora/core/resource_bundle.h"
#include "velmora/core/studio.h"
#include "velmora/ui/controls/localized.h"
#include "velmora/ui/controls/painting.h"
#include "velmora/ui/controls/rail_button.h"
#include "velmora/ui/controls/segmented.h"
#include "velmora/ui/controls/symbols.h"
#include "velmora/ui/view_environment.h"

#include <QPainter>

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>

namespace velmora {

namespace {

constexpr double dropCardRadius = 14;
constexpr double dropCardFillOpacity = 0.72;
constexpr double dashLength = 6;
constexpr double dashGap = 5;
constexpr double cardRadius = 12;
constexpr double pickersRadius = 12;
constexpr double spacerMinimum = 8;

const QString multiply = QStringLiteral(u" × ");

// Keeps a size from going negative when the margins need more than there is: a canvas 20 wide less
// two margins of 16 gives 0 and not −12. It is used for heights too.
double clampedWidth(double width) {
    return std::max(width, 0.0);
}

}  // namespace

// A picture that cannot be decoded is no error here: the subtitle is then just the category. The
// small image is read only for its size, while the large one also becomes the card's picture.
SampleCardContent loadSampleCard(const SampleCardRow& row, const std::filesystem::path& bundle) {
    SampleCardContent content;
    content.title = QString::fromUtf8(row.title);
    const QString category = QString::fromUtf8(row.category);
    const std::string base = row.baseName;
    const std::optional<Image> small = decodeStoredImage(bundle / (base + "_1x.jpg"));
    ImageRef large = decodeImageRef(bundle / (base + "_4x.jpg"));
    content.subtitle = category;
    if (small && large)
        content.subtitle = category + QStringLiteral(u" · ") + QString::number(small->width) +
                           multiply + QString::number(small->height) + QStringLiteral(u" → ") +
                           QString::number(large->width) + multiply +
                           QString::number(large->height) + QStringLiteral(" px");
    // The sizes above have to be read before this move empties `large`. A null reference gives an
    // empty pyramid, which SampleCard::drawPicture() skips.
    content.picture = ImagePyramid(std::move(large));
    return content;
}

// The returned reference stays valid for the rest of the program: entries are not erased, and a
// std::map does not move its values when others are added.
const std::vector<std::shared_ptr<const SampleCardContent>>& sampleCards(
    const std::filesystem::path& bundle) {
    static std::mutex mutex;
    static std::map<std::filesystem::path, std::vector<std::shared_ptr<const SampleCardContent>>>
        cache;
    // Held while the pictures are decoded, so a second caller waits for the finished list and
    // cannot see one that is half filled.
    std::lock_guard lock(mutex);
    auto [it, inserted] = cache.try_emplace(bundle);
    if (inserted)
        for (const SampleCardRow& row : sampleCardRows)
            it->second.push_back(
                std::make_shared<const SampleCardContent>(loadSampleCard(row, bundle)));
    return it->second;
}

// ---- Sample card ----

namespace {

struct CardMetrics {
    double padH, padV;
    UiFont title;
    UiFont subtitle;
};

// Both captionHeight() and drawCaption() take their sizes from here, which keeps the height
// reserved for a caption equal to what is drawn in it.
CardMetrics cardMetrics(bool narrow, const QPaintDevice* device) {
    return {narrow ? 12.0 : 14.0, narrow ? 9.0 : 11.0,
            UiFont(narrow ? 12.5 : 13, QFont::DemiBold, device),
            UiFont(narrow ? 11 : 11.5, QFont::Normal, device)};
}

}  // namespace

SampleCard::SampleCard(ViewEnvironment& environment,
                       std::shared_ptr<const SampleCardContent> content, QWidget* parent)
    : QAbstractButton(parent), environment_(environment), content_(std::move(content)) {
    setCursor(Qt::PointingHandCursor);
    // The content is read through content_, as the parameter has been moved from. paintEvent()
    // does not use this button text; it draws the title from the content.
    setText(content_->title);
    // Every card makes the same call, whichever sample it shows.
    connect(this, &QAbstractButton::clicked, this, [this] { environment_.studio().loadSamples(); });
}

// A change of form also sets the picture height back to that form's default, so a caller that
// wants another height has to call setPictureHeight() afterwards.
void SampleCard::setNarrow(bool narrow) {
    if (narrow == narrow_) return;
    narrow_ = narrow;
    pictureHeight_ = narrow ? narrowPictureHeight : widePictureHeight;
    update();
}

void SampleCard::setPictureHeight(double height) {
    if (height == pictureHeight_) return;
    pictureHeight_ = height;
    update();
}

// Static and free of any card's state, so the layout can ask for either form before a card has
// been resized. Wide, with text lines of 16 and 14, it is 22 + 16 + 2 + 14 = 54.
double SampleCard::captionHeight(bool narrow, const QPaintDevice* device) {
    const CardMetrics m = cardMetrics(narrow, device);
    return 2 * m.padV + m.title.lineHeight() + 2 + m.subtitle.lineHeight();
}

double SampleCard::cardHeight() const {
    return pictureHeight_ + captionHeight(narrow_, this);
}

void SampleCard::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF card(rect());
    const ThemePalette& palette = environment_.palette();
    // Set before save(), so the dimming of a pressed card outlasts restore() and reaches the
    // outline too.
    if (isDown()) painter.setOpacity(0.75);
    painter.save();
    painter.setClipPath(roundedRect(card, cardRadius));
    painter.fillRect(card, palette.surface);
    drawPicture(painter, QRectF(0, 0, card.width(), pictureHeight()));
    drawCaption(painter, QRectF(0, pictureHeight(), card.width(), card.height() - pictureHeight()));
    painter.restore();
    // Stroked after the rounded clip is gone, since the clip's edge would eat into the line.
    strokeInside(painter, card, cardRadius, palette.hairline, 1);
}

void SampleCard::drawPicture(QPainter& painter, const QRectF& area) const {
    const ImagePyramid& picture = content_->picture;
    if (picture.empty()) return;
    // Fills the area keeping its aspect ratio; the overflow is cut off.
    const QSizeF full = picture.full().size();
    // The larger of the two scales leaves no bare strip. A picture of 400 × 300 in an area of 200
    // × 100 has scales of 0.5 and 0.33; at 0.5 it is 200 × 150, and 25 is cut off above and below.
    const double scale = std::max(area.width() / full.width(), area.height() / full.height());
    const double ratio = painter.device()->devicePixelRatioF();
    const QSize pixels(static_cast<int>(std::lround(full.width() * scale * ratio)),
                       static_cast<int>(std::lround(full.height() * scale * ratio)));
    // Taken back from the rounded pixels, so the centring uses the exact size at which the fitted
    // image will be drawn.
    const QSizeF shown = QSizeF(pixels) / ratio;
    painter.save();
    // Intersecting keeps the card's rounded clip from paintEvent(). Replacing it would let the
    // picture fill the square corners.
    painter.setClipRect(area, Qt::IntersectClip);
    painter.drawImage(area.center() - QPointF(shown.width() / 2, shown.height() / 2),
                      picture.fitted(pixels, ratio));
    painter.restore();
}

void SampleCard::drawCaption(QPainter& painter, const QRectF& row) const {
    const ThemePalette& palette = environment_.palette();
    const CardMetrics m = cardMetrics(narrow_, this);
    QRectF text = row.adjusted(m.padH, m.padV, -m.padH, -m.padV);
    if (narrow_) {
        // A chevron at the trailing edge, after a flexible space of at least 6.
        const QSizeF chevron = symbolSize(Symbol::chevronRight, 11);
        const QRectF box(text.right() - chevron.width(), text.center().y() - chevron.height() / 2,
                         chevron.width(), chevron.height());
        drawSymbol(painter, Symbol::chevronRight, box, 11, QFont::DemiBold, palette.textSecondary);
        // Both text rows end before the chevron, so this has to come before they are drawn.
        text.setRight(box.left() - 6);
    }
    painter.save();
    painter.setPen(palette.textPrimary);
    m.title.draw(painter, QRectF(text.left(), text.top(), text.width(), m.title.lineHeight()),
                 Qt::AlignLeft, content_->title);
    // The subtitle may shrink to 0.85 of its size before it is cut.
    UiFont subtitle = m.subtitle;
    const double needed = subtitle.advance(content_->subtitle);
    // For 200 needed in 180 the factor is 0.9 and the text fits whole. For 300 it would be 0.6, so
    // 0.85 is used and the text is still too long. The second test leaves the font alone when no
    // width remains.
    if (needed > text.width() && text.width() > 0)
        subtitle = subtitle.scaled(std::max(text.width() / needed, 0.85));
    painter.setPen(palette.textSecondary);
    // The row keeps the line height of the unscaled font, so a shrunken subtitle does not alter
    // the caption's height.
    subtitle.draw(painter,
                  QRectF(text.left(), text.top() + m.title.lineHeight() + 2, text.width(),
                         m.subtitle.lineHeight()),
                  Qt::AlignLeft, content_->subtitle);
    painter.restore();
}

// ---- Empty state ----

LoupeEmptyState::LoupeEmptyState(ViewEnvironment& environment, QWidget* parent)
    : LoupeEmptyState(environment, resourceBundle(), parent) {}

// The buttons start without text, which retranslate() supplies at the end. That call also makes
// the first layout, so it must come after the pickers and cards exist.
LoupeEmptyState::LoupeEmptyState(ViewEnvironment& environment, const std::filesystem::path& bundle,
                                 QWidget* parent)
    : QWidget(parent),
      environment_(environment),
      openButton_(new RailButton(environment, QString(), {.prominent = true}, this)),
      samplesButton_(new RailButton(environment, QString(), {.prominent = false}, this)),
      samplesArea_(new QWidget(this)),
      enginePicker_(new Segmented(environment, this)),
      formatPicker_(new Segmented(environment, this)) {
    Studio& studio = environment_.studio();
    connect(openButton_, &QAbstractButton::clicked, &studio, &Studio::openPhotos);
    connect(samplesButton_, &QAbstractButton::clicked, &studio, &Studio::loadSamples);
    // The cards are children of samplesArea_ and not of this widget, so their positions count from
    // that area's corner.
    for (const auto& content : sampleCards(bundle))
        cards_.push_back(new SampleCard(environment, content, samplesArea_));

    // These names are not translated, so they are set once; the engine picker's are, and
    // retranslate() sets them again. The lambdas refer to the environment's Studio itself, not to
    // this local name, so it must outlive the picker.
    formatPicker_->setOptions<OutputFormat>(
        {{OutputFormat::png, rawValue(OutputFormat::png)},
         {OutputFormat::jpeg, rawValue(OutputFormat::jpeg)},
         {OutputFormat::heic, rawValue(OutputFormat::heic)}},
        [&studio] { return studio.format(); },
        [&studio](const OutputFormat& format) { studio.setFormat(format); });
    connect(&studio, &Studio::engineChanged, enginePicker_, &Segmented::refresh);
    connect(&studio, &Studio::formatChanged, formatPicker_, &Segmented::refresh);
    connect(&environment_, &ViewEnvironment::changed, this, &LoupeEmptyState::retranslate);
    retranslate();
}

void LoupeEmptyState::retranslate() {
    const QLocale& locale = environment_.locale();
    openButton_->setText(localized(QStringLiteral(u"Open Photos…"), locale));
    samplesButton_->setText(localized(QStringLiteral("Load Samples"), locale));
    Studio& studio = environment_.studio();
    enginePicker_->setOptions<UpscaleEngine>(
        {{UpscaleEngine::instant, localized(rawValue(UpscaleEngine::instant), locale)},
         {UpscaleEngine::studio, localized(rawValue(UpscaleEngine::studio), locale)}},
        [&studio] { return studio.engine(); },
        [&studio](const UpscaleEngine& engine) { studio.setEngine(engine); });
    // New texts have other widths and line breaks, so the stored rectangles no longer fit them.
    relayout();
}

void LoupeEmptyState::resizeEvent(QResizeEvent*) {
    relayout();
}

namespace {

// The vertical gaps of the empty state: its padding, the spacing between its blocks, and the drop
// card's padding and spacing. A canvas too short for the wide form's takes them back towards the
// narrow form's.
struct Gaps {
    double pad, spacing, cardPadV, cardSpacing;

    // Each gap occurs twice from top to bottom, for example the spacing above and below the
    // samples. That makes 2 × (28 + 20 + 34 + 14) = 192 for the wide form and 124 for the narrow
    // one, so tightening can win 68.
    double total() const { return 2 * (pad + spacing + cardPadV + cardSpacing); }
};
constexpr Gaps wideGaps{28, 20, 34, 14};
constexpr Gaps narrowGaps{16, 14, 22, 10};

// From the wide form's gaps (0) to the narrow form's (1).
Gaps tightened(double t) {
    // Halfway, at t = 0.5, the padding is 28 + 0.5 × (16 − 28) = 22.
    auto mix = [t](double wide, double narrow) { return wide + t * (narrow - wide); };
    return {mix(wideGaps.pad, narrowGaps.pad), mix(wideGaps.spacing, narrowGaps.spacing),
            mix(wideGaps.cardPadV, narrowGaps.cardPadV),
            mix(wideGaps.cardSpacing, narrowGaps.cardSpacing)};
}

}  // namespace

// Changes no widget; it only fills the Layout it returns. The order matters: the drop card is
// measured first, because its placing needs the wrapped lines, and the samples come last, because
// they get the room left between the other two blocks.
LoupeEmptyState::Layout LoupeEmptyState::layoutFor(QSizeF size) const {
    Layout l;
    const bool n = size.width() < 640;
    l.narrow = n;
    const double left = n ? 16 : 28;
    const double width = clampedWidth(size.width() - 2 * left);
    const double dropContent = measureDropCard(l, width);
    // A trial run at top 0 just for the block's height; the second call below overwrites its
    // rectangles.
    const double pickersHeight = placePickers(l, left, width, 0);

    // On a short canvas the wide form gives up height in turn: first the sample pictures, down to
    // the narrow form's height, then its gaps, down to the narrow form's. Where even that does not
    // hold the cards, they are left out (see placeSamples).
    Gaps gaps = n ? narrowGaps : wideGaps;
    if (!n) {
        const double room = size.height() - wideGaps.total() - dropContent - pickersHeight;
        // Measured with the sample pictures already at their lowest height. If the samples need
        // 234 and the wide gaps leave room for 200, the shortfall is 34 of the 68 that can be
        // given, so the gaps tighten halfway. A negative shortfall means there is room to spare
        // and the wide gaps stay.
        const double shortfall = samplesHeight(false, SampleCard::narrowPictureHeight) - room;
        const double giveable = wideGaps.total() - narrowGaps.total();
        // Tightening that would not save the cards gains nothing: the gaps then stay.
        if (shortfall <= giveable) gaps = tightened(std::max(shortfall / giveable, 0.0));
    }
    placeDropCard(l, left, width, gaps.pad, gaps.cardPadV, gaps.cardSpacing);
    // The pickers stand at the bottom edge but keep two spacings from the drop card. On a very
    // short canvas they run out below rather than over the card, and the samples block between
    // them gets a height of 0.
    const double pickersTop =
        std::max(size.height() - gaps.pad - pickersHeight, l.dropCard.bottom() + 2 * gaps.spacing);
    placePickers(l, left, width, pickersTop);
    const double samplesTop = l.dropCard.bottom() + gaps.spacing;
    placeSamples(
        l, QRectF(left, samplesTop, width, clampedWidth(pickersTop - gaps.spacing - samplesTop)));
    return l;
}

// Block 1, the drop card: its texts wrapped to the width, and the height of everything in it but
// its gaps.
double LoupeEmptyState::measureDropCard(Layout& l, double width) const {
    const bool n = l.narrow;
    const double s = environment_.typeScale();
    const QLocale& locale = environment_.locale();
    // placeDropCard() has to arrive at the same inner width, since the lines are wrapped to this
    // one.
    const double inner = clampedWidth(width - 2 * (n ? 16 : 32));
    l.symbolPoints = n ? 30 : 38;
    l.titleLines =
        wrapText(UiFont(n ? 15 * s : 19 * s, QFont::DemiBold, this),
                 localized(QStringLiteral(u"Drop photos or folders to enlarge 4×"), locale), inner);
    l.subtitleText =
        localized(n ? QStringLiteral(u"PNG, JPEG, or HEIC — or paste (⌘V)")
                    : QStringLiteral(u"PNG, JPEG, or HEIC — or paste directly from clipboard (⌘V)"),
                  locale);
    l.subtitleLines =
        wrapText(UiFont(n ? 11.5 * s : 13 * s, QFont::Normal, this), l.subtitleText, inner);
    // The fixed 5 and 2 are those placeDropCard() adds between its parts. Its padding and spacing
    // are missing on purpose: layoutFor() counts them through Gaps::total().
    return symbolSize(Symbol::photoOnRectangleAngled, l.symbolPoints).height() +
           l.titleLines.height + 5 + l.subtitleLines.height + 2 + openButton_->sizeHint().height();
}

void LoupeEmptyState::placeDropCard(Layout& l, double left, double width, double top,
                                    double padding, double spacing) const {
    const bool n = l.narrow;
    const double cardPadH = n ? 16 : 32;
    const double inner = clampedWidth(width - 2 * cardPadH);
    const QSizeF symbol = symbolSize(Symbol::photoOnRectangleAngled, l.symbolPoints);
    const double buttonHeight = openButton_->sizeHint().height();
    // Has to add up the same parts as the walk down `y` below. With padding 34, spacing 14, a
    // symbol of 30, texts of 24 and 16 and a button of 32 it is 205; the walk puts the button at
    // 139, and 139 + 32 + 34 is 205 again.
    const double cardHeight = 2 * padding + symbol.height() + spacing + l.titleLines.height + 5 +
                              l.subtitleLines.height + spacing + 2 + buttonHeight;
    l.dropCard = QRectF(left, top, width, cardHeight);
    double y = top + padding;
    const double midX = l.dropCard.center().x();
    l.symbol = QRectF(midX - symbol.width() / 2, y, symbol.width(), symbol.height());
    y += symbol.height() + spacing;
    l.title = QRectF(left + cardPadH, y, inner, l.titleLines.height);
    y += l.titleLines.height + 5;
    l.subtitle = QRectF(left + cardPadH, y, inner, l.subtitleLines.height);
    y += l.subtitleLines.height + spacing + 2;
    const double openWidth = n ? 142 : 164;
    const double samplesWidth = n ? 132 : 144;
    // The two buttons and the 10 between them are centred as one group: in the wide form 164 + 10
    // + 144 = 318, so it starts 159 left of the middle.
    const double buttonsLeft = midX - (openWidth + 10 + samplesWidth) / 2;
    l.openButton = QRectF(buttonsLeft, y, openWidth, buttonHeight);
    l.samplesButton = QRectF(buttonsLeft + openWidth + 10, y, samplesWidth, buttonHeight);
}

// Block 3, the pickers, from the top given; returns the block's height.
double LoupeEmptyState::placePickers(Layout& l, double left, double width, double top) const {
    const bool n = l.narrow;
    const QLocale& locale = environment_.locale();
    const QSizeF engine = enginePicker_->sizeHint();
    const QSizeF format = formatPicker_->sizeHint();
    const UiFont labelFont(n ? 11.5 : 12, QFont::Medium, this);
    const double pickerHeight = std::max(engine.height(), labelFont.lineHeight());
    const double rowLeft = left + 16;
    const double rowRight = left + width - 16;
    const double qualityWidth =
        labelFont.advance(localized(QStringLiteral("Quality mode"), locale));
    const double formatLabelWidth =
        labelFont.advance(localized(QStringLiteral("Export format"), locale));

    // The wide row ends with the offline note, which is never cut: it wraps into the room the
    // pickers leave while two lines hold it there. With less room it moves under the pickers,
    // rather than standing as a thin column or breaking inside words, and wraps there as needed.
    double rowHeight = pickerHeight;
    bool noteUnder = false;
    if (!n) {
        const UiFont offlineFont(11.5, QFont::Normal, this);
        const QString offline =
            platformText(QStringLiteral(u"Works offline — nothing leaves your Mac"));
        const double pickersEnd = rowLeft + qualityWidth + 10 + engine.width() + 28 +
                                  formatLabelWidth + 10 + format.width();
        // Room for the note after a space of 28 + 8 + 28: with the pickers ending at 640 and the
        // row at 900 it is 196. It can be negative, hence the clamp when wrapping.
        const double room = rowRight - (pickersEnd + 28 + spacerMinimum + 28);
        double longestWord = 0;
        for (const QString& word : offline.split(QLatin1Char(' '), Qt::SkipEmptyParts))
            longestWord = std::max(longestWord, offlineFont.advance(word));
        l.offlineLines = wrapText(offlineFont, offline, clampedWidth(room));
        // Room narrower than the longest word would break that word, and three lines or more would
        // make a thin column. In both cases the note is wrapped anew to the full row and the
        // height of the first row stays that of the pickers.
        noteUnder = room < longestWord || l.offlineLines.lines.size() > 2;
        if (noteUnder)
            l.offlineLines = wrapText(offlineFont, offline, clampedWidth(rowRight - rowLeft));
        else
            rowHeight = std::max(pickerHeight, l.offlineLines.height);
    }
    // The 24 is the padding of 12 above and below. With pickers 28 high the narrow form takes 24 +
    // 56 + 10 = 90; the wide form with a note of 15 under the row takes 24 + 28 + 10 + 15 = 77.
    const double height =
        24 + (n ? 2 * pickerHeight + 10 : rowHeight + (noteUnder ? 10 + l.offlineLines.height : 0));
    l.pickers = QRectF(left, top, width, height);
    const double row1 = top + 12;
    auto centred = [](double rowTop, double rowH, double x, double w, double h) {
        return QRectF(x, rowTop + (rowH - h) / 2, w, h);
    };
    // Two rows, each with its label on the left and its picker against the right edge. The offline
    // rectangle stays empty here, which tells drawPickers() to leave the note out.
    if (n) {
        const double row2 = row1 + pickerHeight + 10;
        l.qualityLabel = centred(row1, pickerHeight, rowLeft, qualityWidth, labelFont.lineHeight());
        l.enginePicker =
            centred(row1, pickerHeight, rowRight - engine.width(), engine.width(), engine.height());
        l.formatLabel =
            centred(row2, pickerHeight, rowLeft, formatLabelWidth, labelFont.lineHeight());
        l.formatPicker =
            centred(row2, pickerHeight, rowRight - format.width(), format.width(), format.height());
        return height;
    }
    double x = rowLeft;
    l.qualityLabel = centred(row1, rowHeight, x, qualityWidth, labelFont.lineHeight());
    x += qualityWidth + 10;
    l.enginePicker = centred(row1, rowHeight, x, engine.width(), engine.height());
    x += engine.width() + 28;
    l.formatLabel = centred(row1, rowHeight, x, formatLabelWidth, labelFont.lineHeight());
    x += formatLabelWidth + 10;
    l.formatPicker = centred(row1, rowHeight, x, format.width(), format.height());
    // The rectangle is as wide as the wrapped lines, so the block ends at the right edge although
    // its lines are aligned left.
    const QSizeF note(l.offlineLines.width, l.offlineLines.height);
    l.offlineText =
        noteUnder ? QRectF(QPointF(rowRight - note.width(), row1 + rowHeight + 10), note)
                  : centred(row1, rowHeight, rowRight - note.width(), note.width(), note.height());
    return height;
}

// The samples' caption and one row of cards (wide) or one card (narrow) with pictures of the
// height: what the samples block needs at the least.
double LoupeEmptyState::samplesHeight(bool narrow, double pictureHeight) const {
    // Adds up the same parts as placeSamples(): the caption line, 10, the picture and the card's
    // caption. If the two differed, layoutFor() would tighten the gaps by the wrong amount.
    const UiFont captionFont(12 * environment_.typeScale(), QFont::DemiBold, this);
    return captionFont.lineHeight() + 10 + pictureHeight + SampleCard::captionHeight(narrow, this);
}

// Block 2, the samples, at the top of their block. The wide form's pictures give up height down to
// the narrow form's; cards that still do not fit whole are left out, the last first (the wide
// form's row as one), and the caption with the last card.
void LoupeEmptyState::placeSamples(Layout& l, const QRectF& block) const {
    const bool n = l.narrow;
    l.samplesBlock = block;
    const UiFont captionFont(12 * environment_.typeScale(), QFont::DemiBold, this);
    const double cardsTop = block.top() + captionFont.lineHeight() + 10;
    // A hair of slack: the gaps above may have been tightened to give exactly this room.
    const double room = block.bottom() - cardsTop + 1e-6;
    const double caption = SampleCard::captionHeight(n, this);
    std::size_t shown = 0;
    if (n) {
        l.pictureHeight = SampleCard::narrowPictureHeight;
        // A further card needs its own height plus 10 for every card above it. With cards of 150
        // and room for 320, the second ends at 310 and fits, while the third would end at 470 and
        // is left out.
        const double each = l.pictureHeight + caption;
        while (shown < cards_.size() && shown * (each + 10) + each <= room) ++shown;
    } else {
        // The pictures take what the captions leave, up to their full height. All cards share one
        // row, so either every card is shown or none.
        const double picture = std::min(room - caption, SampleCard::widePictureHeight);
        if (picture >= SampleCard::narrowPictureHeight) shown = cards_.size();
        // Also kept at the minimum when no card fits, so the hidden cards are not given a tiny or
        // negative picture height.
        l.pictureHeight = std::max(picture, SampleCard::narrowPictureHeight);
    }
    // Without a card the rectangle stays empty, and drawSamplesCaption() then draws nothing.
    if (shown > 0)
        l.samplesCaption =
            QRectF(block.left(), block.top(), block.width(), captionFont.lineHeight());
    const double cardHeight = l.pictureHeight + caption;
    // Equal widths with 16 between neighbours: three cards in a block 944 wide get (944 − 32) / 3
    // = 304 each.
    const double each = clampedWidth(block.width() - 16 * (cards_.size() - 1)) / cards_.size();
    for (std::size_t i = 0; i < shown; ++i) {
        if (n)
            l.cards.emplace_back(block.left(), cardsTop + i * (cardHeight + 10), block.width(),
                                 cardHeight);
        else
            l.cards.emplace_back(block.left() + i * (each + 16), cardsTop, each, cardHeight);
    }
}

// The one place where layout_ is replaced and the widgets moved. Whatever alters a text or a size
// has to end here, or the painted parts and the child widgets drift apart.
void LoupeEmptyState::relayout() {
    narrow_ = width() < 640;
    layout_ = layoutFor(QSizeF(size()));
    auto place = [](QWidget* widget, const QRectF& rect) { widget->setGeometry(rect.toRect()); };
    place(openButton_, layout_.openButton);
    place(samplesButton_, layout_.samplesButton);
    place(enginePicker_, layout_.enginePicker);
    place(formatPicker_, layout_.formatPicker);
    place(samplesArea_, layout_.samplesBlock);
    // Layout rectangles are in this widget's coordinates, but the cards are placed inside
    // samplesArea_. A card at (28, 300) in a block at (28, 275) goes to (0, 25) there.
    const QPointF origin = layout_.samplesBlock.topLeft();
    for (std::size_t i = 0; i < cards_.size(); ++i) {
        SampleCard* card = cards_[i];
        // Must come before setPictureHeight(), because a change of form resets the height.
        card->setNarrow(narrow_);
        card->setPictureHeight(layout_.pictureHeight);
        // The layout lists rectangles only for the cards that fit, so the cards beyond its end are
        // hidden.
        const bool fits = i < layout_.cards.size();
        card->setVisible(fits);
        if (fits) place(card, layout_.cards[i].translated(-origin));
    }
    update();
}

// Draws just the parts that are not widgets; Qt paints the buttons, pickers and cards on top
// afterwards.
void LoupeEmptyState::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    drawDropCard(painter);
    drawSamplesCaption(painter);
    drawPickers(painter);
}

void LoupeEmptyState::drawDropCard(QPainter& painter) const {
    const ThemePalette& palette = environment_.palette();
    const Layout& l = layout_;
    const double s = environment_.typeScale();
    painter.save();
    painter.fillPath(roundedRect(l.dropCard, dropCardRadius),
                     withOpacity(palette.surface, dropCardFillOpacity));
    // A dashed outline inside the edge: 6 drawn, 5 left out, butt ends, mitre joins.
    QPen dashed(palette.hairline, 1.5, Qt::CustomDashLine, Qt::FlatCap, Qt::MiterJoin);
    // Qt counts dashes in pen widths, so the lengths are divided by the pen's 1.5: 6 becomes 4 and
    // 5 becomes about 3.33.
    dashed.setDashPattern({dashLength / 1.5, dashGap / 1.5});
    dashed.setMiterLimit(10);
    painter.setPen(dashed);
    painter.setBrush(Qt::NoBrush);
    // Moved in by half the pen's width, so the line's outer edge meets the card's edge. The radius
    // shrinks by the same 0.75, to 13.25, to keep the curves parallel.
    painter.drawPath(
        roundedRect(l.dropCard.adjusted(0.75, 0.75, -0.75, -0.75), dropCardRadius - 0.75));
    drawSymbol(painter, Symbol::photoOnRectangleAngled, l.symbol, l.symbolPoints, QFont::Light,
               palette.textSecondary);
    painter.setPen(palette.textPrimary);
    // Sizes and weights here and for the subtitle must match those in measureDropCard(), where the
    // line breaks were fixed; a larger font would overrun them.
    l.titleLines.draw(painter, UiFont(l.narrow ? 15 * s : 19 * s, QFont::DemiBold, this), l.title,
                      Qt::AlignHCenter);
    painter.setPen(palette.textSecondary);
    l.subtitleLines.draw(painter, UiFont(l.narrow ? 11.5 * s : 13 * s, QFont::Normal, this),
                         l.subtitle, Qt::AlignHCenter);
    painter.restore();
}

void LoupeEmptyState::drawSamplesCaption(QPainter& painter) const {
    if (layout_.samplesCaption.isEmpty()) return;
    painter.save();
    painter.setPen(environment_.palette().textSecondary);
    // The same font as in samplesHeight() and placeSamples(), whose line height set this
    // rectangle.
    UiFont(12 * environment_.typeScale(), QFont::DemiBold, this)
        .draw(painter, layout_.samplesCaption, Qt::AlignLeft,
              QStringLiteral("Or try an included sample"));
    painter.restore();
}

void LoupeEmptyState::drawPickers(QPainter& painter) const {
    const ThemePalette& palette = environment_.palette();
    const Layout& l = layout_;
    const QLocale& locale = environment_.locale();
    painter.save();
    painter.fillPath(roundedRect(l.pickers, pickersRadius), palette.surface);
    strokeInside(painter, l.pickers, pickersRadius, palette.hairline, 1);
    painter.setPen(palette.textSecondary);
    // Matches the font measured in placePickers(). It does not follow the type scale there either,
    // so scaling one alone would make the labels outgrow their rectangles.
    const UiFont labelFont(l.narrow ? 11.5 : 12, QFont::Medium, this);
    labelFont.draw(painter, l.qualityLabel, Qt::AlignLeft,
                   localized(QStringLiteral("Quality mode"), locale));
    labelFont.draw(painter, l.formatLabel, Qt::AlignLeft,
                   localized(QStringLiteral("Export format"), locale));
    if (!l.offlineText.isEmpty())
        l.offlineLines.draw(painter, UiFont(11.5, QFont::Normal, this), l.offlineText,
                            Qt::AlignLeft);
    painter.restore();
}

}  // namespace velmora
