#include "velmora/platform/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

namespace velmora {

FileLock::FileLock(const std::filesystem::path& file, Kind kind, bool wait) {
    // Read-only is enough to lock, and lets every reader of the folder take part.
    const int fd = ::open(file.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        error_ = errno;
        return;
    }
    const int operation = (kind == Kind::shared ? LOCK_SH : LOCK_EX) | (wait ? 0 : LOCK_NB);
    int locked;
    do locked = ::flock(fd, operation);
    while (locked != 0 && errno == EINTR);
    if (locked != 0) {
        busy_ = errno == EWOULDBLOCK;
        if (!busy_) error_ = errno;
        ::close(fd);
        return;
    }
    fd_ = fd;
}

FileLock::~FileLock() {
    if (fd_ >= 0) ::close(fd_);
}

}  // namespace velmora
