#include "studio_fixture.h"

#include "support/damaged_images.h"
#include "velmora/core/clipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

#include <sys/resource.h>

#include <fstream>

namespace velmora {
namespace {

using testing::solid;
namespace fs = std::filesystem;

// Keeps the export thread busy until released, so that exports started meanwhile wait their turn.
class ExportThreadHold {
public:
    ExportThreadHold() {
        runOnExportThread([state = state_] {
            std::unique_lock lock(state->mutex);
            state->wake.wait(lock, [&] { return state->released; });
        });
    }
    ~ExportThreadHold() { release(); }
    void release() {
        {
            std::lock_guard lock(state_->mutex);
            state_->released = true;
        }
        state_->wake.notify_all();
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable wake;
        bool released = false;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

class StudioExportTest : public testing::StudioFixture {
protected:
    void SetUp() override {
        StudioFixture::SetUp();
        QGuiApplication::clipboard()->clear();
    }

    // A studio whose panels answer with the given file or folder, and remember what they were
    // asked.
    std::unique_ptr<Studio> studioWithPanels(bool persist = false) {
        auto studio = makeStudio(persist);
        StudioPanels panels;
        panels.saveImage = [this](const QString& name, OutputFormat format) {
            askedName_ = name;
            askedFormat_ = format;
            return saveAnswer_;
        };
        panels.exportFolder = [this] { return folderAnswer_; };
        studio->setPanels(panels);
        return studio;
    }

    std::set<std::string> filesIn(const fs::path& folder) const {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder))
            names.insert(entry.path().filename().string());
        return names;
    }

    std::optional<fs::path> saveAnswer_;
    std::optional<fs::path> folderAnswer_;
    QString askedName_;
    std::optional<OutputFormat> askedFormat_;
};

TEST_F(StudioExportTest, ExportAllNumbersRepeatedTitlesWithinOneRun) {
    auto studio = studioWithPanels();
    studio->loadSamples();  // a second Golden Gate Bridge and Studio Pendant
    addFiles(*studio, {imageFile("pending.png")}, false);  // no result: skipped
    const fs::path out = temp_ / "out";
    fs::create_directories(out);

    // Cancelled: nothing.
    studio->exportAll();
    ASSERT_TRUE(testing::exportsFinished());
    EXPECT_FALSE(studio->toast());

    folderAnswer_ = out;
    for (int run = 0; run < 2; ++run) {  // the numbering restarts and files are overwritten
        studio->exportAll();
        ASSERT_TRUE(testing::exportsFinished());
        EXPECT_EQ(filesIn(out),
                  (std::set<std::string>{"Golden Gate Bridge 4x.png", "Golden Gate Bridge 4x 2.png",
                                         "Studio Pendant 4x.png", "Studio Pendant 4x 2.png"}));
        EXPECT_EQ(studio->toast(), "Exported 4 photos");
    }
    const auto bridge = loadOriented(out / "Golden Gate Bridge 4x.png");
    ASSERT_TRUE(bridge);
    EXPECT_EQ(bridge->width, 4 * studio->photos()[0].width);

    // JPEG files end in ".jpeg"; an unreadable result is skipped and not counted.
    fs::remove_all(out);
    fs::create_directories(out);
    testing::writeFile(*studio->photos()[1].enhanced, "damaged");
    testing::writeFile(*studio->photos()[3].enhanced, "damaged");
    studio->setFormat(OutputFormat::jpeg);
    studio->exportAll();
    ASSERT_TRUE(testing::exportsFinished());
    EXPECT_EQ(filesIn(out), (std::set<std::string>{"Golden Gate Bridge 4x.jpeg",
                                                   "Golden Gate Bridge 4x 2.jpeg"}));
    EXPECT_EQ(testing::readFile(out / "Golden Gate Bridge 4x.jpeg").substr(0, 3), "\xFF\xD8\xFF");
    EXPECT_EQ(studio->toast(), "Exported 2 photos");

    // One photo gives the singular notice; a folder that cannot be written gives none.
    testing::writeFile(*studio->photos()[2].enhanced, "damaged");
    studio->exportAll();
    ASSERT_TRUE(testing::exportsFinished());
    EXPECT_EQ(studio->toast(), "Exported 1 photo");
    studio->setToast(std::nullopt);
    folderAnswer_ = temp_ / "no such folder";
    studio->exportAll();
    ASSERT_TRUE(testing::exportsFinished());
    EXPECT_FALSE(studio->toast());
    EXPECT_FALSE(studio->lastExportURL());
}

TEST_F(StudioExportTest, ExportAllWithoutResultsShowsNothing) {
    auto studio = studioWithPanels();
    for (const Photo& photo : std::vector<Photo>(studio->photos())) studio->remove(photo.id);
    addFiles(*studio, {imageFile("pending.png")}, false);
    folderAnswer_ = temp_.path();
    studio->exportAll();
    ASSERT_TRUE(testing::exportsFinished());
    EXPECT_FALSE(studio->toast());
}

TEST_F(StudioExportTest, TitlesNeverLeadOutsideTheChosenFolder) {
    auto studio = studioWithPanels();
    const QUuid id = studio->photos()[0].id;
    studio->updatePhoto(id, [](Photo& photo) { photo.title = "../../escaped/x"; });
    const fs::path out = temp_ / "a" / "b" / "out";
    fs::create_directories(out);
    fs::create_directories(temp_ / "a" / "escaped");
    folderAnswer_ = out;
    studio->exportAll();
    ASSERT_TRUE(testing::exportsFinished());
    EXPECT_EQ(filesIn(out).count("..-..-escaped-x 4x.png"), 1u);
    EXPECT_TRUE(fs::is_empty(temp_ / "a" / "escaped"));

    // The save panel is offered the same safe name; the notice names the photo as titled.
    studio->setSelectedID(id);
    saveAnswer_ = out / "chosen.png";
    studio->exportSelected();
    ASSERT_TRUE(testing::exportsFinished());
    EXPECT_EQ(askedName_, "..-..-escaped-x 4x");
    EXPECT_EQ(studio->toast(), "Exported ../../escaped/x 4x");
}

TEST_F(StudioExportTest, ExportSelectedWritesTheChosenFileAndRemembersIt) {
    auto studio = studioWithPanels();
    studio->setFormat(OutputFormat::heic);
    // A small finished photo, selected.
    ASSERT_TRUE(addFiles(*studio, {imageFile("Harbour.png")}, true));
    ASSERT_TRUE(testing::waitFor([&] { return !studio->draining(); }));
    ASSERT_TRUE(studio->enhanced());

    // Cancelled: nothing.
    studio->exportSelected();
    ASSERT_TRUE(testing::exportsFinished());
    EXPECT_EQ(askedName_, "Harbour 4x");
    EXPECT_EQ(askedFormat_, OutputFormat::heic);
    EXPECT_FALSE(studio->toast() || studio->lastExportURL());

    saveAnswer_ = temp_ / "chosen name.heic";
    studio->exportSelected();
    ASSERT_TRUE(testing::exportsFinished());
    EXPECT_EQ(studio->lastExportURL(), saveAnswer_);
    EXPECT_EQ(studio->toast(), "Exported Harbour 4x");
    const auto written = loadOriented(*saveAnswer_);
    ASSERT_TRUE(written);
    EXPECT_EQ(written->width, studio->enhanced()->width);

    // A failed write shows nothing and keeps the last export.
    studio->setToast(std::nullopt);
    saveAnswer_ = temp_ / "missing folder" / "x.heic";
    studio->exportSelected();
    ASSERT_TRUE(testing::exportsFinished());
    EXPECT_FALSE(studio->toast());
    EXPECT_EQ(studio->lastExportURL(), temp_ / "chosen name.heic");

    // Export All leaves the last single export as it was.
    folderAnswer_ = temp_ / "all";
    fs::create_directories(*folderAnswer_);
    studio->setFormat(OutputFormat::png);
    studio->exportAll();
    ASSERT_TRUE(testing::exportsFinished());
    EXPECT_EQ(studio->toast(), "Exported 3 photos");
    EXPECT_EQ(studio->lastExportURL(), temp_ / "chosen name.heic");

    // Without a loaded result the panel is not even shown.
    askedName_.clear();
    studio->setSelectedID(std::nullopt);
    studio->exportSelected();
    ASSERT_TRUE(testing::exportsFinished());
    EXPECT_TRUE(askedName_.isEmpty());
}

TEST_F(StudioExportTest, ExportsWriteInTheBackgroundAndFinishInTheOrderStarted) {
    auto studio = studioWithPanels(true);  // with persist on, a removed photo's files go
    ASSERT_TRUE(addFiles(*studio, {imageFile("Harbour.png")}, true));
    ASSERT_TRUE(testing::waitFor([&] { return !studio->draining(); }));
    std::vector<std::string> events;
    QObject::connect(studio.get(), &Studio::lastExportURLChanged, [&] {
        events.push_back("url " + studio->lastExportURL()->filename().string());
    });
    QObject::connect(studio.get(), &Studio::toastChanged, [&] {
        if (studio->toast()) events.push_back("notice " + studio->toast()->toStdString());
    });
    const fs::path out = temp_ / "all";
    fs::create_directories(out);

    ExportThreadHold hold;
    saveAnswer_ = temp_ / "first.png";
    studio->exportSelected();
    folderAnswer_ = out;
    studio->exportAll();
    saveAnswer_ = temp_ / "second.png";
    studio->exportSelected();
    // Each call returned with its files still to write and nothing reported.
    EXPECT_TRUE(events.empty());
    EXPECT_FALSE(fs::exists(temp_ / "first.png"));
    EXPECT_TRUE(fs::is_empty(out));
    // A photo removed before the run reaches it is gone with its files, and not counted.
    studio->remove(QUuid(studio->photos()[1].id));  // a copy: the list changes under it

    hold.release();
    ASSERT_TRUE(testing::exportsFinished());
    EXPECT_EQ(events, (std::vector<std::string>{"url first.png", "notice Exported Harbour 4x",
                                                "notice Exported 2 photos", "url second.png",
                                                "notice Exported Harbour 4x"}));
    EXPECT_EQ(filesIn(out), (std::set<std::string>{"Golden Gate Bridge 4x.png", "Harbour 4x.png"}));
    EXPECT_TRUE(loadOriented(temp_ / "first.png") && loadOriented(temp_ / "second.png"));
}

TEST_F(StudioExportTest, DiscardingTheStudioWaitsForItsExports) {
    auto studio = studioWithPanels();
    const fs::path out = temp_ / "all";
    fs::create_directories(out);
    folderAnswer_ = out;
    saveAnswer_ = temp_ / "one.jpeg";
    studio->setFormat(OutputFormat::jpeg);
    studio->exportAll();
    studio->exportSelected();
    studio.reset();

    // Every file is whole as soon as the studio is gone; the outcomes find no studio.
    EXPECT_EQ(filesIn(out),
              (std::set<std::string>{"Golden Gate Bridge 4x.jpeg", "Studio Pendant 4x.jpeg"}));
    for (const fs::path& file :
         {out / "Golden Gate Bridge 4x.jpeg", out / "Studio Pendant 4x.jpeg", temp_ / "one.jpeg"})
        EXPECT_TRUE(loadOriented(file)) << file;
    EXPECT_TRUE(testing::exportsFinished());
}

TEST_F(StudioExportTest, ExportToAGivenFileAndCopyTheResult) {
    auto studio = studioWithPanels();
    const fs::path png = temp_ / "given.png";
    EXPECT_TRUE(studio->exportEnhanced(png));
    EXPECT_EQ(testing::readFile(png).substr(1, 3), "PNG");
    EXPECT_TRUE(studio->exportEnhanced(temp_ / "given.jpeg", OutputFormat::jpeg));
    EXPECT_EQ(testing::readFile(temp_ / "given.jpeg").substr(0, 3), "\xFF\xD8\xFF");
    EXPECT_FALSE(studio->toast() || studio->lastExportURL());

    studio->copyEnhanced();
    studio->finishFileWork();
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    ASSERT_TRUE(data->hasFormat("image/png") && data->hasFormat("image/tiff"));
    EXPECT_EQ(*pasteboardImage(), *studio->enhanced());
    EXPECT_EQ(studio->toast(), QString::fromUtf8("Copied 4\u00D7 image"));

    // Without a result: false, and the clipboard and notice stay.
    studio->setToast(std::nullopt);
    QGuiApplication::clipboard()->setText("kept");
    studio->setSelectedID(std::nullopt);
    EXPECT_FALSE(studio->exportEnhanced(temp_ / "none.png"));
    EXPECT_FALSE(fs::exists(temp_ / "none.png"));
    studio->copyEnhanced();
    studio->finishFileWork();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "kept");
    EXPECT_FALSE(studio->toast());
}

// Width and height from a PNG's header, without decoding it.
std::pair<int, int> pngSize(const std::string& png) {
    const auto be32 = [&](std::size_t at) {
        return int(std::uint8_t(png[at]) << 24 | std::uint8_t(png[at + 1]) << 16 |
                   std::uint8_t(png[at + 2]) << 8 | std::uint8_t(png[at + 3]));
    };
    return png.size() >= 24 ? std::pair(be32(16), be32(20)) : std::pair(0, 0);
}

// Width and height from a baseline JPEG's frame header.
std::pair<int, int> jpegSize(const std::string& jpeg) {
    const std::size_t frame = testing::jpegSegment(jpeg, 0xC0);
    if (frame == std::string::npos || frame + 9 > jpeg.size()) return {0, 0};
    const auto be16 = [&](std::size_t at) {
        return int(std::uint8_t(jpeg[at]) << 8 | std::uint8_t(jpeg[at + 1]));
    };
    return {be16(frame + 7), be16(frame + 5)};
}

// Sets this process's address-space limit to what it maps now and `room` more, until destroyed.
class AddressSpaceRoom {
public:
    explicit AddressSpaceRoom(std::size_t room) {
        ::getrlimit(RLIMIT_AS, &saved_);
        std::ifstream status("/proc/self/status");
        std::string key;
        std::size_t kib = 0;
        while (status >> key && key != "VmSize:") status.ignore(1 << 10, '\n');
        status >> kib;
        rlimit tight = saved_;
        tight.rlim_cur = rlim_t(kib) * 1024 + room;
        ::setrlimit(RLIMIT_AS, &tight);
    }
    ~AddressSpaceRoom() { ::setrlimit(RLIMIT_AS, &saved_); }

private:
    rlimit saved_{};
};

// A 4x result beyond the 120-megapixel limit for images from outside: the app reads its own
// results at any size that fits in memory. A flat image keeps it quick.
TEST_F(StudioExportTest, AResultBeyondTheInputLimitIsShownExportedCountedAndCopied) {
    // Each step writes or reads 480 MB, which takes a while on two cores under the sanitizers.
    constexpr int slow = 300000;
    auto studio = studioWithPanels(true);
    const Image large = solid(12000, 10004, 30, 120, 220);
    ASSERT_GT(std::int64_t(large.width) * large.height, maxDecodePixels);
    engine_.setResult(large);
    ASSERT_TRUE(addFiles(*studio, {imageFile("Harbour.png", solid(3000, 2501, 30, 120, 220))}));
    ASSERT_TRUE(testing::waitFor([&] { return !studio->draining(); }, slow));
    const Photo harbour = studio->photos().back();
    ASSERT_TRUE(harbour.enhanced) << harbour.failure.value_or("").toStdString();
    EXPECT_FALSE(loadOriented(*harbour.enhanced));  // the limit stays for files from outside

    // Shown, with its thumbnail and histogram; read from its file again after another photo.
    ASSERT_TRUE(studio->selectedEnhanced());
    EXPECT_EQ(studio->enhanced()->width, 12000);
    EXPECT_EQ(studio->thumbnails().at(harbour.id)->width, 144);
    studio->setSelectedID(studio->photos()[0].id);
    studio->finishFileWork();
    studio->setSelectedID(harbour.id);
    studio->finishFileWork();
    ASSERT_TRUE(studio->selectedEnhanced());
    EXPECT_EQ(studio->enhanced()->height, 10004);
    EXPECT_TRUE(studio->histogram());
    EXPECT_FALSE(studio->resultTooLarge());

    // Exported, counted by Export All, and copied. (The result was written as PNG by its job
    // already; JPEG keeps the exports quick.)
    studio->setFormat(OutputFormat::jpeg);
    saveAnswer_ = temp_ / "one.jpeg";
    studio->exportSelected();
    ASSERT_TRUE(testing::exportsFinished(slow));
    EXPECT_EQ(studio->toast(), "Exported Harbour 4x");
    EXPECT_EQ(jpegSize(testing::readFile(temp_ / "one.jpeg")), std::pair(12000, 10004));
    folderAnswer_ = temp_ / "all";
    fs::create_directories(*folderAnswer_);
    studio->exportAll();
    ASSERT_TRUE(testing::exportsFinished(slow));
    EXPECT_EQ(studio->toast(), "Exported 3 photos");
    EXPECT_EQ(jpegSize(testing::readFile(temp_ / "all" / "Harbour 4x.jpeg")),
              std::pair(12000, 10004));
    studio->copyEnhanced();
    studio->finishFileWork();
    EXPECT_EQ(studio->toast(), QString::fromUtf8("Copied 4\u00D7 image"));
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    ASSERT_TRUE(data->hasFormat("image/tiff"));
    EXPECT_EQ(pngSize(data->data("image/png").toStdString()), std::pair(12000, 10004));

    // After a restart its thumbnail comes from the result again.
    studio.reset();
    auto again = makeStudio(true);
    ASSERT_TRUE(again->thumbnails().count(harbour.id));
    EXPECT_EQ(again->thumbnails().at(harbour.id)->row(50)[2], 220);
    EXPECT_EQ(again->thumbnails().at(harbour.id)->width, 144);

#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer maps far more address space than any such limit allows";
#endif
    // Without the memory to show it, a notice says so, and the photo still counts as finished:
    // there is something to export, nothing to upscale again. Exports that do not fit fail
    // silently, and the process goes on.
    StudioPanels panels;
    panels.saveImage = [&](const QString&, OutputFormat) { return saveAnswer_; };
    again->setPanels(panels);
    fs::remove(temp_ / "one.png");
    saveAnswer_ = temp_ / "one.png";
    waitForFileWorkLanes();  // the first studio's images are let go: none is held any more
    {
        const AddressSpaceRoom room(64u << 20);
        again->setSelectedID(harbour.id);
        again->finishFileWork();
        EXPECT_TRUE(again->original());
        EXPECT_FALSE(again->enhanced());
        EXPECT_TRUE(again->resultTooLarge());
        EXPECT_TRUE(again->hasSelectedResult());
        EXPECT_EQ(again->toast(),
                  QString::fromUtf8("Not enough memory to show the 4\u00D7 result"));
        again->exportSelected();
        ASSERT_TRUE(testing::exportsFinished(slow));
        EXPECT_FALSE(fs::exists(temp_ / "one.png"));
        EXPECT_FALSE(again->lastExportURL());

        again->setSelectedID(again->photos()[0].id);  // a sample: 1920 x 1200
        again->finishFileWork();
        EXPECT_FALSE(again->exportEnhanced(temp_ / "sample.heic", OutputFormat::heic));
        EXPECT_FALSE(fs::exists(temp_ / "sample.heic"));
        EXPECT_TRUE(again->exportEnhanced(temp_ / "sample.png", OutputFormat::png));
    }
    again->setSelectedID(harbour.id);
    again->finishFileWork();
    EXPECT_TRUE(again->enhanced());
    EXPECT_FALSE(again->resultTooLarge());
}

}  // namespace
}  // namespace velmora
