#include "velmora/core/library_file.h"

#include "velmora/core/image.h"

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <system_error>

namespace velmora {

namespace fs = std::filesystem;
using nlohmann::json;

std::optional<std::string> encodeLibrary(const std::vector<Photo>& photos) {
    try {
        json array = json::array();
        for (const Photo& photo : photos) array.push_back(photoToJson(photo));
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

std::vector<Photo> readLibraryFile(const fs::path& file) {
    std::error_code error;
    if (!fs::exists(fs::symlink_status(file, error))) return {};

    std::optional<std::vector<Photo>> photos;
    if (std::ifstream in{file, std::ios::binary}) {
        std::ostringstream text;
        text << in.rdbuf();
        if (!in.bad()) photos = decodeLibrary(text.str());
    }
    if (photos) return *photos;

    // Keep what cannot be understood: a damaged write or a hand edit stays recoverable.
    fs::path kept = file;
    kept += ".bad";
    fs::rename(file, kept, error);
    return {};
}

bool writeLibraryFile(const fs::path& file, const std::vector<Photo>& photos) {
    const auto text = encodeLibrary(photos);
    if (!text) return false;
    return writeFileAtomically(file, text->data(), text->size());
}

std::optional<Photo> validatedPhoto(Photo photo) {
    std::error_code error;
    if (!fs::exists(photo.original, error)) return std::nullopt;
    if (photo.enhanced && !fs::exists(*photo.enhanced, error)) photo.enhanced.reset();
    return photo;
}

}  // namespace velmora
