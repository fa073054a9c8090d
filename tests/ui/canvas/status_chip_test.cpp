/*
 * Checks how a studio's state becomes one status chip, its kind, text, button and wrapping,
 * without drawing a widget. The tests bring a studio into a state and then ask statusChipFor
 * again, since a chip already returned is a copy that does not follow later changes. Together they
 * fix which message wins: a queued or running job hides the notice, and so does a failure while no
 * result is loaded. With nothing selected, a notice becomes the plain chip. After a removal or a
 * new selection, finishFileWork() runs before the chip is asked for.
 */
#include "velmora/ui/canvas/status_chip.h"

#include "core/studio_fixture.h"

namespace velmora {
namespace {

using testing::StudioFixture;
using Kind = StatusChip::Kind;
using Action = StatusChip::Action;

// Passed explicitly, so the expected texts do not depend on the machine's locale. The German one
// shows which texts are translated: button titles are, job texts are not.
const QLocale english(QLocale::English, QLocale::UnitedStates);
const QLocale german(QLocale::German, QLocale::Germany);

class StatusChipTest : public StudioFixture {};

TEST_F(StatusChipTest, NothingSelected) {
    auto studio = makeStudio(false);
    while (!studio->photos().empty()) studio->remove(studio->photos().front().id);
    studio->finishFileWork();
    EXPECT_EQ(statusChipFor(*studio, false, english).kind, Kind::none);

    // The plain chip: one line at full width and no button, however long the notice is.
    const QString longText = QString(300, QLatin1Char('x')) + " exported";
    studio->stageSnapshot(std::nullopt, longText, std::nullopt);
    // Stacked is true here, yet wrap stays false: unlike job and failure chips, the plain chip
    // ignores the narrow form.
    const StatusChip chip = statusChipFor(*studio, true, english);
    EXPECT_EQ(chip.kind, Kind::plain);
    EXPECT_EQ(chip.text, longText);
    EXPECT_EQ(chip.action, Action::none);
    EXPECT_FALSE(chip.wrap);
    EXPECT_EQ(chip.lineLimit, 0);
}

TEST_F(StatusChipTest, JobChipFollowsQueueAndProgress) {
    auto studio = makeStudio(false);
    const QUuid first = studio->photos()[0].id;
    const QUuid second = studio->photos()[1].id;

    // The second photo waits behind the first: "Queued" with a spinner, and no notice.
    engine_.hold();
    // Waiting until one job is held in the engine makes the state certain: the first photo is
    // active and the second is still in the queue.
    studio->enqueue({first, second});
    ASSERT_TRUE(testing::waitFor([&] { return engine_.waiting() == 1; }));
    studio->setSelectedID(second);
    studio->finishFileWork();
    // Set without its clearing timer: on a loaded machine the job outlasts the toast's seconds.
    studio->setToast(QString("Exported 2 photos"));
    StatusChip chip = statusChipFor(*studio, false, english);
    EXPECT_EQ(chip.kind, Kind::job);
    EXPECT_EQ(chip.text, "Queued");
    EXPECT_TRUE(chip.spins());
    EXPECT_EQ(chip.action, Action::none);

    // The active photo before its first tile, then with progress; texts stay English.
    studio->setSelectedID(first);
    studio->finishFileWork();
    // Exactly zero means no tile is done yet: the chip spins and its text has no percentage.
    studio->setProgress(0.0);
    chip = statusChipFor(*studio, true, german);
    EXPECT_EQ(chip.text, QString::fromUtf8("Upscaling 4×…"));
    EXPECT_TRUE(chip.spins());
    EXPECT_TRUE(chip.wrap);

    // Any progress above zero ends the spinner, even 0.004, which reads 0%. The percentage rounds
    // down, so 0.999 gives 99% and not 100%. 0.29 and 0.57 times 100 fall just below 29 and 57 in
    // floating point, so plain truncation would show 28% and 56%.
    const std::pair<double, const char*> steps[] = {{0.004, "Upscaling 4×… 0%"},
                                                    {0.5, "Upscaling 4×… 50%"},
                                                    {0.999, "Upscaling 4×… 99%"},
                                                    {29.0 / 100, "Upscaling 4×… 29%"},
                                                    {57.0 / 100, "Upscaling 4×… 57%"}};
    for (const auto& [progress, text] : steps) {
        studio->setProgress(progress);
        chip = statusChipFor(*studio, false, german);
        EXPECT_EQ(chip.kind, Kind::job);
        EXPECT_EQ(chip.progress, progress);
        EXPECT_FALSE(chip.spins());
        EXPECT_EQ(chip.text, QString::fromUtf8(text));
    }
    engine_.release();
    ASSERT_TRUE(testing::waitFor([&] { return !studio->draining(); }));
    // The job is over: the notice chip returns.
    EXPECT_EQ(statusChipFor(*studio, false, english).kind, Kind::notice);
}

TEST_F(StatusChipTest, FailureOnlyWithoutALoadedResult) {
    auto studio = makeStudio(false);
    const QString failure = "The engine stopped: out of memory while decoding tile 3 of 12";
    // Notice and failure are staged together, to show that the failure wins.
    studio->stageSnapshot(std::nullopt, QString("Exported 1 photo"), failure);
    StatusChip chip = statusChipFor(*studio, true, german);
    EXPECT_EQ(chip.kind, Kind::failure);
    EXPECT_EQ(chip.text, failure);
    EXPECT_EQ(chip.action, Action::retry);
    EXPECT_EQ(chip.actionTitle, "Erneut");
    EXPECT_EQ(chip.photo, *studio->selectedID());
    EXPECT_TRUE(chip.wrap);
    EXPECT_EQ(chip.lineLimit, 0);
    EXPECT_FALSE(statusChipFor(*studio, false, english).wrap);

    // A failed re-run of a photo whose result is still loaded shows the notice instead.
    studio->setSelectedID(studio->photos()[1].id);
    studio->finishFileWork();
    studio->recordFailure(*studio->selectedID(), failure);
    // Without a loaded result the failure chip would be right, so this must hold before the next
    // check means anything. The notice is still the one staged above.
    ASSERT_TRUE(studio->enhanced());
    EXPECT_EQ(statusChipFor(*studio, false, english).kind, Kind::notice);
    studio->setToast(std::nullopt);
    EXPECT_EQ(statusChipFor(*studio, false, english).kind, Kind::none);
}

TEST_F(StatusChipTest, NoticeOffersTheFolderAfterAnExport) {
    auto studio = makeStudio(false);
    struct Case {
        const char* toast;
        bool exported;  // a single export happened in this run
        Action action;
    };
    // The button appears after a single export, whatever the notice says, or when the notice
    // starts with "Exported" in any letter case, even with no export URL.
    const Case cases[] = {
        {"Copied 4× image", false, Action::none},
        {"Copied 4× image", true, Action::reveal},
        {"Exported 2 photos", false, Action::reveal},
        {"EXPORTED Golden Gate Bridge 4x", false, Action::reveal},
    };
    for (const Case& c : cases) {
        studio->setLastExportURL(c.exported ? std::optional(photoFolder() / "a.png")
                                            : std::nullopt);
        studio->stageSnapshot(std::nullopt, QString::fromUtf8(c.toast), std::nullopt);
        const StatusChip chip = statusChipFor(*studio, false, english);
        EXPECT_EQ(chip.kind, Kind::notice) << c.toast;
        EXPECT_EQ(chip.action, c.action) << c.toast << " " << c.exported;
        EXPECT_EQ(chip.lineLimit, 1);
    }
    // Still the last case's notice: stacking raises its limit from one line to two.
    const StatusChip stacked = statusChipFor(*studio, true, german);
    EXPECT_EQ(stacked.lineLimit, 2);
    EXPECT_EQ(stacked.actionTitle, "Im Ordner zeigen");
    EXPECT_EQ(statusChipFor(*studio, true, english).actionTitle, "Show in Folder");
}

}  // namespace
}  // namespace velmora
