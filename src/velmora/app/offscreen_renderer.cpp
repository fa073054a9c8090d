#include "velmora/app/offscreen_renderer.h"

#include "velmora/core/image.h"
#include "velmora/core/studio.h"
#include "velmora/ui/content_view.h"
#include "velmora/ui/sheet/sheet_overlay.h"
#include "velmora/ui/view_environment.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QEvent>
#include <QImage>
#include <QImageWriter>

#include <cmath>

namespace velmora {

namespace {

// The main view under a dimming layer with the engine sheet, which the caller shows (it does not
// follow the studio's sheet flag).
class SheetComposition : public QWidget {
public:
    SheetComposition(ViewEnvironment& environment, SheetPresentation presentation)
        : content_(new ContentView(environment, this)),
          overlay_(new SheetOverlay(environment, this, presentation, false)) {
        overlay_->show();
    }

protected:
    void resizeEvent(QResizeEvent*) override { content_->setGeometry(rect()); }

private:
    ContentView* content_;
    SheetOverlay* overlay_;
};

std::unique_ptr<ViewEnvironment> makeEnvironment(Studio& studio, const ViewSettings& settings) {
    auto environment = std::make_unique<ViewEnvironment>(&studio);
    if (settings.locale) environment->setLocale(*settings.locale);
    environment->setDynamicTypeSize(settings.dynamicTypeSize);
    return environment;
}

HostedView sheetComposition(Studio& studio, SheetPresentation presentation) {
    HostedView hosted;
    hosted.environment = makeEnvironment(studio, {});
    hosted.view = std::make_unique<SheetComposition>(*hosted.environment, presentation);
    return hosted;
}

std::optional<QByteArray> encodePng(const QImage& image) {
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    if (!writer.write(image) || data.isEmpty()) return std::nullopt;
    return data;
}

}  // namespace

HostedView::HostedView() = default;
HostedView::HostedView(HostedView&&) noexcept = default;
HostedView::~HostedView() {
    view.reset();  // the views hold references to the environment
}

HostedView mainView(Studio& studio, const ViewSettings& settings) {
    HostedView hosted;
    hosted.environment = makeEnvironment(studio, settings);
    hosted.view = std::make_unique<ContentView>(*hosted.environment);
    return hosted;
}

HostedView centeredSheetComposition(Studio& studio) {
    return sheetComposition(studio, SheetPresentation::centered());
}

HostedView bottomSheetComposition(Studio& studio) {
    return sheetComposition(studio, SheetPresentation::bottom());
}

HostedView topSheetComposition(Studio& studio) {
    return sheetComposition(studio, SheetPresentation::top());
}

bool renderSnapshot(HostedView& hosted, Appearance appearance,
                    const std::filesystem::path& destination, double width, double height) {
    QWidget& view = *hosted.view;
    hosted.environment->setAppearance(appearance);
    const QSize size(int(std::lround(width)), int(std::lround(height)));
    if (size.isEmpty()) return false;

    // The photos' images, thumbnails and imports staged so far are read and in place first.
    if (hosted.environment->hasStudio()) hosted.environment->studio().finishFileWork();
    view.setAttribute(Qt::WA_DontShowOnScreen);
    view.resize(size);
    view.show();
    // Only layout requests are delivered: queued studio work (worker steps, results, timers)
    // waits, so the drawing shows the state staged before the render.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);

    QImage image(size, QImage::Format_RGB32);
    if (image.isNull()) {
        view.hide();
        return false;
    }
    // Text is measured in the view's logical DPI; the image must convert points the same way.
    image.setDotsPerMeterX(int(std::lround(view.logicalDpiX() / 0.0254)));
    image.setDotsPerMeterY(int(std::lround(view.logicalDpiY() / 0.0254)));
    image.fill(hosted.environment->palette().background);
    view.render(&image);
    view.hide();

    const std::optional<QByteArray> png = encodePng(image);
    return png && writeFileAtomically(destination, png->constData(), std::size_t(png->size()));
}

}  // namespace velmora
