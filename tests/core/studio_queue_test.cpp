#include "studio_fixture.h"

#include "velmora/core/clipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QSignalSpy>

#include <sys/resource.h>
#include <csignal>
#include <random>

namespace velmora {
namespace {

using testing::FakeEngine;
using testing::solid;
using testing::waitFor;
namespace fs = std::filesystem;

class StudioQueueTest : public testing::StudioFixture {
protected:
    // Imports photos of different widths (so the engine's calls tell them apart), queued.
    std::vector<QUuid> addPhotos(Studio& studio, std::vector<int> widths) {
        std::vector<fs::path> files;
        for (int w : widths)
            files.push_back(imageFile(QStringLiteral("p%1.png").arg(w).toStdString(),
                                      solid(w, 3, 10, 200, 10)));
        EXPECT_TRUE(addFiles(studio, files, true));
        return studio.queue();
    }
};

TEST_F(StudioQueueTest, JobsRunOneAtATimeInQueueOrderOnTheEngineThread) {
    auto studio = makeStudio();
    std::vector<std::optional<QUuid>> active;
    QObject::connect(studio.get(), &Studio::activeIDChanged,
                     [&] { active.push_back(studio->activeID()); });
    engine_.hold();
    const std::vector<QUuid> ids = addPhotos(*studio, {5, 6, 7});

    // The worker starts after add returns: everything is still queued.
    ASSERT_EQ(ids.size(), 3u);
    EXPECT_TRUE(studio->draining());
    EXPECT_FALSE(studio->activeID());
    EXPECT_TRUE(engine_.calls().empty());

    ASSERT_TRUE(waitFor([&] { return engine_.waiting() == 1; }));
    EXPECT_EQ(studio->activeID(), ids[0]);
    EXPECT_EQ(studio->progress(), 0.0);
    EXPECT_EQ(studio->queue(), (std::vector<QUuid>{ids[1], ids[2]}));
    EXPECT_TRUE(studio->isBusy(ids[0]) && studio->isBusy(ids[2]));
    EXPECT_FALSE(studio->hasPending());

    // The interface stays live during the job; a photo queued meanwhile joins the same worker.
    const QUuid sample = studio->photos()[0].id;
    studio->upscalePhoto(sample);
    EXPECT_EQ(studio->queue().back(), sample);
    studio->upscalePhoto(ids[1]);  // already queued: nothing happens
    EXPECT_EQ(studio->queue().size(), 3u);

    engine_.release();
    ASSERT_TRUE(waitFor([&] { return !studio->draining(); }));
    const auto calls = engine_.calls();
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(engine_.mostAtOnce(), 1);
    std::vector<int> widths;
    for (const auto& call : calls) {
        widths.push_back(call.width);
        EXPECT_EQ(call.thread, calls[0].thread);
        EXPECT_NE(call.thread, std::this_thread::get_id());
        EXPECT_EQ(call.engine, UpscaleEngine::instant);
    }
    EXPECT_EQ(widths, (std::vector<int>{5, 6, 7, int(studio->photos()[0].width)}));
    EXPECT_EQ(active,
              (std::vector<std::optional<QUuid>>{ids[0], std::nullopt, ids[1], std::nullopt, ids[2],
                                                 std::nullopt, sample, std::nullopt}));
    EXPECT_FALSE(studio->progress());
    EXPECT_TRUE(studio->queue().empty());

    // Each record names its 4x PNG in the photo folder, with the engine's time; all are saved.
    for (std::size_t i = 0; i < ids.size(); ++i) {
        const Photo* photo = find(*studio, ids[i]);
        ASSERT_TRUE(photo);
        EXPECT_EQ(photo->enhanced, studio->resultFile(ids[i]));
        EXPECT_EQ(studio->resultFile(ids[i]).parent_path(), photoFolder());
        EXPECT_EQ(photo->milliseconds, 12.5);
        EXPECT_FALSE(photo->failure);
        const auto result = loadOriented(*photo->enhanced);
        ASSERT_TRUE(result);
        EXPECT_EQ(result->width, 4 * photo->width);
        // The thumbnail is rebuilt from the result.
        EXPECT_EQ(studio->thumbnails().at(ids[i])->width, 144);
    }
    EXPECT_EQ(testing::readFile(libraryFile()), *encodeLibrary(studio->photos()));

    // The selected photo (the first import) shows its result and a histogram taken from it.
    ASSERT_EQ(studio->selectedID(), ids[0]);
    ASSERT_TRUE(studio->enhanced());
    EXPECT_EQ(studio->enhanced()->width, 20);
    EXPECT_EQ(*studio->histogram(), *levelHistogram(*studio->enhanced(), 48));
}

TEST_F(StudioQueueTest, ProgressAndStatusComeBackAsFractionsAndNotices) {
    auto studio = makeStudio();
    std::vector<double> seen;
    QObject::connect(studio.get(), &Studio::progressChanged, [&] {
        if (studio->progress()) seen.push_back(*studio->progress());
    });
    engine_.setProgressSteps({{0, 0}, {3, 4}});
    engine_.setStatusTexts({"Loading Studio 4\u00D7 engine\u2026"});
    engine_.hold();
    addPhotos(*studio, {5});
    ASSERT_TRUE(waitFor([&] { return studio->progress() == 0.75; }));
    EXPECT_EQ(seen, (std::vector<double>{0.0, 0.75}));
    EXPECT_EQ(studio->toast(), QString::fromUtf8("Loading Studio 4\u00D7 engine\u2026"));
    engine_.release();
    ASSERT_TRUE(waitFor([&] { return !studio->draining(); }));
    EXPECT_FALSE(studio->progress());
}

TEST_F(StudioQueueTest, UpscaleAllAndSelectedSkipFinishedAndBusyPhotos) {
    auto studio = makeStudio();
    engine_.hold();
    const std::vector<QUuid> ids = addPhotos(*studio, {5, 6, 7, 8});
    ASSERT_TRUE(waitFor([&] { return engine_.waiting() == 1; }));
    // Take the last two out of the queue: they are pending, the first two busy.
    studio->editQueue([](std::vector<QUuid>& queue) { queue.resize(1); });
    studio->setSelectedID(ids[0]);
    studio->upscaleSelected();  // active: nothing
    studio->setSelectedID(ids[1]);
    studio->upscaleSelected();  // queued: nothing
    EXPECT_EQ(studio->queue(), (std::vector<QUuid>{ids[1]}));

    studio->upscaleAll();  // the samples have results; photos 2 and 3 are pending
    EXPECT_EQ(studio->queue(), (std::vector<QUuid>{ids[1], ids[2], ids[3]}));
    EXPECT_FALSE(studio->hasPending());
    studio->upscaleAll();
    EXPECT_EQ(studio->queue().size(), 3u);

    engine_.release();
    ASSERT_TRUE(waitFor([&] { return !studio->draining(); }));
    EXPECT_EQ(engine_.calls().size(), 4u);

    // A selected photo that is idle is queued again, even with a result; an unknown id is
    // skipped by the worker.
    studio->upscaleSelected();
    studio->upscalePhoto(QUuid::createUuid());
    ASSERT_TRUE(waitFor([&] { return !studio->draining(); }));
    EXPECT_EQ(engine_.calls().size(), 5u);
    EXPECT_EQ(engine_.calls().back().width, 6);
}

// An upscale command that takes up photos of an import still under way (their records are in, the
// import has not ended) leaves nothing of them to the import's own queueing: each photo runs once,
// and the queue never holds an id twice or the one in work.
TEST_F(StudioQueueTest, AnUpscaleDuringAnImportQueuesEachPhotoOnce) {
    struct Case {
        const char* name;
        std::function<void(Studio&, const QUuid& appeared)> command;
    };
    const Case cases[] = {
        {"Upscale All", [](Studio& studio, const QUuid&) { studio.upscaleAll(); }},
        {"Upscale 4x of the selected photo",
         [](Studio& studio, const QUuid& appeared) {
             studio.setSelectedID(appeared);
             studio.upscaleSelected();
         }},
        {"Retry on one photo",
         [](Studio& studio, const QUuid& appeared) { studio.upscalePhoto(appeared); }},
    };
    std::vector<fs::path> files;
    for (int w : {5, 6, 7})
        files.push_back(
            imageFile(QStringLiteral("p%1.png").arg(w).toStdString(), solid(w, 3, 10, 200, 10)));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto studio = makeStudio(false);
        const std::size_t before = engine_.calls().size();
        // The command comes once the first photo is in the film strip, before the import ends.
        bool commanded = false;
        QObject::connect(studio.get(), &Studio::photosChanged, [&] {
            if (commanded || studio->photos().size() != 3) return;
            commanded = true;
            c.command(*studio, studio->photos().back().id);
        });
        bool twice = false;
        QObject::connect(studio.get(), &Studio::queueChanged, [&] {
            const std::vector<QUuid>& queue = studio->queue();
            const std::set<QUuid> ids(queue.begin(), queue.end());
            if (ids.size() != queue.size() ||
                (studio->activeID() && ids.count(*studio->activeID())))
                twice = true;
        });
        ASSERT_TRUE(addFiles(*studio, files, true));
        ASSERT_TRUE(commanded);
        ASSERT_TRUE(waitFor([&] { return !studio->draining(); }));
        EXPECT_FALSE(twice);
        std::vector<int> widths;
        const auto calls = engine_.calls();
        for (std::size_t i = before; i < calls.size(); ++i) widths.push_back(calls[i].width);
        std::sort(widths.begin(), widths.end());
        EXPECT_EQ(widths, (std::vector<int>{5, 6, 7}));
    }
}

TEST_F(StudioQueueTest, RemovingThePhotoInWorkDiscardsItsResult) {
    auto studio = makeStudio();
    engine_.hold();
    const std::vector<QUuid> ids = addPhotos(*studio, {5, 6, 7});
    ASSERT_TRUE(waitFor([&] { return engine_.waiting() == 1; }));
    studio->remove(ids[0]);  // in work
    studio->remove(ids[1]);  // queued: never processed
    EXPECT_EQ(studio->queue(), (std::vector<QUuid>{ids[2]}));
    EXPECT_EQ(studio->activeID(), ids[0]);

    engine_.release();
    ASSERT_TRUE(waitFor([&] { return !studio->draining(); }));
    EXPECT_EQ(engine_.calls().size(), 2u);
    EXPECT_EQ(engine_.calls()[1].width, 7);
    EXPECT_FALSE(find(*studio, ids[0]));
    EXPECT_FALSE(studio->thumbnails().count(ids[0]));
    EXPECT_FALSE(fs::exists(studio->resultFile(ids[0])));
    EXPECT_FALSE(studio->activeID() || studio->progress());
    EXPECT_TRUE(find(*studio, ids[2])->enhanced);
}

TEST_F(StudioQueueTest, FailuresAreStoredAndKeepTheEarlierResult) {
    auto studio = makeStudio();
    const std::vector<QUuid> ids = addPhotos(*studio, {5, 6});
    ASSERT_TRUE(waitFor([&] { return !studio->draining(); }));
    const fs::path firstResult = studio->resultFile(ids[0]);
    const std::string firstBytes = testing::readFile(firstResult);

    struct Case {
        const char* name;
        std::function<void()> arrange;
        QString failure;
    };
    const Case cases[] = {
        {"engine error",
         [&] {
             engine_.failNext({std::make_exception_ptr(
                 EngineError("Velmora.CoreML", 3, "Tile 2 of 4 could not be enlarged"))});
         },
         "Tile 2 of 4 could not be enlarged"},
        {"upscale failure",
         [&] { engine_.failNext({std::make_exception_ptr(UpscaleFailure("Out of memory"))}); },
         "Out of memory"},
        {"error without a text", [&] { engine_.failNext({std::make_exception_ptr(42)}); },
         QString::fromUtf8("The operation couldn\u2019t be completed.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        studio->upscalePhoto(ids[0]);
        ASSERT_TRUE(waitFor([&] { return !studio->draining(); }));
        const Photo* photo = find(*studio, ids[0]);
        EXPECT_EQ(photo->failure, c.failure);
        EXPECT_EQ(photo->enhanced, firstResult);
        EXPECT_EQ(photo->milliseconds, 12.5);
        EXPECT_EQ(savedPhotos(), studio->photos());
        EXPECT_TRUE(testing::readFile(firstResult) == firstBytes);
        EXPECT_FALSE(studio->activeID() || studio->progress());
    }

    // A re-run whose result file cannot be written whole (the file size limit cuts the write
    // short) keeps the earlier result file intact.
    Image noise(96, 96);
    std::mt19937 random(7);
    for (std::uint8_t& byte : noise.pixels) byte = std::uint8_t(random());
    engine_.setResult(noise);
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    ::getrlimit(RLIMIT_FSIZE, &old);
    rlimit small = old;
    small.rlim_cur = 4000;  // above the library file, below the result
    ::setrlimit(RLIMIT_FSIZE, &small);
    studio->upscalePhoto(ids[0]);
    const bool drained = waitFor([&] { return !studio->draining(); });
    ::setrlimit(RLIMIT_FSIZE, &old);
    engine_.setResult(std::nullopt);
    ASSERT_TRUE(drained);
    EXPECT_EQ(find(*studio, ids[0])->failure, QString::fromUtf8("Could not save 4\u00D7 output"));
    EXPECT_EQ(find(*studio, ids[0])->enhanced, firstResult);
    EXPECT_EQ(savedPhotos(), studio->photos());
    EXPECT_TRUE(testing::readFile(firstResult) == firstBytes);
    // Nothing half-written is left beside the results.
    for (const auto& entry : fs::directory_iterator(photoFolder()))
        EXPECT_EQ(entry.path().string().find(".partial"), std::string::npos) << entry.path();

    // A success clears the failure.
    studio->upscalePhoto(ids[0]);
    ASSERT_TRUE(waitFor([&] { return !studio->draining(); }));
    EXPECT_FALSE(find(*studio, ids[0])->failure);

    // An original deleted behind the model's back: the engine is not started.
    fs::remove(find(*studio, ids[1])->original);
    const std::size_t calls = engine_.calls().size();
    studio->upscalePhoto(ids[1]);
    ASSERT_TRUE(waitFor([&] { return !studio->draining(); }));
    EXPECT_EQ(engine_.calls().size(), calls);
    EXPECT_EQ(find(*studio, ids[1])->failure, "Could not read original photo");
}

TEST_F(StudioQueueTest, SwitchingTheEngineAffectsOnlyLaterJobs) {
    auto studio = makeStudio();
    studio->setEngine(UpscaleEngine::instant);
    engine_.hold();
    addPhotos(*studio, {5, 6});
    ASSERT_TRUE(waitFor([&] { return engine_.waiting() == 1; }));
    studio->setEngine(UpscaleEngine::studio);
    engine_.release();
    ASSERT_TRUE(waitFor([&] { return !studio->draining(); }));
    const auto calls = engine_.calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].engine, UpscaleEngine::instant);
    EXPECT_EQ(calls[1].engine, UpscaleEngine::studio);
}

TEST_F(StudioQueueTest, ClipboardJobCopiesItsResultOnlyWhenItSucceeds) {
    auto studio = makeStudio();
    const Image source = solid(5, 3, 20, 40, 250);
    QGuiApplication::clipboard()->setImage(
        QImage(reinterpret_cast<const uchar*>(source.pixels.data()), 5, 3, 20,
               QImage::Format_RGBX8888)
            .copy());
    engine_.failNext({std::make_exception_ptr(EngineError("Velmora.CoreML", 2, "No output"))});
    studio->upscaleClipboard();
    studio->finishFileWork();
    ASSERT_EQ(studio->queue().size(), 1u);
    const QUuid id = studio->queue()[0];
    EXPECT_EQ(studio->selectedID(), id);
    EXPECT_EQ(find(*studio, id)->title, "Clipboard");
    EXPECT_EQ(studio->copyWhenDone(), std::set<QUuid>{id});

    // The failed job leaves the clipboard, the notice and the flash alone, and keeps the request.
    ASSERT_TRUE(waitFor([&] { return !studio->draining(); }));
    EXPECT_EQ(find(*studio, id)->failure, "No output");
    EXPECT_EQ(pasteboardImage()->width, 5);
    EXPECT_FALSE(studio->toast());
    EXPECT_FALSE(studio->menuBarFlash());
    EXPECT_EQ(studio->copyWhenDone(), std::set<QUuid>{id});

    // Retry: the result goes to the clipboard as PNG and TIFF, with the notice and the flash.
    studio->upscalePhoto(id);
    ASSERT_TRUE(waitFor([&] { return !studio->draining(); }));
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    ASSERT_TRUE(data->hasFormat("image/png") && data->hasFormat("image/tiff"));
    const auto copied = pasteboardImage();
    ASSERT_TRUE(copied);
    EXPECT_EQ(copied->width, 20);
    EXPECT_EQ(copied->row(0)[2], 250);
    EXPECT_EQ(studio->toast(), QString::fromUtf8("Copied 4\u00D7 image to clipboard"));
    EXPECT_TRUE(studio->menuBarFlash());
    EXPECT_TRUE(studio->copyWhenDone().empty());
}

// Only the event loop runs here, as in the window: each step of the work done off the main thread
// reaches the studio in the order its operation gives.
TEST_F(StudioQueueTest, StateChangesKeepTheirOrderWhenTheWorkLeavesTheMainThread) {
    auto studio = makeStudio();
    std::vector<std::string> log;
    const std::pair<void (Studio::*)(), const char*> watched[] = {
        {&Studio::photosChanged, "photos"},     {&Studio::thumbnailsChanged, "thumbnail"},
        {&Studio::selectedIDChanged, "select"}, {&Studio::originalChanged, "original"},
        {&Studio::enhancedChanged, "enhanced"}, {&Studio::histogramChanged, "histogram"},
        {&Studio::queueChanged, "queue"},       {&Studio::activeIDChanged, "active"},
        {&Studio::copyWhenDoneChanged, "copy"}, {&Studio::toastChanged, "toast"},
        {&Studio::menuBarFlashChanged, "flash"}};
    for (const auto& [signal, name] : watched)
        QObject::connect(studio.get(), signal, [&log, name = name] { log.push_back(name); });
    // A record names a result only once the result's file is whole.
    QObject::connect(studio.get(), &Studio::photosChanged, [&] {
        for (const Photo& photo : studio->photos())
            if (photo.enhanced) {
                EXPECT_TRUE(decodeStoredImage(*photo.enhanced)) << photo.title.toStdString();
            }
    });
    const auto count = [&](const std::string& name) {
        return std::count(log.begin(), log.end(), name);
    };

    // Two files: each photo with its thumbnail, then the selection and the queue; the selected
    // photo's images arrive together afterwards.
    engine_.hold();
    studio->add({imageFile("a.png", solid(9, 6, 250, 0, 0)), imageFile("b.png")}, true);
    EXPECT_TRUE(log.empty());
    ASSERT_TRUE(waitFor([&] { return count("histogram") == 1 && engine_.waiting() == 1; }));
    EXPECT_EQ(std::vector<std::string>(log.begin(), log.begin() + 6),
              (std::vector<std::string>{"photos", "thumbnail", "photos", "thumbnail", "select",
                                        "queue"}));
    const auto images = std::find(log.begin(), log.end(), "original");
    ASSERT_NE(images, log.end());
    EXPECT_EQ(std::vector<std::string>(images, images + 3),
              (std::vector<std::string>{"original", "enhanced", "histogram"}));
    ASSERT_EQ(studio->loadedID(), studio->selectedID());
    EXPECT_EQ(studio->original()->width, 9);
    engine_.release();
    ASSERT_TRUE(waitFor([&] { return !studio->draining(); }));

    // The clipboard road: the photo, the copy request, the selection, the queue; at the end of
    // its job the record, the thumbnail, the images, then the clipboard with its notice and
    // flash, and only then is the job over.
    const Image source = solid(5, 3, 20, 40, 250);
    QGuiApplication::clipboard()->setImage(
        QImage(reinterpret_cast<const uchar*>(source.pixels.data()), 5, 3, 20,
               QImage::Format_RGBX8888)
            .copy());
    log.clear();
    studio->upscaleClipboard();
    ASSERT_TRUE(waitFor([&] { return count("toast") == 1 && !studio->draining(); }));
    EXPECT_EQ(std::vector<std::string>(log.begin(), log.begin() + 5),
              (std::vector<std::string>{"photos", "thumbnail", "copy", "select", "queue"}));
    const auto done = std::find(log.rbegin(), log.rend(), "photos").base() - 1;
    EXPECT_EQ(std::vector<std::string>(done, log.end()),
              (std::vector<std::string>{"photos", "thumbnail", "enhanced", "histogram", "copy",
                                        "toast", "flash", "active"}));
    EXPECT_EQ(pasteboardImage()->width, 20);
}

TEST_F(StudioQueueTest, DiscardingTheStudioDuringAJobDropsItsResult) {
    auto studio = makeStudio();
    engine_.hold();
    const std::vector<QUuid> ids = addPhotos(*studio, {5});
    ASSERT_TRUE(waitFor([&] { return engine_.waiting() == 1; }));
    const fs::path result = studio->resultFile(ids[0]);
    studio.reset();
    engine_.release();
    // The job's end has reached the main thread and found no studio.
    ASSERT_TRUE(testing::backgroundWorkDone(runOnEngineThread));
    EXPECT_FALSE(fs::exists(result));
}

// The process ends while the engine thread is inside a call that never returns: no static
// destructor may wait for it.
TEST(StudioQuit, ExitWithAJobRunningNeitherHangsNorCrashes) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            testing::ensureQtApp();
            testing::TempDir temp;
            ::setenv("XDG_DATA_HOME", (temp / "data").c_str(), 1);
            ::setenv("HF_HUB_CACHE", (temp / "hub").c_str(), 1);
            auto* entered = new std::atomic<bool>(false);
            auto* studio = new Studio(false);
            studio->setEngineRunner([entered](UpscaleEngine, const Image&, const ProgressCallback&,
                                              const StatusCallback&) -> EngineResult {
                *entered = true;
                for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
            });
            studio->upscaleAll();
            studio->upscalePhoto(studio->photos()[0].id);
            if (!waitFor([&] { return entered->load(); })) std::exit(3);
            delete studio;
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

// Through the real Instant engine: import a small photo and wait for its 4x result.
TEST_F(StudioQueueTest, RealInstantEngineEndToEnd) {
    Studio studio(true);  // the default engine runner
    studio.setPanels({});
    studio.setEngine(UpscaleEngine::instant);
    Image photo = solid(40, 30, 90, 140, 200);
    for (int y = 0; y < 30; ++y) photo.row(y)[4 * (y % 40)] = 250;  // some detail
    ASSERT_TRUE(addFiles(studio, {imageFile("small.png", photo)}, true));
    const QUuid id = studio.queue().front();
    ASSERT_TRUE(waitFor([&] { return !studio.draining(); }, 60000));

    const Photo* record = find(studio, id);
    ASSERT_TRUE(record);
    EXPECT_FALSE(record->failure) << record->failure->toStdString();
    ASSERT_EQ(record->enhanced, studio.resultFile(id));
    EXPECT_GT(record->milliseconds.value_or(0), 0);
    const auto result = loadOriented(*record->enhanced);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->width, 160);
    EXPECT_EQ(result->height, 120);
    EXPECT_EQ(savedPhotos(), studio.photos());
    ASSERT_TRUE(studio.enhanced());
    EXPECT_EQ(*studio.enhanced(), *result);
}

}  // namespace
}  // namespace velmora
