#include "velmora/platform/remove_on_interrupt.h"

#include <limits.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

namespace velmora {

namespace {

// Files that the signal handler removes. A slot is claimed, filled, then armed; the handler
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

// Creations in progress (HoldInterrupts), and a signal that arrived during one.
std::atomic<int> holding{0};
std::atomic<int> heldSignal{0};

// Removes the registered files, then does what the signal would have done without us: the
// earlier handler, or the default action (ending the process).
void interrupt(int signal, siginfo_t* info, void* context) {
    for (Slot& slot : slots)
        if (slot.state.load(std::memory_order_acquire) == Slot::armed) ::unlink(slot.path);
    for (std::size_t i = 0; i < std::size(cleanupSignals); ++i) {
        if (cleanupSignals[i] != signal) continue;
        const struct sigaction& previous = previousActions[i];
        if (previous.sa_flags & SA_SIGINFO) {
            previous.sa_sigaction(signal, info, context);
        } else if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN) {
            previous.sa_handler(signal);
        } else {
            ::sigaction(signal, &previous, nullptr);
            ::raise(signal);  // in the handler: delivered once it returns
        }
    }
}

void removePartialFiles(int signal, siginfo_t* info, void* context) {
    const int savedErrno = errno;
    if (holding.load() > 0) {
        heldSignal.store(signal);  // acted on when the file being created is registered
    } else {
        interrupt(signal, info, context);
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

}  // namespace

RemoveOnInterrupt::RemoveOnInterrupt(const std::string& path) {
    installHandlers();
    if (path.size() >= PATH_MAX) return;
    for (int i = 0; i < slotCount && slot_ < 0; ++i) {
        int expected = Slot::free;
        if (slots[i].state.compare_exchange_strong(expected, Slot::claimed)) slot_ = i;
    }
    if (slot_ < 0) return;
    std::memcpy(slots[slot_].path, path.c_str(), path.size() + 1);
    slots[slot_].state.store(Slot::armed, std::memory_order_release);
}

HoldInterrupts::HoldInterrupts() {
    installHandlers();
    holding.fetch_add(1);
}

HoldInterrupts::~HoldInterrupts() {
    if (holding.fetch_sub(1) != 1) return;
    if (const int signal = heldSignal.exchange(0)) interrupt(signal, nullptr, nullptr);
}

RemoveOnInterrupt::~RemoveOnInterrupt() {
    if (slot_ >= 0) slots[slot_].state.store(Slot::free, std::memory_order_release);
}

}  // namespace velmora
