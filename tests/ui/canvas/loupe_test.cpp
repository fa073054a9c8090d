#include "velmora/ui/canvas/loupe.h"

#include "core/studio_fixture.h"
#include "ui/view_fixture.h"
#include "velmora/core/resource_bundle.h"
#include "velmora/ui/canvas/loupe_empty_state.h"
#include "velmora/ui/canvas/status_chips.h"
#include "velmora/ui/controls/rail_button.h"
#include "velmora/ui/controls/segmented.h"
#include "velmora/ui/view_environment.h"

#include <QMimeData>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>

#include <future>

namespace velmora {
namespace {

using testing::writeFile;
namespace fs = std::filesystem;

class LoupeTest : public testing::StudioFixture {
protected:
    void SetUp() override {
        StudioFixture::SetUp();
        studio_ = makeStudio(false);
        environment_ = std::make_unique<ViewEnvironment>(studio_.get());
    }

    // A canvas shown offscreen at the size, laid out.
    std::unique_ptr<Loupe> makeLoupe(QSize size, bool stacked = false) {
        auto loupe = std::make_unique<Loupe>(*environment_, stacked);
        loupe->setAttribute(Qt::WA_DontShowOnScreen);
        loupe->resize(size);
        loupe->show();
        QCoreApplication::processEvents();
        return loupe;
    }

    void removeAllPhotos() {
        while (!studio_->photos().empty()) studio_->remove(studio_->photos().front().id);
        studio_->finishFileWork();
    }

    // Sends a drag of the URLs entering the canvas and dropping on it; true when it was accepted.
    bool drop(Loupe& loupe, const QList<QUrl>& urls, bool* targetedWhileOver = nullptr) {
        QMimeData data;
        data.setUrls(urls);
        const QPointF at(100, 100);
        QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&loupe, &enter);
        if (targetedWhileOver) *targetedWhileOver = loupe.targeted();
        if (!enter.isAccepted()) return false;
        QDropEvent dropEvent(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&loupe, &dropEvent);
        return dropEvent.isAccepted();
    }

    std::unique_ptr<Studio> studio_;
    std::unique_ptr<ViewEnvironment> environment_;
};

// While a newly selected photo's images are read, the canvas keeps the previous photo a moment,
// then shows the new photo's thumbnail enlarged in its place: never the empty state, and nothing
// to drag until the images arrive.
TEST_F(LoupeTest, ALoadingSelectionShowsThePreviousPhotoThenItsThumbnail) {
    auto loupe = makeLoupe({900, 700});
    // The selection's lane is held until the test lets it go.
    auto held = std::make_shared<std::promise<void>>();
    FileWork blocker(loupe.get());
    blocker.run(Lane::selection,
                [wait = held->get_future().share()](const FileWork::Emit&) { wait.wait(); });

    const Photo pendant = studio_->photos()[1];
    studio_->setSelectedID(pendant.id);
    ASSERT_TRUE(studio_->selectionLoading());
    EXPECT_TRUE(loupe->showsCompare());
    EXPECT_TRUE(loupe->emptyState()->isHidden());
    QTest::mousePress(loupe.get(), Qt::LeftButton, {}, QPoint(450, 350));
    EXPECT_FALSE(loupe->drag());
    QTest::mouseRelease(loupe.get(), Qt::LeftButton, {}, QPoint(450, 350));

    // The thumbnail's colours fill the picture's place, without labels or divider.
    const Image& thumbnail = *studio_->thumbnails().at(pendant.id);
    const std::uint8_t* middle = thumbnail.row(thumbnail.height / 2) + 4 * (thumbnail.width / 2);
    const QColor expected(middle[0], middle[1], middle[2]);
    const QPointF centre = loupe->geometry().picture.center();
    ASSERT_TRUE(testing::waitFor([&] {
        return testing::near(testing::pixel(loupe->grab().toImage(), centre.x(), centre.y()),
                             expected, 24);
    }));

    held->set_value();
    studio_->finishFileWork();
    EXPECT_FALSE(studio_->selectionLoading());
    EXPECT_EQ(studio_->loadedID(), pendant.id);
    QTest::mousePress(loupe.get(), Qt::LeftButton, {}, QPoint(450, 350));
    EXPECT_TRUE(loupe->drag());
    QTest::mouseRelease(loupe.get(), Qt::LeftButton, {}, QPoint(450, 350));
}

// The previous photo's moment ends when its timer fires, however early: the paint that the timer
// asks for puts the new photo's thumbnail on the screen, with no other paint to wait for.
TEST_F(LoupeTest, TheThumbnailReachesTheScreenWhenThePlaceholderTimerFiresEarly) {
    // Shown on the offscreen screen, whose backing store keeps what was last painted.
    Loupe loupe(*environment_, false);
    loupe.resize(900, 700);
    loupe.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&loupe));
    const auto onScreen = [&] { return loupe.screen()->grabWindow(loupe.winId()).toImage(); };
    const QPointF centre = loupe.geometry().picture.center();
    const QColor before = testing::pixel(onScreen(), centre.x(), centre.y());

    auto held = std::make_shared<std::promise<void>>();
    FileWork blocker(&loupe);
    blocker.run(Lane::selection,
                [wait = held->get_future().share()](const FileWork::Emit&) { wait.wait(); });
    const Photo pendant = studio_->photos()[1];
    studio_->setSelectedID(pendant.id);
    ASSERT_TRUE(studio_->selectionLoading());
    QSignalSpy fired(&loupe.placeholderTimer(), &QTimer::timeout);
    loupe.placeholderTimer().start(Loupe::keepPreviousMs / 5);
    ASSERT_TRUE(fired.wait(5000));

    const Image& thumbnail = *studio_->thumbnails().at(pendant.id);
    const std::uint8_t* middle = thumbnail.row(thumbnail.height / 2) + 4 * (thumbnail.width / 2);
    const QColor expected(middle[0], middle[1], middle[2]);
    ASSERT_FALSE(testing::near(before, expected, 24));
    EXPECT_TRUE(testing::waitFor(
        [&] {
            return testing::near(testing::pixel(onScreen(), centre.x(), centre.y()), expected, 24);
        },
        2000));

    held->set_value();
    studio_->finishFileWork();
}

TEST_F(LoupeTest, DraggingNearTheDividerMovesIt) {
    // The first sample has its result; at Fit any drag moves the divider, from where it starts.
    auto loupe = makeLoupe({1028, 774});
    ASSERT_TRUE(loupe->showsCompare());
    ASSERT_TRUE(studio_->enhanced());
    const LoupeGeometry g = loupe->geometry();
    const QPoint start(static_cast<int>(std::lround(g.visible.left())) + 40, 300);
    QTest::mousePress(loupe.get(), Qt::LeftButton, {}, start);
    EXPECT_NEAR(studio_->wipe(), (start.x() - g.visible.left()) / g.visible.width(), 1e-9);
    const QPoint to(static_cast<int>(std::lround(g.visible.left() + g.visible.width() * 0.75)),
                    320);
    QTest::mouseMove(loupe.get(), to);
    EXPECT_NEAR(studio_->wipe(), (to.x() - g.visible.left()) / g.visible.width(), 1e-9);
    // Beyond the picture's edge the divider stops at the edge.
    QTest::mouseMove(loupe.get(), QPoint(loupe->width() - 2, 320));
    EXPECT_EQ(studio_->wipe(), 1.0);
    QTest::mouseRelease(loupe.get(), Qt::LeftButton, {}, QPoint(loupe->width() - 2, 320));
    EXPECT_FALSE(loupe->drag());
    EXPECT_EQ(loupe->pan(), QSizeF(0, 0));
}

TEST_F(LoupeTest, ZoomedDragsPanAwayFromTheDividerAndKeepTheClampedOffset) {
    auto loupe = makeLoupe({1028, 774});
    studio_->setZoom(Zoom::doubled);
    studio_->setWipe(0.5);
    const LoupeGeometry g = loupe->geometry();
    const QPoint start(static_cast<int>(std::lround(g.dividerX)) + 20, 400);
    QTest::mousePress(loupe.get(), Qt::LeftButton, {}, start);
    ASSERT_TRUE(loupe->drag());
    EXPECT_EQ(loupe->drag()->kind, LoupeDrag::Kind::pan);
    // Far to the left: the picture's right edge stops at the canvas's right edge.
    QTest::mouseMove(loupe.get(), start - QPoint(100000, 0));
    QTest::mouseRelease(loupe.get(), Qt::LeftButton, {}, start - QPoint(100000, 0));
    EXPECT_EQ(studio_->wipe(), 0.5);
    const LoupeGeometry panned = loupe->geometry();
    EXPECT_DOUBLE_EQ(panned.picture.right(), 1028);
    EXPECT_DOUBLE_EQ(loupe->pan().width(), -panned.limit.x() / panned.display.width());

    // Zooming to Fit and back returns to the same place; a new selection starts centred.
    studio_->setZoom(Zoom::fit);
    EXPECT_EQ(loupe->geometry().offset, QPointF(0, 0));
    studio_->setZoom(Zoom::doubled);
    EXPECT_EQ(loupe->geometry().picture, panned.picture);
    studio_->setSelectedID(studio_->photos()[1].id);
    studio_->finishFileWork();
    EXPECT_EQ(loupe->pan(), QSizeF(0, 0));

    // A drag that starts 19 points from the divider moves it.
    const QPoint close(static_cast<int>(std::lround(loupe->geometry().dividerX)) - 19, 400);
    QTest::mousePress(loupe.get(), Qt::LeftButton, {}, close);
    EXPECT_EQ(loupe->drag()->kind, LoupeDrag::Kind::wipe);
    QTest::mouseRelease(loupe.get(), Qt::LeftButton, {}, close);
}

TEST_F(LoupeTest, DroppedFolderImportsAndQueues) {
    auto loupe = makeLoupe({900, 700});
    const std::size_t before = studio_->photos().size();
    engine_.hold();
    imageFile("drop/b.png");
    imageFile("drop/sub/a.png");
    bool targeted = false;
    const QUrl folder =
        QUrl::fromLocalFile(QString::fromStdString((temp_ / "in" / "drop").string()));
    EXPECT_TRUE(drop(*loupe, {folder, QUrl("https://example.com/c.png")}, &targeted));
    studio_->finishFileWork();
    EXPECT_TRUE(targeted);
    EXPECT_FALSE(loupe->targeted());  // the outline clears after the drop
    ASSERT_EQ(studio_->photos().size(), before + 2);
    EXPECT_EQ(studio_->selectedPhoto()->title, "b");  // ".../drop/b.png" sorts first
    ASSERT_TRUE(testing::waitFor([&] { return engine_.waiting() == 1; }));
    EXPECT_EQ(studio_->activeID(), studio_->photos()[before].id);
    EXPECT_EQ(studio_->queue(), std::vector<QUuid>{studio_->photos()[before + 1].id});
}

TEST_F(LoupeTest, DropsWithoutImagesAreRefused) {
    auto loupe = makeLoupe({900, 700});
    const std::size_t before = studio_->photos().size();
    writeFile(temp_ / "in" / "notes.txt", "not a photo");
    const QUrl text =
        QUrl::fromLocalFile(QString::fromStdString((temp_ / "in/notes.txt").string()));
    EXPECT_FALSE(drop(*loupe, {text}));
    EXPECT_FALSE(loupe->targeted());
    // Only web addresses: the drag is not even taken.
    bool targeted = true;
    EXPECT_FALSE(drop(*loupe, {QUrl("https://example.com/a.png")}, &targeted));
    EXPECT_FALSE(targeted);
    EXPECT_EQ(studio_->photos().size(), before);
}

TEST_F(LoupeTest, EmptyStateNarrowsBelow640Points) {
    removeAllPhotos();
    for (const int width : {639, 640}) {
        auto loupe = makeLoupe({width, 900});
        ASSERT_FALSE(loupe->showsCompare());
        LoupeEmptyState* empty = loupe->emptyState();
        ASSERT_TRUE(empty->isVisible());
        const bool narrow = width < 640;
        EXPECT_EQ(empty->narrow(), narrow);
        EXPECT_EQ(empty->openButton()->width(), narrow ? 142 : 164);
        EXPECT_EQ(empty->samplesButton()->width(), narrow ? 132 : 144);
        const LoupeEmptyState::Layout layout = empty->layoutFor(QSizeF(loupe->size()));
        EXPECT_EQ(layout.subtitleText.contains("clipboard"), !narrow);
        EXPECT_EQ(layout.offlineText.isEmpty(), narrow);
        // Narrow: the cards stand one above the other, each with a chevron; wide: side by side.
        ASSERT_EQ(empty->cards().size(), 2u);
        const QRect a = empty->cards()[0]->geometry();
        const QRect b = empty->cards()[1]->geometry();
        EXPECT_EQ(a.top() == b.top(), !narrow);
        EXPECT_EQ(empty->cards()[0]->narrow(), narrow);
        EXPECT_NEAR(empty->cards()[0]->pictureHeight(), narrow ? 118 : 260, 0);
        // The pickers: two rows when narrow, one row otherwise.
        EXPECT_EQ(layout.enginePicker.top() == layout.formatPicker.top(), !narrow);
    }
}

// Canvas sizes below are those of an empty library's window: the window less its 19-point menu
// bar and the canvas bar (47 points, 56 at the largest text; 37 stacked).

// The offline note at the end of the wide pickers row is never cut: it wraps beside the pickers
// while two lines hold it, else takes its own line under them, and the block grows to hold it.
TEST_F(LoupeTest, OfflineNoteIsWholeAndItsBlockHoldsIt) {
    removeAllPhotos();
    struct Case {
        QSize canvas;
        DynamicTypeSize size;
        qsizetype lines;
        bool under;  // on its own line under the pickers
    };
    const Case cases[] = {
        {{640, 634}, DynamicTypeSize::large, 1, true},  // a 640 x 700 window
        {{760, 634}, DynamicTypeSize::large, 2, false},
        {{1320, 774}, DynamicTypeSize::large, 1, false},
        {{760, 625}, DynamicTypeSize::accessibility5, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.canvas.width());
        environment_->setDynamicTypeSize(c.size);
        auto loupe = makeLoupe(c.canvas);
        const LoupeEmptyState::Layout l = loupe->emptyState()->layoutFor(QSizeF(c.canvas));
        EXPECT_EQ(l.offlineLines.lines.join(' '),
                  QString::fromUtf8("Works offline — nothing leaves your computer"));
        EXPECT_EQ(l.offlineLines.lines.size(), c.lines);
        EXPECT_EQ(l.offlineText.top() >= l.formatPicker.bottom(), c.under);
        EXPECT_FALSE(l.offlineText.intersects(l.formatPicker));
        // Inside the block's padding, 16 at the sides and 12 at the bottom.
        const QRectF inner = l.pickers.adjusted(16, 12, -16, -12);
        EXPECT_LE(inner.left(), l.offlineText.left());
        EXPECT_NEAR(l.offlineText.right(), inner.right(), 1e-9);
        EXPECT_LE(l.offlineText.bottom(), inner.bottom() + 1e-9);
        EXPECT_LE(l.pickers.bottom(), c.canvas.height());
    }
}

// On short canvases every card shown is whole with its title and subtitle: the wide form's
// pictures give up height first, down to the narrow form's 118, then its gaps down to the narrow
// form's; cards that still do not fit are left out, and the caption with the last of them.
TEST_F(LoupeTest, SampleCardsStayWholeOnShortCanvases) {
    removeAllPhotos();
    struct Case {
        QSize canvas;
        DynamicTypeSize size;
        std::size_t cards;
        double minPicture, maxPicture;
    };
    const Case cases[] = {
        {{1320, 774}, DynamicTypeSize::large, 2, 260, 260},           // 1320 x 840 window
        {{640, 634}, DynamicTypeSize::large, 2, 119, 259},            // 640 x 700
        {{1000, 513}, DynamicTypeSize::large, 2, 118, 118},           // 1000 x 579
        {{1000, 504}, DynamicTypeSize::accessibility5, 0, 118, 118},  // 1000 x 579
        {{390, 704}, DynamicTypeSize::large, 2, 118, 118},            // 390 x 760
        {{390, 584}, DynamicTypeSize::large, 1, 118, 118},            // 390 x 640
        {{375, 523}, DynamicTypeSize::accessibility5, 0, 118, 118},   // 375 x 579
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.canvas.width() << " x " << c.canvas.height());
        environment_->setDynamicTypeSize(c.size);
        auto loupe = makeLoupe(c.canvas);
        LoupeEmptyState& empty = *loupe->emptyState();
        const LoupeEmptyState::Layout l = empty.layoutFor(QSizeF(c.canvas));
        EXPECT_EQ(l.cards.size(), c.cards);
        EXPECT_EQ(l.samplesCaption.isEmpty(), c.cards == 0);
        EXPECT_GE(l.pictureHeight, c.minPicture - 1e-6);
        EXPECT_LE(l.pictureHeight, c.maxPicture + 1e-6);
        EXPECT_LE(l.samplesBlock.bottom(), l.pickers.top());
        EXPECT_LE(l.pickers.bottom(), c.canvas.height() + 1e-9);
        for (std::size_t i = 0; i < empty.cards().size(); ++i) {
            const SampleCard& card = *empty.cards()[i];
            EXPECT_EQ(card.isVisible(), i < c.cards) << i;
            if (!card.isVisible()) continue;
            // The whole card, caption row included, lies inside its block.
            const QRect shown(card.mapTo(&empty, QPoint(0, 0)), card.size());
            EXPECT_TRUE(l.samplesBlock.toAlignedRect().contains(shown)) << i;
            EXPECT_NEAR(card.height(), card.cardHeight(), 1) << i;
            EXPECT_DOUBLE_EQ(card.pictureHeight(), l.pictureHeight) << i;
        }
    }
}

TEST_F(LoupeTest, EmptyStateButtonsAndPickersReachTheStudio) {
    removeAllPhotos();
    auto loupe = makeLoupe({1000, 800});
    LoupeEmptyState* empty = loupe->emptyState();
    QTest::mouseClick(empty->cards()[1], Qt::LeftButton);
    EXPECT_EQ(studio_->photos().size(), 2u);  // every card adds both samples
    EXPECT_TRUE(loupe->showsCompare());
    EXPECT_FALSE(empty->isVisible());

    removeAllPhotos();
    studio_->setEngine(UpscaleEngine::studio);
    empty->enginePicker()->tap(0);
    EXPECT_EQ(studio_->engine(), UpscaleEngine::instant);
    empty->formatPicker()->tap(2);
    EXPECT_EQ(studio_->format(), OutputFormat::heic);
    environment_->setLocale(QLocale(QLocale::German, QLocale::Switzerland));
    EXPECT_EQ(empty->openButton()->text(), QString::fromUtf8("Fotos öffnen…"));
    EXPECT_EQ(empty->samplesButton()->text(), "Beispiele laden");
    EXPECT_EQ(empty->enginePicker()->labels(), QStringList({"Sofort", "Studio"}));
    EXPECT_EQ(empty->formatPicker()->labels(), QStringList({"PNG", "JPEG", "HEIC"}));
}

TEST_F(LoupeTest, SampleCardTexts) {
    const SampleCardContent bridge = loadSampleCard(sampleCardRows[0], resourceBundle());
    EXPECT_EQ(bridge.title, "Golden Gate Bridge");
    EXPECT_EQ(bridge.subtitle, QString::fromUtf8("Architecture · 480 × 300 → 1920 × 1200 px"));
    EXPECT_FALSE(bridge.picture.empty());

    // Without the 4x image: no picture and the category alone; without the 1x: the category.
    const fs::path partial = temp_ / "bundle";
    fs::create_directories(partial);
    fs::copy_file(resourceBundle() / "sample_bridge_1x.jpg", partial / "sample_bridge_1x.jpg");
    fs::copy_file(resourceBundle() / "sample_lamp_4x.jpg", partial / "sample_lamp_4x.jpg");
    const SampleCardContent noLarge = loadSampleCard(sampleCardRows[0], partial);
    EXPECT_EQ(noLarge.subtitle, "Architecture");
    EXPECT_TRUE(noLarge.picture.empty());
    const SampleCardContent noSmall = loadSampleCard(sampleCardRows[1], partial);
    EXPECT_EQ(noSmall.subtitle, "Low light");
    EXPECT_FALSE(noSmall.picture.empty());
}

TEST_F(LoupeTest, SpinnerRunsOnlyWhileSomethingSpins) {
    auto loupe = makeLoupe({900, 700});
    StatusChips* chips = loupe->statusChips();
    EXPECT_FALSE(chips->isVisible());
    EXPECT_FALSE(chips->spinnerRunning());

    studio_->stageSnapshot(0.0, std::nullopt, std::nullopt);
    EXPECT_TRUE(chips->isVisible());
    EXPECT_TRUE(chips->spinnerRunning());
    const int phase = chips->spinnerPhase();
    QTest::qWait(StatusChips::spinnerTickMs * 3);
    EXPECT_NE(chips->spinnerPhase(), phase);

    studio_->setProgress(0.5);  // a bar replaces the spinner
    EXPECT_FALSE(chips->spinnerRunning());
    studio_->setProgress(0.0);
    EXPECT_TRUE(chips->spinnerRunning());
    loupe->setAnimated(false);  // offscreen renders: a fixed phase, no timer
    EXPECT_FALSE(chips->spinnerRunning());
    EXPECT_EQ(chips->spinnerPhase(), 0);
    loupe->setAnimated(true);
    loupe->hide();
    EXPECT_FALSE(chips->spinnerRunning());
}

TEST_F(LoupeTest, RetryQueuesTheFailedPhotoAgain) {
    auto loupe = makeLoupe({520, 700}, true);
    engine_.hold();
    studio_->stageSnapshot(
        std::nullopt, std::nullopt,
        QString("A long failure text that needs more than one line in a narrow "
                "canvas, so the chip wraps it and keeps 14 points from the edges"));
    StatusChips* chips = loupe->statusChips();
    ASSERT_EQ(chips->chip().kind, StatusChip::Kind::failure);
    // Stacked: the text wraps inside the canvas, 14 points from each edge.
    EXPECT_GT(chips->chipLayout().lines.lines.size(), 1);
    EXPECT_LE(chips->chipLayout().size.width(), 520 - 28);
    EXPECT_EQ(chips->geometry().bottom(), 700 - 14 - 1);
    QTest::mouseClick(chips, Qt::LeftButton, {}, chips->buttonRect().center().toPoint());
    EXPECT_EQ(chips->chip().kind, StatusChip::Kind::job);
    EXPECT_TRUE(studio_->isBusy(*studio_->selectedID()));
    // The failure stays in the record until a job succeeds.
    EXPECT_TRUE(studio_->selectedPhoto()->failure);
}

}  // namespace
}  // namespace velmora
