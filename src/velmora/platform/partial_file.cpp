#include "velmora/platform/partial_file.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <random>

namespace velmora {

namespace {

// Partial files that a signal handler removes. A slot is claimed, filled, then armed; the handler
// reads armed slots only, with nothing but unlink(), which is safe in a signal handler.
struct Slot {
    enum State { free, claimed, armed };
    std::atomic<int> state{free};
    char path[PATH_MAX];
};
constexpr int slotCount = 64;
Slot slots[slotCount];

constexpr int cleanupSignals[] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction previousActions[std::size(cleanupSignals)];

void removePartialFiles(int signal, siginfo_t* info, void* context) {
    const int savedErrno = errno;
    for (Slot& slot : slots)
        if (slot.state.load(std::memory_order_acquire) == Slot::armed) ::unlink(slot.path);
    // Then whatever the signal would have done without us: the earlier handler, or the default
    // action (ending the process) once this handler returns.
    for (std::size_t i = 0; i < std::size(cleanupSignals); ++i) {
        if (cleanupSignals[i] != signal) continue;
        const struct sigaction& previous = previousActions[i];
        if (previous.sa_flags & SA_SIGINFO) {
            previous.sa_sigaction(signal, info, context);
        } else if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN) {
            previous.sa_handler(signal);
        } else {
            ::sigaction(signal, &previous, nullptr);
            ::raise(signal);  // blocked while we run, delivered on return
        }
    }
    errno = savedErrno;
}

// Installs the handler once, for each signal that is not ignored (a process started with
// SIGHUP ignored, as nohup does, keeps it ignored).
void installHandlers() {
    static std::once_flag once;
    std::call_once(once, [] {
        for (std::size_t i = 0; i < std::size(cleanupSignals); ++i) {
            struct sigaction action {};
            action.sa_sigaction = removePartialFiles;
            action.sa_flags = SA_SIGINFO | SA_RESTART;
            sigemptyset(&action.sa_mask);
            if (::sigaction(cleanupSignals[i], nullptr, &previousActions[i]) != 0) continue;
            if (previousActions[i].sa_handler == SIG_IGN) continue;
            ::sigaction(cleanupSignals[i], &action, nullptr);
        }
    });
}

std::string randomSuffix() {
    static constexpr char alphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    thread_local std::mt19937_64 generator{std::random_device{}()};
    std::uniform_int_distribution<int> pick(0, int(sizeof alphabet) - 2);
    std::string suffix(6, ' ');
    for (char& c : suffix) c = alphabet[pick(generator)];
    return suffix;
}

}  // namespace

PartialFile::PartialFile(const std::filesystem::path& destination) : destination_(destination) {
    installHandlers();
    for (int attempt = 0; attempt < 100; ++attempt) {
        path_ = destination.string() + ".partial-" + randomSuffix();
        if (path_.size() >= PATH_MAX) break;
        // Armed before the file exists, so that no moment leaves it unregistered; a signal
        // before open() finds nothing to remove.
        if (slot_ < 0) {
            for (int i = 0; i < slotCount && slot_ < 0; ++i) {
                int expected = Slot::free;
                if (slots[i].state.compare_exchange_strong(expected, Slot::claimed)) slot_ = i;
            }
        }
        if (slot_ >= 0) {
            std::memcpy(slots[slot_].path, path_.c_str(), path_.size() + 1);
            slots[slot_].state.store(Slot::armed, std::memory_order_release);
        }
        fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd_ >= 0) break;
        // Not ours (someone else's file of that name, or none): disarm before the next name.
        if (slot_ >= 0) slots[slot_].state.store(Slot::claimed, std::memory_order_release);
        if (errno != EEXIST) break;
    }
    if (fd_ < 0) release();
}

PartialFile::~PartialFile() {
    if (fd_ >= 0) {
        ::close(fd_);
        ::unlink(path_.c_str());
    }
    release();
}

bool PartialFile::commit() {
    if (fd_ < 0) return false;
    bool ok = ::fsync(fd_) == 0;
    if (::close(fd_) != 0) ok = false;
    fd_ = -1;
    if (!ok || ::rename(path_.c_str(), destination_.c_str()) != 0) {
        ::unlink(path_.c_str());
        ok = false;
    }
    release();
    return ok;
}

void PartialFile::release() {
    if (slot_ < 0) return;
    slots[slot_].state.store(Slot::free, std::memory_order_release);
    slot_ = -1;
}

}  // namespace velmora
