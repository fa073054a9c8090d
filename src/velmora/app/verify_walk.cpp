// "--verify-walk <input> <folder>": the studio end to end without a window. Imports the input as a
// dropped folder, waits for its Instant 4x result, sweeps divider and zoom, exports PNG, JPEG and
// HEIC, copies to the clipboard, runs the clipboard upscale on a small copy, records frames
// throughout and reports as JSON.
#include "velmora/app/verify_walk.h"

#include "velmora/app/headless_application.h"
#include "velmora/app/modes.h"
#include "velmora/app/offscreen_renderer.h"
#include "velmora/core/image.h"
#include "velmora/core/lanczos.h"
#include "velmora/core/studio.h"
#include "velmora/platform/clipboard.h"

#include <nlohmann/json.hpp>

#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <functional>

namespace velmora {

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

// The result may take longer as a whole (a 12-megapixel photo takes Instant about half a minute),
// but never this long without the job moving forward.
constexpr std::chrono::seconds resultDeadline{20};
constexpr std::chrono::seconds clipboardDeadline{15};
constexpr int clipboardSide = 96;

std::string sizeText(int width, int height) {
    return std::to_string(width) + "x" + std::to_string(height);
}

std::string frameName(int counter) {
    char name[32];
    std::snprintf(name, sizeof name, "f_%04d.png", counter);
    return name;
}

// Lets the studio's main-thread work (worker steps, progress, results) run in 0.05 s slices until
// `done` holds or the time is up. Each time `moved` says that the work moved forward, the time
// starts again.
void runEventLoopUntil(Clock::duration timeout, const std::function<bool()>& done,
                       const std::function<bool()>& moved = {}) {
    Clock::time_point deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
        QEventLoop loop;
        QTimer::singleShot(50, &loop, &QEventLoop::quit);
        loop.exec();
        if (done()) return;
        if (moved && moved()) deadline = Clock::now() + timeout;
    }
}

std::uintmax_t fileSize(const fs::path& file) {
    std::error_code error;
    const std::uintmax_t size = fs::file_size(file, error);
    return error ? 0 : size;
}

bool exportAs(Studio& studio, OutputFormat format, const fs::path& file) {
    studio.setFormat(format);
    return studio.exportEnhanced(file, format);
}

// The menu-bar road on a copy of the imported photo scaled to 96 pixels on its longer side: true
// when the clipboard then holds an image of exactly four times that size, whose size goes to
// `size`. The photo is the one the import selected, as stored (upright and flattened on white):
// for an image file the input itself, for a folder the image of it that was imported first.
bool upscaleSmallCopyOnClipboard(Studio& studio, const fs::path& imported, std::string& size) {
    const auto original = decodeStoredImage(imported);
    const auto flattened = original ? flattenOnWhite(*original) : std::nullopt;
    const auto small = flattened ? lanczosFit(*flattened, clipboardSide) : std::nullopt;
    if (!small) return false;
    const auto png = encodeImage(*small, OutputFormat::png);
    if (!png) return false;
    setClipboardData(
        {{QStringLiteral("image/png"),
          QByteArray(reinterpret_cast<const char*>(png->data()), qsizetype(png->size()))}});

    const std::size_t count = studio.photos().size();
    studio.upscaleClipboard();
    runEventLoopUntil(clipboardDeadline, [&] {
        return studio.photos().size() > count && studio.photos().back().enhanced &&
               !studio.activeID();
    });

    const auto data = clipboardData("image/png");
    const auto result =
        data ? decodeImage(data->constData(), std::size_t(data->size())) : std::nullopt;
    if (!result) return false;
    size = sizeText(result->width, result->height);
    return result->width == 4 * small->width && result->height == 4 * small->height;
}

}  // namespace

std::string walkReportText(const WalkReport& report) {
    const auto jsonString = [](const std::string& text) { return nlohmann::json(text).dump(); };
    const auto boolean = [](bool value) { return std::string(value ? "true" : "false"); };
    char ms[64];
    const char* msEnd =
        std::to_chars(ms, ms + sizeof ms, report.liveMilliseconds, std::chars_format::fixed, 1).ptr;
    const std::pair<const char*, std::string> members[] = {
        {"ok", boolean(report.ok)},
        {"imported", jsonString(report.imported)},
        {"in_size", jsonString(report.inSize)},
        {"out_size", jsonString(report.outSize)},
        {"live_ane_ms", std::string(ms, std::size_t(msEnd - ms))},
        {"png_bytes", std::to_string(report.pngBytes)},
        {"jpg_bytes", std::to_string(report.jpgBytes)},
        {"heic_bytes", std::to_string(report.heicBytes)},
        {"clipboard_png_ok", boolean(report.clipboardPNG)},
        {"clipboard_upscale_4x_ok", boolean(report.clipboardUpscale)},
        {"clipboard_upscale_size", jsonString(report.clipboardUpscaleSize)},
        {"frames", std::to_string(report.frames)},
    };
    std::string text = "{\n";
    for (std::size_t i = 0; i < std::size(members); ++i) {
        text += "  \"" + std::string(members[i].first) + "\": " + members[i].second;
        text += i + 1 < std::size(members) ? ",\n" : "\n";
    }
    return text + "}";
}

void writeHoldFrames(HoldFrames& frames, Studio& studio, int count, bool withSheet) {
    const fs::path first = frames.folder / frameName(frames.counter);
    {
        HostedView hosted = withSheet ? topSheetComposition(studio) : mainView(studio);
        renderSnapshot(hosted, Appearance::dark, first, 1320, 840);
    }
    ++frames.counter;
    for (int i = 1; i < count; ++i) {
        const fs::path copy = frames.folder / frameName(frames.counter);
        std::error_code ignored;
        fs::remove(copy, ignored);
        fs::copy_file(first, copy, ignored);
        ++frames.counter;
    }
}

int runVerifyWalk(const fs::path& input, const fs::path& folder) {
    HeadlessApplication application;
    std::error_code ignored;
    HoldFrames frames{folder / "walk_frames"};
    fs::create_directories(folder, ignored);
    fs::create_directories(frames.folder, ignored);

    Studio studio(false);
    studio.setEngine(UpscaleEngine::instant);
    writeHoldFrames(frames, studio, 14, false);
    if (studio.photos().size() >= 2) {
        studio.setSelectedID(studio.photos()[1].id);
        writeHoldFrames(frames, studio, 16, false);
    }

    // Imported the way a folder dropped on the window is, with automatic upscaling.
    const fs::path dropFolder = folder / "drop_folder";
    fs::remove_all(dropFolder, ignored);
    fs::create_directories(dropFolder, ignored);
    // A folder is copied whole, keeping its structure. Links are copied as links, never
    // followed, so a link loop or a link out of the folder brings nothing more along.
    const fs::path name = input.has_filename() ? input.filename() : input.parent_path().filename();
    if (fs::is_directory(input, ignored))
        fs::copy(input, dropFolder / name,
                 fs::copy_options::recursive | fs::copy_options::copy_symlinks, ignored);
    else
        fs::copy_file(input, dropFolder / name, ignored);
    bool added = false;
    studio.add({dropFolder}, true, [&](bool any) { added = any; });
    studio.finishFileWork();
    const Photo* selected = studio.selectedPhoto();
    if (!added || !selected) {
        std::fprintf(stderr, "verify-walk: failed to import folder %s\n", dropFolder.c_str());
        return 1;
    }
    WalkReport report;
    const QUuid importedID = selected->id;
    const fs::path importedOriginal = selected->original;
    report.imported = selected->title.toStdString();
    report.inSize = sizeText(selected->width, selected->height);

    writeHoldFrames(frames, studio, 14, false);
    double lastProgress = -1;
    runEventLoopUntil(
        resultDeadline,
        [&] {
            const Photo* photo = studio.selectedPhoto();
            return photo && photo->id == importedID && photo->enhanced && !studio.activeID();
        },
        [&] {
            const double progress =
                studio.activeID() == importedID ? studio.progress().value_or(0) : lastProgress;
            const bool moved = progress > lastProgress;
            lastProgress = std::max(lastProgress, progress);
            return moved;
        });
    selected = studio.selectedPhoto();
    if (!selected || !selected->enhanced) {
        std::fprintf(stderr,
                     "verify-walk: auto-upscale after folder drop did not produce enhanced "
                     "image\n");
        return 1;
    }
    report.liveMilliseconds = selected->milliseconds.value_or(0);

    for (const double wipe : {0.5, 0.28, 0.72, 0.5}) {
        studio.setWipe(wipe);
        writeHoldFrames(frames, studio, 6, false);
    }
    studio.setZoom(Zoom::doubled);
    writeHoldFrames(frames, studio, 16, false);
    studio.setZoom(Zoom::fit);

    const fs::path pngFile = folder / "export_4x.png";
    const fs::path jpgFile = folder / "export_4x.jpg";
    const fs::path heicFile = folder / "export_4x.heic";
    const bool pngOK = exportAs(studio, OutputFormat::png, pngFile);
    const bool jpgOK = exportAs(studio, OutputFormat::jpeg, jpgFile);
    writeHoldFrames(frames, studio, 8, false);
    const bool heicOK = exportAs(studio, OutputFormat::heic, heicFile);
    writeHoldFrames(frames, studio, 8, false);

    studio.copyEnhanced();
    studio.finishFileWork();
    report.clipboardPNG = clipboardData("image/png").has_value();
    report.clipboardUpscale =
        upscaleSmallCopyOnClipboard(studio, importedOriginal, report.clipboardUpscaleSize);

    writeHoldFrames(frames, studio, 10, true);
    writeHoldFrames(frames, studio, 10, false);

    report.pngBytes = fileSize(pngFile);
    report.jpgBytes = fileSize(jpgFile);
    report.heicBytes = fileSize(heicFile);
    // The walk's own export, read at any size that fits in memory, as the studio reads results.
    const auto exported = decodeStoredImage(pngFile);
    if (exported) report.outSize = sizeText(exported->width, exported->height);
    report.frames = frames.counter;
    // A result file that does not decode fails the walk like any other check.
    report.ok = pngOK && jpgOK && heicOK && report.clipboardPNG && report.clipboardUpscale &&
                exported.has_value();

    const std::string text = walkReportText(report);
    writeFileAtomically(folder / "walk_result.json", text.data(), text.size());
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    return report.ok ? 0 : 1;
}

}  // namespace velmora
