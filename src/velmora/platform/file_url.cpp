#include "velmora/platform/file_url.h"

#include <QByteArray>
#include <QUrl>

#include <string_view>

namespace velmora {

namespace {

// The characters a URL path keeps as they are: unreserved, sub-delimiters, ":", "@", "/" and the
// brackets, as Qt leaves them in a path.
bool keptInPath(unsigned char c) {
    static constexpr std::string_view punctuation = "-._~!$&'()*+,;=:@/[]";
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           punctuation.find(char(c)) != std::string_view::npos;
}

}  // namespace

std::string percentEncodedPath(const std::filesystem::path& path) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(path.native().size());
    for (const char byte : path.native()) {
        const auto c = static_cast<unsigned char>(byte);
        if (keptInPath(c)) {
            out += char(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

std::optional<std::filesystem::path> localPath(const QUrl& url) {
    const QString host = url.host();
    if (!url.isLocalFile() || !(host.isEmpty() || host == QLatin1String("localhost")))
        return std::nullopt;
    // The fully encoded path is ASCII with every other byte escaped; decoding it byte by byte
    // keeps bytes that are no UTF-8, where decoding to text would put U+FFFD in their place.
    return QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1()).toStdString();
}

}  // namespace velmora
