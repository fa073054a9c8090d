#include "vantremo/durable_file.h"

#include "support/files.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

namespace {

namespace fs = std::filesystem;
using velmora::testing::readFile;
using velmora::testing::TempDir;
using velmora::testing::writeFile;

// A child process that creates a locked temporary from the template and then waits to be killed,
// as a writer would that is still at work (or crashed, once killed). Returns its pid and the
// temporary's path.
std::pair<pid_t, fs::path> writerProcess(const std::string& pathTemplate) {
    int ready[2];
    EXPECT_EQ(::pipe(ready), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        std::string name = pathTemplate;
        const int fd = vantremo::createLockedTemporary(name);
        if (fd < 0) ::_exit(1);
        name += '\n';
        if (::write(ready[1], name.data(), name.size()) < 0) ::_exit(1);
        while (true) ::pause();
    }
    ::close(ready[1]);
    std::string name;
    char c;
    while (::read(ready[0], &c, 1) == 1 && c != '\n') name += c;
    ::close(ready[0]);
    return {pid, fs::path(name)};
}

void kill(pid_t pid) {
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
}

TEST(DurableFile, WritesTheWholeFileAndLeavesNoTemporary) {
    TempDir temp;
    const fs::path file = temp / "photos.json";
    writeFile(file, "old");
    const std::string text(100000, 'x');
    ASSERT_TRUE(vantremo::writeFileDurably(file, text.data(), text.size()));
    EXPECT_EQ(readFile(file), text);
    EXPECT_EQ(std::distance(fs::directory_iterator(temp.path()), fs::directory_iterator()), 1);
    // A folder that does not exist: nothing written, nothing left.
    EXPECT_FALSE(vantremo::writeFileDurably(temp / "missing" / "x", "a", 1));
}

TEST(DurableFile, ReplacesOnlyAFileOrALink) {
    // A device, a FIFO, a socket or a folder at the name stays as it was, and nothing is written
    // beside it; a link is replaced as a link, its target untouched.
    TempDir temp;
    ASSERT_EQ(::mkfifo((temp / "fifo").c_str(), 0644), 0);
    fs::create_directory(temp / "folder");
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socketPath = (temp / "socket").string();
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    socketPath.copy(address.sun_path, socketPath.size());
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    std::vector<std::string> others = {"fifo", "folder", "socket"};
    if (::mknod((temp / "device").c_str(), S_IFCHR | 0644, ::makedev(1, 7)) == 0)
        others.push_back("device");  // /dev/full's numbers, where this test may make a device
    for (const std::string& name : others) {
        const auto type = fs::symlink_status(temp / name).type();
        EXPECT_FALSE(vantremo::writeFileDurably(temp / name, "new", 3)) << name;
        EXPECT_EQ(fs::symlink_status(temp / name).type(), type) << name;
    }
    ::close(listener);
    EXPECT_EQ(std::distance(fs::directory_iterator(temp.path()), fs::directory_iterator()),
              std::ptrdiff_t(others.size()));

    writeFile(temp / "target", "kept");
    fs::create_symlink(temp / "target", temp / "link");
    ASSERT_TRUE(vantremo::writeFileDurably(temp / "link", "new", 3));
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(temp / "link")));
    EXPECT_EQ(readFile(temp / "link"), "new");
    EXPECT_EQ(readFile(temp / "target"), "kept");
}

TEST(DurableFile, SweepRemovesOnlyTemporariesThatNoLiveProcessHolds) {
    TempDir temp;
    // Leftovers of a crash: plain files nobody holds, one of them from before locking existed.
    writeFile(temp / "photos.json.partial-AbC123", "[");
    writeFile(temp / "A.png.partial-x1y2z3", "half");
    // Files that merely look alike, or are not files.
    writeFile(temp / "photos.json", "[]");
    writeFile(temp / "partial-notes.txt", "keep");
    fs::create_directory(temp / "dir.partial-folder");

    // Live writers: another process, and this one.
    auto [pid, living] = writerProcess((temp / "B.png.partial-XXXXXX").string());
    ASSERT_TRUE(fs::exists(living)) << living;
    std::string ours = (temp / "C.png.partial-XXXXXX").string();
    const int fd = vantremo::createLockedTemporary(ours);
    ASSERT_GE(fd, 0);

    EXPECT_EQ(vantremo::sweepTemporaries(temp.path(), "", ".partial-"), 2u);
    EXPECT_FALSE(fs::exists(temp / "photos.json.partial-AbC123"));
    EXPECT_FALSE(fs::exists(temp / "A.png.partial-x1y2z3"));
    EXPECT_TRUE(fs::exists(living));
    EXPECT_TRUE(fs::exists(ours));
    EXPECT_TRUE(fs::exists(temp / "photos.json"));
    EXPECT_TRUE(fs::exists(temp / "partial-notes.txt"));
    EXPECT_TRUE(fs::exists(temp / "dir.partial-folder"));

    // Once its writer is killed, the temporary is a leftover like any other.
    kill(pid);
    ::close(fd);
    EXPECT_EQ(vantremo::sweepTemporaries(temp.path(), "", ".partial-"), 2u);
    EXPECT_FALSE(fs::exists(living));
    EXPECT_FALSE(fs::exists(ours));
}

TEST(DurableFile, SweepMatchesThePrefix) {
    TempDir temp;
    writeFile(temp / "config.json.part", "");
    writeFile(temp / "config.json.part.Qw3rTy", "");
    writeFile(temp / "vae.safetensors.part", "");
    writeFile(temp / "config.json", "{}");
    EXPECT_EQ(vantremo::sweepTemporaries(temp.path(), "config.json.part", ""), 2u);
    EXPECT_TRUE(fs::exists(temp / "vae.safetensors.part"));
    EXPECT_TRUE(fs::exists(temp / "config.json"));
    EXPECT_EQ(vantremo::sweepTemporaries(temp / "missing", "", ""), 0u);
}

TEST(DurableFile, DurableRenameMovesTheFile) {
    TempDir temp;
    writeFile(temp / "a", "content");
    EXPECT_TRUE(vantremo::durableRename(temp / "a", temp / "b"));
    EXPECT_EQ(readFile(temp / "b"), "content");
    EXPECT_FALSE(vantremo::durableRename(temp / "a", temp / "c"));
    EXPECT_TRUE(vantremo::syncFolder(temp.path()));
    EXPECT_FALSE(vantremo::syncFolder(temp / "missing"));
}

}  // namespace
