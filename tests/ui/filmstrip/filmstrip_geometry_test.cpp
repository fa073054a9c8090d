#include "velmora/ui/filmstrip/filmstrip_geometry.h"

#include "core/studio_fixture.h"

namespace velmora {
namespace {

using testing::solid;

TEST(FilmstripGeometry, MetricsFollowTheLayout) {
    EXPECT_EQ(FilmstripMetrics::of(true).stripHeight, 74);
    EXPECT_EQ(FilmstripMetrics::of(true).tileSide, 54);
    EXPECT_EQ(FilmstripMetrics::of(false).stripHeight, 84);
    EXPECT_EQ(FilmstripMetrics::of(false).tileSide, 62);

    // The add tile is one tile side wide unless its label (plus 10 each side) needs more.
    EXPECT_EQ(addTileWidth(false, 12, 20), 62);
    EXPECT_EQ(addTileWidth(true, 12, 40), 60);
    EXPECT_EQ(addTileWidth(false, 12, 55), 75);
}

TEST(FilmstripGeometry, TilesInARowAfterTheAddTile) {
    const FilmstripGeometry g = filmstripGeometry(QSizeF(600, 84), false, 62, 3, std::nullopt, 0);
    EXPECT_EQ(g.row, QRectF(0, 0, 600, 84));
    EXPECT_TRUE(g.button.isEmpty());
    EXPECT_EQ(g.addTile(), QRectF(16, 11, 62, 62));
    EXPECT_EQ(g.tile(0), QRectF(88, 11, 62, 62));
    EXPECT_EQ(g.tile(2), QRectF(232, 11, 62, 62));
    EXPECT_EQ(g.contentWidth, 16 + 62 + 3 * 72 + 16);
    EXPECT_EQ(g.maxScroll(), 0);
    EXPECT_EQ(g.visibleTiles(), (std::pair{0, 3}));

    EXPECT_EQ(g.hit({20, 40}), -1);
    EXPECT_EQ(g.hit({240, 40}), 2);
    EXPECT_EQ(g.hit({84, 40}), std::nullopt);  // the gap between tiles
    EXPECT_EQ(g.hit({300, 40}), std::nullopt);

    // Compact: a 74-point strip with 54-point tiles, centred.
    const FilmstripGeometry compact =
        filmstripGeometry(QSizeF(600, 74), true, 54, 1, std::nullopt, 0);
    EXPECT_EQ(compact.tile(0), QRectF(80, 10, 54, 54));
}

TEST(FilmstripGeometry, ButtonTakesTheTrailingEndAndTheRowScrolls) {
    // 500 photos: the row is 36,110 points long, and only the tiles in view are drawn.
    const FilmstripGeometry g =
        filmstripGeometry(QSizeF(800, 84), false, 62, 500, QSizeF(90, 28), 10'000);
    EXPECT_EQ(g.button, QRectF(800 - 16 - 90, 28, 90, 28));
    EXPECT_EQ(g.row, QRectF(0, 0, 800 - 16 - 90 - 12, 84));
    EXPECT_EQ(g.contentWidth, 32 + 62 + 500 * 72);
    EXPECT_EQ(g.scrollOffset, 10'000);
    const auto [from, to] = g.visibleTiles();
    EXPECT_LE(to - from, 11);
    // The first and last visible tiles touch the row, their neighbours do not.
    EXPECT_GT(g.tile(from).right(), g.row.left());
    EXPECT_LE(g.tile(from - 1).right(), g.row.left());
    EXPECT_LT(g.tile(to - 1).left(), g.row.right());
    EXPECT_GE(g.tile(to).left(), g.row.right());

    // Scrolling stops at both ends.
    EXPECT_EQ(filmstripGeometry(QSizeF(800, 84), false, 62, 500, QSizeF(90, 28), -50).scrollOffset,
              0);
    const FilmstripGeometry end =
        filmstripGeometry(QSizeF(800, 84), false, 62, 500, QSizeF(90, 28), 1e9);
    EXPECT_EQ(end.scrollOffset, end.contentWidth - end.row.width());
    EXPECT_EQ(end.visibleTiles().second, 500);
    EXPECT_EQ(end.tile(499).right() + 16, end.row.right());
    EXPECT_EQ(end.hit(end.button.center()), std::nullopt);

    // An empty library: the add tile alone.
    const FilmstripGeometry empty = filmstripGeometry(QSizeF(300, 84), false, 62, 0, {}, 0);
    EXPECT_EQ(empty.visibleTiles(), (std::pair{0, 0}));
}

class FilmstripBadgeTest : public testing::StudioFixture {};

TEST_F(FilmstripBadgeTest, BadgeOrderAndHelp) {
    auto studio = makeStudio(false);
    const Photo sample = studio->photos()[0];
    ASSERT_TRUE(sample.enhanced);
    EXPECT_EQ(tileBadge(*studio, sample), TileBadge::finished);
    EXPECT_EQ(tileHelp(sample), sample.title);

    // A finished photo queued again shows the spinner until its job ends.
    engine_.hold();
    studio->upscalePhoto(sample.id);
    EXPECT_EQ(tileBadge(*studio, sample), TileBadge::progress);
    ASSERT_TRUE(testing::waitFor([&] { return engine_.waiting() == 1; }));
    EXPECT_EQ(tileBadge(*studio, sample), TileBadge::progress);
    engine_.release();
    ASSERT_TRUE(testing::waitFor([&] { return !studio->draining(); }));
    EXPECT_EQ(tileBadge(*studio, studio->photos()[0]), TileBadge::finished);

    // A job that failed on a photo that never had a result: no badge, the failure as help.
    ASSERT_TRUE(addFiles(*studio, {imageFile("new.png", solid(5, 4, 9, 9, 9))}, false));
    const QUuid added = studio->photos().back().id;
    EXPECT_EQ(tileBadge(*studio, studio->photos().back()), TileBadge::none);
    engine_.failNext({std::make_exception_ptr(UpscaleFailure("The engine gave up."))});
    studio->upscalePhoto(added);
    ASSERT_TRUE(testing::waitFor([&] { return !studio->draining(); }));
    const Photo& failed = studio->photos().back();
    EXPECT_EQ(tileBadge(*studio, failed), TileBadge::none);
    EXPECT_EQ(tileHelp(failed), "The engine gave up.");
    EXPECT_EQ(failed.id, added);
}

}  // namespace
}  // namespace velmora
