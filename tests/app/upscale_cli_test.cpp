// The command-line upscaler, run as the real velmora binary with the bundled network.
#include <vips/vips8>

#include "velmora/core/image.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <string>

namespace velmora {
namespace {

namespace fs = std::filesystem;
using velmora::testing::TempDir;

struct Outcome {
    int status = -1;
    std::string out, err;
};

// Runs velmora with the arguments (already shell-quoted) in `cwd`, capturing both streams.
Outcome velmora(const TempDir& dir, const std::string& arguments, const std::string& env = "") {
    const fs::path out = dir / "stdout.txt", err = dir / "stderr.txt";
    const std::string command = "cd '" + dir.path().string() + "' && " + env + " '" +
                                VELMORA_BINARY_DIR + "/bin/velmora' " + arguments + " >'" +
                                out.string() + "' 2>'" + err.string() + "'";
    Outcome run;
    const int raw = std::system(command.c_str());
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    auto slurp = [](const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), {});
    };
    run.out = slurp(out);
    run.err = slurp(err);
    return run;
}

// Saves a w x h image with 3 bands (or 4 with alpha) through libvips, with an optional EXIF
// orientation, and a gradient so that rotations show.
void saveImage(const fs::path& file, int w, int h, int orientation = 0,
               bool transparentLeft = false) {
    static const int vipsReady = VIPS_INIT("upscale_cli_test");
    (void)vipsReady;
    std::vector<std::uint8_t> pixels(std::size_t(w) * h * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            std::uint8_t* p = &pixels[(std::size_t(y) * w + x) * 4];
            p[0] = std::uint8_t(x * 255 / w);
            p[1] = std::uint8_t(y * 255 / h);
            p[2] = 90;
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

}  // namespace
}  // namespace velmora
