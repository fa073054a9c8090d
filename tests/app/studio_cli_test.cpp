// The command-line upscaler with the Studio engine, run as the real velmora binary: the weights
// come from a model hub on loopback into an empty cache, once.
#include <vips/vips8>

#include "velmora/core/image.h"

#include "support/damaged_images.h"
#include "support/files.h"
#include "support/https_server.h"
#include "support/temp_dir.h"
#include "support/tiny_seedvr2_weights.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <regex>
#include <string>

namespace velmora {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::HttpsServer;
using testing::readFile;
using testing::TempDir;

// Used both to set up the hub's routes and to check the cache. Its four names are the four
// requests expected of the first run.
const char* const files[] = {"config.json", "pos_emb.safetensors", "vae.safetensors",
                             "transformer.safetensors"};

// The status stays -1 unless the command exits normally, a value that no test expects. The seconds
// are wall-clock time for the whole shell command.
struct Outcome {
    int status = -1;
    std::string out, err;
    double seconds = 0;
};

// Writes an RGB image with a repeatable pattern. libvips must be initialised before its first use,
// and the static variable does that once per process.
void savePng(const fs::path& file, int w, int h) {
    static const int vipsReady = VIPS_INIT("studio_cli_test");
    (void)vipsReady;
    // The cast comes first so that the product is computed in size_t rather than int.
    std::vector<std::uint8_t> pixels(std::size_t(w) * h * 3);
    for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = std::uint8_t(i * 37 % 251);
    // libvips does not copy this memory, so the vector has to outlive the write, which is what
    // reads the pixels.
    vips::VImage::new_from_memory(pixels.data(), pixels.size(), w, h, 3, VIPS_FORMAT_UCHAR)
        .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB))
        .write_to_file(file.c_str());
}

// The weights and the hub are built once for the suite, while each test gets its own folder and so
// starts with an empty cache.
class StudioCLI : public ::testing::Test {
protected:
    // The routes name files inside the served folder, so that folder must exist for as long as the
    // server answers. The teardown therefore deletes the server first.
    static void SetUpTestSuite() {
        served_ = new TempDir;
        testing::writeTinySeedVR2Weights(served_->path());
        server_ = new HttpsServer;
        json routes;
        for (const char* name : files)
            routes[std::string("/mlx-community/SeedVR2-3B-mlx-int8/resolve/main/") + name] = {
                {"file", (served_->path() / name).string()}};
        server_->setRoutes(routes);
    }
    static void TearDownTestSuite() {
        delete server_;
        delete served_;
    }

    // Runs velmora in the temporary folder with its caches and home there, the hub at
    // `endpoint`, and the server's certificate trusted through OpenSSL's own setting.
    // `limits`, when given, is a shell command run before velmora ("ulimit -v N &&").
    Outcome velmora(const std::string& arguments, const std::string& endpoint,
                    const std::string& limits = "") {
        const fs::path out = dir_ / "stdout.txt", err = dir_ / "stderr.txt";
        // The caller's own hub settings are removed, or they could lead the run to a cache outside
        // the test. A limit runs in the same shell, so velmora inherits it.
        const std::string command =
            "cd '" + dir_.path().string() + "' && " + limits + " env -u HF_HUB_CACHE -u HF_HOME" +
            " XDG_CACHE_HOME='" + (dir_ / "cache").string() + "' HOME='" +
            (dir_ / "home").string() + "' HF_ENDPOINT='" + endpoint + "' SSL_CERT_FILE='" +
            server_->certificateFile().string() + "' '" + VELMORA_BINARY_DIR + "/bin/velmora' " +
            arguments + " >'" + out.string() + "' 2>'" + err.string() + "'";
        Outcome run;
        const auto t0 = std::chrono::steady_clock::now();
        const int raw = std::system(command.c_str());
        run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        // WEXITSTATUS has a meaning only after a normal exit.
        run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        run.out = readFile(out);
        run.err = readFile(err);
        return run;
    }

    TempDir dir_;
    static TempDir* served_;
    static HttpsServer* server_;
};

TempDir* StudioCLI::served_ = nullptr;
HttpsServer* StudioCLI::server_ = nullptr;

// The whole output must match, including the line feed and the single decimal of the time. The
// four groups are the input's width and height, then the result's.
const std::regex resultLine(
    R"(\{"ok":true,"engine":"studio","in_w":(\d+),"in_h":(\d+),"out_w":(\d+),"out_h":(\d+),"elapsed_ms":\d+\.\d\}\n)");

TEST_F(StudioCLI, DownloadsOnceIntoTheCacheAndWritesThe4xPng) {
    savePng(dir_ / "small.png", 16, 8);
    savePng(dir_ / "wide.png", 257, 4);  // 1028 x 16 at 4x: two tiles
    // The server is shared by the suite, so requests from an earlier test must not be counted
    // here.
    server_->clearRequests();

    struct Case {
        const char* input;
        int w, h;
        std::size_t requests;
    };
    // The order matters: the first run fills the cache with four downloads, and the second finds
    // everything there.
    for (const Case c : {Case{"small.png", 16, 8, 4}, Case{"wide.png", 257, 4, 0}}) {
        SCOPED_TRACE(c.input);
        const Outcome run =
            velmora(std::string("--upscale-cli ") + c.input + " out.png --engine studio",
                    server_->baseUrl());
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, "");
        std::smatch m;
        ASSERT_TRUE(std::regex_match(run.out, m, resultLine)) << run.out;
        EXPECT_EQ(std::stoi(m[1]), c.w);
        EXPECT_EQ(std::stoi(m[2]), c.h);
        EXPECT_EQ(std::stoi(m[3]), 4 * c.w);
        EXPECT_EQ(std::stoi(m[4]), 4 * c.h);
        // Both runs write to out.png. Their sizes differ, 64 x 32 and then 1028 x 16, so a file
        // left from the first run cannot pass for the second.
        const auto image = loadOriented(dir_ / "out.png");
        ASSERT_TRUE(image);
        EXPECT_EQ(image->width, 4 * c.w);
        EXPECT_EQ(image->height, 4 * c.h);
        EXPECT_EQ(server_->requests().size(), c.requests);  // the second run downloads nothing
        server_->clearRequests();
    }
    // The slash of the repository name becomes "--" in the folder name.
    const fs::path cache = dir_ / "cache" / "vantremo" / "mlx-community--SeedVR2-3B-mlx-int8";
    for (const char* name : files)
        EXPECT_EQ(fs::file_size(cache / name), fs::file_size(served_->path() / name)) << name;
    EXPECT_EQ(readFile(cache / "config.json"), readFile(served_->path() / "config.json"));
}

// Nothing is expected to listen on port 1 of loopback, so the connection should fail at once. The
// error names config.json, the file asked for first.
TEST_F(StudioCLI, NoReachableHubIsTheHubErrorAndExitOne) {
    savePng(dir_ / "in.png", 8, 8);
    const Outcome run =
        velmora("--upscale-cli in.png out.png --engine studio", "https://127.0.0.1:1/");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    // Only the start of the message is compared, as the reason after it comes from the network
    // layer.
    EXPECT_EQ(run.err.rfind("upscale-cli error: Download of config.json failed: ", 0), 0u)
        << run.err;
    EXPECT_EQ(run.err.back(), '\n');
    EXPECT_FALSE(fs::exists(dir_ / "out.png"));
    EXPECT_LT(run.seconds, 10.0);
}

TEST_F(StudioCLI, AResultTooLargeForTheProcessFailsBeforeThePreScale) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer maps far more address space than any such limit allows";
#endif
    // 119.9 megapixels of black: the pre-scaled pixels and the result are 7.7 GB each, more
    // than the address space the run may use; the input decodes well within it.
    ASSERT_TRUE(testing::writeBlackPng(dir_ / "black.png", 10950, 10950));
    // ulimit counts in units of 1024 bytes, which makes 7,680,000,000 bytes. The result, 43800 x
    // 43800 pixels of 4 bytes, takes 7,673,760,000, and the few megabytes left cannot hold the
    // rest of the process.
    const Outcome run = velmora("--upscale-cli black.png out.png --engine studio",
                                server_->baseUrl(), "ulimit -v 7500000 &&");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "upscale-cli error: Failed to build output CGImage\n");
    EXPECT_FALSE(fs::exists(dir_ / "out.png"));
}

}  // namespace
}  // namespace velmora
