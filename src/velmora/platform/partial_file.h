// A file being written beside its destination, renamed into place when complete and removed when
// the write fails or the process is interrupted (SIGINT, SIGTERM, SIGHUP).
#pragma once

#include <filesystem>
#include <string>

namespace velmora {

class PartialFile {
public:
    // Creates "<destination>.partial-XXXXXX" exclusively, mode 0644, and registers it for removal
    // should one of those signals end the process before commit().
    explicit PartialFile(const std::filesystem::path& destination);
    ~PartialFile();  // removes the file unless it was committed
    PartialFile(const PartialFile&) = delete;
    PartialFile& operator=(const PartialFile&) = delete;

    int fd() const { return fd_; }  // -1 when the file could not be created
    const std::string& path() const { return path_; }

    // Flushes the file to disk, closes it and renames it onto the destination (replacing any file
    // there); on failure the partial file is removed and the destination is left as it was.
    bool commit();

private:
    void release();

    std::filesystem::path destination_;
    std::string path_;
    int fd_ = -1;
    int slot_ = -1;  // the registration for removal on a signal; -1 when none was free
};

}  // namespace velmora
