/*
 * Turns photo records into a JSON array and back, and reconciles them with the files on disk.
 * Encoding and decoding catch exceptions and answer with an absent value, so a list is taken whole
 * or not at all. The folder clean-up treats the records it is given as the complete list and
 * deletes by it, so it must be called with every record present. The single-record check asks only
 * whether the files named still exist.
 */
#include "velmora/core/library_file.h"

#include "vantremo/durable_file.h"
#include "velmora/core/image.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string_view>
#include <system_error>
#include <utility>

namespace velmora {

namespace fs = std::filesystem;
using nlohmann::json;

std::optional<std::string> encodeLibrary(const std::vector<Photo>& photos) {
    try {
        json array = json::array();
        for (const Photo& photo : photos) array.push_back(photoToJson(photo));
        // dump throws on strings that are not valid UTF-8; the catch below turns that into an
        // absent result for the whole list.
        return array.dump();
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<std::vector<Photo>> decodeLibrary(std::string_view text) {
    try {
        const json document = json::parse(text);
        if (!document.is_array()) return std::nullopt;
        std::vector<Photo> photos;
        photos.reserve(document.size());
        for (const json& record : document) photos.push_back(photoFromJson(record));
        return photos;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<std::vector<Photo>> readLibraryFile(const fs::path& file) {
    std::error_code error;
    // symlink_status does not follow links, so a link whose target is missing still counts as
    // present: it cannot be opened, and the link itself is moved aside below.
    if (!fs::exists(fs::symlink_status(file, error))) return std::nullopt;

    std::optional<std::vector<Photo>> photos;
    if (std::ifstream in{file, std::ios::binary}) {
        std::ostringstream text;
        text << in.rdbuf();
        // An empty file fails here too: empty text is not JSON, so it decodes to absent and is
        // renamed.
        if (!in.bad()) photos = decodeLibrary(text.str());
    }
    if (photos) return photos;

    // Keep what cannot be understood: a damaged write or a hand edit stays recoverable.
    fs::path kept = file;
    kept += ".bad";
    fs::rename(file, kept, error);
    return std::nullopt;
}

bool writeLibraryFile(const fs::path& file, const std::vector<Photo>& photos) {
    const auto text = encodeLibrary(photos);
    if (!text) return false;
    return writeFileAtomically(file, text->data(), text->size());
}

namespace {

// A file named as photo files are, with the id in the canonical upper-case text the writers use.
struct PhotoFileName {
    QUuid id;
    bool result = false;  // "<ID>.4x.png" rather than "<ID>.png"
};
std::optional<PhotoFileName> photoFileName(const std::string& name) {
    constexpr std::size_t idLength = 36;
    // The min keeps substr from throwing on names shorter than 36 characters; they leave an empty
    // rest and are refused.
    const std::string_view rest = std::string_view(name).substr(std::min(idLength, name.size()));
    if (rest != ".png" && rest != ".4x.png") return std::nullopt;
    const auto id = uuidFromText(std::string_view(name).substr(0, idLength));
    // Turning the id back into text and comparing refuses other spellings of the same id, such as
    // lower-case digits.
    if (!id || uuidText(*id).toStdString() != name.substr(0, idLength)) return std::nullopt;
    return PhotoFileName{*id, rest == ".4x.png"};
}

}  // namespace

std::size_t removeUnnamedPhotoFiles(const fs::path& folder, const std::vector<Photo>& records) {
    std::set<QUuid> ids;
    std::set<QUuid> withResult;
    std::set<std::pair<dev_t, ino_t>> named;  // the files the records' paths lead to
    auto name = [&named](const fs::path& file) {
        struct stat info {};
        // stat follows links, so a record that reaches a file through a link or a differently
        // written path still protects it.
        if (::stat(file.c_str(), &info) == 0) named.insert({info.st_dev, info.st_ino});
    };
    for (const Photo& photo : records) {
        ids.insert(photo.id);
        name(photo.original);
        if (photo.enhanced) {
            withResult.insert(photo.id);
            name(*photo.enhanced);
        }
    }

    std::size_t removed = 0;
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const auto file = photoFileName(it->path().filename().string());
        // With an id in ids but not in withResult, "<ID>.png" is kept here while "<ID>.4x.png"
        // goes on to the checks below.
        if (!file || (ids.count(file->id) && (!file->result || withResult.count(file->id))))
            continue;
        // Only regular files: a link named like ours is none that we wrote.
        struct stat info {};
        if (::lstat(it->path().c_str(), &info) != 0 || !S_ISREG(info.st_mode) ||
            named.count({info.st_dev, info.st_ino}))
            continue;
        if (::unlink(it->path().c_str()) == 0) ++removed;
    }
    if (removed) vantremo::syncFolder(folder);
    return removed;
}

// Works on its own copy: a cleared result shows only in the returned record, and the caller has to
// store that.
std::optional<Photo> validatedPhoto(Photo photo) {
    std::error_code error;
    if (!fs::exists(photo.original, error)) return std::nullopt;
    if (photo.enhanced && !fs::exists(*photo.enhanced, error)) photo.enhanced.reset();
    return photo;
}

}  // namespace velmora
