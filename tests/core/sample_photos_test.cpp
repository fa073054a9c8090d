/*
 * Checks that installing the samples turns the bundled 1x and 4x pictures into finished photo
 * records with PNG files of their own. The tests install from the real bundle or from a changed
 * copy, then count and decode the stored files to see what was written. The target folder has to
 * exist before the call, since a missing one yields no photos.
 */
#include "velmora/core/sample_photos.h"

#include "support/temp_dir.h"
#include "velmora/core/photo_images.h"
#include "velmora/core/resource_bundle.h"

#include <gtest/gtest.h>

#include <fstream>

namespace velmora {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Counts the folder's direct entries; the iterator throws if the folder does not exist.
std::size_t fileCount(const fs::path& folder) {
    return std::size_t(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

// A copy of the real bundle's sample resources that a test may change.
fs::path copyBundle(const TempDir& temp) {
    const fs::path bundle = temp / "bundle";
    fs::create_directories(bundle);
    for (const auto& entry : fs::directory_iterator(resourceBundle()))
        if (entry.path().filename().string().starts_with("sample_"))
            fs::copy_file(entry.path(), bundle / entry.path().filename());
    return bundle;
}

TEST(SamplePhotos, InstallsBothSamplesAsFinishedPhotos) {
    TempDir folder;
    const auto photos = installSamplePhotos(folder.path());
    ASSERT_EQ(photos.size(), 2u);
    EXPECT_EQ(photos[0].title, "Golden Gate Bridge");
    EXPECT_EQ(photos[1].title, "Studio Pendant");
    // Two photos with an original and an enhanced file each make four, so nothing else may be left
    // in the folder.
    EXPECT_EQ(fileCount(folder.path()), 4u);
    for (const Photo& photo : photos) {
        const std::string name = uuidText(photo.id).toStdString();
        EXPECT_EQ(photo.original, folder / (name + ".png"));
        ASSERT_TRUE(photo.enhanced);
        EXPECT_EQ(*photo.enhanced, folder / (name + ".4x.png"));
        // The enhanced picture comes from the bundle and not from an upscaling run, so there is no
        // time to record.
        EXPECT_FALSE(photo.milliseconds);
        EXPECT_FALSE(photo.failure);

        // The record's size is the 1x resource's; the stored files are opaque PNGs, 4x apart.
        const auto oneX = decodeStoredImage(resourceBundle() / (photo.title == "Studio Pendant"
                                                                    ? "sample_lamp_1x.jpg"
                                                                    : "sample_bridge_1x.jpg"));
        const auto original = decodeStoredImage(photo.original);
        const auto enhanced = decodeStoredImage(*photo.enhanced);
        ASSERT_TRUE(oneX && original && enhanced);
        EXPECT_EQ(photo.width, oneX->width);
        EXPECT_EQ(photo.height, oneX->height);
        EXPECT_EQ(original->width, photo.width);
        EXPECT_EQ(enhanced->width, 4 * photo.width);
        EXPECT_EQ(enhanced->height, 4 * photo.height);
        EXPECT_FALSE(original->hasAlpha);
    }

    // A second call makes new, independent photos and files.
    const auto again = installSamplePhotos(folder.path());
    ASSERT_EQ(again.size(), 2u);
    EXPECT_NE(again[0].id, photos[0].id);
    EXPECT_EQ(fileCount(folder.path()), 8u);
}

TEST(SamplePhotos, SkipsSamplesWhoseResourcesAreMissingOrUnreadable) {
    TempDir temp;
    const fs::path bundle = copyBundle(temp);
    // Without its 4x picture the lamp is dropped whole: the two files counted below are the
    // bridge's, so the lamp's 1x picture is not stored alone.
    fs::remove(bundle / "sample_lamp_4x.jpg");
    fs::create_directories(temp / "photos");
    auto photos = installSamplePhotos(temp / "photos", bundle);
    ASSERT_EQ(photos.size(), 1u);
    EXPECT_EQ(photos[0].title, "Golden Gate Bridge");
    EXPECT_EQ(fileCount(temp / "photos"), 2u);

    // An undecodable 1x resource skips the bridge; the lamp is still tried.
    fs::copy_file(resourceBundle() / "sample_lamp_4x.jpg", bundle / "sample_lamp_4x.jpg");
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // installer reads it.
    std::ofstream(bundle / "sample_bridge_1x.jpg", std::ios::trunc) << "not a picture";
    photos = installSamplePhotos(temp / "photos", bundle);
    ASSERT_EQ(photos.size(), 1u);
    EXPECT_EQ(photos[0].title, "Studio Pendant");

    // The installer does not create the folder.
    EXPECT_TRUE(installSamplePhotos(temp / "missing", bundle).empty());
    EXPECT_FALSE(fs::exists(temp / "missing"));
}

TEST(SamplePhotos, TransparentResourceIsStoredOpaqueOnWhite) {
    TempDir temp;
    const fs::path bundle = copyBundle(temp);
    Image clear(6, 4, true);
    // A pixel takes four bytes with alpha last, so 6 x 4 pixels are 96 bytes and 24 steps.
    for (std::size_t i = 0; i < clear.pixels.size(); i += 4) {
        clear.pixels[i] = 0;
        clear.pixels[i + 3] = 0;  // fully transparent black
    }
    // Resources are decoded by their content, whatever the name says.
    ASSERT_TRUE(writeImage(clear, bundle / "sample_bridge_1x.jpg", OutputFormat::png));
    fs::create_directories(temp / "photos");
    const auto photos = installSamplePhotos(temp / "photos", bundle);
    // Only the bridge's 1x picture was replaced. The pair is still installed although its sizes no
    // longer match 4 to 1.
    ASSERT_EQ(photos.size(), 2u);
    const auto stored = decodeStoredImage(photos[0].original);
    ASSERT_TRUE(stored);
    EXPECT_FALSE(stored->hasAlpha);
    EXPECT_EQ(stored->width, 6);
    // At alpha 0 the source colour adds nothing, so the white background shows. The fourth byte is
    // 255 because a pixel keeps four bytes even when hasAlpha is false.
    EXPECT_EQ(std::vector<std::uint8_t>(stored->pixels.begin(), stored->pixels.begin() + 4),
              (std::vector<std::uint8_t>{255, 255, 255, 255}));
}

}  // namespace
}  // namespace velmora
