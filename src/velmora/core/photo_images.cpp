#include "velmora/core/photo_images.h"

#include "velmora/core/lanczos.h"

#include <sys/stat.h>

#include <cstdint>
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

// One version of a file: its path, device, inode, size and modification time (nanoseconds). A
// file that is replaced or written again is another version.
using FileVersion =
    std::tuple<std::string, std::uint64_t, std::uint64_t, std::int64_t, std::int64_t>;

// Absent when nothing can be found at the path.
std::optional<FileVersion> fileVersion(const std::filesystem::path& file) {
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0) return std::nullopt;
    return FileVersion{file.native(), std::uint64_t(info.st_dev), std::uint64_t(info.st_ino),
                       std::int64_t(info.st_size),
                       std::int64_t(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec};
}

// The images of each version of a file: held weakly once read, shared while being read.
struct PhotoFileReads {
    struct Entry {
        std::weak_ptr<const Image> image;
        std::shared_future<PhotoFile> reading;  // valid while the first reader reads
    };
    std::mutex mutex;
    std::map<FileVersion, Entry> entries;

    // The entry of the version, after the entries that hold nothing any more are dropped; with
    // the mutex held.
    Entry& entry(const FileVersion& version) {
        std::erase_if(entries, [](const auto& entry) {
            return !entry.second.reading.valid() && entry.second.image.expired();
        });
        return entries[version];
    }
};

PhotoFileReads& photoFileReads() {
    static PhotoFileReads* const reads = new PhotoFileReads;  // never destroyed: any thread reads
    return *reads;
}

}  // namespace

PhotoFile readPhotoFile(const std::filesystem::path& file) {
    const auto version = fileVersion(file);
    if (!version) return decodePhotoFile(file);
    PhotoFileReads& reads = photoFileReads();
    std::promise<PhotoFile> mine;
    {
        std::unique_lock lock(reads.mutex);
        auto& entry = reads.entry(*version);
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
    auto& entry = reads.entries[*version];
    entry.reading = {};
    entry.image = read.image;
    return read;
}

void rememberPhotoFile(const std::filesystem::path& file, const ImageRef& image) {
    const auto version = fileVersion(file);
    if (!version || !image) return;
    PhotoFileReads& reads = photoFileReads();
    const std::lock_guard lock(reads.mutex);
    reads.entry(*version).image = image;
}

ImageRef decodeImageRef(const std::filesystem::path& file) {
    return readPhotoFile(file).image;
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
