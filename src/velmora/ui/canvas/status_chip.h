// Which status chip the canvas shows for a studio state, and its texts, as plain data.
#pragma once

#include <QLocale>
#include <QString>
#include <QUuid>

#include <optional>

namespace velmora {

class Studio;

// Exactly one chip (or none) speaks of the selected photo: its job, its failure, or the notice.
struct StatusChip {
    enum class Kind {
        none,
        plain,    // a notice with no photo selected: one line, no button
        job,      // the selected photo is queued or in work
        failure,  // its last job failed and no result is loaded
        notice,   // the transient notice, about a selected photo
    };
    enum class Action { none, retry, reveal };

    Kind kind = Kind::none;
    QString text;
    // Job chip: the fraction shown by the bar when the active job has made progress; a spinner
    // otherwise.
    std::optional<double> progress;
    // The button at the trailing end, with its (localized) title.
    Action action = Action::none;
    QString actionTitle;
    QUuid photo;  // the selected photo's id, for Retry

    // The text may wrap onto several lines inside the canvas; otherwise the chip is as wide as its
    // content on one line.
    bool wrap = false;
    int lineLimit = 0;  // 0: as many lines as the text needs

    bool spins() const { return kind == Kind::job && !progress; }
};

// The chip for the studio's current state, in the narrow (`stacked`) or wide arrangement.
StatusChip statusChipFor(const Studio& studio, bool stacked, const QLocale& locale);

// "Upscaling 4×… 50%": the percentage is the progress with its fraction dropped.
QString progressText(double progress);

}  // namespace velmora
