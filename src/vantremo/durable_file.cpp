#include "vantremo/durable_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

namespace vantremo {

namespace fs = std::filesystem;

int createLockedTemporary(std::string& pathTemplate) {
    const std::string pattern = pathTemplate;
    // A sweep may open and remove a new file in the instant before it is locked; the file then
    // has no name left, and a fresh one is made.
    for (int attempt = 0; attempt < 8; ++attempt) {
        pathTemplate = pattern;
        const int fd = ::mkostemp(pathTemplate.data(), O_CLOEXEC);
        if (fd < 0) return -1;
        struct stat info {};
        int locked;
        do locked = ::flock(fd, LOCK_EX);
        while (locked != 0 && errno == EINTR);
        if (locked == 0 && ::fstat(fd, &info) == 0 && info.st_nlink > 0) return fd;
        const int error = locked == 0 ? EAGAIN : errno;
        ::close(fd);
        if (locked != 0) {
            ::unlink(pathTemplate.c_str());
            errno = error;
            return -1;
        }
    }
    errno = EAGAIN;
    return -1;
}

bool syncFolder(const fs::path& folder) {
    const int fd =
        ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    return synced;
}

bool durableRename(const fs::path& from, const fs::path& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) return false;
    syncFolder(to.parent_path());
    return true;
}

bool writeFileDurably(const fs::path& file,
                      const std::function<bool(int fd, const std::string& temporary)>& write) {
    // The rename would put the new file in place of whatever has the name: a device, a FIFO or
    // a socket is left alone, and so is a folder (which the rename would refuse only after the
    // whole file was written). A symbolic link is replaced as a link; its target is untouched.
    struct stat existing {};
    if (::lstat(file.c_str(), &existing) == 0 && !S_ISREG(existing.st_mode) &&
        !S_ISLNK(existing.st_mode)) {
        errno = EEXIST;
        return false;
    }
    std::string temp = file.string() + ".partial-XXXXXX";
    const int fd = createLockedTemporary(temp);
    if (fd < 0) return false;
    ::fchmod(fd, 0644);
    // Renamed while still open and locked, so no sweep can take it on its way into place.
    const bool ok = write(fd, temp) && ::fsync(fd) == 0 && durableRename(temp, file);
    if (!ok) ::unlink(temp.c_str());
    return ::close(fd) == 0 && ok;
}

bool writeFileDurably(const fs::path& file, const void* data, std::size_t size) {
    return writeFileDurably(file,
                            [&](int fd, const std::string&) { return writeAll(fd, data, size); });
}

bool writeAll(int fd, const void* data, std::size_t size) {
    const auto* bytes = static_cast<const char*>(data);
    std::size_t written = 0;
    while (written < size) {
        const ssize_t n = ::write(fd, bytes + written, size - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        written += std::size_t(n);
    }
    return true;
}

std::size_t sweepTemporaries(const fs::path& folder, std::string_view prefix,
                             std::string_view marker) {
    std::size_t removed = 0;
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (name.compare(0, prefix.size(), prefix) != 0 ||
            name.find(marker, prefix.size()) == std::string::npos)
            continue;
        const int fd = ::open(it->path().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat held {
        }, named{};
        // Only while holding the lock, and only the file that still carries the name.
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &held) == 0 &&
            S_ISREG(held.st_mode) && ::lstat(it->path().c_str(), &named) == 0 &&
            held.st_dev == named.st_dev && held.st_ino == named.st_ino &&
            ::unlink(it->path().c_str()) == 0)
            ++removed;
        ::close(fd);
    }
    if (removed) syncFolder(folder);
    return removed;
}

}  // namespace vantremo
