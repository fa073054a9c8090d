// The command-line upscaler, run as the real velmora binary with the bundled network.
#include <vips/vips8>

#include "velmora/core/image.h"

#include "support/damaged_images.h"
#include "support/files.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <regex>
#include <string>

namespace velmora {
namespace {

namespace fs = std::filesystem;
using velmora::testing::readFile;
using velmora::testing::TempDir;

struct Outcome {
    int status = -1;
    std::string out, err;
};

// Runs velmora with the arguments (already shell-quoted) in `cwd`, capturing both streams; `env`
// stands before the program: variables, or a shell command ending in "&&" ("ulimit -v N &&").
Outcome velmora(const TempDir& dir, const std::string& arguments, const std::string& env = "") {
    const fs::path out = dir / "stdout.txt", err = dir / "stderr.txt";
    const std::string command = "cd '" + dir.path().string() + "' && " + env + " '" +
                                VELMORA_BINARY_DIR + "/bin/velmora' " + arguments + " >'" +
                                out.string() + "' 2>'" + err.string() + "'";
    Outcome run;
    const int raw = std::system(command.c_str());
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    run.out = readFile(out);
    run.err = readFile(err);
    return run;
}

// Saves a w x h image with 3 bands (or 4 with alpha) through libvips, with an optional EXIF
// orientation, and a gradient so that rotations show.
void saveImage(const fs::path& file, int w, int h, int orientation = 0,
               bool transparentLeft = false, bool noisy = false) {
    static const int vipsReady = VIPS_INIT("upscale_cli_test");
    (void)vipsReady;
    std::vector<std::uint8_t> pixels(std::size_t(w) * h * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            std::uint8_t* p = &pixels[(std::size_t(y) * w + x) * 4];
            p[0] = std::uint8_t(x * 255 / w);
            p[1] = std::uint8_t(y * 255 / h);
            p[2] = noisy ? std::uint8_t((x * 7919 + y * 104729) * 2654435761u >> 24) : 90;
            p[3] = transparentLeft && x < w / 2 ? 0 : 255;
        }
    vips::VImage image =
        vips::VImage::new_from_memory(pixels.data(), pixels.size(), w, h, 4, VIPS_FORMAT_UCHAR);
    if (!transparentLeft) image = image.extract_band(0, vips::VImage::option()->set("n", 3));
    image = image.copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
    if (orientation) image.set("orientation", orientation);
    image.write_to_file(file.c_str());
}

const std::regex resultLine(
    R"(\{"ok":true,"engine":"instant","in_w":(\d+),"in_h":(\d+),"out_w":(\d+),"out_h":(\d+),"elapsed_ms":\d+\.\d\}\n)");

TEST(UpscaleCLI, PrintsTheResultLineAndWritesA4xPng) {
    TempDir dir;
    saveImage(dir / "in.png", 40, 30);
    struct Case {
        const char* env;
        const char* output;
    };
    // The line is the same under a German locale, and ".jpg" still receives PNG data.
    for (const Case c :
         {Case{"", "out.png"}, Case{"LC_ALL=de_DE.UTF-8 LANG=de_DE.UTF-8", "out.jpg"}}) {
        SCOPED_TRACE(c.output);
        const Outcome run = velmora(dir, std::string("--upscale-cli in.png ") + c.output, c.env);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, "");
        std::smatch m;
        ASSERT_TRUE(std::regex_match(run.out, m, resultLine)) << run.out;
        EXPECT_EQ(m[1], "40");
        EXPECT_EQ(m[2], "30");
        EXPECT_EQ(m[3], "160");
        EXPECT_EQ(m[4], "120");
        std::ifstream png(dir / c.output, std::ios::binary);
        char magic[8] = {};
        png.read(magic, 8);
        EXPECT_EQ(std::string(magic, 8), "\x89PNG\r\n\x1a\n");
        const auto image = loadOriented(dir / c.output);
        ASSERT_TRUE(image);
        EXPECT_EQ(image->width, 160);
        EXPECT_EQ(image->height, 120);
    }
}

TEST(UpscaleCLI, RotatedInputIsUpscaledUpright) {
    TempDir dir;
    saveImage(dir / "turned.jpg", 48, 32, 6);  // stored landscape, shown portrait
    ASSERT_EQ(loadOriented(dir / "turned.jpg")->width, 32);
    const Outcome run = velmora(dir, "--upscale-cli turned.jpg out.png");
    EXPECT_EQ(run.status, 0) << run.err;
    std::smatch m;
    ASSERT_TRUE(std::regex_match(run.out, m, resultLine)) << run.out;
    EXPECT_EQ(m[1].str() + "x" + m[2].str() + " -> " + m[3].str() + "x" + m[4].str(),
              "32x48 -> 128x192");
}

TEST(UpscaleCLI, TransparentAreasComeOutWhite) {
    TempDir dir;
    saveImage(dir / "alpha.png", 40, 24, 0, true);
    const Outcome run = velmora(dir, "--upscale-cli alpha.png out.png");
    ASSERT_EQ(run.status, 0) << run.err;
    const auto image = loadOriented(dir / "out.png");
    ASSERT_TRUE(image);
    // The middle of the transparent left half: white in, so (near) white out.
    const std::uint8_t* p = image->row(48) + 30 * 4;
    EXPECT_GE(p[0], 245);
    EXPECT_GE(p[1], 245);
    EXPECT_GE(p[2], 245);
}

TEST(UpscaleCLI, DamagedInputsFailAndStandardErrorHoldsOnlyOurOwnLine) {
    // libjpeg warns about each of these through libvips; none of it reaches standard error.
    TempDir dir;
    saveImage(dir / "whole.jpg", 64, 48, 0, false, true);
    const std::string jpeg = readFile(dir / "whole.jpg");
    struct Case {
        const char* name;
        std::string bytes;
        bool read;
    };
    const Case cases[] = {
        {"cut.jpg", jpeg.substr(0, jpeg.size() * 2 / 3), false},
        {"liar.jpg", testing::jpegDeclaring(jpeg, 10000, 10000), false},
        {"damaged.jpg", testing::jpegWithDamagedScan(jpeg), false},
        {"stray.jpg", testing::jpegWithStrayBytes(jpeg), true},  // harmless: upscaled
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.bytes.empty());
        std::ofstream(dir / c.name, std::ios::binary) << c.bytes;
        const Outcome run = velmora(dir, std::string("--upscale-cli ") + c.name + " out.png");
        EXPECT_EQ(run.status, c.read ? 0 : 1);
        EXPECT_EQ(run.err,
                  c.read ? "" : "upscale-cli: failed to read " + (dir / c.name).string() + "\n");
        EXPECT_EQ(run.out.empty(), !c.read);
    }
}

// Starts velmora on a large noisy input, and sends the signal the moment the result's partial
// file appears beside out.png (seen through inotify). Returns the wait status, or -1 when the run
// finished before the signal could reach it.
int interruptWhileWriting(const TempDir& dir, int signal) {
    const int watch = ::inotify_init1(IN_CLOEXEC);
    if (watch < 0 || ::inotify_add_watch(watch, dir.path().c_str(), IN_CREATE) < 0) return -2;
    const std::string binary = std::string(VELMORA_BINARY_DIR) + "/bin/velmora";
    const std::string input = (dir / "in.png").string(), output = (dir / "out.png").string();
    const char* argv[] = {binary.c_str(), "--upscale-cli", input.c_str(), output.c_str(), nullptr};
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, binary.c_str(), nullptr, &attributes,
                                      const_cast<char**>(argv), environ);
    posix_spawnattr_destroy(&attributes);
    if (spawned != 0) return -2;

    bool sent = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    while (!sent && std::chrono::steady_clock::now() < deadline) {
        pollfd ready{watch, POLLIN, 0};
        if (::poll(&ready, 1, 200) <= 0) {
            if (::waitpid(pid, nullptr, WNOHANG) == pid) return -1;  // ended without writing
            continue;
        }
        alignas(inotify_event) char buffer[4096];
        const ssize_t length = ::read(watch, buffer, sizeof buffer);
        for (ssize_t at = 0; at < length && !sent;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            if (event->len && std::string(event->name).starts_with("out.png.partial-")) {
                ::kill(pid, signal);
                sent = true;
            }
            at += ssize_t(sizeof(inotify_event) + event->len);
        }
    }
    ::close(watch);
    if (!sent) ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return sent ? status : -2;
}

TEST(UpscaleCLI, AnInterruptedWriteLeavesNoPartialFile) {
    TempDir dir;
    saveImage(dir / "in.png", 240, 160, 0, false, true);  // about 2 MB of PNG to write
    for (const int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        // A signal that comes only after the rename (it never has) would leave a whole out.png:
        // then the run is repeated.
        bool interrupted = false;
        for (int attempt = 0; attempt < 3 && !interrupted; ++attempt) {
            fs::remove(dir / "out.png");
            const int status = interruptWhileWriting(dir, signal);
            ASSERT_NE(status, -2) << "velmora did not start or never wrote its result";
            for (const auto& entry : fs::directory_iterator(dir.path()))
                EXPECT_EQ(entry.path().filename().string().find(".partial-"), std::string::npos)
                    << entry.path();
            if (status == -1 || !WIFSIGNALED(status) || fs::exists(dir / "out.png")) continue;
            EXPECT_EQ(WTERMSIG(status), signal);
            interrupted = true;
        }
        EXPECT_TRUE(interrupted) << "the signal never reached velmora while it was writing";
    }
}

TEST(UpscaleCLI, FailuresExitWithStatusOne) {
    TempDir dir;
    saveImage(dir / "in.png", 16, 16);
    {
        const Outcome run = velmora(dir, "--upscale-cli missing.png out.png");
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "upscale-cli: failed to read " + (dir / "missing.png").string() + "\n");
    }
    {
        std::ofstream(dir / "fake.jpg") << "not an image";
        const Outcome run = velmora(dir, "--upscale-cli fake.jpg out.png");
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, "upscale-cli: failed to read " + (dir / "fake.jpg").string() + "\n");
    }
    {
        const Outcome run = velmora(dir, "--upscale-cli in.png no/such/folder/out.png");
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "");
        EXPECT_FALSE(fs::exists(dir / "no"));
    }
}

TEST(UpscaleCLI, WhatIsNotARegularFileIsRefused) {
    // Inputs: a device never ends and a FIFO without a writer never starts; both fail at once.
    TempDir dir;
    saveImage(dir / "in.png", 16, 16);
    ASSERT_EQ(::mkfifo((dir / "fifo.png").c_str(), 0644), 0);
    fs::create_directory(dir / "folder.png");
    for (const fs::path& input : {fs::path("/dev/zero"), dir / "fifo.png", dir / "folder.png"}) {
        SCOPED_TRACE(input);
        const Outcome run = velmora(dir, "'--upscale-cli' '" + input.string() + "' out.png");
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "upscale-cli: failed to read " + input.string() + "\n");
    }
    EXPECT_FALSE(fs::exists(dir / "out.png"));

    // Outputs that are not files fail as an unwritable output does, and stay what they were.
    ASSERT_EQ(::mkfifo((dir / "fifo.out").c_str(), 0644), 0);
    fs::create_directory(dir / "folder.out");
    std::vector<std::string> outputs = {"fifo.out", "folder.out"};
    // The tester's case, /dev/full replaced by a PNG, on a device made here where that works.
    if (::mknod((dir / "device.out").c_str(), S_IFCHR | 0644, ::makedev(1, 7)) == 0)
        outputs.push_back("device.out");
    for (const std::string& name : outputs) {
        SCOPED_TRACE(name);
        const auto type = fs::symlink_status(dir / name).type();
        const Outcome run = velmora(dir, "--upscale-cli in.png " + name);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(fs::symlink_status(dir / name).type(), type);
    }
    for (const auto& entry : fs::directory_iterator(dir.path()))
        EXPECT_EQ(entry.path().filename().string().find(".partial-"), std::string::npos);
}

TEST(UpscaleCLI, AResultTooLargeForTheProcessFailsWithTheEnginesError) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer maps far more address space than any such limit allows";
#endif
    // 119.9 megapixels of black in about 120 KB: its 4x result alone is 7.7 GB, more than the
    // address space the run may use, while the input itself decodes well within it.
    TempDir dir;
    ASSERT_TRUE(testing::writeBlackPng(dir / "black.png", 10950, 10950));
    const Outcome run = velmora(dir, "--upscale-cli black.png out.png", "ulimit -v 7500000 &&");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "upscale-cli error: Failed to build output CGImage\n");
    EXPECT_FALSE(fs::exists(dir / "out.png"));
}

}  // namespace
}  // namespace velmora
