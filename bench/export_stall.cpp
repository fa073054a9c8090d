// Measures how long the main thread stops turning its event loop while the studio exports: an
// Export All of two large 4x results, then a single export of one of them. A 1 ms timer notes the
// gap between its turns; the longest gap is the longest time the window could not repaint.
//
//   bench_export_stall [result side in pixels (4096)] [format: png | jpeg | heic]
#include "velmora/app/headless_application.h"
#include "velmora/core/studio.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace fs = std::filesystem;
using namespace velmora;

namespace {

// A photo-like result: smooth gradients with some detail, so that the encoders do real work.
Image largeResult(int width, int height, int seed) {
    Image image(width, height);
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = image.row(y);
        for (int x = 0; x < width; ++x) {
            row[4 * x] = std::uint8_t((x * 255) / width);
            row[4 * x + 1] = std::uint8_t((y * 255) / height);
            row[4 * x + 2] = std::uint8_t((x * y + seed * 977) % 251);
            row[4 * x + 3] = 255;
        }
    }
    return image;
}

struct Stall {
    double longestMs = 0;
    double totalMs = 0;
    bool finished = false;
};

// Starts the operation from the event loop and turns it until `done` holds (at most 120 s),
// noting the longest gap between two turns of a 1 ms timer.
Stall measure(const std::function<void()>& operation, const std::function<bool()>& done) {
    Stall stall;
    QElapsedTimer clock;
    QElapsedTimer sinceTurn;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        stall.longestMs = std::max(stall.longestMs, double(sinceTurn.nsecsElapsed()) * 1e-6);
        sinceTurn.restart();
    });
    QEventLoop loop;
    QTimer::singleShot(0, [&] {
        clock.start();
        sinceTurn.start();
        ticker.start(1);
        operation();
    });
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (done() || clock.elapsed() > 120000) loop.quit();
    });
    poll.start(1);
    loop.exec();
    stall.longestMs = std::max(stall.longestMs, double(sinceTurn.nsecsElapsed()) * 1e-6);
    stall.totalMs = double(clock.nsecsElapsed()) * 1e-6;
    stall.finished = done();
    return stall;
}

}  // namespace

int main(int argc, char** argv) {
    const int side = argc > 1 ? std::atoi(argv[1]) : 4096;
    const std::string formatName = argc > 2 ? argv[2] : "png";
    const OutputFormat format = formatName == "jpeg"   ? OutputFormat::jpeg
                                : formatName == "heic" ? OutputFormat::heic
                                                       : OutputFormat::png;

    char folderTemplate[] = "/tmp/velmora-export-stall-XXXXXX";
    if (!::mkdtemp(folderTemplate)) return 1;
    const fs::path folder = folderTemplate;
    ::setenv("XDG_DATA_HOME", (folder / "data").c_str(), 1);
    HeadlessApplication application;

    Studio studio(false);
    const int height = side * 3 / 4;
    std::vector<QUuid> ids;
    for (int i = 0; i < 2; ++i) {
        std::optional<Photo> photo;
        studio.importImage(largeResult(side / 4, height / 4, i), QString("Large %1").arg(i),
                           [&](std::optional<Photo> made) { photo = std::move(made); });
        studio.finishFileWork();
        if (!photo) return 1;
        const fs::path result = studio.resultFile(photo->id);
        if (!writeImage(largeResult(side, height, i), result, OutputFormat::png)) return 1;
        studio.updatePhoto(photo->id, [&](Photo& p) { p.enhanced = result; });
        ids.push_back(photo->id);
    }
    // Only the two large results are exported.
    studio.editPhotos([&](std::vector<Photo>& photos) {
        std::erase_if(photos, [&](const Photo& p) {
            return std::find(ids.begin(), ids.end(), p.id) == ids.end();
        });
    });
    studio.setSelectedID(ids[0]);
    studio.finishFileWork();
    studio.setFormat(format);

    const fs::path out = folder / "out";
    fs::create_directories(out);
    StudioPanels panels;
    panels.exportFolder = [&] { return std::optional<fs::path>(out); };
    panels.saveImage = [&](const QString&, OutputFormat) {
        return std::optional<fs::path>(out / ("single." + fileExtension(format).toStdString()));
    };
    studio.setPanels(panels);

    const Stall all = measure([&] { studio.exportAll(); },
                              [&] { return studio.toast() == QString("Exported 2 photos"); });
    studio.setToast(std::nullopt);
    const Stall one = measure([&] { studio.exportSelected(); },
                              [&] { return studio.toast() == QString("Exported Large 0 4x"); });

    std::printf("results %dx%d %s\n", side, height, formatName.c_str());
    std::printf("export all (2): total %.0f ms, longest main-thread stall %.1f ms%s\n", all.totalMs,
                all.longestMs, all.finished ? "" : " (not finished)");
    std::printf("export selected: total %.0f ms, longest main-thread stall %.1f ms%s\n",
                one.totalMs, one.longestMs, one.finished ? "" : " (not finished)");
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    std::fflush(stdout);
    std::_Exit(all.finished && one.finished ? 0 : 1);
}
