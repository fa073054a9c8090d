// The inspector's derived values: its metrics at a text size, the size estimate and its text, the
// compare percentage, the quality text and which footer buttons show.
#pragma once

#include "velmora/core/records.h"
#include "velmora/ui/controls/theme.h"

#include <QLocale>
#include <QString>

#include <cstdint>
#include <optional>

namespace velmora {

class Studio;

// Sizes in points. Font sizes are multiplied by `scale`; large text sizes tighten the spacing.
struct InspectorMetrics {
    static constexpr double typeCap = 1.22;
    static constexpr double horizontalPadding = 14;

    double scale;            // min(typeScale, 1.22)
    bool largeText;          // xxLarge and larger
    double sectionSpacing;   // between the photo panel's sections
    double verticalPadding;  // of the photo panel
    double histogramHeight;
    double levelsBottomPadding;
    double sectionInnerSpacing;  // inside Preview, Quality mode and Export
    double infoSpacing;          // inside Image info

    static InspectorMetrics of(DynamicTypeSize size);
};

// The 4x result's estimated file size: 1.5 bytes a pixel for PNG, 0.5 for JPEG, 0.25 for HEIC.
std::int64_t estimatedBytes(std::int64_t width, std::int64_t height, OutputFormat format);

// "18.0 MB" in the locale's number format from a million bytes on, else whole kilobytes ("80 KB",
// at least "1 KB").
QString estimatedSizeText(std::int64_t bytes, const QLocale& locale);

// The compare split in whole percent, halves rounded away from zero: 0.125 gives "13%".
QString wipePercentText(double wipe);

// "Lossless", "95% quality" or "92% quality", through the text lookup.
QString qualityText(OutputFormat format, const QLocale& locale);

// The footer under a selected photo, first match wins: busy, then a loaded result, then upscale.
enum class InspectorFooter { upscaling, exportOnly, exportAndExportAll, upscale };
// None when no photo is selected (the overview has no footer).
std::optional<InspectorFooter> inspectorFooter(const Studio& studio);

}  // namespace velmora
