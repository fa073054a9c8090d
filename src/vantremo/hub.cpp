/*
 * Fetches a list of named files over HTTPS into a local folder, leaving alone those already there
 * with content. snapshot checks the names and the address, sweeps abandoned temporaries, then
 * calls download for each absent file in turn. download streams the body through curl callbacks
 * into a locked temporary, hashing as it goes, compares size and digest with what the response
 * headers stated, and only then renames the file into place. The callbacks share one Transfer per
 * download, while the certificate file path is process-wide and guarded by a mutex. Failures leave
 * as exceptions, and TemporaryFile's destructor cleans up on the way out.
 */
#include "vantremo/hub.h"

#include "vantremo/durable_file.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <system_error>

namespace vantremo::HFHub {

namespace fs = std::filesystem;

const std::vector<std::string> seedvr2Files = {"config.json", "pos_emb.safetensors",
                                               "vae.safetensors", "transformer.safetensors"};

namespace {

// Guards caFile, which one thread may set while a download on another reads it.
std::mutex settingsMutex;
fs::path caFile;

// A transfer that makes no progress for this long is abandoned instead of hanging the engine.
constexpr long connectTimeoutSeconds = 30;
constexpr long stallSeconds = 60;

// Adds OpenSSL's default verify locations to the certificate store curl has set up. On Debian
// they are the same system store; OpenSSL also honours its standard SSL_CERT_FILE and
// SSL_CERT_DIR there, so a machine (or a test) can trust another authority the usual way.
CURLcode addDefaultVerifyPaths(CURL*, void* sslContext, void*) {
    SSL_CTX_set_default_verify_paths(static_cast<SSL_CTX*>(sslContext));
    return CURLE_OK;
}

bool startsWithHttps(const std::string& url) {
    if (url.size() < 8) return false;
    std::string scheme = url.substr(0, 8);
    std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return scheme == "https://";
}

// Accepts letters, digits, '.', '_' and '-'. With allowSlash each part between slashes must pass
// by itself: "org/model" is accepted, "org//model" and "org/" fail on an empty part, and
// "org/../x" fails on "..". Without it the whole text is one part, so a slash fails the character
// test.
bool plainName(const std::string& text, bool allowSlash) {
    if (text.empty()) return false;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = allowSlash ? text.find('/', start) : std::string::npos;
        const std::string part = text.substr(start, end == std::string::npos ? end : end - start);
        if (part.empty() || part == "." || part == "..") return false;
        for (unsigned char c : part)
            if (!std::isalnum(c) && c != '.' && c != '_' && c != '-') return false;
        if (end == std::string::npos) return true;
        start = end + 1;
    }
}

// Lower case matches what sha256FromTag returns, so the two can be compared as plain strings. The
// high half of a byte comes first: 0xA7 becomes "a7".
std::string lowerHex(const unsigned char* data, std::size_t size) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < size; ++i) {
        out += digits[data[i] >> 4];
        out += digits[data[i] & 15];
    }
    return out;
}

// A SHA-256 stated by the hub: 64 hex digits, perhaps quoted or marked weak.
std::optional<std::string> sha256FromTag(std::string tag) {
    // The weak mark stands outside the quotes, so it has to go before the quotes can be
    // recognised.
    if (tag.rfind("W/", 0) == 0) tag.erase(0, 2);
    if (tag.size() >= 2 && tag.front() == '"' && tag.back() == '"')
        tag = tag.substr(1, tag.size() - 2);
    // A tag of another length is some other kind of identifier; it yields nothing rather than a
    // checksum that could never match.
    if (tag.size() != 64) return std::nullopt;
    for (char& c : tag) {
        if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
        c = char(std::tolower(static_cast<unsigned char>(c)));
    }
    return tag;
}

// Header lines end in CR LF, which would otherwise spoil the length test in sha256FromTag and the
// end-of-number test in onHeader. Blank text gives an empty string.
std::string trim(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// One transfer's state, filled by curl's callbacks on the calling thread.
struct Transfer {
    // Borrowed from download's TemporaryFile, as sha is from its smart pointer; Transfer releases
    // neither.
    int fd = -1;
    EVP_MD_CTX* sha = nullptr;
    std::uint64_t bytes = 0;
    // The errno of a failed write, kept because curl itself reports just CURLE_WRITE_ERROR; 0
    // means no write failed.
    int writeError = 0;
    int responses = 0;  // responses seen so far, redirects included
    std::optional<std::uint64_t> linkedSize;
    std::optional<std::string> linkedSha256;
    std::optional<std::string> resolveSha256;  // ETag of the first response, the hub's own
};

// Body callback for curl, which treats any return value other than the size of the chunk as a
// failure. The chunk is hashed and counted after it has been written in full, so digest and byte
// count describe what went into the file.
std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const std::size_t total = size * count;
    std::size_t done = 0;
    while (done < total) {
        // write may take fewer bytes than offered: if 4096 of 16384 are taken, the next round
        // offers the remaining 12288 from data + 4096.
        const ssize_t n = ::write(t.fd, data + done, total - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            t.writeError = errno;
            return 0;  // aborts the transfer
        }
        done += std::size_t(n);
    }
    EVP_DigestUpdate(t.sha, data, total);
    t.bytes += total;
    return total;
}

// curl calls this for each header line of each response, redirects included. Returning the full
// length lets the transfer go on, so a header that cannot be parsed is ignored and not treated as
// an error.
std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const std::string line(data, size * count);
    // A status line opens each response, so this count tells which response the headers after it
    // belong to.
    if (line.rfind("HTTP/", 0) == 0) {
        ++t.responses;
        return line.size();
    }
    const auto colon = line.find(':');
    if (colon == std::string::npos) return line.size();
    std::string name = line.substr(0, colon);
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    const std::string value = trim(line.substr(colon + 1));
    if (name == "x-linked-size") {
        char* end = nullptr;
        errno = 0;
        const unsigned long long n = std::strtoull(value.c_str(), &end, 10);
        // The number counts only if strtoull consumed the whole value without overflow: "123abc"
        // stops at 'a' and leaves linkedSize unset.
        if (!value.empty() && errno == 0 && end && *end == '\0') t.linkedSize = n;
    } else if (name == "x-linked-etag") {
        if (auto sha = sha256FromTag(value)) t.linkedSha256 = sha;
    } else if (name == "etag" && t.responses == 1) {
        // After a redirect the ETag comes from the answer of the redirect's target, so the first
        // response's value is the one kept.
        if (auto sha = sha256FromTag(value)) t.resolveSha256 = sha;
    }
    return line.size();
}

// The temporary file the body goes into; removed unless it was moved into place.
struct TemporaryFile {
    // Follows the file through its renames, so that the destructor unlinks the current name; empty
    // means there is nothing to remove.
    fs::path path;
    int fd = -1;
    ~TemporaryFile() {
        if (fd >= 0) ::close(fd);
        if (!path.empty()) ::unlink(path.c_str());
    }
};

// The buffer belongs to curl and must go back through curl_free, hence the copy. A slash becomes
// "%2F", which keeps a revision such as "refs/pr/1" a single segment of the address.
std::string escaped(CURL* curl, const std::string& text) {
    char* out = curl_easy_escape(curl, text.c_str(), int(text.size()));
    if (!out) throw std::bad_alloc();
    std::string result(out);
    curl_free(out);
    return result;
}

// call_once makes concurrent first callers wait until curl's global setup has finished.
void initCurl() {
    static std::once_flag ready;
    std::call_once(ready, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The destination's folder must exist, because the temporary is created beside it; sharing a
// folder also keeps the renames within one file system. Local file errors are thrown as
// filesystem_error, transfer and verification errors as HubError.
void download(const std::string& url, const fs::path& destination, const std::string& name) {
    // Declared first and so destroyed last: the descriptor outlives the curl handle whose callback
    // writes to it.
    TemporaryFile temporary;
    // The sweep in snapshot looks for names starting with name + ".part", so this pattern has to
    // keep that prefix.
    std::string pattern = (destination.parent_path() / (name + ".part.XXXXXX")).string();
    temporary.fd = createLockedTemporary(pattern);
    if (temporary.fd < 0)
        throw fs::filesystem_error("cannot create a download file", fs::path(pattern),
                                   std::error_code(errno, std::generic_category()));
    // Set only once the file exists; createLockedTemporary has put the chosen name into pattern.
    temporary.path = pattern;

    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> sha(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!sha || EVP_DigestInit_ex(sha.get(), EVP_sha256(), nullptr) != 1) throw std::bad_alloc();
    Transfer transfer;
    transfer.fd = temporary.fd;
    transfer.sha = sha.get();

    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) throw std::bad_alloc();
    char errorText[CURL_ERROR_SIZE] = {};
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    // snapshot checks only the base address. These two options hold the request and every redirect
    // to HTTPS as well.
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, connectTimeoutSeconds);
    // Gives up when the speed stays below 1 byte per second for stallSeconds. There is no limit on
    // the total time, so a large file on a slow line can still finish.
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, stallSeconds);
    // Keeps curl from using signals for its timeouts, which does not suit a process with several
    // threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &transfer);
    {
        // curl copies the path string, so the lock is needed only while the option is set and not
        // during the transfer.
        std::lock_guard lock(settingsMutex);
        if (!caFile.empty())
            curl_easy_setopt(c, CURLOPT_CAINFO, caFile.c_str());
        else
            curl_easy_setopt(c, CURLOPT_SSL_CTX_FUNCTION, addDefaultVerifyPaths);
    }

    const CURLcode result = curl_easy_perform(c);
    // A local write failure is reported with its own errno, before the general branch can present
    // it as a network failure.
    if (result == CURLE_WRITE_ERROR && transfer.writeError)
        throw fs::filesystem_error("cannot write the download", temporary.path,
                                   std::error_code(transfer.writeError, std::generic_category()));
    if (result != CURLE_OK) {
        std::string detail = curl_easy_strerror(result);
        if (errorText[0]) detail += std::string(" (") + trim(errorText) + ")";
        throw HubError::download("Download of " + name + " failed: " + detail);
    }
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    // curl counts a 404 as a completed transfer, so the status is checked here; the error page is
    // in the temporary and goes away with it. A status of 0 is shown as -1.
    if (status < 200 || status > 299)
        throw HubError::download("HTTP " + std::to_string(status == 0 ? -1 : status) + " for " +
                                 name);

    // Checked before the digest, because a short file would fail there too, with a less telling
    // message.
    if (transfer.linkedSize && *transfer.linkedSize != transfer.bytes)
        throw HubError::download("Download of " + name +
                                 " is incomplete: " + std::to_string(transfer.bytes) + " of " +
                                 std::to_string(*transfer.linkedSize) + " bytes");
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestSize = 0;
    EVP_DigestFinal_ex(sha.get(), digest, &digestSize);
    // The linked checksum takes precedence over the first response's ETag. If neither header held
    // 64 hex digits, no digest is compared.
    const auto expected = transfer.linkedSha256 ? transfer.linkedSha256 : transfer.resolveSha256;
    if (expected && *expected != lowerHex(digest, digestSize))
        throw HubError::download("Download of " + name + " does not match its checksum");

    // The data must reach the disk before the renames, or a power cut could leave the final name
    // on a file with missing content.
    if (::fsync(temporary.fd) != 0)
        throw fs::filesystem_error("cannot write the download", temporary.path,
                                   std::error_code(errno, std::generic_category()));

    // The file passes through "<name>.part" to its final name, replacing any earlier leftovers.
    // It stays open, and so locked against a sweep, until it is in place; the folder is synced
    // after the last rename, so that a power cut cannot take the finished file back.
    fs::path part = destination;
    part += ".part";
    std::error_code ignored;
    // The error is ignored because there is usually nothing to remove; a real obstacle shows up in
    // the rename.
    fs::remove(part, ignored);
    fs::rename(temporary.path, part);
    temporary.path = part;
    fs::remove(destination, ignored);
    if (!durableRename(part, destination))
        throw fs::filesystem_error("cannot move the download into place", part, destination,
                                   std::error_code(errno, std::generic_category()));
    // The file is in place now, so the destructor must no longer unlink it.
    temporary.path.clear();
    const int closed = ::close(temporary.fd) == 0 ? 0 : errno;
    // Reset whether or not close succeeded, so that the destructor cannot close a number that may
    // already have been reused.
    temporary.fd = -1;
    if (closed)
        throw fs::filesystem_error("cannot write the download", destination,
                                   std::error_code(closed, std::generic_category()));
}

// A missing file sets the error code, and an empty one counts as absent, so both are downloaded.
bool present(const fs::path& file) {
    std::error_code error;
    const auto size = fs::file_size(file, error);
    return !error && size > 0;
}

}  // namespace

std::string endpoint() {
    const char* value = std::getenv("HF_ENDPOINT");
    std::string base = value && *value ? value : "https://huggingface.co/";
    if (base.back() != '/') base += '/';
    return base;
}

// A relative XDG_CACHE_HOME is ignored. Without HOME the folder comes from the user's passwd
// entry, and if that gives none either, the call throws.
fs::path cacheFolder(const std::string& repoId) {
    fs::path caches;
    if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg && *xdg == '/') {
        caches = xdg;
    } else {
        const char* home = std::getenv("HOME");
        if (!home || !*home) {
            const passwd* entry = ::getpwuid(::getuid());
            home = entry ? entry->pw_dir : nullptr;
        }
        if (!home || !*home)
            throw HubError::download("No cache folder: the home folder is unknown");
        caches = fs::path(home) / ".cache";
    }
    std::string flat = repoId;
    // Resumes after the two inserted dashes: "a/b/c" becomes "a--b/c" and then "a--b--c".
    for (std::size_t at = flat.find('/'); at != std::string::npos; at = flat.find('/', at + 2))
        flat.replace(at, 1, "--");
    return caches / "vantremo" / flat;
}

fs::path snapshot(const std::string& repoId, const std::vector<std::string>& files,
                  const std::string& revision, const std::optional<fs::path>& cacheDir) {
    // The names become parts of a cache path and of the address: plain names only, so that none
    // can step out of the cache folder or change the request.
    if (!plainName(repoId, true))
        throw HubError::download("Invalid repository id \"" + repoId + "\"");
    if (!plainName(revision, true))
        throw HubError::download("Invalid revision \"" + revision + "\"");
    for (const auto& name : files)
        if (!plainName(name, false)) throw HubError::download("Invalid file name \"" + name + "\"");
    const std::string base = endpoint();
    if (!startsWithHttps(base))
        throw HubError::download("The model hub address must use HTTPS: " + base);

    // A given cacheDir is used as it stands, without a subfolder for the repository.
    const fs::path folder = cacheDir ? *cacheDir : cacheFolder(repoId);
    fs::create_directories(folder);
    // Downloads that a crash or a kill cut short; one still running elsewhere holds its lock.
    for (const auto& name : files) sweepTemporaries(folder, name + ".part", "");

    initCurl();
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> escaper(curl_easy_init(),
                                                                curl_easy_cleanup);
    if (!escaper) throw std::bad_alloc();
    for (const auto& name : files) {
        const fs::path destination = folder / name;
        // Lets a call after a failure carry on with the files that are still absent.
        if (present(destination)) continue;
        const std::string url = base + repoId + "/resolve/" + escaped(escaper.get(), revision) +
                                "/" + escaped(escaper.get(), name);
        download(url, destination, name);
    }
    return folder;
}

// Applies to downloads that set their options afterwards; one already running keeps its choice.
void setCertificateAuthorityFile(const fs::path& pemFile) {
    std::lock_guard lock(settingsMutex);
    caFile = pemFile;
}

}  // namespace vantremo::HFHub
