#include "velmora/ui/canvas/status_chip.h"

#include "velmora/core/studio.h"
#include "velmora/ui/controls/localized.h"

#include <cmath>

namespace velmora {

namespace {

// The chip texts of the job stay in English under every locale.
const QString upscalingText = QStringLiteral(u"Upscaling 4×…");
const QString queuedText = QStringLiteral("Queued");

// The chip of a queued or working photo, from the chip that already names it.
StatusChip jobChip(const Studio& studio, const Photo& photo, StatusChip chip) {
    chip.kind = StatusChip::Kind::job;
    const bool active = studio.activeID() == photo.id;
    if (active && studio.progress() && *studio.progress() > 0) {
        chip.progress = *studio.progress();
        chip.text = progressText(*studio.progress());
    } else {
        chip.text = active ? upscalingText : queuedText;
    }
    return chip;
}

}  // namespace

QString progressText(double progress) {
    // Truncated, with room for the rounding of tiles done / total: 29 of 100 tiles is
    // 0.29 * 100 = 28.999... in floating point and must read 29 %.
    const long long percent = static_cast<long long>(std::floor(progress * 100 + 1e-9));
    return upscalingText + QLatin1Char(' ') + QString::number(percent) + QLatin1Char('%');
}

StatusChip statusChipFor(const Studio& studio, bool stacked, const QLocale& locale) {
    StatusChip chip;
    const Photo* photo = studio.selectedPhoto();
    if (!photo) {
        if (!studio.toast()) return chip;
        chip.kind = StatusChip::Kind::plain;
        chip.text = *studio.toast();
        return chip;
    }
    chip.photo = photo->id;
    chip.wrap = stacked;

    if (studio.isBusy(photo->id)) return jobChip(studio, *photo, chip);
    if (!studio.hasSelectedResult() && photo->failure) {
        chip.kind = StatusChip::Kind::failure;
        chip.text = *photo->failure;
        chip.action = StatusChip::Action::retry;
        chip.actionTitle = localized(QStringLiteral("Retry"), locale);
        return chip;
    }
    if (studio.toast()) {
        chip.kind = StatusChip::Kind::notice;
        chip.text = *studio.toast();
        chip.lineLimit = stacked ? 2 : 1;
        // A notice about an export offers the folder even when it came from Export All, which
        // sets no single export to reveal (the button then does nothing).
        if (studio.lastExportURL() ||
            locale.toLower(chip.text).contains(locale.toLower(QStringLiteral("export")))) {
            chip.action = StatusChip::Action::reveal;
            chip.actionTitle = localized(QStringLiteral("Show in Finder"), locale);
        }
        return chip;
    }
    return StatusChip{};
}

}  // namespace velmora
