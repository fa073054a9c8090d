/*
 * Downloads model files from a local HTTPS server and checks which requests were made, what ends
 * up on disk and which error is thrown. A test sets the server's routes, calls hub::snapshot or
 * SeedVR2Weights::from, then reads the recorded requests and the folder. The server is shared by
 * the suite, while the folders are new for each test. The endpoint, the cache root and the
 * certificate file are process-wide settings, so the fixture sets them again before each test, and
 * these tests can't run side by side in one process.
 */
#include <gtest/gtest.h>
#include <mlx/mlx.h>
#include <openssl/sha.h>

#include <cstdlib>

#include "support/files.h"
#include "support/https_server.h"
#include "support/temp_dir.h"
#include "vantremo/hub.h"
#include "vantremo/weights.h"

namespace fs = std::filesystem;
namespace hub = vantremo::HFHub;
using nlohmann::json;
using velmora::testing::HttpsServer;
using velmora::testing::readFile;
using velmora::testing::TempDir;
using velmora::testing::writeFile;

namespace {

const std::string repo = "org/tiny-model";
// Path prefix for a file of repo at revision main; a file name follows directly.
const std::string resolve = "/org/tiny-model/resolve/main/";

// Lowercase hex digest, the form in which the tests state checksums in response headers.
std::string sha256Hex(const std::string& data) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest);
    std::string out;
    // Two hex digits and the terminating null.
    char buffer[3];
    for (unsigned char byte : digest) {
        // The zero padding keeps two digits per byte: 10 gives "0a", so the digest has 64
        // characters.
        std::snprintf(buffer, sizeof buffer, "%02x", byte);
        out += buffer;
    }
    return out;
}

// Paths in the order the server recorded them, so comparing the whole list also checks order and
// repeats.
std::vector<std::string> requestedPaths(const HttpsServer& server) {
    std::vector<std::string> out;
    for (const auto& request : server.requests()) out.push_back(request["path"]);
    return out;
}

// Folder entries other than the named files: leftovers of a download.
std::vector<std::string> strayFiles(const fs::path& folder,
                                    const std::vector<std::string>& expected) {
    // Expected files that are absent are not reported; callers check for those separately.
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (std::find(expected.begin(), expected.end(), name) == expected.end())
            out.push_back(name);
    }
    return out;
}

class HubTest : public ::testing::Test {
protected:
    // One server serves the whole suite. Its certificate is its own, so the client must be given
    // it before a connection can succeed.
    static void SetUpTestSuite() {
        server_ = new HttpsServer;
        hub::setCertificateAuthorityFile(server_->certificateFile());
    }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    // Requests are cleared because the server outlives the test, but routes stay as the previous
    // test left them: a test that downloads must set its own. Setting the variables here also
    // undoes changes made by an earlier test.
    void SetUp() override {
        ::setenv("HF_ENDPOINT", server_->baseUrl().c_str(), 1);
        ::setenv("XDG_CACHE_HOME", cache_.path().c_str(), 1);
        hub::setCertificateAuthorityFile(server_->certificateFile());
        server_->clearRequests();
    }

    // Serves each of the four weights files with its name as content.
    static json fourFiles() {
        // The bodies are not empty, which matters because an empty file counts as absent.
        json routes = json::object();
        for (const auto& name : hub::seedvr2Files)
            routes[resolve + name] = {{"body", "<" + name + ">"}};
        return routes;
    }

    static HttpsServer* server_;
    // Root of the default download folder, used when a test names no folder.
    TempDir cache_;
    // For tests that pass a folder explicitly.
    TempDir dir_;
};

HttpsServer* HubTest::server_ = nullptr;

}  // namespace

// A file that exists and is not empty counts as complete; its content is not compared with the
// hub, so a single "x" is enough.
TEST_F(HubTest, CompleteFolderMakesNoRequest) {
    for (const auto& name : hub::seedvr2Files) writeFile(dir_ / name, "x");
    EXPECT_EQ(hub::snapshot(repo, hub::seedvr2Files, "main", dir_.path()), dir_.path());
    EXPECT_TRUE(server_->requests().empty());
}

// The sweep runs even when nothing has to be fetched. It matches names built from the requested
// files, with or without a random suffix after .part, so notes.part stays.
TEST_F(HubTest, LeftoversOfAKilledDownloadAreSwept) {
    for (const auto& name : hub::seedvr2Files) writeFile(dir_ / name, "x");
    writeFile(dir_ / "transformer.safetensors.part.Ab12Cd", "half a download");
    writeFile(dir_ / "vae.safetensors.part", "whole, but never moved into place");
    writeFile(dir_ / "notes.part", "not a file of this repository");
    hub::snapshot(repo, hub::seedvr2Files, "main", dir_.path());
    EXPECT_FALSE(fs::exists(dir_ / "transformer.safetensors.part.Ab12Cd"));
    EXPECT_FALSE(fs::exists(dir_ / "vae.safetensors.part"));
    EXPECT_TRUE(fs::exists(dir_ / "notes.part"));
    EXPECT_EQ(readFile(dir_ / "vae.safetensors"), "x");
}

TEST_F(HubTest, FetchesAbsentAndEmptyFilesInOrderAndReplacesAStalePart) {
    server_->setRoutes(fourFiles());
    const fs::path folder = dir_ / "new" / "nested";  // an explicit folder, created as it stands
    fs::create_directories(folder);
    writeFile(folder / "config.json", "");                     // empty: fetched again
    writeFile(folder / "config.json.part", "stale leftover");  // from an interrupted run
    writeFile(folder / "vae.safetensors", "kept");             // present: not fetched

    EXPECT_EQ(hub::snapshot(repo, hub::seedvr2Files, "main", folder), folder);

    // vae.safetensors is missing from the list because it was present; the others follow the order
    // of seedvr2Files.
    EXPECT_EQ(requestedPaths(*server_),
              (std::vector<std::string>{resolve + "config.json", resolve + "pos_emb.safetensors",
                                        resolve + "transformer.safetensors"}));
    EXPECT_EQ(readFile(folder / "config.json"), "<config.json>");
    EXPECT_EQ(readFile(folder / "pos_emb.safetensors"), "<pos_emb.safetensors>");
    EXPECT_EQ(readFile(folder / "vae.safetensors"), "kept");
    EXPECT_EQ(readFile(folder / "transformer.safetensors"), "<transformer.safetensors>");
    EXPECT_TRUE(strayFiles(folder, hub::seedvr2Files).empty());
    // Header names are case-insensitive, so they are lowercased before the comparison.
    for (const auto& request : server_->requests())
        for (const auto& [header, value] : request["headers"].items()) {
            std::string lower = header;
            // std::tolower is undefined for negative values other than EOF, which a plain char can
            // hold.
            for (char& ch : lower) ch = char(std::tolower(static_cast<unsigned char>(ch)));
            EXPECT_NE(lower, "authorization");
        }
}

TEST_F(HubTest, HttpErrorStopsTheSnapshotAndKeepsEarlierFiles) {
    json routes = fourFiles();
    routes.erase(resolve + "transformer.safetensors");  // answered with 404
    // Listed after the failing file and available, so a request for it would show that the
    // snapshot went on after the error.
    routes[resolve + "later.json"] = {{"body", "later"}};
    server_->setRoutes(routes);
    auto files = hub::seedvr2Files;
    files.push_back("later.json");

    try {
        hub::snapshot(repo, files, "main", dir_.path());
        FAIL() << "no error";
    } catch (const hub::HubError& error) {
        EXPECT_STREQ(error.what(), "HTTP 404 for transformer.safetensors");
    }
    // Three files that succeed and the one that fails; a fifth request would be later.json.
    EXPECT_EQ(server_->requests().size(), 4u);
    for (int i = 0; i < 3; ++i) EXPECT_GT(fs::file_size(dir_ / hub::seedvr2Files[i]), 0u);
    EXPECT_TRUE(strayFiles(dir_.path(), {hub::seedvr2Files.begin(), hub::seedvr2Files.begin() + 3})
                    .empty());

    // The next call fetches only what is still missing.
    server_->setRoutes(fourFiles());
    // Drops the first call's four requests, so that the list below holds only those of the second
    // call.
    server_->clearRequests();
    hub::snapshot(repo, hub::seedvr2Files, "main", dir_.path());
    EXPECT_EQ(requestedPaths(*server_),
              std::vector<std::string>{resolve + "transformer.safetensors"});
}

// The size and checksum are stated by the redirecting response, not by the one that carries the
// body, so they have to be kept across the redirect. The checksum is in quotes, as entity tags
// are, and must still match the bare digest.
TEST_F(HubTest, FollowsRedirectsAndChecksWhatTheHubStates) {
    const std::string body = "weights of the model";
    const json stated = {{"X-Linked-Size", std::to_string(body.size())},
                         {"X-Linked-Etag", "\"" + sha256Hex(body) + "\""}};
    server_->setRoutes({{resolve + "config.json", {{"location", "/cdn/blob"}, {"headers", stated}}},
                        {"/cdn/blob", {{"body", body}}}});
    const fs::path folder = dir_ / "made" / "here";  // created when missing
    EXPECT_EQ(hub::snapshot(repo, {"config.json"}, "main", folder), folder);
    EXPECT_EQ(readFile(folder / "config.json"), body);
    EXPECT_EQ(requestedPaths(*server_),
              (std::vector<std::string>{resolve + "config.json", "/cdn/blob"}));
}

TEST_F(HubTest, RejectedDownloadsInstallNothing) {
    const std::string body = "weights of the model";
    // A well-formed digest of other content, so the download fails on the value and not on the
    // format.
    const std::string wrongSha = sha256Hex("something else");
    // The expected text names the protocol and not a failed connection: the redirect is refused
    // before anything is sent to that port.
    const std::string httpRedirect = "http://127.0.0.1:1/cdn/blob";
    const struct {
        const char* what;
        json route;
        std::string message;  // start of the error text
    } cases[] = {
        {"truncated body", {{"body", body}, {"short_by", 100}}, "Download of config.json failed"},
        {"size differs",
         {{"body", body}, {"headers", {{"X-Linked-Size", "999"}}}},
         "Download of config.json is incomplete: 20 of 999 bytes"},
        {"linked checksum differs",
         {{"body", body}, {"headers", {{"X-Linked-Etag", "\"" + wrongSha + "\""}}}},
         "Download of config.json does not match its checksum"},
        {"etag checksum differs",
         {{"body", body}, {"headers", {{"ETag", "\"" + wrongSha + "\""}}}},
         "Download of config.json does not match its checksum"},
        {"redirect to plain HTTP",
         {{"location", httpRedirect}},
         "Download of config.json failed: Unsupported protocol"},
        {"server error", {{"status", 503}, {"body", "busy"}}, "HTTP 503 for config.json"},
    };
    // The cases share one folder, which must be empty again after each, so no case can pass on
    // what another left.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        server_->setRoutes({{resolve + "config.json", c.route}});
        try {
            hub::snapshot(repo, {"config.json"}, "main", dir_.path());
            ADD_FAILURE() << "no error";
        } catch (const hub::HubError& error) {
            // rfind from position 0 finds the text only at the start, which makes this a prefix
            // check.
            EXPECT_EQ(std::string(error.what()).rfind(c.message, 0), 0u) << error.what();
        }
        // The message is built only when the check fails, that is when the folder has an entry, so
        // front() has an element.
        EXPECT_TRUE(fs::is_empty(dir_.path())) << strayFiles(dir_.path(), {}).front();
    }
}

TEST_F(HubTest, RefusesUntrustedPeersAndUnsafeNames) {
    // The server's certificate is not trusted once the test CA is gone.
    hub::setCertificateAuthorityFile("");
    server_->setRoutes(fourFiles());
    try {
        hub::snapshot(repo, {"config.json"}, "main", dir_.path());
        ADD_FAILURE() << "an untrusted server was accepted";
    } catch (const hub::HubError& error) {
        // The text must point to the certificate; another failure, such as a 404, would not do.
        EXPECT_NE(std::string(error.what()).find("certificate"), std::string::npos) << error.what();
    }
    hub::setCertificateAuthorityFile(server_->certificateFile());

    ::setenv("HF_ENDPOINT", "http://127.0.0.1:1/", 1);
    EXPECT_THROW(hub::snapshot(repo, {"config.json"}, "main", dir_.path()), hub::HubError);
    ::setenv("HF_ENDPOINT", server_->baseUrl().c_str(), 1);

    for (const auto& [id, revision, name] :
         std::vector<std::tuple<std::string, std::string, std::string>>{
             {"../escape", "main", "config.json"},
             {"org/..", "main", "config.json"},
             {repo, "main?x=1", "config.json"},
             {repo, "main", "../config.json"},
             {repo, "main", "a/b.json"}}) {
        SCOPED_TRACE(id + " " + revision + " " + name);
        // The names are checked before the folder is created, which is why it must not exist
        // afterwards.
        EXPECT_THROW(hub::snapshot(id, {name}, revision, dir_ / "never"), hub::HubError);
    }
    EXPECT_FALSE(fs::exists(dir_ / "never"));
    // This covers the first part too: a failed handshake leaves no recorded request.
    EXPECT_TRUE(server_->requests().empty());
}

// Each slash of the id becomes two dashes, so a repository is one folder and not a nested path.
// Without XDG_CACHE_HOME the root is .cache under HOME.
TEST_F(HubTest, DefaultFolderFollowsTheCacheConvention) {
    EXPECT_EQ(hub::cacheFolder("mlx-community/SeedVR2-3B-mlx-int8"),
              cache_.path() / "vantremo" / "mlx-community--SeedVR2-3B-mlx-int8");
    ::unsetenv("XDG_CACHE_HOME");
    // Copied into a string because setenv may invalidate the pointer that getenv returned.
    const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
    ::setenv("HOME", dir_.path().c_str(), 1);
    EXPECT_EQ(hub::cacheFolder("a/b/c"), dir_ / ".cache" / "vantremo" / "a--b--c");
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_CACHE_HOME", cache_.path().c_str(), 1);

    ::unsetenv("HF_ENDPOINT");
    EXPECT_EQ(hub::endpoint(), "https://huggingface.co/");
    ::setenv("HF_ENDPOINT", "https://mirror.example", 1);
    // The missing slash is added, so paths can be appended directly. HF_ENDPOINT keeps this value
    // until the next SetUp replaces it.
    EXPECT_EQ(hub::endpoint(), "https://mirror.example/");
}

TEST_F(HubTest, WeightsFromTheHubAreDownloadedOnceAndLoaded) {
    namespace mx = mlx::core;
    // The routes hold paths into this folder, so it has to live until the downloads are done.
    TempDir source;
    writeFile(source / "config.json", R"({"variant": "seedvr2-7b"})");
    mx::save_safetensors((source / "transformer.safetensors").string(),
                         {{"blocks.0.w", mx::ones({2, 3})}});
    mx::save_safetensors((source / "vae.safetensors").string(), {{"conv.weight", mx::ones({4})}});
    mx::save_safetensors((source / "pos_emb.safetensors").string(),
                         {{"embedding", mx::zeros({3, 5120})}});
    json routes = json::object();
    for (const auto& name : hub::seedvr2Files)
        routes[resolve + name] = {{"file", (source / name).string()}};
    server_->setRoutes(routes);

    const auto weights = vantremo::SeedVR2Weights::from(repo);
    EXPECT_EQ(weights.config, vantremo::SeedVR2Config::r7B);
    // Stored as {3, 5120}; loading adds the leading batch axis.
    EXPECT_EQ(weights.posEmb.shape(), (mx::Shape{1, 3, 5120}));
    EXPECT_EQ(weights.transformer.size(), 1u);
    EXPECT_EQ(server_->requests().size(), 4u);
    EXPECT_TRUE(fs::exists(cache_ / "vantremo" / "org--tiny-model" / "vae.safetensors"));

    // The files are now in the cache folder, so the request count must stay at four.
    vantremo::SeedVR2Weights::from(repo);
    EXPECT_EQ(server_->requests().size(), 4u);
}
