#include "velmora/core/studio.h"
#include "core/studio_fixture.h"
#include "support/files.h"
#include "support/images.h"

#include "support/qt_app.h"
#include "support/temp_dir.h"
#include "vantremo/durable_file.h"
#include "vantremo/hub.h"
#include "velmora/core/engines/studio/studio_weights.h"
#include "velmora/core/library_file.h"

#include <gtest/gtest.h>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

#include <unistd.h>

namespace velmora {
namespace {

namespace fs = std::filesystem;
using testing::readFile;
using testing::writeFile;

bool waitFor(const std::function<bool()>& condition, int timeoutMs) {
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (clock.elapsed() > timeoutMs) return false;
        QTest::qWait(10);
    }
    return true;
}

// Each test gets its own data, cache and hub folders.
class StudioTest : public ::testing::Test {
protected:
    void SetUp() override {
        testing::ensureQtApp();
        ::setenv("XDG_DATA_HOME", (temp_ / "data").c_str(), 1);
        ::setenv("XDG_CACHE_HOME", (temp_ / "cache").c_str(), 1);
        ::setenv("HF_HUB_CACHE", (temp_ / "hub").c_str(), 1);
    }

    fs::path libraryFile() const { return temp_ / "data" / "Velmora" / "photos.json"; }
    fs::path photoFolder() const { return temp_ / "data" / "Velmora" / "Photos"; }
    fs::path libraryLockFile() const { return temp_ / "data" / "Velmora" / "photos.json.lock"; }

    // A photo whose files are small solid images in the photo folder.
    Photo makePhoto(const char* title, bool withOriginal, bool withEnhanced,
                    const Image& original = testing::solid(8, 6, 200, 0, 0),
                    const Image& enhanced = testing::solid(32, 24, 0, 0, 200)) {
        fs::create_directories(photoFolder());
        Photo photo;
        photo.id = QUuid::createUuid();
        photo.title = title;
        const std::string name = uuidText(photo.id).toStdString();
        photo.original = photoFolder() / (name + ".png");
        photo.width = original.width;
        photo.height = original.height;
        photo.enhanced = photoFolder() / (name + ".4x.png");
        if (withOriginal) {
            EXPECT_TRUE(writeImage(original, photo.original, OutputFormat::png));
        }
        if (withEnhanced) {
            EXPECT_TRUE(writeImage(enhanced, *photo.enhanced, OutputFormat::png));
        }
        return photo;
    }

    std::vector<Photo> savedPhotos() const {
        return decodeLibrary(readFile(libraryFile())).value_or(std::vector<Photo>{});
    }

    testing::TempDir temp_;
};

TEST_F(StudioTest, EmptyLibraryStartsWithTheSamplesAndEveryStartRewritesTheFile) {
    Studio studio(true);
    // The images and thumbnails are read off the main thread; the records are there at once.
    EXPECT_TRUE(studio.selectionLoading());
    EXPECT_FALSE(studio.original() || studio.enhanced() || studio.histogram());
    studio.finishFileWork();
    EXPECT_FALSE(studio.selectionLoading());
    EXPECT_EQ(studio.loadedID(), studio.selectedID());
    EXPECT_EQ(studio.directory(), photoFolder());
    EXPECT_EQ(studio.photosFileURL(), libraryFile());
    ASSERT_EQ(studio.photos().size(), 2u);
    EXPECT_EQ(studio.photos()[0].title, "Golden Gate Bridge");
    EXPECT_EQ(studio.photos()[1].title, "Studio Pendant");
    EXPECT_EQ(studio.selectedID(), studio.photos()[0].id);
    ASSERT_TRUE(studio.original() && studio.enhanced());
    EXPECT_EQ(studio.original()->width, studio.photos()[0].width);
    EXPECT_EQ(studio.enhanced()->width, 4 * studio.photos()[0].width);
    ASSERT_TRUE(studio.histogram());
    EXPECT_EQ(*studio.histogram(), *levelHistogram(*studio.enhanced(), 48));
    ASSERT_EQ(studio.thumbnails().size(), 2u);
    for (const auto& [id, thumbnail] : studio.thumbnails())
        EXPECT_EQ(std::max(thumbnail->width, thumbnail->height), 144);

    // The rest of the fields start at their initial values; no weights, so Instant.
    EXPECT_EQ(studio.engine(), UpscaleEngine::instant);
    EXPECT_EQ(studio.zoom(), Zoom::fit);
    EXPECT_EQ(studio.wipe(), 0.5);
    EXPECT_EQ(studio.format(), OutputFormat::png);
    EXPECT_FALSE(studio.showsEngineSheet());
    EXPECT_TRUE(studio.queue().empty());
    EXPECT_FALSE(studio.activeID() || studio.progress() || studio.toast());
    EXPECT_FALSE(studio.hasPending());
    EXPECT_TRUE(studio.hasEnhanced());

    // The library file holds exactly these records, compactly.
    const std::string text = readFile(libraryFile());
    EXPECT_EQ(text.find('\n'), std::string::npos);
    EXPECT_NE(text.find("\"title\":\"Golden Gate Bridge\""), std::string::npos);
    EXPECT_EQ(savedPhotos(), studio.photos());

    // A restart keeps the library and rewrites the file even though nothing changed.
    writeFile(libraryFile(), "[\n  " + text.substr(1));
    Studio again(true);
    EXPECT_EQ(again.photos(), studio.photos());
    EXPECT_EQ(again.selectedID(), studio.photos()[0].id);
    EXPECT_EQ(readFile(libraryFile()), text);
}

TEST_F(StudioTest, StartUpValidatesRecordsAgainstTheirFiles) {
    const Photo finished = makePhoto("finished", true, true);
    const Photo gone = makePhoto("gone", false, true);
    Photo lostResult = makePhoto("lost result", true, false);
    lostResult.milliseconds = 812.4;
    lostResult.failure = QString("earlier failure");
    ASSERT_TRUE(writeLibraryFile(libraryFile(), {finished, gone, lostResult}));

    Studio studio(true);
    studio.finishFileWork();
    Photo expected = lostResult;
    expected.enhanced.reset();
    ASSERT_EQ(studio.photos(), (std::vector<Photo>{finished, expected}));
    EXPECT_EQ(savedPhotos(), studio.photos());
    EXPECT_TRUE(fs::exists(*gone.enhanced));  // a dropped record's result file stays

    // Thumbnails come from the result when there is one, else from the original.
    ASSERT_EQ(studio.thumbnails().size(), 2u);
    const Image& blue = *studio.thumbnails().at(finished.id);
    EXPECT_EQ(blue.width, 144);
    EXPECT_EQ(blue.pixels[2], 200);
    EXPECT_EQ(studio.thumbnails().at(lostResult.id)->pixels[0], 200);

    // A photo without a result is pending until it is queued or in work.
    EXPECT_TRUE(studio.hasPending());
    studio.editQueue([&](std::vector<QUuid>& queue) { queue.push_back(lostResult.id); });
    EXPECT_TRUE(studio.isBusy(lostResult.id));
    EXPECT_FALSE(studio.hasPending());
    studio.setQueue({});
    studio.setActiveID(lostResult.id);
    EXPECT_TRUE(studio.isBusy(lostResult.id));
    EXPECT_FALSE(studio.isBusy(finished.id));
    EXPECT_FALSE(studio.hasPending());
    studio.setActiveID(std::nullopt);
    EXPECT_FALSE(studio.isBusy(lostResult.id));
    EXPECT_TRUE(studio.hasPending());

    EXPECT_TRUE(studio.hasEnhanced());
    studio.updatePhoto(finished.id, [](Photo& p) { p.enhanced.reset(); });
    EXPECT_FALSE(studio.hasEnhanced());
}

TEST_F(StudioTest, UndecodableLibraryIsKeptAsideBeforeTheSamplesAreInstalled) {
    const Photo valid = makePhoto("valid", true, true);
    const std::string array = *encodeLibrary({valid});
    const std::string badRecord = array.substr(0, array.size() - 1) + ",{\"id\":\"nope\"}]";
    for (const std::string& bad : {std::string("{not json"), badRecord}) {
        writeFile(fs::path(libraryFile()) += ".bad", "older");
        writeFile(libraryFile(), bad);
        Studio studio(true);
        ASSERT_EQ(studio.photos().size(), 2u) << bad;
        EXPECT_EQ(studio.photos()[0].title, "Golden Gate Bridge");
        EXPECT_EQ(savedPhotos(), studio.photos());
        EXPECT_EQ(readFile(fs::path(libraryFile()) += ".bad"), bad);
    }

    // An empty array is a valid, empty library: samples, and nothing kept aside.
    fs::remove(fs::path(libraryFile()) += ".bad");
    writeFile(libraryFile(), "[]");
    Studio studio(true);
    EXPECT_EQ(studio.photos().size(), 2u);
    EXPECT_FALSE(fs::exists(fs::path(libraryFile()) += ".bad"));
}

TEST_F(StudioTest, StartUpRemovesWhatCrashedWritesLeftAndNothingElse) {
    fs::create_directories(photoFolder());
    const fs::path velmora = libraryFile().parent_path();
    writeFile(velmora / "photos.json.partial-Ab3dE9", "[{\"id\":");
    writeFile(photoFolder() / "0D5E2A5C-0000-4000-8000-000000000001.png.partial-q1w2e3", "half");
    writeFile(photoFolder() / "0D5E2A5C-0000-4000-8000-000000000001.4x.png.partial-r4t5y6", "");
    writeFile(velmora / "notes.partial-kept.txt", "not ours");
    // A write still in progress, in this process or another, holds its temporary locked.
    std::string live = (photoFolder() / "A.png.partial-XXXXXX").string();
    const int fd = vantremo::createLockedTemporary(live);
    ASSERT_GE(fd, 0);

    { Studio studio(true); }
    EXPECT_FALSE(fs::exists(velmora / "photos.json.partial-Ab3dE9"));
    EXPECT_FALSE(
        fs::exists(photoFolder() / "0D5E2A5C-0000-4000-8000-000000000001.png.partial-q1w2e3"));
    EXPECT_FALSE(
        fs::exists(photoFolder() / "0D5E2A5C-0000-4000-8000-000000000001.4x.png.partial-r4t5y6"));
    EXPECT_TRUE(fs::exists(velmora / "notes.partial-kept.txt"));
    EXPECT_TRUE(fs::exists(live));
    for (const auto& entry : fs::directory_iterator(photoFolder()))
        EXPECT_TRUE(entry.path() == live ||
                    entry.path().filename().string().find(".partial-") == std::string::npos)
            << entry.path();

    // A studio without persistence deletes no file of the photo folder.
    writeFile(photoFolder() / "B.png.partial-u7i8o9", "half");
    { Studio studio(false); }
    EXPECT_TRUE(fs::exists(photoFolder() / "B.png.partial-u7i8o9"));
    ::close(fd);
}

TEST_F(StudioTest, StartUpRemovesPhotoFilesThatNoRecordNames) {
    // What kills left: an import whose record was never saved, and a removal whose files were not
    // unlinked (both are photos whose record is not in the library).
    const Photo kept = makePhoto("kept", true, true);
    const Photo unsaved = makePhoto("unsaved", true, true);
    // A result written whole just before a quit or a kill kept its record from naming it: the
    // record offers "Upscale 4x" again, so the file would stay for good.
    Photo resultNotSaved = makePhoto("result not saved", true, true);
    const fs::path unnamedResult = *resultNotSaved.enhanced;
    resultNotSaved.enhanced.reset();
    // Dropped at this start for its missing original; its result stays until the next start.
    const Photo gone = makePhoto("gone", false, true);
    // A hand-edited record that names another id's file by its path.
    const Photo lender = makePhoto("lender", true, false);
    Photo borrower = makePhoto("borrower", false, false);
    borrower.original = lender.original;
    ASSERT_TRUE(writeLibraryFile(libraryFile(), {kept, resultNotSaved, gone, borrower}));

    // Files of other names are not ours to judge.
    const std::string id = uuidText(QUuid::createUuid()).toStdString();
    const std::vector<fs::path> others = {
        photoFolder() / "notes.png",
        photoFolder() / (QString::fromStdString(id).toLower().toStdString() + ".png"),
        photoFolder() / (id + ".png.bak"), photoFolder() / (id + ".jpg"),
        photoFolder() / (id + ".2x.png")};
    for (const fs::path& file : others) writeFile(file, "x");
    const fs::path link = photoFolder() / (uuidText(QUuid::createUuid()).toStdString() + ".png");
    fs::create_symlink(temp_ / "elsewhere.png", link);
    writeFile(temp_ / "elsewhere.png", "x");

    { Studio studio(true); }
    EXPECT_FALSE(fs::exists(unsaved.original) || fs::exists(*unsaved.enhanced));
    EXPECT_FALSE(fs::exists(unnamedResult));
    for (const fs::path& file : {kept.original, *kept.enhanced, resultNotSaved.original,
                                 *gone.enhanced, lender.original, link})
        EXPECT_TRUE(fs::exists(fs::symlink_status(file))) << file;
    for (const fs::path& file : others) EXPECT_TRUE(fs::exists(file)) << file;

    // The dropped record is no longer in the library, so the next start takes its result.
    { Studio studio(true); }
    EXPECT_FALSE(fs::exists(*gone.enhanced));
    EXPECT_TRUE(fs::exists(kept.original) && fs::exists(lender.original));
}

TEST_F(StudioTest, TheSweepLeavesWhatOthersMayStillUse) {
    const auto orphan = [&] {
        const fs::path file =
            photoFolder() / (uuidText(QUuid::createUuid()).toStdString() + ".png");
        writeFile(file, "x");
        return file;
    };
    const auto sampleFiles = [&](const Studio& studio) {
        std::vector<fs::path> files;
        for (const Photo& photo : studio.photos()) files.push_back(photo.original);
        return files;
    };

    // No library file, or one that cannot be read: its records' files stay for whoever mends it.
    const fs::path first = orphan();
    { Studio studio(true); }
    EXPECT_TRUE(fs::exists(first));
    writeFile(libraryFile(), "[{\"id\":");
    { Studio studio(true); }
    EXPECT_TRUE(fs::exists(first));

    // A studio without persistence (a walk, a snapshot run, here or in another process) writes
    // files that no record names while it runs; a start meanwhile leaves the folder alone.
    std::vector<fs::path> headlessFiles;
    {
        Studio headless(false);
        headlessFiles = sampleFiles(headless);
        { Studio studio(true); }
        EXPECT_TRUE(fs::exists(first));
        for (const fs::path& file : headlessFiles) EXPECT_TRUE(fs::exists(file)) << file;
    }
    // Once it has ended, they are leftovers like any other.
    { Studio studio(true); }
    EXPECT_FALSE(fs::exists(first));
    for (const fs::path& file : headlessFiles) EXPECT_FALSE(fs::exists(file)) << file;
}

TEST_F(StudioTest, ALibraryHeldByAnotherProcessIsNeitherReadNorWritten) {
    const Photo kept = makePhoto("kept", true, true);
    ASSERT_TRUE(writeLibraryFile(libraryFile(), {kept}));
    const std::string text = readFile(libraryFile());
    const fs::path stray = photoFolder() / (uuidText(QUuid::createUuid()).toStdString() + ".png");
    writeFile(stray, "x");

    {
        // Another open of the lock file stands in for the other process: flock locks of two opens
        // conflict as those of two processes do.
        const FileLock other(libraryLockFile(), FileLock::Kind::exclusive, false);
        ASSERT_TRUE(other.held());
        EXPECT_TRUE(holdLibrary()->busy());
        Studio studio(true);
        EXPECT_FALSE(studio.persist());
        EXPECT_EQ(studio.photos().size(), 2u);  // the samples, as without persistence
        studio.appendPhoto(kept);
        const Photo removed = studio.photos()[0];
        studio.remove(removed.id);
        EXPECT_EQ(readFile(libraryFile()), text);
        EXPECT_TRUE(fs::exists(stray) && fs::exists(removed.original));
    }

    // A lock that cannot be taken at all lets no writer in either.
    fs::remove(libraryLockFile());
    fs::create_directory(libraryLockFile());
    EXPECT_FALSE(holdLibrary()->held() || holdLibrary()->busy());
    EXPECT_NE(holdLibrary()->error(), 0);
    {
        Studio studio(true);
        EXPECT_FALSE(studio.persist());
        studio.appendPhoto(kept);
        EXPECT_EQ(readFile(libraryFile()), text);
        EXPECT_TRUE(fs::exists(stray));
    }
    fs::remove(libraryLockFile());

    // Every studio of this process shares its hold, which ends with the last of them.
    {
        Studio studio(true);
        Studio second(true);
        EXPECT_TRUE(studio.persist() && second.persist());
        EXPECT_EQ(studio.photos(), (std::vector<Photo>{kept}));
        EXPECT_FALSE(fs::exists(stray));
        EXPECT_FALSE(FileLock(libraryLockFile(), FileLock::Kind::exclusive, false).held());
    }
    EXPECT_TRUE(FileLock(libraryLockFile(), FileLock::Kind::exclusive, false).held());
}

TEST_F(StudioTest, WithoutPersistenceNoLibraryFileIsReadOrWritten) {
    Studio first(false);
    EXPECT_FALSE(fs::exists(libraryFile()));
    EXPECT_EQ(first.photos().size(), 2u);
    first.setPhotos({});
    first.appendPhoto(makePhoto("added", true, false));
    EXPECT_FALSE(fs::exists(libraryFile()));

    // A library on disk is ignored: the samples are installed into the real photo folder again,
    // and the file stays as it was. The weights decide the starting engine.
    const Photo kept = makePhoto("kept", true, true);
    ASSERT_TRUE(writeLibraryFile(libraryFile(), {kept}));
    const std::string before = readFile(libraryFile());
    for (const std::string& name : vantremo::HFHub::seedvr2Files)
        writeFile(*ownWeightsCacheFolder() / name, "weights");
    const auto pngs = [&] {
        return std::distance(fs::directory_iterator(photoFolder()), fs::directory_iterator());
    };
    const auto filesBefore = pngs();

    Studio second(false);
    ASSERT_EQ(second.photos().size(), 2u);
    EXPECT_EQ(second.photos()[1].title, "Studio Pendant");
    EXPECT_EQ(pngs(), filesBefore + 4);
    EXPECT_EQ(second.engine(), UpscaleEngine::studio);
    second.setPhotos({});
    EXPECT_EQ(readFile(libraryFile()), before);
}

TEST_F(StudioTest, FieldsNotifyByTheirRules) {
    Studio studio(true);
    studio.finishFileWork();
    const QUuid first = studio.photos()[0].id;

    // Plain fields: a new value notifies once; storing it again is silent.
    struct Case {
        const char* name;
        void (Studio::*signal)();
        std::function<void(Studio&)> change;
    };
    const TaskHandle task = std::make_shared<ClearTimer>(100000, &studio, [] {});
    const Case cases[] = {
        {"zoom", &Studio::zoomChanged, [](Studio& s) { s.setZoom(Zoom::quadruple); }},
        {"wipe", &Studio::wipeChanged, [](Studio& s) { s.setWipe(0.25); }},
        {"format", &Studio::formatChanged, [](Studio& s) { s.setFormat(OutputFormat::heic); }},
        {"engine", &Studio::engineChanged, [](Studio& s) { s.setEngine(UpscaleEngine::studio); }},
        {"sheet", &Studio::showsEngineSheetChanged, [](Studio& s) { s.setShowsEngineSheet(true); }},
        {"queue", &Studio::queueChanged, [&](Studio& s) { s.setQueue({first}); }},
        {"activeID", &Studio::activeIDChanged, [&](Studio& s) { s.setActiveID(first); }},
        {"progress", &Studio::progressChanged, [](Studio& s) { s.setProgress(0.5); }},
        {"toast", &Studio::toastChanged, [](Studio& s) { s.setToast(QString("Saved")); }},
        {"lastExportURL", &Studio::lastExportURLChanged,
         [](Studio& s) { s.setLastExportURL(fs::path("/tmp/x 4x.png")); }},
        {"menuBarFlash", &Studio::menuBarFlashChanged, [](Studio& s) { s.setMenuBarFlash(true); }},
        {"copyWhenDone", &Studio::copyWhenDoneChanged,
         [&](Studio& s) { s.setCopyWhenDone({first}); }},
        {"draining", &Studio::drainingChanged, [](Studio& s) { s.setDraining(true); }},
        {"toastTask", &Studio::toastTaskChanged, [&](Studio& s) { s.setToastTask(task); }},
        {"menuBarTask", &Studio::menuBarTaskChanged, [&](Studio& s) { s.setMenuBarTask(task); }},
        {"thumbnails", &Studio::thumbnailsChanged, [](Studio& s) { s.setThumbnails({}); }},
        {"original", &Studio::originalChanged, [](Studio& s) { s.setOriginal(nullptr); }},
    };
    for (const Case& c : cases) {
        QSignalSpy spy(&studio, c.signal);
        c.change(studio);
        c.change(studio);
        EXPECT_EQ(spy.count(), 1) << c.name;
    }

    // Images compare by their pixels, not by identity.
    QSignalSpy enhancedSpy(&studio, &Studio::enhancedChanged);
    studio.setEnhanced(std::make_shared<const Image>(*studio.enhanced()));
    EXPECT_EQ(enhancedSpy.count(), 0);

    // The histogram notifies on every write.
    QSignalSpy histogramSpy(&studio, &Studio::histogramChanged);
    studio.setHistogram(studio.histogram());
    studio.setHistogram(studio.histogram());
    EXPECT_EQ(histogramSpy.count(), 2);

    // In-place edits always notify, changed or not.
    QSignalSpy queueSpy(&studio, &Studio::queueChanged);
    QSignalSpy copySpy(&studio, &Studio::copyWhenDoneChanged);
    QSignalSpy thumbSpy(&studio, &Studio::thumbnailsChanged);
    studio.enqueue({first});
    studio.editQueue([](std::vector<QUuid>&) {});
    studio.insertCopyWhenDone(first);
    studio.removeCopyWhenDone(QUuid::createUuid());
    studio.setThumbnail(first, nullptr);
    studio.setThumbnail(first, nullptr);
    studio.removeThumbnail(QUuid::createUuid());
    EXPECT_EQ(queueSpy.count(), 2);
    EXPECT_EQ(copySpy.count(), 2);
    EXPECT_EQ(thumbSpy.count(), 3);
}

TEST_F(StudioTest, PhotosAreSavedOnEveryWriteBeforeObserversHear) {
    Studio studio(true);
    const std::vector<Photo> photos = studio.photos();
    QSignalSpy spy(&studio, &Studio::photosChanged);

    // An equal list notifies nobody and still writes the file.
    fs::remove(libraryFile());
    studio.setPhotos(photos);
    EXPECT_EQ(spy.count(), 0);
    EXPECT_EQ(savedPhotos(), photos);

    // Observers of an in-place change find the file already written.
    std::vector<std::vector<Photo>> seenOnDisk;
    QObject::connect(&studio, &Studio::photosChanged, [&] { seenOnDisk.push_back(savedPhotos()); });
    studio.updatePhoto(photos[0].id, [](Photo&) {});  // nothing changes, yet it notifies
    studio.updatePhoto(photos[1].id, [](Photo& p) { p.failure = QString("Could not save"); });
    studio.appendPhoto(makePhoto("appended", true, false));
    studio.editPhotos([](std::vector<Photo>& list) { list.erase(list.begin()); });
    EXPECT_FALSE(studio.updatePhoto(QUuid::createUuid(), [](Photo&) {}));
    ASSERT_EQ(seenOnDisk.size(), 4u);
    EXPECT_EQ(seenOnDisk[1][1].failure, QString("Could not save"));
    EXPECT_EQ(seenOnDisk[2].size(), 3u);
    EXPECT_EQ(seenOnDisk[3], studio.photos());
    EXPECT_EQ(spy.count(), 4);
}

TEST_F(StudioTest, AssigningTheSelectionAlwaysReloadsIt) {
    Studio studio(true);
    studio.finishFileWork();
    const Photo first = studio.photos()[0];
    const ImageRef originalBefore = studio.original();
    QSignalSpy selected(&studio, &Studio::selectedIDChanged);
    QSignalSpy original(&studio, &Studio::originalChanged);
    QSignalSpy enhanced(&studio, &Studio::enhancedChanged);
    QSignalSpy histogram(&studio, &Studio::histogramChanged);

    // Files that have not changed since they were read are not read again.
    studio.setSelectedID(first.id);
    EXPECT_FALSE(studio.selectionLoading());
    studio.finishFileWork();
    EXPECT_EQ(selected.count(), 0);
    EXPECT_EQ(original.count(), 0);
    EXPECT_EQ(histogram.count(), 1);
    EXPECT_EQ(studio.original(), originalBefore);

    // A file written again is: the same pixels notify nobody.
    ASSERT_TRUE(writeImage(*originalBefore, first.original, OutputFormat::png));
    studio.setSelectedID(first.id);
    studio.finishFileWork();
    EXPECT_NE(studio.original(), originalBefore);
    EXPECT_EQ(original.count(), 0);

    // A result deleted after start-up: the original shows, the histogram comes from it, and the
    // thumbnail that cannot be rebuilt stays as it was.
    const ImageRef thumbnail = studio.thumbnails().at(first.id);
    fs::remove(*first.enhanced);
    studio.setSelectedID(first.id);
    studio.finishFileWork();
    EXPECT_FALSE(studio.enhanced());
    EXPECT_FALSE(studio.resultTooLarge());
    EXPECT_FALSE(studio.hasSelectedResult());  // offered to be made again
    EXPECT_EQ(enhanced.count(), 1);
    ASSERT_TRUE(studio.original() && studio.histogram());
    EXPECT_EQ(*studio.histogram(), *levelHistogram(*studio.original(), 48));
    studio.makeThumbnail(first);
    studio.finishFileWork();
    EXPECT_EQ(studio.thumbnails().at(first.id), thumbnail);

    // Until another photo's images arrive, the fields hold the previous photo's.
    studio.setSelectedID(studio.photos()[1].id);
    EXPECT_EQ(selected.count(), 1);
    EXPECT_TRUE(studio.selectionLoading());
    EXPECT_EQ(studio.loadedID(), first.id);
    EXPECT_TRUE(studio.hasSelectedResult());  // from the record, while it is on its way
    EXPECT_FALSE(studio.selectedEnhanced());
    studio.finishFileWork();
    EXPECT_EQ(studio.selectedPhoto()->title, "Studio Pendant");
    EXPECT_TRUE(studio.enhanced());
    EXPECT_EQ(studio.selectedEnhanced(), studio.enhanced());

    studio.setSelectedID(QUuid::createUuid());  // matches no photo
    studio.finishFileWork();
    EXPECT_EQ(studio.selectedPhoto(), nullptr);
    EXPECT_FALSE(studio.original() || studio.enhanced() || studio.histogram());
}

TEST_F(StudioTest, NoticeAndFlashAreClearedOnlyByTheirNewestTimer) {
    // A discarded studio is never touched by a timer that outlives it.
    TaskHandle orphan;
    {
        Studio discarded(false);
        discarded.showToast("gone");
        orphan = discarded.toastTask();
    }
    orphan->expire();

    // The test ends each period itself, in the order the timers would.
    Studio studio(false);
    QSignalSpy toastSpy(&studio, &Studio::toastChanged);
    studio.showToast("one");
    studio.flashMenuBar();
    const TaskHandle firstToast = studio.toastTask();
    const TaskHandle firstFlash = studio.menuBarTask();
    studio.flashMenuBar();
    studio.showToast("two");
    for (const TaskHandle& first : {firstToast, firstFlash}) {
        EXPECT_TRUE(first->isCancelled());
        EXPECT_FALSE(first->isActive());
    }
    EXPECT_NE(studio.toastTask(), firstToast);
    EXPECT_NE(studio.menuBarTask(), firstFlash);

    // The first periods end; the newer timers keep both shown, then clear them.
    firstFlash->expire();
    firstToast->expire();
    EXPECT_TRUE(studio.menuBarFlash());
    EXPECT_EQ(studio.toast(), QString("two"));
    studio.menuBarTask()->expire();
    EXPECT_FALSE(studio.menuBarFlash());
    studio.toastTask()->expire();
    EXPECT_FALSE(studio.toast());
    EXPECT_EQ(toastSpy.count(), 3);  // "one", "two", cleared
}

TEST_F(StudioTest, NoticeAndFlashClearThemselvesAfterTheirPeriods) {
    Studio studio(false);
    QElapsedTimer clock;
    qint64 toastCleared = -1, flashCleared = -1;
    QObject::connect(&studio, &Studio::toastChanged, [&] {
        if (!studio.toast()) toastCleared = clock.elapsed();
    });
    QObject::connect(&studio, &Studio::menuBarFlashChanged, [&] {
        if (!studio.menuBarFlash()) flashCleared = clock.elapsed();
    });
    clock.start();
    studio.showToast("one");
    studio.flashMenuBar();
    ASSERT_TRUE(waitFor([&] { return toastCleared >= 0 && flashCleared >= 0; }, 30000));
    // Never before their periods; the timers round to the millisecond.
    EXPECT_GE(toastCleared, Studio::toastMilliseconds - 1);
    EXPECT_GE(flashCleared, Studio::menuBarFlashMilliseconds - 1);
}

}  // namespace
}  // namespace velmora
