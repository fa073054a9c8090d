// Advisory locks on whole files (flock): held until the holder lets go or its process ends,
// however it ends, so a crash leaves no stale lock behind.
#pragma once

#include <filesystem>

namespace velmora {

class FileLock {
public:
    enum class Kind { shared, exclusive };

    // Opens `file` (creating it when missing) and locks it. Locks taken through different opens
    // of the file conflict, in one process as in two: an exclusive lock excludes every other
    // lock, a shared one only exclusive ones. With `wait` false a conflicting lock makes it give
    // up at once (busy()); with `wait` true it waits for the lock.
    FileLock(const std::filesystem::path& file, Kind kind, bool wait);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    bool held() const { return fd_ >= 0; }
    // Not held because another holder has a conflicting lock (rather than because the file
    // could not be opened or locked).
    bool busy() const { return busy_; }
    // Not held, and not busy either: the system's reason (errno) why the file could not be
    // opened or locked (a folder at its path, a file of another user's that this one may not
    // read). 0 when held or busy. A caller that guards writes must treat this as held elsewhere.
    int error() const { return error_; }

private:
    int fd_ = -1;
    bool busy_ = false;
    int error_ = 0;
};

}  // namespace velmora
