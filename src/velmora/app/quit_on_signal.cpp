#include "velmora/app/quit_on_signal.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <iterator>
#include <mutex>

namespace velmora {

namespace {

constexpr int quitSignals[] = {SIGTERM, SIGINT, SIGHUP};
struct sigaction previousActions[std::size(quitSignals)];

// Made once and kept open for the process: the handler may run at any time, even after the
// QuitOnSignal is gone, and must never write to a descriptor closed (and perhaps reused) by then.
int signalSockets[2] = {-1, -1};
std::atomic<bool> listening{false};

// A signal handler may only write to a descriptor; the event loop reads the other end. With no
// event loop listening, the signal gets the action it had before.
void onSignal(int signal) {
    if (listening.load()) {
        const char byte = 1;
        [[maybe_unused]] const auto written = ::write(signalSockets[0], &byte, 1);
        return;
    }
    for (std::size_t i = 0; i < std::size(quitSignals); ++i) {
        if (quitSignals[i] != signal) continue;
        ::sigaction(signal, &previousActions[i], nullptr);
        ::raise(signal);  // in the handler: delivered once it returns
    }
}

}  // namespace

QuitOnSignal::QuitOnSignal(QObject* parent) : QObject(parent) {
    static const bool connected =
        ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalSockets) == 0;
    if (!connected) return;
    notifier_ = new QSocketNotifier(signalSockets[1], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [] {
        char byte = 0;
        [[maybe_unused]] const auto read = ::read(signalSockets[1], &byte, 1);
        QCoreApplication::quit();
    });
    listening.store(true);
    // Installed once, so that the actions kept are the ones from before any QuitOnSignal.
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction action {};
        action.sa_handler = onSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        for (std::size_t i = 0; i < std::size(quitSignals); ++i)
            ::sigaction(quitSignals[i], &action, &previousActions[i]);
    });
}

QuitOnSignal::~QuitOnSignal() {
    listening.store(false);
    delete notifier_;
}

}  // namespace velmora
