#include "studio_fixture.h"

#include <sys/stat.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QUrl>

#include <future>

namespace velmora {
namespace {

using testing::solid;
using testing::waitFor;
namespace fs = std::filesystem;

class StudioImportTest : public testing::StudioFixture {
protected:
    void SetUp() override {
        StudioFixture::SetUp();
        QGuiApplication::clipboard()->clear();
    }

    // Puts the image on the clipboard as PNG data only, as a screenshot tool does.
    static void copyPngData(const Image& image) {
        const auto png = encodeImage(image, OutputFormat::png);
        auto* data = new QMimeData;
        data->setData("image/png", QByteArray(reinterpret_cast<const char*>(png->data()),
                                              qsizetype(png->size())));
        QGuiApplication::clipboard()->setMimeData(data);
    }

    std::vector<QString> titles(const Studio& studio, const std::vector<QUuid>& ids) const {
        std::vector<QString> out;
        for (const QUuid& id : ids) out.push_back(find(studio, id)->title);
        return out;
    }
};

TEST_F(StudioImportTest, ExpandKeepsImagesByExtensionAndSortsByScalarValue) {
    const fs::path in = temp_ / "in";
    for (const char* name :
         {"b.png", "A.jpg", ".hidden.png", "notes.txt", "E.JPG", "IMG_10.png", "IMG_2.png",
          "sub/c.heic", ".cache/d.png", "sub/deeper/e.webp", "\xC3\xA9t\xC3\xA9.png" /* composed */,
          "ze\xCC\x81.png" /* decomposed */})
        testing::writeFile(in / name, "x");
    const auto expanded = expandImageURLs({in, temp_ / "missing.tiff", temp_ / "notes.md"});
    std::vector<std::string> names;
    for (const fs::path& path : expanded)
        names.push_back(path.lexically_relative(temp_.path()).string());
    // Upper case before lower, no numeric order; a missing file passes by its name; the composed
    // "\u00E9" sorts as "e" plus its accent, so before "sub" and not after "z".
    EXPECT_EQ(names, (std::vector<std::string>{
                         "in/A.jpg", "in/E.JPG", "in/IMG_10.png", "in/IMG_2.png", "in/b.png",
                         "in/\xC3\xA9t\xC3\xA9.png", "in/sub/c.heic", "in/sub/deeper/e.webp",
                         "in/ze\xCC\x81.png", "missing.tiff"}));
}

TEST_F(StudioImportTest, DroppedFolderIsImportedFlattenedSelectedAndQueued) {
    auto studio = makeStudio();
    engine_.hold();
    imageFile("drop/b.png", solid(3, 2, 0, 0, 0, 0));  // transparent: becomes white
    imageFile("drop/A.jpg", solid(7, 5, 250, 10, 10), OutputFormat::jpeg);
    imageFile("drop/.hidden.png");
    imageFile("drop/sub/c.heic", solid(8, 6, 10, 10, 250), OutputFormat::heic);
    imageFile("other/archive.tar.png", solid(2, 9, 9, 9, 9));
    const std::size_t before = studio->photos().size();

    // Read and written off the main thread; each photo joins the library once its file is whole.
    QObject::connect(studio.get(), &Studio::photosChanged, [&] {
        const Photo& last = studio->photos().back();
        EXPECT_TRUE(fs::exists(last.original));
        EXPECT_TRUE(loadOriented(last.original)) << last.title.toStdString();
    });
    ASSERT_TRUE(
        studio->add({temp_ / "in" / "other" / "archive.tar.png", temp_ / "in" / "drop"}, true));
    EXPECT_EQ(studio->photos().size(), before);
    studio->finishFileWork();
    ASSERT_EQ(studio->photos().size(), before + 4);
    std::vector<QUuid> ids;
    for (std::size_t i = before; i < studio->photos().size(); ++i)
        ids.push_back(studio->photos()[i].id);
    EXPECT_EQ(titles(*studio, ids), (std::vector<QString>{"A", "b", "c", "archive.tar"}));
    EXPECT_EQ(studio->selectedID(), ids[0]);
    EXPECT_EQ(studio->queue(), ids);  // the worker has not started yet
    EXPECT_TRUE(engine_.calls().empty());

    for (const QUuid& id : ids) {
        const Photo& photo = *find(*studio, id);
        EXPECT_EQ(photo.original, photoFolder() / (uuidText(id).toStdString() + ".png"));
        EXPECT_FALSE(photo.enhanced || photo.milliseconds || photo.failure);
        const auto stored = loadOriented(photo.original);
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->width, photo.width);
        EXPECT_EQ(stored->height, photo.height);
        EXPECT_TRUE(studio->thumbnails().count(id));
    }
    const auto flattened = loadOriented(find(*studio, ids[1])->original);
    EXPECT_EQ(flattened->width, 3);
    EXPECT_EQ(std::vector<std::uint8_t>(flattened->pixels.begin(), flattened->pixels.begin() + 4),
              (std::vector<std::uint8_t>{255, 255, 255, 255}));
    EXPECT_EQ(savedPhotos(), studio->photos());
    ASSERT_TRUE(studio->original());
    EXPECT_EQ(studio->original()->width, 7);
}

TEST_F(StudioImportTest, NothingUsableAddsNothing) {
    auto studio = makeStudio();
    const std::vector<Photo> photos = studio->photos();
    const auto selected = studio->selectedID();
    testing::writeFile(temp_ / "in" / "broken.png", "not a png");
    testing::writeFile(temp_ / "in" / "notes.txt", "text");
    // No image by its name: answered at once. An image name that does not decode: at the end.
    EXPECT_FALSE(studio->add({temp_ / "in" / "notes.txt"}, true));
    bool added = true;
    EXPECT_TRUE(studio->add({temp_ / "in" / "broken.png", temp_ / "in" / "notes.txt"}, true,
                            [&](bool any) { added = any; }));
    studio->finishFileWork();
    EXPECT_FALSE(added);
    EXPECT_EQ(studio->photos(), photos);
    EXPECT_EQ(studio->selectedID(), selected);
    EXPECT_TRUE(studio->queue().empty());
    EXPECT_FALSE(studio->draining());

    // One unreadable file among good ones is skipped.
    const fs::path good = imageFile("good.png");
    EXPECT_TRUE(addFiles(*studio, {temp_ / "in" / "broken.png", good}, false));
    EXPECT_EQ(studio->photos().size(), photos.size() + 1);
    EXPECT_EQ(studio->photos().back().title, "good");
    EXPECT_TRUE(studio->queue().empty());  // without auto-upscale nothing is queued

    // The open panel: cancelling adds nothing; chosen files are added and queued.
    std::vector<fs::path> chosen;
    StudioPanels panels;
    panels.openImages = [&] { return chosen; };
    studio->setPanels(panels);
    studio->openPhotos();
    studio->finishFileWork();
    EXPECT_EQ(studio->photos().size(), photos.size() + 1);
    chosen = {imageFile("chosen.png")};
    engine_.hold();
    studio->openPhotos();
    studio->finishFileWork();
    EXPECT_EQ(studio->photos().back().title, "chosen");
    EXPECT_EQ(studio->queue(), (std::vector<QUuid>{studio->photos().back().id}));
}

TEST_F(StudioImportTest, WhatIsNotARegularFileIsSkippedWithoutWaiting) {
    // A FIFO that no one writes would block the read; a device would never end.
    auto studio = makeStudio();
    const std::size_t before = studio->photos().size();
    const fs::path drop = imageFile("drop/c.png").parent_path();
    ASSERT_EQ(::mkfifo((drop / "a.png").c_str(), 0644), 0);
    fs::create_symlink("/dev/zero", drop / "b.png");
    EXPECT_FALSE(addFiles(*studio, {drop / "a.png", drop / "b.png"}, false));
    EXPECT_TRUE(addFiles(*studio, {drop}, false));
    ASSERT_EQ(studio->photos().size(), before + 1);
    EXPECT_EQ(studio->photos().back().title, "c");
}

TEST_F(StudioImportTest, PasteTakesFilesThenImageDataElseBeeps) {
    auto studio = makeStudio();
    engine_.hold();
    auto* data = new QMimeData;
    data->setUrls({QUrl::fromLocalFile(QString::fromStdString(imageFile("z.png").string())),
                   QUrl::fromLocalFile(QString::fromStdString(imageFile("m.png").string()))});
    QGuiApplication::clipboard()->setMimeData(data);
    studio->paste();
    studio->finishFileWork();
    const std::vector<QUuid> files = studio->queue();
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(titles(*studio, files), (std::vector<QString>{"m", "z"}));
    EXPECT_EQ(studio->selectedID(), files[0]);

    // A screenshot: PNG data and no file.
    copyPngData(solid(4, 4, 1, 2, 3));
    studio->paste();
    studio->finishFileWork();
    ASSERT_EQ(studio->queue().size(), 3u);
    const QUuid shot = studio->queue().back();
    EXPECT_EQ(find(*studio, shot)->title, "Clipboard");
    EXPECT_EQ(studio->selectedID(), shot);
    EXPECT_TRUE(studio->copyWhenDone().empty());

    // Nothing usable: nothing changes (the beep is not observable here).
    const std::vector<Photo> photos = studio->photos();
    for (bool withText : {false, true}) {
        QGuiApplication::clipboard()->clear();
        if (withText) QGuiApplication::clipboard()->setText("hello");
        studio->paste();
        studio->upscaleClipboard();
        studio->finishFileWork();
        EXPECT_EQ(studio->photos(), photos);
        EXPECT_EQ(studio->queue().size(), 3u);
        EXPECT_EQ(studio->selectedID(), shot);
        EXPECT_TRUE(studio->copyWhenDone().empty());
    }
}

// A paste brings in what the clipboard held when it was pressed, also while an import ahead of it
// holds up the imports: the image data that a paste of unreadable files falls back to is never
// what was put on the clipboard since.
TEST_F(StudioImportTest, APasteDuringAnImportTakesWhatTheClipboardHeldWhenPressed) {
    auto studio = makeStudio(false);
    engine_.hold();
    auto held = std::make_shared<std::promise<void>>();
    FileWork longImport(studio.get());
    longImport.run(Lane::imports,
                   [wait = held->get_future().share()](const FileWork::Emit&) { wait.wait(); });

    // First only the URL of a file that does not decode, then image B as PNG data.
    const fs::path broken = temp_ / "in" / "broken.png";
    testing::writeFile(broken, "not a png");
    auto* data = new QMimeData;
    data->setUrls({QUrl::fromLocalFile(QString::fromStdString(broken.string()))});
    QGuiApplication::clipboard()->setMimeData(data);
    studio->paste();
    copyPngData(solid(4, 3, 1, 2, 3));
    studio->paste();

    held->set_value();
    studio->finishFileWork();
    std::vector<Photo> pasted;
    for (const Photo& photo : studio->photos())
        if (photo.title == "Clipboard") pasted.push_back(photo);
    ASSERT_EQ(pasted.size(), 1u);
    EXPECT_EQ(pasted[0].width, 4);
    EXPECT_EQ(pasted[0].height, 3);
    EXPECT_EQ(studio->queue(), (std::vector<QUuid>{pasted[0].id}));
}

TEST_F(StudioImportTest, SamplesAreAddedFinishedAndNotQueued) {
    auto studio = makeStudio();
    studio->loadSamples();
    studio->finishFileWork();
    ASSERT_EQ(studio->photos().size(), 4u);
    std::set<QUuid> ids;
    for (const Photo& photo : studio->photos()) {
        ids.insert(photo.id);
        EXPECT_TRUE(photo.enhanced && fs::exists(*photo.enhanced));
    }
    EXPECT_EQ(ids.size(), 4u);
    EXPECT_EQ(studio->selectedID(), studio->photos()[2].id);
    EXPECT_EQ(studio->photos()[2].title, "Golden Gate Bridge");
    EXPECT_EQ(studio->thumbnails().size(), 4u);
    EXPECT_TRUE(studio->queue().empty());
    EXPECT_FALSE(studio->draining());
    EXPECT_EQ(savedPhotos(), studio->photos());
}

TEST_F(StudioImportTest, RemoveKeepsTheSelectionInPlaceAndDeletesOnlyItsOwnFiles) {
    struct Case {
        const char* name;
        int remove;                        // index among three photos
        int selectBefore;                  // index selected first
        std::optional<int> selectedAfter;  // index among the photos before removal
    };
    const Case cases[] = {
        {"selected middle", 1, 1, 2},
        {"selected last", 2, 2, 1},
        {"not selected", 0, 2, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto studio = makeStudio(false);
        ASSERT_TRUE(addFiles(*studio, {imageFile("third.png")}, false));  // after the samples
        std::vector<QUuid> ids;
        for (const Photo& photo : studio->photos()) ids.push_back(photo.id);
        studio->setSelectedID(ids[c.selectBefore]);
        studio->editQueue([&](std::vector<QUuid>& queue) { queue = {ids[c.remove], ids[0]}; });
        const Photo removed = studio->photos()[c.remove];
        studio->remove(ids[c.remove]);
        studio->finishFileWork();
        EXPECT_EQ(studio->photos().size(), 2u);
        EXPECT_EQ(studio->selectedID(), ids[*c.selectedAfter]);
        EXPECT_FALSE(studio->thumbnails().count(ids[c.remove]));
        EXPECT_EQ(std::count(studio->queue().begin(), studio->queue().end(), ids[c.remove]), 0);
        // Without persistence the files stay.
        EXPECT_TRUE(fs::exists(removed.original));
        studio->editQueue([](std::vector<QUuid>& queue) { queue.clear(); });
    }

    // Removing the only photo leaves nothing selected or loaded; an unknown id does nothing.
    auto studio = makeStudio(true);
    studio->remove(studio->photos()[1].id);
    const Photo only = studio->photos()[0];
    studio->remove(QUuid::createUuid());
    EXPECT_EQ(studio->photos().size(), 1u);
    studio->insertCopyWhenDone(only.id);
    studio->remove(only.id);
    studio->finishFileWork();
    EXPECT_TRUE(studio->photos().empty());
    EXPECT_FALSE(studio->selectedID() || studio->original() || studio->enhanced() ||
                 studio->histogram());
    EXPECT_TRUE(studio->copyWhenDone().empty());
    EXPECT_TRUE(savedPhotos().empty());
    EXPECT_FALSE(fs::exists(only.original) || fs::exists(*only.enhanced));
}

// Callers may name the photo by a reference into the list that removal edits.
TEST_F(StudioImportTest, RemoveByAnIdInsideThePhotoListRemovesThatPhotoOnly) {
    auto studio = makeStudio(true);
    const Photo kept = studio->photos()[1];
    studio->remove(studio->photos()[0].id);
    studio->finishFileWork();
    ASSERT_EQ(studio->photos().size(), 1u);
    EXPECT_EQ(studio->photos()[0].id, kept.id);
    EXPECT_EQ(studio->selectedID(), kept.id);
    EXPECT_TRUE(studio->thumbnails().count(kept.id));
    EXPECT_TRUE(fs::exists(kept.original) && fs::exists(*kept.enhanced));
}

TEST_F(StudioImportTest, ADataFolderNamedInAnotherEncodingKeepsItsLibraryAcrossARestart) {
    // A home folder in a legacy encoding: its name holds bytes that are no UTF-8.
    const fs::path data = temp_ / "j\xF6rg" / "share";
    ::setenv("XDG_DATA_HOME", data.c_str(), 1);
    const fs::path photos = data / "Velmora" / "Photos";
    // A file of that folder pasted as a file manager puts it on the clipboard: escaped bytes.
    const fs::path source = data.parent_path() / "Bilder" / "\xE9t\xE9.png";
    fs::create_directories(source.parent_path());
    ASSERT_TRUE(writeImage(solid(6, 4, 10, 200, 10), source, OutputFormat::png));
    auto* clip = new QMimeData;
    clip->setData("text/uri-list", QByteArray("file://") +
                                       QByteArray(source.c_str()).toPercentEncoding("/") + "\r\n");
    QGuiApplication::clipboard()->setMimeData(clip);

    std::vector<Photo> before;
    {
        auto studio = makeStudio(true);
        studio->paste();
        studio->finishFileWork();
        ASSERT_EQ(studio->photos().size(), 3u);  // the two samples and the pasted photo
        ASSERT_TRUE(waitFor([&] { return studio->photos().back().enhanced.has_value(); }));
        before = studio->photos();
        for (const Photo& photo : before) {
            EXPECT_EQ(photo.original.parent_path(), photos);
            EXPECT_EQ(photo.enhanced->parent_path(), photos);
        }
    }
    EXPECT_NE(testing::readFile(data / "Velmora" / "photos.json").find("/j%F6rg/share/Velmora/"),
              std::string::npos);

    auto again = makeStudio(true);
    ASSERT_EQ(again->photos().size(), before.size());  // no record lost, no sample added again
    EXPECT_EQ(again->photos(), before);
    EXPECT_EQ(again->thumbnails().size(), 3u);
    again->setSelectedID(before.back().id);
    again->finishFileWork();
    ASSERT_TRUE(again->original() && again->enhanced());
    EXPECT_EQ(again->enhanced()->width, 24);
    std::size_t files = 0;
    for (const auto& entry : fs::directory_iterator(photos)) files += entry.is_regular_file();
    EXPECT_EQ(files, 6u);  // nothing orphaned: each photo's original and result

    again->remove(before.back().id);
    EXPECT_FALSE(fs::exists(before.back().original) || fs::exists(*before.back().enhanced));
}

TEST_F(StudioImportTest, RemoveNeverDeletesFilesOutsideThePhotoFolder) {
    // A hand-edited library whose record points at files elsewhere.
    auto studio = makeStudio(true);
    const fs::path outside = imageFile("precious.png");
    const fs::path outsideResult = imageFile("precious.4x.png");
    const QUuid id = studio->photos()[0].id;
    studio->updatePhoto(id, [&](Photo& photo) {
        photo.original = outside;
        photo.enhanced = outsideResult;
    });
    studio->remove(id);
    EXPECT_TRUE(fs::exists(outside) && fs::exists(outsideResult));
    EXPECT_FALSE(fs::exists(photoFolder() / (uuidText(id).toStdString() + ".png")));
}

TEST_F(StudioImportTest, SnapshotStagingSetsAFixedState) {
    auto studio = makeStudio(false);
    const QUuid id = *studio->selectedID();
    studio->showToast("Earlier");
    const TaskHandle earlier = studio->toastTask();
    studio->stageSnapshot(0.4, QString("Loading"), std::nullopt);
    EXPECT_EQ(studio->activeID(), id);
    EXPECT_EQ(studio->progress(), 0.4);
    EXPECT_EQ(studio->toast(), "Loading");
    EXPECT_FALSE(find(*studio, id)->enhanced || studio->enhanced());
    // No timer clears a staged notice: the earlier one is cancelled and none is started.
    EXPECT_EQ(studio->toastTask(), earlier);
    earlier->expire();
    EXPECT_EQ(studio->toast(), "Loading");

    studio->stageSnapshot(std::nullopt, std::nullopt, QString("Engine failed"));
    EXPECT_FALSE(studio->activeID() || studio->progress() || studio->toast());
    EXPECT_EQ(find(*studio, id)->failure, "Engine failed");
    studio->stageSnapshot(std::nullopt, std::nullopt, std::nullopt);
    EXPECT_FALSE(find(*studio, id)->failure);
    EXPECT_TRUE(studio->original());
}

}  // namespace
}  // namespace velmora
