#include "velmora/core/photo_images.h"

#include "velmora/core/lanczos.h"

#include <sys/stat.h>

namespace velmora {

bool sameImage(const ImageRef& a, const ImageRef& b) {
    if (a == b) return true;
    if (!a || !b) return false;
    return *a == *b;
}

PhotoFile readPhotoFile(const std::filesystem::path& file) {
    PhotoFile read;
    if (auto image = decodeStoredImage(file, &read.outOfMemory))
        read.image = std::make_shared<const Image>(std::move(*image));
    return read;
}

std::optional<Image> decodeImageFile(const std::filesystem::path& file) {
    return decodeStoredImage(file);
}

ImageRef decodeImageRef(const std::filesystem::path& file) {
    return readPhotoFile(file).image;
}

std::optional<FileStamp> fileStamp(const std::filesystem::path& file) {
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0) return std::nullopt;
    return FileStamp{file, std::uint64_t(info.st_dev), std::uint64_t(info.st_ino),
                     std::int64_t(info.st_size),
                     std::int64_t(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec};
}

Thumbnail thumbnailOf(const Image& image) {
    Thumbnail thumbnail{.decoded = true};
    if (auto scaled = lanczosFit(image, thumbnailSide))
        thumbnail.image = std::make_shared<const Image>(std::move(*scaled));
    return thumbnail;
}

Thumbnail thumbnailOfFile(const std::filesystem::path& file) {
    const auto decoded = decodeStoredImage(file, nullptr, int(thumbnailSide));
    if (!decoded) return {};
    return thumbnailOf(*decoded);
}

}  // namespace velmora
