/*
 * Puts hand-built MIME data on the Qt clipboard and checks what pasteboardImageURLs and
 * pasteboardImage read from it, then checks what copyToPasteboard leaves there. The clipboard is
 * shared by the whole process, so the fixture empties it before each test, and a later put
 * replaces what an earlier one set. In the source-order test each candidate image has its own
 * width, so the width alone tells which source was used.
 */
#include <gtest/gtest.h>

#include "support/images.h"
#include "support/qt_app.h"
#include "support/temp_dir.h"
#include "velmora/core/clipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QUrl>

#include <fstream>

using namespace velmora;
using velmora::testing::TempDir;

namespace {

QByteArray bytes(const std::vector<std::uint8_t>& v) {
    return QByteArray(reinterpret_cast<const char*>(v.data()), qsizetype(v.size()));
}

// The clipboard takes ownership of data, so callers allocate it with new and must not delete it.
void put(QMimeData* data) {
    QGuiApplication::clipboard()->setMimeData(data);
}

class Clipboard : public ::testing::Test {
protected:
    void SetUp() override {
        // The clipboard belongs to the application object, so that must exist before the clear.
        velmora::testing::ensureQtApp();
        QGuiApplication::clipboard()->clear();
    }
};

}  // namespace

TEST_F(Clipboard, ImageUrlsKeepOnlyImageFilesInOrder) {
    TempDir dir;
    auto* data = new QMimeData;
    // b.PNG stands before a.jpg and must stay there, which rules out sorting; its upper-case
    // suffix also has to count.
    data->setUrls({QUrl::fromLocalFile("/tmp/notes.txt"), QUrl::fromLocalFile("/tmp/b.PNG"),
                   QUrl("https://example.com/c.png"), QUrl::fromLocalFile("/tmp/a.jpg")});
    put(data);
    const auto urls = pasteboardImageURLs();
    ASSERT_TRUE(urls);
    EXPECT_EQ(*urls, (std::vector<std::filesystem::path>{"/tmp/b.PNG", "/tmp/a.jpg"}));

    data = new QMimeData;
    data->setUrls({QUrl::fromLocalFile("/tmp/notes.txt")});
    put(data);
    // No match gives an empty optional, not an optional that holds an empty list.
    EXPECT_FALSE(pasteboardImageURLs());
    EXPECT_FALSE(pasteboardImage());
}

TEST_F(Clipboard, ImageSourcesAreTriedInOrder) {
    const auto red = encodeImage(velmora::testing::solid(3, 2, 255, 0, 0), OutputFormat::png);
    const QByteArray green = tiffData(velmora::testing::solid(5, 4, 0, 255, 0));

    auto* data = new QMimeData;
    data->setData("image/png", bytes(*red));
    data->setData("image/tiff", green);
    put(data);
    EXPECT_EQ(pasteboardImage()->width, 3);  // PNG wins

    data = new QMimeData;
    data->setData("image/png", "not a png at all");
    data->setData("image/tiff", green);
    put(data);
    EXPECT_EQ(pasteboardImage()->width, 5);  // broken PNG falls through to TIFF

    TempDir dir;
    writeImage(velmora::testing::solid(7, 6, 0, 0, 255), dir / "blue.png", OutputFormat::png);
    data = new QMimeData;
    data->setUrls({QUrl::fromLocalFile(QString::fromStdString((dir / "blue.png").string()))});
    put(data);
    EXPECT_EQ(pasteboardImage()->width, 7);  // then the first image file

    QImage other(9, 8, QImage::Format_RGB32);
    other.fill(Qt::yellow);
    data = new QMimeData;
    data->setImageData(other);
    put(data);
    const auto any = pasteboardImage();  // then any image the platform can read
    ASSERT_TRUE(any);
    EXPECT_EQ(any->width, 9);
    // Yellow has red 255 and blue 0, so swapped red and blue channels would fail here.
    EXPECT_EQ(any->pixels[0], 255);
    EXPECT_EQ(any->pixels[2], 0);
}

TEST_F(Clipboard, CopyReplacesEverythingWithPngAndTiff) {
    auto* data = new QMimeData;
    data->setText("earlier text");
    put(data);
    const Image img = velmora::testing::solid(6, 5, 10, 20, 30);
    copyToPasteboard(img);
    const QMimeData* now = QGuiApplication::clipboard()->mimeData();
    EXPECT_FALSE(now->hasText());
    ASSERT_TRUE(now->hasFormat("image/png"));
    ASSERT_TRUE(now->hasFormat("image/tiff"));
    const QByteArray png = now->data("image/png"), tiff = now->data("image/tiff");
    // Exact equality requires both formats to be written without loss.
    EXPECT_EQ(decodeImage(png.constData(), std::size_t(png.size()))->pixels, img.pixels);
    EXPECT_EQ(decodeImage(tiff.constData(), std::size_t(tiff.size()))->pixels, img.pixels);
}
