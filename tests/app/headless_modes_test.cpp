// The snapshot, demo and verification modes, run as the real velmora binary with the bundled
// Instant network, without a platform named in the environment.
#include "support/files.h"
#include "support/temp_dir.h"
#include "velmora/core/image.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>

namespace velmora {
namespace {

namespace fs = std::filesystem;
using testing::readFile;
using testing::TempDir;

struct Outcome {
    int status = -1;
    std::string out, err;
};

std::string quoted(const fs::path& path) {
    std::string text = "'";
    for (const char c : path.string()) text += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return text + "'";
}

class HeadlessModes : public ::testing::Test {
protected:
    // Runs velmora in the test's folder with its own data and cache folders, no display and no
    // platform set (unless `environment` sets one), so the modes must choose the offscreen
    // platform themselves.
    Outcome velmora(const std::string& arguments, const std::string& environment = "") {
        const fs::path out = dir_ / "stdout.txt", err = dir_ / "stderr.txt";
        const std::string command = "cd " + quoted(dir_.path()) +
                                    " && env -u QT_QPA_PLATFORM -u DISPLAY -u WAYLAND_DISPLAY " +
                                    environment + " XDG_DATA_HOME=" + quoted(dir_ / "data") +
                                    " XDG_CACHE_HOME=" + quoted(dir_ / "cache") +
                                    " HF_HUB_CACHE=" + quoted(dir_ / "hub") +
                                    " XDG_RUNTIME_DIR=" + quoted(runtime()) + " " +
                                    quoted(VELMORA_BINARY_DIR "/bin/velmora") + " " + arguments +
                                    " >" + quoted(out) + " 2>" + quoted(err);
        Outcome run;
        const int raw = std::system(command.c_str());
        run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        run.out = readFile(out);
        run.err = readFile(err);
        return run;
    }

    // Qt warns on standard error when the runtime folder is missing.
    fs::path runtime() const {
        const fs::path folder = dir_ / "runtime";
        fs::create_directories(folder);
        fs::permissions(folder, fs::perms::owner_all);
        return folder;
    }

    static std::pair<int, int> pngSize(const fs::path& file) {
        const auto image = loadOriented(file);
        return image ? std::pair(image->width, image->height) : std::pair(0, 0);
    }

    static int fileCount(const fs::path& folder) {
        std::error_code ignored;
        int count = 0;
        for (auto it = fs::directory_iterator(folder, ignored); it != fs::directory_iterator();
             ++it)
            ++count;
        return count;
    }

    TempDir dir_;
};

TEST_F(HeadlessModes, SnapshotDirCreatesTheFolderAndWritesBothAppearances) {
    const Outcome run = velmora("--snapshot-dir shots/new");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out + run.err, "");
    const fs::path folder = dir_ / "shots" / "new";
    EXPECT_EQ(pngSize(folder / "dark.png"), std::pair(1320, 840));
    EXPECT_EQ(pngSize(folder / "light.png"), std::pair(1320, 840));
    EXPECT_TRUE(readFile(folder / "dark.png") != readFile(folder / "light.png"));
    // Persistence is off: the samples are written, the library file is not.
    EXPECT_FALSE(fs::exists(dir_ / "data" / "Velmora" / "photos.json"));
    EXPECT_GE(fileCount(dir_ / "data" / "Velmora" / "Photos"), 4);
}

TEST_F(HeadlessModes, APlatformThatCannotStartGivesWayToOffscreen) {
    // QT_QPA_PLATFORM kept from a desktop session, on a machine without a display.
    for (const std::string platform : {"xcb", "wayland"}) {
        const Outcome run = velmora("--snapshot-dir " + platform, "QT_QPA_PLATFORM=" + platform);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, "velmora: the Qt platform \"" + platform +
                               "\" cannot start here; drawing offscreen\n");
        EXPECT_EQ(pngSize(dir_ / platform / "light.png"), std::pair(1320, 840)) << platform;
    }
    // The window has nowhere to go: one line and status 1, where Qt alone would abort.
    const Outcome window = velmora("", "QT_QPA_PLATFORM=xcb");
    EXPECT_EQ(window.status, 1);
    EXPECT_EQ(window.err.rfind("velmora: cannot open the window: ", 0), 0u) << window.err;
    EXPECT_EQ(std::count(window.err.begin(), window.err.end(), '\n'), 1) << window.err;
}

TEST_F(HeadlessModes, SnapshotStatesWritesEveryStateAtItsSize) {
    const Outcome run = velmora("--snapshot-states states");
    ASSERT_EQ(run.status, 0) << run.err;
    const std::pair<const char*, std::pair<int, int>> files[] = {
        {"dark.png", {1320, 840}},
        {"light.png", {1320, 840}},
        {"zoom200-dark.png", {1320, 840}},
        {"narrow-dark.png", {780, 620}},
        {"engine-sheet-dark.png", {1320, 840}},
        {"narrow-sheet-dark.png", {390, 760}},
        {"pendant-dark.png", {1320, 840}},
        {"pendant-light.png", {1320, 840}},
        {"working-dark.png", {1320, 840}},
        {"axlarge-dark.png", {390, 620}},
        {"exported-dark.png", {1320, 840}},
        {"de-de-dark.png", {390, 620}},
        {"error-dark.png", {390, 590}},
        {"empty-dark.png", {1320, 840}},
        {"narrow-empty-dark.png", {390, 760}},
    };
    for (const auto& [name, size] : files) EXPECT_EQ(pngSize(dir_ / "states" / name), size) << name;
    EXPECT_EQ(fileCount(dir_ / "states"), 15);
    // Staged states differ from the plain window.
    for (const char* name : {"zoom200-dark.png", "pendant-dark.png", "working-dark.png",
                             "exported-dark.png", "empty-dark.png"})
        EXPECT_TRUE(readFile(dir_ / "states" / name) != readFile(dir_ / "states" / "dark.png"))
            << name;
}

TEST_F(HeadlessModes, RenderingModesFailQuietlyIntoAnUnwritableFolder) {
    std::ofstream(dir_ / "plain-file") << "not a folder";
    for (const char* option : {"--snapshot-dir", "--snapshot-states", "--record-demo"}) {
        const Outcome run = velmora(std::string(option) + " plain-file/out");
        EXPECT_EQ(run.status, 1) << option;
        EXPECT_EQ(run.out + run.err, "") << option;
    }
}

TEST_F(HeadlessModes, RecordDemoWritesAllFramesAndReplacesOldOnes) {
    fs::create_directories(dir_ / "demo");
    std::ofstream(dir_ / "demo" / "frame_0005.png") << "old";
    const Outcome run = velmora("--record-demo demo");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(fileCount(dir_ / "demo"), 160);
    for (const char* name :
         {"frame_0000.png", "frame_0005.png", "frame_0131.png", "frame_0159.png"})
        EXPECT_EQ(pngSize(dir_ / "demo" / name), std::pair(1320, 840)) << name;
    // The sheet comes down at frame 132.
    EXPECT_TRUE(readFile(dir_ / "demo" / "frame_0131.png") !=
                readFile(dir_ / "demo" / "frame_0132.png"));
    EXPECT_TRUE(readFile(dir_ / "demo" / "frame_0132.png") ==
                readFile(dir_ / "demo" / "frame_0159.png"));
}

TEST_F(HeadlessModes, VerifyWalkReportsEveryCheck) {
    // A title with a quote and a backslash, written with JSON escapes.
    const fs::path input = dir_ / "in" / "walk \"one\" \\ photo.png";
    Image image(64, 48);
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x) {
            image.row(y)[4 * x] = std::uint8_t(x * 4);
            image.row(y)[4 * x + 1] = std::uint8_t(y * 5);
            image.row(y)[4 * x + 2] = 90;
        }
    fs::create_directories(input.parent_path());
    ASSERT_TRUE(writeImage(image, input, OutputFormat::png));

    const Outcome run = velmora("--verify-walk " + quoted(input) + " walk");
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    // Where no sound card exists (as on the test machines), the walk's sounds fail without a word.
    EXPECT_EQ(run.err, "");
    const fs::path folder = dir_ / "walk";
    const std::string report = readFile(folder / "walk_result.json");
    EXPECT_EQ(run.out, report + "\n");
    ASSERT_FALSE(report.empty());
    EXPECT_EQ(report.back(), '}');

    const auto json = nlohmann::ordered_json::parse(report);
    std::vector<std::string> keys;
    for (const auto& item : json.items()) keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"ok", "imported", "in_size", "out_size",
                                              "live_ane_ms", "png_bytes", "jpg_bytes", "heic_bytes",
                                              "clipboard_png_ok", "clipboard_upscale_4x_ok",
                                              "clipboard_upscale_size", "frames"}));
    EXPECT_EQ(json["ok"], true);
    EXPECT_EQ(json["imported"], "walk \"one\" \\ photo");
    EXPECT_EQ(json["in_size"], "64x48");
    EXPECT_EQ(json["out_size"], "256x192");
    EXPECT_GT(json["live_ane_ms"].get<double>(), 0);
    EXPECT_EQ(json["png_bytes"], fs::file_size(folder / "export_4x.png"));
    EXPECT_EQ(json["jpg_bytes"], fs::file_size(folder / "export_4x.jpg"));
    EXPECT_EQ(json["heic_bytes"], fs::file_size(folder / "export_4x.heic"));
    EXPECT_EQ(json["clipboard_png_ok"], true);
    EXPECT_EQ(json["clipboard_upscale_4x_ok"], true);
    EXPECT_EQ(json["clipboard_upscale_size"], "384x288");  // 4x the 96 x 72 copy
    EXPECT_EQ(json["frames"], 120);
    EXPECT_EQ(fileCount(folder / "walk_frames"), 120);
    EXPECT_EQ(pngSize(folder / "walk_frames" / "f_0119.png"), std::pair(1320, 840));
    EXPECT_TRUE(fs::exists(folder / "drop_folder" / input.filename()));
}

TEST_F(HeadlessModes, VerifyWalkCopiesAFolderInputWhole) {
    const fs::path input = dir_ / "shots";
    fs::create_directories(input / "nested");
    ASSERT_TRUE(writeImage(Image(64, 48), input / "nested" / "harbour.png", OutputFormat::png));
    ASSERT_TRUE(writeImage(Image(8, 8), input / ".hidden.png", OutputFormat::png));
    // Links are copied as links: neither the loop nor the folder outside is walked into.
    fs::create_directory_symlink(".", input / "loop");
    fs::create_directories(dir_ / "elsewhere");
    ASSERT_TRUE(writeImage(Image(8, 8), dir_ / "elsewhere" / "outside.png", OutputFormat::png));
    fs::create_directory_symlink(dir_ / "elsewhere", input / "a link");

    // The trailing slash a shell completes a folder with.
    const Outcome run = velmora("--verify-walk " + quoted(input) + "/ walk");
    const fs::path copy = dir_ / "walk" / "drop_folder" / "shots";
    EXPECT_TRUE(fs::exists(copy / "nested" / "harbour.png"));
    EXPECT_TRUE(fs::exists(copy / ".hidden.png"));
    EXPECT_TRUE(fs::is_symlink(copy / "loop") && fs::is_symlink(copy / "a link"));

    // The walk goes on with the folder's one visible photo, the clipboard road too: it takes the
    // photo that the import selected.
    ASSERT_FALSE(run.out.empty()) << run.err;
    const auto json = nlohmann::json::parse(run.out);
    EXPECT_EQ(json["imported"], "harbour");
    EXPECT_EQ(json["in_size"], "64x48");
    EXPECT_EQ(json["out_size"], "256x192");
    EXPECT_GT(json["heic_bytes"].get<int>(), 0);
    EXPECT_EQ(json["clipboard_png_ok"], true);
    EXPECT_EQ(json["clipboard_upscale_4x_ok"], true);
    EXPECT_EQ(json["clipboard_upscale_size"], "384x288");  // 96 x 72, four times
    EXPECT_EQ(json["ok"], true);
    EXPECT_EQ(run.status, 0);
}

TEST_F(HeadlessModes, VerifyWalkStopsWhenNothingIsImported) {
    // Not an image, and a FIFO that no one writes (the walk must not wait on it).
    std::ofstream(dir_ / "notes.txt") << "not an image";
    ASSERT_EQ(::mkfifo((dir_ / "fifo.png").c_str(), 0644), 0);
    for (const char* input : {"notes.txt", "fifo.png"}) {
        SCOPED_TRACE(input);
        const Outcome run = velmora(std::string("--verify-walk ") + input + " walk");
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, "verify-walk: failed to import folder " +
                               (dir_ / "walk" / "drop_folder").string() + "\n");
        EXPECT_EQ(run.out, "");
        EXPECT_FALSE(fs::exists(dir_ / "walk" / "walk_result.json"));
    }
}

}  // namespace
}  // namespace velmora
