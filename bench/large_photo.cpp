// A phone-size photo all the way through the window's studio: how long the main thread stops
// turning its event loop at each step, and the process's peak resident memory in each step.
// Steps: open (import, selected with its original), the job (the engine running), the end of the
// job (result written, thumbnail, selection), switching to another photo and back (the result
// read from its file), Export as PNG and JPEG, Export All, Copy, paste of the photo as PNG data,
// and Export as HEIC. The window's main view is shown (offscreen), so its views react as in the
// window.
//
//   bench_large_photo [WIDTHxHEIGHT ...] [--fast] [--switching]
//
// A second process for each size starts a studio on a library of three finished photos of that
// size and switches between two of them while the start-up thumbnails are still being made (each
// read from its full result), then once more after them: what the selection lets go of must be
// freed at once, not behind the thumbnails. `--switching` runs only that part.
//
// Photo sizes default to 4000x3000 (12 MP) and 8000x6000 (48 MP), each in a fresh process. The
// allocator keeps freed memory for reuse, so a step's peak includes what earlier steps left; the
// HEIC export, whose encoder alone takes gigabytes, comes last. The Instant engine runs the
// jobs (about half a minute for 12 MP on 8 cores, two minutes for 48 MP); --fast puts a 4x
// nearest-neighbour enlargement in its place, for the studio's own share alone. A 1 ms timer
// notes the gap between its turns; the longest gap is the longest time the window could not
// answer the desktop. Peak memory is the high-water mark of each step (reset between steps).
// libvips before Qt, whose `signals` keyword would break GLib's declarations.
#include <vips/vips8>

#include "velmora/app/offscreen_renderer.h"
#include "velmora/core/library_file.h"
#include "velmora/core/studio.h"
#include "velmora/core/worker_thread.h"
#include "velmora/ui/view_environment.h"

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QMimeData>
#include <QTimer>

#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>

namespace fs = std::filesystem;
using namespace velmora;

namespace {

// A photo-like image: smooth gradients with fine grain, so that the encoders do real work.
Image photoLike(int width, int height, unsigned seed = 7) {
    Image image(width, height);
    std::minstd_rand random(seed);
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = image.row(y);
        for (int x = 0; x < width; ++x) {
            const int grain = int(random() % 17) - 8;
            row[4 * x] = std::uint8_t(std::clamp(40 + 160 * x / width + grain, 0, 255));
            row[4 * x + 1] = std::uint8_t(std::clamp(60 + 120 * y / height + grain, 0, 255));
            row[4 * x + 2] =
                std::uint8_t(std::clamp(150 - 90 * (x + y) / (width + height) + grain, 0, 255));
        }
    }
    return image;
}

long statusKiB(const char* key) {
    std::ifstream status("/proc/self/status");
    std::string word;
    while (status >> word)
        if (word == key) {
            long kib = 0;
            status >> kib;
            return kib;
        }
    return 0;
}

// Starts the peak resident memory afresh from what is resident now.
void resetPeak() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

struct Step {
    double longestMs = 0;
    double totalMs = 0;
    double peakMiB = 0;
    bool finished = false;
};

// Starts the operation from the event loop and turns it until `done` holds (at most `limitMs`),
// noting the longest gap between two turns of a 1 ms timer. `phase` may end the first part of a
// step early: `split` then receives the part before it.
Step measure(const std::function<void()>& operation, const std::function<bool()>& done,
             int limitMs = 600000, const std::function<bool()>& phase = {}, Step* split = nullptr) {
    resetPeak();
    Step step;
    QElapsedTimer clock, sinceTurn;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        step.longestMs = std::max(step.longestMs, double(sinceTurn.nsecsElapsed()) * 1e-6);
        sinceTurn.restart();
        if (split && phase && !split->finished && phase()) {
            *split = step;
            split->finished = true;
            split->totalMs = double(clock.nsecsElapsed()) * 1e-6;
            split->peakMiB = double(statusKiB("VmHWM:")) / 1024;
            step = Step{};
            resetPeak();
        }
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
        if (done() || clock.elapsed() > limitMs) loop.quit();
    });
    poll.start(1);
    loop.exec();
    step.longestMs = std::max(step.longestMs, double(sinceTurn.nsecsElapsed()) * 1e-6);
    step.totalMs = double(clock.nsecsElapsed()) * 1e-6 - (split ? split->totalMs : 0);
    step.peakMiB = double(statusKiB("VmHWM:")) / 1024;
    step.finished = done();
    return step;
}

void report(const char* name, const Step& step) {
    std::printf("  %-26s longest stall %7.1f ms   step %7.2f s   peak %6.0f MiB%s\n", name,
                step.longestMs, step.totalMs / 1000, step.peakMiB,
                step.finished ? "" : "   (did not finish)");
    std::fflush(stdout);
}

bool shows(const Studio& studio, const QUuid& id, bool withResult) {
    return studio.selectedID() == id && !studio.selectionLoading() && studio.original() &&
           (!withResult || studio.enhanced());
}

void runSize(int width, int height, bool fast, const fs::path& folder) {
    std::printf("%d x %d photo (%.0f MP), result %d x %d, %s engine\n", width, height,
                width * double(height) / 1e6, 4 * width, 4 * height, fast ? "stand-in" : "Instant");
    const fs::path photo = folder / "photo.png";
    if (!writeImage(photoLike(width, height), photo, OutputFormat::png)) std::exit(1);

    Studio studio(false);
    if (fast)
        studio.setEngineRunner([](UpscaleEngine, const Image& image,
                                  const ProgressCallback& progress, const StatusCallback&) {
            Image out(image.width * 4, image.height * 4);
            for (int y = 0; y < out.height; ++y) {
                const std::uint32_t* in = reinterpret_cast<const std::uint32_t*>(image.row(y / 4));
                auto* o = reinterpret_cast<std::uint32_t*>(out.row(y));
                for (int x = 0; x < out.width; ++x) o[x] = in[x / 4] | 0xff000000u;
            }
            progress(1, 1);
            return EngineResult{std::move(out), 1};
        });
    studio.setEngine(UpscaleEngine::instant);
    const fs::path out = folder / "out";
    fs::create_directories(out);
    StudioPanels panels;
    panels.saveImage = [&](const QString&, OutputFormat f) {
        return std::optional<fs::path>(out / ("single." + fileExtension(f).toStdString()));
    };
    panels.exportFolder = [&] { return std::optional<fs::path>(out); };
    studio.setPanels(panels);
    HostedView hosted = mainView(studio);
    hosted.view->resize(1320, 840);
    hosted.view->show();
    studio.finishFileWork();
    const QUuid sample = studio.photos().front().id;

    report("open", measure([&] { studio.add({photo}, false); },
                           [&] {
                               return studio.photos().size() == 3 &&
                                      shows(studio, studio.photos().back().id, false);
                           }));
    const QUuid id = studio.photos().back().id;
    Step running;
    const Step ended =
        measure([&] { studio.upscaleSelected(); },
                [&] { return !studio.draining() && shows(studio, id, true); }, 1800000,
                [&] { return studio.progress() && *studio.progress() >= 1.0; }, &running);
    report("job running", running);
    report("end of job", ended);
    report("select another photo", measure([&] { studio.setSelectedID(sample); },
                                           [&] { return shows(studio, sample, true); }));
    report("select it again",
           measure([&] { studio.setSelectedID(id); }, [&] { return shows(studio, id, true); }));
    // An export is over once a marker queued behind it on the export thread is back.
    const auto exported = [](const std::function<void()>& start) {
        auto over = std::make_shared<bool>(false);
        return measure(
            [start, over] {
                start();
                runOnExportThread([over] { postToMainThread([over] { *over = true; }); });
            },
            [over] { return *over; });
    };
    const auto exportAs = [&](OutputFormat f) {
        studio.setFormat(f);
        studio.setToast(std::nullopt);
        const Step step = exported([&] { studio.exportSelected(); });
        const std::string name =
            "export " + fileExtension(f).toStdString() + (studio.toast() ? "" : " (refused)");
        report(name.c_str(), step);
    };
    exportAs(OutputFormat::png);
    exportAs(OutputFormat::jpeg);
    studio.setFormat(OutputFormat::png);
    report("export all (png)", exported([&] { studio.exportAll(); }));
    studio.setToast(std::nullopt);
    report("copy",
           measure([&] { studio.copyEnhanced(); }, [&] { return studio.toast().has_value(); }));

    std::ifstream in(photo, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto* data = new QMimeData;
    data->setData("image/png", QByteArray(bytes.data(), qsizetype(bytes.size())));
    QGuiApplication::clipboard()->setMimeData(data);
    const std::size_t count = studio.photos().size();
    report("paste (png data)", measure([&] { studio.paste(); },
                                       [&] {
                                           return studio.photos().size() > count &&
                                                  shows(studio, studio.photos().back().id, false);
                                       }));
    // The pasted photo's job runs on; it is not part of the measurement.
    studio.remove(studio.photos().back().id);
    studio.setSelectedID(id);
    studio.finishFileWork();
    // Last: the HEIF encoder's gigabytes stay with the allocator for the steps after it.
    exportAs(OutputFormat::heic);
}

// A library of three finished photos of the size, made on disk (the results enlarged by libvips
// straight into their files, so that this process holds none of them), then a studio started on
// it that switches between the first two while the thumbnails of all three are made.
void runSwitching(int width, int height, const fs::path& folder) {
    std::printf("%d x %d photos, results %d x %d: start-up and switching between two\n", width,
                height, 4 * width, 4 * height);
    const fs::path photos = folder / "data" / "Velmora" / "Photos";
    fs::create_directories(photos);
    std::vector<Photo> library;
    for (int i = 0; i < 3; ++i) {
        Photo photo;
        photo.id = QUuid::createUuid();
        photo.title = QStringLiteral("photo %1").arg(i + 1);
        const std::string name = uuidText(photo.id).toStdString();
        photo.original = photos / (name + ".png");
        photo.enhanced = photos / (name + ".4x.png");
        photo.width = width;
        photo.height = height;
        photo.milliseconds = 1;
        library.push_back(photo);
    }
    // Made by a child process, so that none of the memory it takes is counted here.
    const pid_t maker = ::fork();
    if (maker == 0) {
        if (VIPS_INIT("bench_large_photo") != 0) ::_exit(1);
        for (std::size_t i = 0; i < library.size(); ++i) {
            const Photo& photo = library[i];
            // Photos of their own grain: the pixels of two photos differ from the first row on,
            // as those of two real photos do.
            if (!writeImage(photoLike(width, height, unsigned(7 + i)), photo.original,
                            OutputFormat::png))
                ::_exit(1);
            vips::VImage::new_from_file(photo.original.c_str())
                .resize(4, vips::VImage::option()->set("kernel", VIPS_KERNEL_NEAREST))
                .pngsave(photo.enhanced->c_str(), vips::VImage::option()->set("compression", 1));
        }
        ::_exit(writeLibraryFile(folder / "data" / "Velmora" / "photos.json", library) ? 0 : 1);
    }
    int status = 1;
    if (maker < 0 || ::waitpid(maker, &status, 0) != maker || status != 0) std::exit(1);
    std::printf("  (library made; resident now %.0f MiB)\n", double(statusKiB("VmRSS:")) / 1024);

    std::unique_ptr<Studio> studio;
    std::unique_ptr<HostedView> hosted;
    const QUuid a = library[0].id;
    const QUuid b = library[1].id;
    const auto thumbnailsMade = [&] { return studio && studio->thumbnails().size() == 3; };
    const auto say = [&](const char* name, const Step& step) {
        report(name, step);
        if (!thumbnailsMade()) std::printf("    (thumbnails still being made)\n");
    };
    double peak = 0;
    const auto note = [&](const Step& step) {
        peak = std::max(peak, step.peakMiB);
        return step;
    };
    say("start (first shown)", note(measure(
                                   [&] {
                                       studio = std::make_unique<Studio>(true);
                                       hosted = std::make_unique<HostedView>(mainView(*studio));
                                       hosted->view->resize(1320, 840);
                                       hosted->view->show();
                                   },
                                   [&] { return studio && shows(*studio, a, true); })));
    const auto switchTo = [&](const char* name, const QUuid& id) {
        say(name, note(measure([&] { studio->setSelectedID(id); },
                               [&] { return shows(*studio, id, true); })));
    };
    switchTo("to the second photo", b);
    switchTo("back to the first", a);
    switchTo("to the second again", b);
    switchTo("back to the first again", a);
    const double duringPeak = peak;
    measure([] {}, thumbnailsMade);
    peak = 0;
    switchTo("after the thumbnails: second", b);
    switchTo("after the thumbnails: first", a);
    std::printf("  peak while switching: %.0f MiB with the thumbnails being made, %.0f MiB after\n",
                duringPeak, peak);
    std::fflush(stdout);
    hosted.reset();
    studio.reset();
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::pair<int, int>> sizes;
    bool fast = false;
    bool switching = false;  // only the start-up and switching part
    bool steps = false;      // only the import-to-export part (a child of the default run)
    for (int i = 1; i < argc; ++i) {
        int w = 0, h = 0;
        if (std::strcmp(argv[i], "--fast") == 0)
            fast = true;
        else if (std::strcmp(argv[i], "--switching") == 0)
            switching = true;
        else if (std::strcmp(argv[i], "--steps") == 0)
            steps = true;
        else if (std::sscanf(argv[i], "%dx%d", &w, &h) == 2 && w > 0 && h > 0)
            sizes.emplace_back(w, h);
    }
    if (sizes.empty()) sizes = {{4000, 3000}, {8000, 6000}};
    if (sizes.size() > 1 || (!switching && !steps)) {
        // Each size and part in a process of its own, so that one's memory is not counted in the
        // next.
        int status = 0;
        for (const auto& [w, h] : sizes)
            for (const char* part : {"--steps", "--switching"}) {
                if (switching && std::strcmp(part, "--switching") != 0) continue;
                const std::string command = std::string("'") + argv[0] + "' " + std::to_string(w) +
                                            "x" + std::to_string(h) + " " + part +
                                            (fast ? " --fast" : "");
                status |= std::system(command.c_str());
            }
        return status == 0 ? 0 : 1;
    }

    char folderTemplate[] = "/tmp/velmora-large-photo-XXXXXX";
    if (!::mkdtemp(folderTemplate)) return 1;
    const fs::path folder = folderTemplate;
    ::setenv("XDG_DATA_HOME", (folder / "data").c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    int qtArgc = 1;
    char name[] = "bench_large_photo";
    char* qtArgv[] = {name, nullptr};
    QApplication application(qtArgc, qtArgv);
    for (const auto& [w, h] : sizes) {
        if (switching)
            runSwitching(w, h, folder);
        else
            runSize(w, h, fast, folder);
    }
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    std::fflush(stdout);
    std::_Exit(0);
}
