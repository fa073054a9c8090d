// Download of a model repository's files from the model hub over HTTPS into a local cache folder.
#pragma once

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace vantremo::HFHub {

// A failed download. what() is the text the user sees, e.g. "HTTP 404 for transformer.safetensors".
class HubError : public std::runtime_error {
public:
    static HubError download(const std::string& message) { return HubError(message); }

private:
    explicit HubError(const std::string& message) : std::runtime_error(message) {}
};

// The weights folder's files in download order.
extern const std::vector<std::string> seedvr2Files;

// The hub's base address, ending in "/": HF_ENDPOINT when set, else https://huggingface.co/.
std::string endpoint();

// $XDG_CACHE_HOME (default ~/.cache) / "vantremo" / repoId with every "/" replaced by "--".
std::filesystem::path cacheFolder(const std::string& repoId);

// Makes sure every listed file is in the folder (cacheDir, or cacheFolder(repoId)), fetching the
// absent ones (missing or empty) in list order with one GET of
// <endpoint><repoId>/resolve/<revision>/<name> each. A file is installed only once it arrived
// whole and matched the size and SHA-256 the hub states for it. Stops at the first failure; files
// completed before it stay. Blocks the calling thread; returns the folder.
std::filesystem::path snapshot(const std::string& repoId, const std::vector<std::string>& files,
                               const std::string& revision = "main",
                               const std::optional<std::filesystem::path>& cacheDir = std::nullopt);

// The certificate authorities trusted for the hub's TLS certificate: a PEM file, or empty for the
// system's store (the default). Tests point this at the CA of a server on loopback.
void setCertificateAuthorityFile(const std::filesystem::path& pemFile);

}  // namespace vantremo::HFHub
