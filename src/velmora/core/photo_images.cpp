#include "velmora/core/photo_images.h"

#include "velmora/core/lanczos.h"

#include <sys/stat.h>

#include <future>
#include <map>
#include <mutex>
#include <string>
#include <tuple>

namespace velmora {

bool sameImage(const ImageRef& a, const ImageRef& b) {
    if (a == b) return true;
    if (!a || !b) return false;
    return *a == *b;
}

namespace {

PhotoFile decodePhotoFile(const std::filesystem::path& file) {
    PhotoFile read;
    if (auto image = decodeStoredImage(file, &read.outOfMemory))
        read.image = std::make_shared<const Image>(std::move(*image));
    return read;
}

// The images read from each version of a file: held weakly once read, shared while being read.
struct PhotoFileReads {
    struct Entry {
        std::weak_ptr<const Image> image;
        std::shared_future<PhotoFile> reading;  // valid while the first reader reads
    };
    std::mutex mutex;
    std::map<std::tuple<std::string, std::uint64_t, std::uint64_t, std::int64_t, std::int64_t>,
             Entry>
        entries;
};

PhotoFileReads& photoFileReads() {
    static PhotoFileReads* const reads = new PhotoFileReads;  // never destroyed: any thread reads
    return *reads;
}

}  // namespace

PhotoFile readPhotoFile(const std::filesystem::path& file) {
    const auto stamp = fileStamp(file);
    if (!stamp) return decodePhotoFile(file);
    const auto key = std::make_tuple(stamp->path.native(), stamp->device, stamp->inode, stamp->size,
                                     stamp->modified);
    PhotoFileReads& reads = photoFileReads();
    std::promise<PhotoFile> mine;
    {
        std::unique_lock lock(reads.mutex);
        std::erase_if(reads.entries, [](const auto& entry) {
            return !entry.second.reading.valid() && entry.second.image.expired();
        });
        auto& entry = reads.entries[key];
        if (auto image = entry.image.lock()) return {image, false};
        if (entry.reading.valid()) {
            const std::shared_future<PhotoFile> reading = entry.reading;
            lock.unlock();
            return reading.get();  // read by another thread: its outcome is this one's
        }
        entry.reading = mine.get_future().share();
    }
    PhotoFile read;
    try {
        read = decodePhotoFile(file);
    } catch (...) {
        read = {};
    }
    mine.set_value(read);
    const std::lock_guard lock(reads.mutex);
    auto& entry = reads.entries[key];
    entry.reading = {};
    entry.image = read.image;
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
    Thumbnail thumbnail;
    thumbnail.decoded = true;
    try {
        if (auto scaled = lanczosFit(image, thumbnailSide))
            thumbnail.image = std::make_shared<const Image>(std::move(*scaled));
    } catch (const std::bad_alloc&) {
        return {};  // as if unread: an existing thumbnail stays
    }
    return thumbnail;
}

Thumbnail thumbnailOfFile(const std::filesystem::path& file) {
    const auto decoded = decodeStoredImage(file, nullptr, int(thumbnailSide));
    if (!decoded) return {};
    return thumbnailOf(*decoded);
}

}  // namespace velmora
