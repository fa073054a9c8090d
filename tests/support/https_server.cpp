/*
 * Runs a Python HTTPS server as a child process and exchanges data with it through files in one
 * temporary folder. The constructor puts the certificate, key, routes and empty log in place
 * before it spawns the child, then waits for the port file. After that, setRoutes replaces the
 * routes file, while requests and clearRequests read and empty the log.
 */
#include "support/https_server.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace velmora::testing {

namespace fs = std::filesystem;

// cert_ is built from dir_, so dir_ must stay declared before it in the class.
HttpsServer::HttpsServer() : cert_(dir_ / "cert.pem") {
    const fs::path key = dir_ / "key.pem";
    const std::string command =
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2"
        " -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout '" +
        key.string() + "' -out '" + cert_.string() + "' >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0)
        throw std::runtime_error("openssl could not make a certificate");
    setRoutes(nlohmann::json::object());
    clearRequests();

    const std::string script = VELMORA_SOURCE_DIR "/tests/support/https_server.py";
    const fs::path portFile = dir_ / "port";
    std::vector<std::string> args = {"python3",
                                     script,
                                     cert_.string(),
                                     key.string(),
                                     (dir_ / "routes.json").string(),
                                     (dir_ / "log.jsonl").string(),
                                     portFile.string()};
    // These pointers refer into args, which must stay unchanged until the spawn; the null ends the
    // list.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawnp(&pid_, "python3", nullptr, nullptr, argv.data(), environ) != 0)
        throw std::runtime_error("cannot start python3");

    // Waits at most 500 x 20 ms, about 10 seconds.
    for (int i = 0; i < 500 && !fs::exists(portFile); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::ifstream in(portFile);
    // A port file that never appeared fails this read too.
    if (!(in >> port_)) throw std::runtime_error("the HTTPS test server did not start");
}

HttpsServer::~HttpsServer() {
    // pid_ is -1 until a spawn succeeds, and kill(-1) would signal every process it may reach.
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
}

std::string HttpsServer::baseUrl() const {
    return "https://127.0.0.1:" + std::to_string(port_) + "/";
}

void HttpsServer::setRoutes(const nlohmann::json& routes) {
    const fs::path file = dir_ / "routes.json";
    // The stream closes at the end of this statement, so the rename puts a complete file in place
    // and a reader never meets half of one.
    std::ofstream(dir_ / "routes.json.tmp") << routes.dump();
    fs::rename(dir_ / "routes.json.tmp", file);
}

std::vector<nlohmann::json> HttpsServer::requests() const {
    std::vector<nlohmann::json> out;
    std::ifstream in(dir_ / "log.jsonl");
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) out.push_back(nlohmann::json::parse(line));
    return out;
}

void HttpsServer::clearRequests() {
    std::ofstream(dir_ / "log.jsonl", std::ios::trunc);
}

}  // namespace velmora::testing
