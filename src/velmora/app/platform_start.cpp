/*
 * Holds back Qt's messages while a platform starts, so that a failed start ends in one line on
 * standard error. The constructor installs a handler that stores messages, and `finish` puts the
 * earlier handler back and replays them in order. The state is shared by the whole process under
 * one mutex, so guards must not overlap.
 */
#include "velmora/app/platform_start.h"

#include <QStringList>
#include <QtGlobal>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

namespace velmora {

namespace {

struct KeptMessage {
    QtMsgType type;
    std::string file, function, category;
    int line;
    QString text;
};

// The message handler is a plain function, so the guard's state is the process's.
std::mutex mutex;
bool holding = false;
std::string failureText;
std::vector<KeptMessage> kept;
QtMessageHandler previousHandler = nullptr;

// The reason Qt gave: its first message about the platform plugins.
std::string platformReason() {
    // Reads `kept` under the caller's lock. `rfind` from position 0 is a prefix test:
    // "qt.qpa.plugin" matches, "app.qt.qpa" does not.
    for (const KeptMessage& message : kept)
        if (message.category.rfind("qt.qpa", 0) == 0) return message.text.trimmed().toStdString();
    return "no Qt platform could start";
}

void keepMessage(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    std::lock_guard lock(mutex);
    if (type == QtFatalMsg) {
        const std::string line = "velmora: " + failureText + ": " + platformReason() + "\n";
        std::fputs(line.c_str(), stderr);
        // `_Exit` runs no exit handlers or destructors, so buffered output has to be flushed
        // first.
        std::fflush(stdout);
        std::fflush(stderr);
        std::_Exit(1);
    }
    // The context only points at its strings, so they are copied to last until the replay; null
    // becomes "".
    kept.push_back({type, context.file ? context.file : "",
                    context.function ? context.function : "",
                    context.category ? context.category : "", context.line, text});
}

}  // namespace

PlatformStartGuard::PlatformStartGuard(std::string failure) {
    std::lock_guard lock(mutex);
    failureText = std::move(failure);
    kept.clear();
    holding = true;
    previousHandler = qInstallMessageHandler(keepMessage);
}

PlatformStartGuard::~PlatformStartGuard() {
    finish();
}

void PlatformStartGuard::dropMessages() {
    std::lock_guard lock(mutex);
    kept.clear();
}

void PlatformStartGuard::finish() {
    std::vector<KeptMessage> messages;
    {
        std::lock_guard lock(mutex);
        // Makes the destructor harmless after an explicit `finish`: the old handler is not
        // installed again.
        if (!holding) return;
        holding = false;
        qInstallMessageHandler(previousHandler);
        messages.swap(kept);
    }
    // Replayed after the lock is released, from the swapped-out list.
    for (const KeptMessage& message : messages) {
        const QMessageLogContext context(message.file.c_str(), message.line,
                                         message.function.c_str(), message.category.c_str());
        previousHandler(message.type, context, message.text);
    }
}

QString headlessPlatforms(const QString& named) {
    const QString offscreen = QStringLiteral("offscreen");
    if (named.isEmpty()) return offscreen;
    // Only the part before ':' is compared: "xcb;Offscreen:x" comes back unchanged, while
    // "wayland;xcb" becomes "wayland;xcb;offscreen".
    for (const QString& platform : named.split(u';', Qt::SkipEmptyParts))
        if (platform.section(u':', 0, 0).trimmed().compare(offscreen, Qt::CaseInsensitive) == 0)
            return named;
    return named + u';' + offscreen;
}

}  // namespace velmora
