/*
 * Lays out and paints a sheet with a heading, a panel of three text rows and a Done button. One
 * function computes the whole layout for a width, and size hints, button placement and painting
 * all call it again instead of storing a result. They therefore agree as long as they pass the
 * same width. Done and the Return, Enter and Escape keys all end in the same dismiss callback.
 */
#include "velmora/ui/sheet/engine_sheet.h"

#include "velmora/ui/controls/hairline.h"
#include "velmora/ui/controls/localized.h"
#include "velmora/ui/controls/painting.h"
#include "velmora/ui/controls/rail_button.h"
#include "velmora/ui/view_environment.h"

#include <QKeyEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace velmora {

namespace {

constexpr double headerSpacing = 4;
constexpr double sectionSpacing = 16;
constexpr double rowPaddingX = 12;
constexpr double rowPaddingY = 10;
constexpr double iconWidth = 18;
constexpr double iconPoints = 15;
constexpr double rowSpacing = 12;
constexpr double spacerMinimum = 8;  // the flexible space after a row's texts
constexpr double rowTextSpacing = 2;
constexpr double separatorInset = 40;
constexpr double panelRadius = 10;

QString title() {
    return QStringLiteral("Quality & privacy");
}
QString subtitle() {
    return platformText(QStringLiteral("Photos stay private on your Mac with zero cloud uploads."));
}

}  // namespace

// Built on the first call and kept for the life of the program, so the platform wording is chosen
// once. Layout and painting index the rows in step with the geometry's row array, so the two must
// keep the same length.
const std::array<EngineSheet::Row, 3>& EngineSheet::rows() {
    static const std::array<Row, 3> fixed{{
        {Symbol::cameraAperture, true, QString::fromUtf8("Studio 4× quality"),
         platformText(
             QStringLiteral("Restores fine hair, skin, and natural texture locally on your Mac"))},
        {Symbol::boltCircle, false, QString::fromUtf8("Instant 4× quality"),
         QStringLiteral("Works offline immediately for fast photo batches and screenshots")},
        {Symbol::lockShield, false, platformText(QStringLiteral("Private on your Mac")),
         QStringLiteral("Zero cloud uploads, no accounts, and no watermarks")},
    }};
    return fixed;
}

EngineSheet::EngineSheet(ViewEnvironment& environment, double maxSheetWidth, QWidget* parent)
    : QWidget(parent),
      environment_(environment),
      maxSheetWidth_(maxSheetWidth),
      done_(new RailButton(environment, QStringLiteral("Done"), {.prominent = true}, this)) {
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    connect(done_, &QAbstractButton::clicked, this, &EngineSheet::dismiss);
    // A change can alter the measured sizes as well as the colours, so the parent layout is told
    // to ask for the size hint again; update() alone would only repaint.
    connect(&environment_, &ViewEnvironment::changed, this, [this] {
        updateGeometry();
        update();
    });
}

// The radii affect only painting, not the layout, so a repaint is enough.
void EngineSheet::setFrame(double topRadius, double bottomRadius) {
    topRadius_ = topRadius;
    bottomRadius_ = bottomRadius;
    update();
}

// The sheet does not hide or delete itself here; that is left to the callback, and without one
// nothing happens.
void EngineSheet::dismiss() {
    if (dismiss_) dismiss_();
}

// Walks down the sheet with y as the running top edge, so the order of the blocks is their order
// on screen. Widths beyond the maximum are cut to it, which keeps the content in a column at the
// left of a wider widget. Alongside, it collects the width at which no text would have to wrap.
EngineSheet::Geometry EngineSheet::controlGeometry(double width) const {
    Geometry g{.width = std::min(width, maxSheetWidth_),
               .titleFont = UiFont(15, QFont::DemiBold, this),
               .subtitleFont = UiFont(12, QFont::Normal, this),
               .rowTitleFont = UiFont(13, QFont::Medium, this),
               .rowDescriptionFont = UiFont(11, QFont::Normal, this)};
    const double content = std::max(0.0, g.width - 2 * padding);
    const double textLeft = rowPaddingX + iconWidth + rowSpacing;
    // The texts start 42 into the panel and leave 32 free after them, so a content width of 400
    // gives them 326. The floor at zero keeps a very narrow sheet from asking for negative widths.
    const double textRoom =
        std::max(0.0, content - textLeft - rowSpacing - spacerMinimum - rowPaddingX);

    double natural = std::max(g.titleFont.advance(title()), g.subtitleFont.advance(subtitle()));
    double y = padding;
    g.title = QRectF(padding, y, content, g.titleFont.lineHeight());
    y += g.title.height() + headerSpacing;
    g.subtitle = QRectF(padding, y, content, g.subtitleFont.wrappedHeight(subtitle(), content));
    y += g.subtitle.height() + sectionSpacing;

    const double panelTop = y;
    for (std::size_t i = 0; i < rows().size(); ++i) {
        const Row& row = rows()[i];
        // Uses unwrapped text widths plus the same 74 of fixed space, so the natural width does
        // not depend on the width passed in.
        natural = std::max(natural, textLeft + rowSpacing + spacerMinimum + rowPaddingX +
                                        std::max(g.rowTitleFont.advance(row.title),
                                                 g.rowDescriptionFont.advance(row.description)));
        const double titleHeight = g.rowTitleFont.wrappedHeight(row.title, textRoom);
        const double descriptionHeight =
            g.rowDescriptionFont.wrappedHeight(row.description, textRoom);
        const double textHeight = titleHeight + rowTextSpacing + descriptionHeight;
        // The taller of text and icon sets the row height, and the other is centred in it. Texts
        // 32 high make a row of 52, with the icon starting 10 + 8.5 = 18.5 below its top.
        const double inner = std::max(textHeight, iconPoints);
        RowGeometry& r = g.rows[i];
        r.rect = QRectF(padding, y, content, inner + 2 * rowPaddingY);
        const double textTop = y + rowPaddingY + (inner - textHeight) / 2;
        r.icon = QRectF(padding + rowPaddingX, y + rowPaddingY + (inner - iconPoints) / 2,
                        iconWidth, iconPoints);
        r.title = QRectF(padding + textLeft, textTop, textRoom, titleHeight);
        r.description = QRectF(padding + textLeft, textTop + titleHeight + rowTextSpacing, textRoom,
                               descriptionHeight);
        y += r.rect.height();
        // Separators go only between rows, so three rows fill indexes 0 and 1. Each takes one unit
        // of height, pushing the next row down, and runs from its inset to the panel's right edge.
        if (i + 1 < rows().size()) {
            g.separators[i] = QRectF(padding + separatorInset, y, content - separatorInset, 1);
            y += 1;
        }
    }
    g.panel = QRectF(padding, panelTop, content, y - panelTop);
    y += sectionSpacing;

    // The height comes from the button itself, so the button must exist before any layout is
    // computed.
    const double doneHeight = done_->controlGeometry().background.height();
    g.done = QRectF(padding + content - doneWidth, y, doneWidth, doneHeight);
    y += doneHeight + padding;
    g.height = y;
    g.naturalWidth = 2 * padding + std::max(natural, doneWidth);
    return g;
}

// The smallest of three limits wins: offered 500 with a maximum of 480 and a natural width of 430
// gives 430. Measuring at the maximum is fine, since the natural width is the same for every
// width.
double EngineSheet::widthFor(double offered) const {
    return std::min({offered, maxSheetWidth_, controlGeometry(maxSheetWidth_).naturalWidth});
}

QSize EngineSheet::sizeHint() const {
    const int width = static_cast<int>(std::floor(widthFor(maxSheetWidth_)));
    return QSize(width, heightForWidth(width));
}

// Rounded up so that a fractional layout height does not cut off the bottom edge.
int EngineSheet::heightForWidth(int width) const {
    return static_cast<int>(std::ceil(controlGeometry(width).height));
}

// Done is a child widget and paints itself, so it must be moved here whenever the width changes
// its place. Its height is rounded up to hold the whole background.
void EngineSheet::resizeEvent(QResizeEvent*) {
    const QRectF done = controlGeometry(width()).done;
    done_->setGeometry(QRect(
        QPoint(static_cast<int>(std::round(done.left())), static_cast<int>(std::round(done.top()))),
        QSize(static_cast<int>(done.width()), static_cast<int>(std::ceil(done.height())))));
}

void EngineSheet::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const ThemePalette& palette = environment_.palette();
    const Geometry g = controlGeometry(width());
    const QRectF all(rect());
    // The background fills the whole widget, even where it is wider than the content column.
    painter.fillPath(roundedRect(all, topRadius_, topRadius_, bottomRadius_, bottomRadius_),
                     palette.surface);

    painter.setPen(palette.textPrimary);
    g.titleFont.draw(painter, g.title, Qt::AlignLeft, title());
    painter.setPen(palette.textSecondary);
    g.subtitleFont.drawWrapped(painter, g.subtitle, subtitle());

    painter.fillPath(roundedRect(g.panel, panelRadius), palette.controlFill);
    for (std::size_t i = 0; i < rows().size(); ++i) {
        const Row& row = rows()[i];
        const RowGeometry& r = g.rows[i];
        drawSymbol(painter, row.symbol, r.icon, iconPoints, QFont::Medium,
                   row.accent ? palette.accent : palette.textSecondary);
        painter.setPen(palette.textPrimary);
        g.rowTitleFont.drawWrapped(painter, r.title, row.title);
        painter.setPen(palette.textSecondary);
        g.rowDescriptionFont.drawWrapped(painter, r.description, row.description);
    }
    for (const QRectF& line : g.separators) Hairline::paint(painter, line, environment_);

    // Square corners all round mean no outline. Otherwise the path is inset by half the pen width,
    // so the one unit stroke lies fully inside the widget instead of being half clipped; the radii
    // shrink by the same 0.5 to stay parallel to the edge.
    if (topRadius_ > 0 || bottomRadius_ > 0) {
        painter.setPen(QPen(palette.hairline, 1));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(roundedRect(all.adjusted(0.5, 0.5, -0.5, -0.5), topRadius_ - 0.5,
                                     topRadius_ - 0.5, bottomRadius_ - 0.5, bottomRadius_ - 0.5));
    }
}

void EngineSheet::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Escape:
            dismiss();
            return;
        default:
            // Other keys go to the base class, which ignores them so that they can reach the
            // parent.
            QWidget::keyPressEvent(event);
    }
}

// By default a child widget hands Tab to its parent, so this also runs when Done already has the
// focus. The direction is ignored, and returning true tells Qt the move is handled, which keeps
// the focus from leaving the sheet.
bool EngineSheet::focusNextPrevChild(bool) {
    // Done is the sheet's one control: Tab stays on it while the sheet is up.
    done_->setFocus(Qt::TabFocusReason);
    return true;
}

}  // namespace velmora
