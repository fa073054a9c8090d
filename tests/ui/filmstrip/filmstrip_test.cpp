/*
 * Drives the film strip as a user would and checks the pixels it paints as well as the studio
 * state it changes. Tests that click, drop or probe colours render the panel first, so that the
 * strip has its size, and then take positions from stripGeometry(). Clicks, menu actions and drops
 * act on the fixture's studio, and the tests read the selection, photos and queue back from it.
 * Where a test needs a photo to stay queued or busy, it calls engine_.hold() before the work
 * starts.
 */
#include "velmora/ui/filmstrip/filmstrip.h"

#include "ui/studio_views_fixture.h"
#include "ui/view_fixture.h"
#include "velmora/ui/controls/rail_button.h"
#include "velmora/ui/view_environment.h"

#include <QMenu>
#include <QMimeData>

namespace velmora {
namespace {

using testing::near;
using testing::pixel;
using testing::renderView;
using testing::solid;
using testing::waitFor;

// The strip on the panel colour the window gives it.
class Panel : public testing::SurfacePanel {
public:
    // The base class is built first, so its layout exists when hold() adds the strip. The strip is
    // a child of this panel, which deletes it; the pointer below only gives access.
    Panel(ViewEnvironment& environment, bool compact)
        : SurfacePanel(environment), strip(hold(new Filmstrip(environment, compact, this))) {}
    Filmstrip* strip;
};

// The tests count on two finished photos being there from the start: a photo added by a test has
// index 2, and two more imports make four.
class FilmstripTest : public testing::StudioViewFixture {
protected:
    // A photo without a result, imported without queueing.
    QUuid addPending(const char* name) {
        // The new photo's id is read from the end of the list, so this relies on imports being
        // appended.
        EXPECT_TRUE(addFiles(*studio_, {imageFile(name, solid(8, 5, 40, 90, 200))}, false));
        return studio_->photos().back().id;
    }
};

TEST_F(FilmstripTest, RendersTilesBadgesAndSelection) {
    addPending("pending.png");
    // Selecting photo 0 settles which tile must wear the accent outline in the probes below.
    studio_->setSelectedID(studio_->photos()[0].id);
    studio_->finishFileWork();
    // Held before the upscale is requested, so that photo 1 stays in work through all four renders
    // instead of finishing between them.
    engine_.hold();
    studio_->upscalePhoto(studio_->photos()[1].id);  // a finished photo, queued again
    for (Appearance appearance : {Appearance::dark, Appearance::light}) {
        for (bool compact : {false, true}) {
            environment_->setAppearance(appearance);
            Panel panel(*environment_, compact);
            // Gives each of the four combinations its own PNG, from filmstrip-dark to
            // filmstrip-light-compact, so none overwrites another.
            const QString name = QString("filmstrip-%1%2")
                                     .arg(appearance == Appearance::dark ? "dark" : "light")
                                     .arg(compact ? "-compact" : "");
            const QImage image = renderView(panel, QSize(640, compact ? 74 : 84), name);
            // Fetched after setAppearance, so the probes compare with the colours of the
            // appearance being rendered.
            const ThemePalette& palette = environment_->palette();
            const FilmstripGeometry g = panel.strip->stripGeometry();
            EXPECT_EQ(panel.strip->height(), compact ? 74 : 84);
            EXPECT_EQ(g.addTile().width(), compact ? 54 : 62);

            // The selected first photo wears the accent outline; the others a hairline.
            const QRectF first = g.tile(0);
            // pixel() cuts coordinates down to whole pixels, so half a point below a whole top
            // edge still reads the outline's own row.
            EXPECT_TRUE(near(pixel(image, first.center().x(), first.top() + 0.5), palette.accent))
                << name.toStdString();
            // Tile 2 is the pending photo added above. It is not selected, so its edge shows the
            // hairline; the wider tolerance of 12 leaves room for antialiasing.
            const QRectF third = g.tile(2);
            EXPECT_TRUE(
                near(pixel(image, third.center().x(), third.top() + 0.3), palette.hairline, 12))
                << name.toStdString();
            // The finished photo's chip in the bottom-right corner, 5 points in.
            EXPECT_TRUE(
                near(pixel(image, first.right() - 7, first.bottom() - 12), palette.accent, 6))
                << name.toStdString();
            // The pending photo shows its thumbnail and no badge.
            EXPECT_TRUE(
                near(pixel(image, third.right() - 8, third.bottom() - 10), QColor(40, 90, 200), 8))
                << name.toStdString();
            // Something is pending, so "Upscale All" shows at the trailing end.
            EXPECT_FALSE(panel.strip->upscaleAllButton().isHidden());
            // QRect::right() is the last pixel inside the rectangle, one less than the true edge.
            // Adding 1 gives that edge, which must be at 624, 16 points from the end of the
            // 640-wide strip.
            EXPECT_EQ(panel.strip->upscaleAllButton().geometry().right() + 1, 640 - 16);
        }
    }
}

TEST_F(FilmstripTest, GermanAddTileWidensAndUpscaleAllFollowsPending) {
    Panel english(*environment_, false);
    renderView(english, QSize(500, 84), "filmstrip-english");
    EXPECT_EQ(english.strip->stripGeometry().addTileWidth, 62);
    // Every photo is finished: no "Upscale All".
    EXPECT_TRUE(english.strip->upscaleAllButton().isHidden());

    // Changed before the second panel is built, and a photo is left pending so that "Upscale All"
    // has a reason to appear.
    environment_->setLocale(QLocale(QLocale::German, QLocale::Germany));
    addPending("pending.png");
    Panel german(*environment_, true);
    renderView(german, QSize(500, 74), "filmstrip-german-compact");
    const FilmstripGeometry g = german.strip->stripGeometry();
    EXPECT_GT(g.addTileWidth, 54);  // "Hinzufügen" needs more than 54 - 20 points
    EXPECT_EQ(g.addTile().height(), 54);
    EXPECT_EQ(german.strip->upscaleAllButton().text(), QString::fromUtf8("Alle 4×"));
    EXPECT_FALSE(german.strip->upscaleAllButton().isHidden());

    // "Upscale All" queues the pending photo and hides while it is in work.
    engine_.hold();
    QTest::mouseClick(&german.strip->upscaleAllButton(), Qt::LeftButton);
    // Read straight after the click, while the photo is still in the queue. The wait below lets it
    // reach the held engine, and the button is checked again there, so it must stay hidden in both
    // states.
    EXPECT_EQ(studio_->queue().size(), 1u);
    EXPECT_TRUE(german.strip->upscaleAllButton().isHidden());
    ASSERT_TRUE(waitFor([&] { return engine_.waiting() == 1; }));
    EXPECT_TRUE(german.strip->upscaleAllButton().isHidden());
}

TEST_F(FilmstripTest, ClicksSelectAndAddOpensThePanel) {
    int opened = 0;
    StudioPanels panels;
    // Replaces the file panel with one that counts its calls and returns no paths, like a
    // cancelled choice, so the click on the add tile imports nothing.
    panels.openImages = [&] {
        ++opened;
        return std::vector<std::filesystem::path>{};
    };
    studio_->setPanels(panels);
    Panel panel(*environment_, false);
    renderView(panel, QSize(500, 84), "filmstrip-clicks");
    const FilmstripGeometry g = panel.strip->stripGeometry();

    int reloads = 0;
    // Counts histogram updates as the sign of a load. It is connected after the render, so earlier
    // updates are not counted.
    QObject::connect(studio_.get(), &Studio::histogramChanged, [&] { ++reloads; });
    QTest::mouseClick(panel.strip, Qt::LeftButton, {}, g.tile(1).center().toPoint());
    EXPECT_EQ(studio_->selectedID(), studio_->photos()[1].id);
    // Completes the load started by the click; without it the count could be read too early.
    studio_->finishFileWork();
    EXPECT_EQ(reloads, 1);
    // Clicking the selected photo again reloads it.
    QTest::mouseClick(panel.strip, Qt::LeftButton, {}, g.tile(1).center().toPoint());
    studio_->finishFileWork();
    EXPECT_EQ(reloads, 2);
    // A click in the gap does nothing; the add tile opens the import panel.
    QTest::mouseClick(panel.strip, Qt::LeftButton, {},
                      QPoint(int(g.tile(0).left()) - 5, int(g.row.center().y())));
    // Checked before the add tile is clicked, because a panel opened from the gap would otherwise
    // be mixed up with the expected one.
    EXPECT_EQ(opened, 0);
    QTest::mouseClick(panel.strip, Qt::LeftButton, {}, g.addTile().center().toPoint());
    EXPECT_EQ(opened, 1);
}

TEST_F(FilmstripTest, ContextMenuItems) {
    Panel panel(*environment_, false);
    const QUuid id = studio_->photos()[0].id;
    // The caller owns the menu that contextMenu() returns, hence the unique_ptr.
    std::unique_ptr<QMenu> menu(panel.strip->contextMenu(id));
    const QList<QAction*> actions = menu->actions();
    ASSERT_EQ(actions.size(), 2);
    EXPECT_EQ(actions[0]->text(), QString::fromUtf8("Upscale 4×"));
    EXPECT_EQ(actions[1]->text(), "Remove");
    EXPECT_TRUE(actions[0]->isEnabled());  // also for a photo that has a result

    // With the engine held the photo cannot finish, so it is still busy when the second menu is
    // built.
    engine_.hold();
    actions[0]->trigger();
    EXPECT_TRUE(studio_->isBusy(id));
    // German locale: the menu stays English, and is disabled while the photo is busy.
    environment_->setLocale(QLocale(QLocale::German));
    // A fresh menu is needed: this one is built with the photo busy, the first was built before.
    std::unique_ptr<QMenu> busy(panel.strip->contextMenu(id));
    EXPECT_EQ(busy->actions()[0]->text(), QString::fromUtf8("Upscale 4×"));
    EXPECT_FALSE(busy->actions()[0]->isEnabled());

    const QUuid other = studio_->photos()[1].id;
    std::unique_ptr<QMenu> remove(panel.strip->contextMenu(other));
    remove->actions()[1]->trigger();
    // Must stop here on failure, since the next line reads element 0. The photo left is the busy
    // one, so removing its neighbour did not disturb it.
    ASSERT_EQ(studio_->photos().size(), 1u);
    EXPECT_EQ(studio_->photos()[0].id, id);
}

TEST_F(FilmstripTest, DropsImportAndQueue) {
    Panel panel(*environment_, false);
    renderView(panel, QSize(500, 84), "filmstrip-drop");
    // Returns whether the drop itself was accepted. Qt passes moves and drops to the widget that
    // accepted the enter event, so the three must be sent in this order. The mime data is a local
    // that outlives the events pointing to it.
    auto drop = [&](const QList<QUrl>& urls) {
        // As a drag delivers it: enter, move, then the drop.
        QMimeData data;
        data.setUrls(urls);
        QDragEnterEvent enter(QPoint(200, 40), Qt::CopyAction, &data, Qt::LeftButton, {});
        QCoreApplication::sendEvent(panel.strip, &enter);
        QDragMoveEvent move(QPoint(200, 40), Qt::CopyAction, &data, Qt::LeftButton, {});
        QCoreApplication::sendEvent(panel.strip, &move);
        QDropEvent event(QPointF(200, 40), Qt::CopyAction, &data, Qt::LeftButton, {});
        QCoreApplication::sendEvent(panel.strip, &event);
        return event.isAccepted();
    };
    const auto text = temp_ / "in" / "notes.txt";
    testing::writeFile(text, "not an image");
    engine_.hold();
    // A file that is no image is refused, and the photo list keeps its two entries.
    EXPECT_FALSE(drop({QUrl::fromLocalFile(QString::fromStdString(text.string()))}));
    EXPECT_EQ(studio_->photos().size(), 2u);

    // One image lies directly in the folder and one a level deeper, so the count below also proves
    // that subfolders are searched.
    imageFile("folder/a.png");
    imageFile("folder/deeper/b.png");
    EXPECT_TRUE(
        drop({QUrl::fromLocalFile(QString::fromStdString((temp_ / "in" / "folder").string()))}));
    studio_->finishFileWork();
    EXPECT_EQ(studio_->photos().size(), 4u);
    // The photo being worked on is counted apart from the queue, so the two imports may show as 2
    // + 0 or 1 + 1. Adding both makes the check independent of how far the studio has got.
    EXPECT_EQ(studio_->queue().size() + (studio_->activeID() ? 1 : 0), 2u);
}

TEST_F(FilmstripTest, ALargeLibraryPaintsOnlyTheTilesInView) {
    // 500 photos sharing the sample files; the copies have no thumbnails (placeholders).
    studio_->editPhotos([](std::vector<Photo>& photos) {
        // A copy, not a reference: push_back may move the vector's storage and leave a reference
        // dangling.
        const Photo sample = photos[0];
        while (photos.size() < 500) {
            Photo copy = sample;
            // Ids identify photos, so each copy needs its own.
            copy.id = QUuid::createUuid();
            photos.push_back(copy);
        }
    });
    Panel panel(*environment_, false);
    renderView(panel, QSize(800, 84), "filmstrip-500");
    std::vector<int> painted = panel.strip->paintedTiles();
    EXPECT_LE(painted.size(), 13u);
    // At offset 0 the list opens with -1, the entry ahead of photo 0.
    EXPECT_EQ(painted.front(), -1);

    // Far enough to pass 250 tiles as long as a tile and its gap take less than 80 points (20,000
    // / 250).
    panel.strip->setScrollOffset(20'000);
    const QImage scrolled = renderView(panel, QSize(800, 84), "filmstrip-500-scrolled");
    painted = panel.strip->paintedTiles();
    ASSERT_FALSE(painted.empty());
    EXPECT_GT(painted.front(), 250);
    EXPECT_LE(painted.size(), 13u);
    // Takes the second painted tile because the first may be cut by the left edge, with its centre
    // outside the image. Tile rectangles already include the scrolling, so they serve directly as
    // image coordinates.
    const QRectF tile = panel.strip->stripGeometry().tile(painted[1]);
    EXPECT_TRUE(near(pixel(scrolled, tile.center().x(), tile.center().y()),
                     environment_->palette().controlFill));

    // The wheel scrolls, and stops at the end.
    QWheelEvent wheel(QPointF(100, 40), QPointF(100, 40), QPoint(), QPoint(0, -120 * 1000),
                      Qt::NoButton, {}, Qt::NoScrollPhase, false);
    // One wheel notch is 120, so this is a thousand notches in one event, more than the strip can
    // scroll. The offset must land exactly on the maximum, not beyond it.
    QCoreApplication::sendEvent(panel.strip, &wheel);
    EXPECT_EQ(panel.strip->scrollOffset(), panel.strip->stripGeometry().maxScroll());
}

}  // namespace
}  // namespace velmora
