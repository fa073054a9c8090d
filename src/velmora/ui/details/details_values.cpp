/*
 * Works out the numbers and texts the inspector shows, keeping no state between calls. Spacing
 * follows the text size, the export estimate runs from pixel dimensions through bytes to a text,
 * and the footer choice reads the studio's selection, busy state and results afresh on each call.
 */
#include "velmora/ui/details/details_values.h"

#include "velmora/core/studio.h"
#include "velmora/ui/controls/localized.h"

#include <algorithm>
#include <cmath>

namespace velmora {

InspectorMetrics InspectorMetrics::of(DynamicTypeSize size) {
    const bool large = size >= DynamicTypeSize::xxLarge;
    return {.scale = std::min(typeScale(size), typeCap),
            .largeText = large,
            .sectionSpacing = large ? 11.0 : 14.0,
            .verticalPadding = large ? 10.0 : 14.0,
            .histogramHeight = large ? 40.0 : 62.0,
            .levelsBottomPadding = large ? 2.0 : 0.0,
            .sectionInnerSpacing = large ? 5.0 : 8.0,
            .infoSpacing = large ? 4.0 : 7.0};
}

std::int64_t estimatedBytes(std::int64_t width, std::int64_t height, OutputFormat format) {
    // Both sides grow fourfold, so the count is 16 times the source: 1000 x 750 gives 12,000,000
    // pixels, and at 1.5 bytes each 18,000,000 bytes, shown as 18.0 MB.
    const std::int64_t pixels = (4 * width) * (4 * height);
    double perPixel = 1.5;
    if (format == OutputFormat::jpeg) perPixel = 0.5;
    if (format == OutputFormat::heic) perPixel = 0.25;
    return static_cast<std::int64_t>(static_cast<double>(pixels) * perPixel);
}

QString estimatedSizeText(std::int64_t bytes, const QLocale& locale) {
    const double mb = static_cast<double>(bytes) / 1'000'000.0;
    if (mb >= 1) {
        QString number = locale.toString(mb, 'f', 1);
        if (number.isEmpty()) number = QStringLiteral("1.0");
        return number + QStringLiteral(" MB");
    }
    // Whole division drops the remainder, so 80,999 bytes give 80; anything up to 999 bytes, zero
    // included, counts as 1.
    const std::int64_t kilobytes = bytes > 999 ? bytes / 1000 : 1;
    return QString::number(kilobytes) + QStringLiteral(" KB");
}

QString wipePercentText(double wipe) {
    return QString::number(std::lround(wipe * 100)) + QLatin1Char('%');
}

QString qualityText(OutputFormat format, const QLocale& locale) {
    switch (format) {
        case OutputFormat::png:
            return localized(QStringLiteral("Lossless"), locale);
        case OutputFormat::jpeg:
            return localized(QStringLiteral("95% quality"), locale);
        case OutputFormat::heic:
            return localized(QStringLiteral("92% quality"), locale);
    }
    return {};
}

std::optional<InspectorFooter> inspectorFooter(const Studio& studio) {
    const Photo* selected = studio.selectedPhoto();
    if (!selected) return std::nullopt;
    if (studio.isBusy(selected->id)) return InspectorFooter::upscaling;
    // A result that is shown, on its way or too large to show is never offered to be made again.
    if (!studio.hasSelectedResult()) return InspectorFooter::upscale;
    // The selected photo is counted too when its enhanced image is present, so a total of two
    // means there is at least one more to export.
    const auto finished =
        std::count_if(studio.photos().begin(), studio.photos().end(),
                      [](const Photo& photo) { return photo.enhanced.has_value(); });
    return finished >= 2 ? InspectorFooter::exportAndExportAll : InspectorFooter::exportOnly;
}

}  // namespace velmora
