// A real HTTPS server on loopback (Python's http.server behind TLS) with a self-signed certificate
// made for it, serving the responses a test sets and recording every request it receives.
#pragma once

#include <sys/types.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace velmora::testing {

class HttpsServer {
public:
    HttpsServer();  // throws when the certificate or the server cannot be made
    ~HttpsServer();
    HttpsServer(const HttpsServer&) = delete;
    HttpsServer& operator=(const HttpsServer&) = delete;

    std::string baseUrl() const;  // "https://127.0.0.1:<port>/"
    const std::filesystem::path& certificateFile() const { return cert_; }  // also its own CA

    // Path -> response; see tests/support/https_server.py for the fields.
    void setRoutes(const nlohmann::json& routes);
    std::vector<nlohmann::json> requests() const;  // {"path", "headers"} in arrival order
    void clearRequests();

private:
    TempDir dir_;
    std::filesystem::path cert_;
    pid_t pid_ = -1;
    int port_ = 0;
};

}  // namespace velmora::testing
