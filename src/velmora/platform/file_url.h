// File URLs that carry a path's bytes: a Linux path is bytes, not text, so a folder whose name is
// not UTF-8 (a home folder in a legacy encoding) must survive the trip through a URL unchanged.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

class QUrl;

namespace velmora {

// The path with each byte that a URL path may not hold percent-encoded on its own ("/a b/é" is
// "/a%20b/%C3%A9", a byte 0xE9 that is no UTF-8 is "%E9"); the same text Qt writes for UTF-8.
std::string percentEncodedPath(const std::filesystem::path& path);

// The local path a file URL names, percent-decoded to bytes; absent for a URL of another scheme
// or one that names another machine ("file://nas/a.png").
std::optional<std::filesystem::path> localPath(const QUrl& url);

}  // namespace velmora
