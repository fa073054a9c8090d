#include "velmora/platform/single_instance.h"

#include "velmora/platform/file_lock.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>

#include <algorithm>

namespace velmora {

namespace fs = std::filesystem;

namespace {

constexpr char activateRequest[] = "activate\n";

fs::path runtimeFolder() {
    // Qt's answer follows $XDG_RUNTIME_DIR, and makes a private folder in /tmp without it.
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    return fs::path(folder.toStdString());
}

}  // namespace

SingleInstance::SingleInstance(QString name, fs::path folder, QObject* parent)
    : QObject(parent),
      name_(std::move(name)),
      folder_(folder.empty() ? runtimeFolder() : std::move(folder)) {}

SingleInstance::~SingleInstance() {
    if (server_) server_->close();  // removes the socket file before the lock is let go
}

fs::path SingleInstance::socketPath() const {
    return folder_ / (name_.toStdString() + ".socket");
}

fs::path SingleInstance::quittingLockPath() const {
    return folder_ / (name_.toStdString() + ".quitting");
}

bool SingleInstance::acquire() {
    if (isPrimary()) return true;
    // The kernel drops the lock when its holder exits, however it exits: no stale state.
    auto lock = std::make_unique<FileLock>(folder_ / (name_.toStdString() + ".lock"),
                                           FileLock::Kind::exclusive, false);
    anotherIsPrimary_ = lock->busy();
    if (!lock->held()) return false;
    lock_ = std::move(lock);

    // A socket file left by a primary that crashed names nobody; only the lock holder listens.
    const QString socket = QString::fromStdString(socketPath().string());
    QLocalServer::removeServer(socket);
    server_ = new QLocalServer(this);
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    connect(server_, &QLocalServer::newConnection, this, &SingleInstance::readRequests);
    // Without a socket, later launches cannot reach us, but we still are the one instance.
    server_->listen(socket);
    // A window that is gone cannot come forward: a launch meanwhile waits for this process to end.
    if (QCoreApplication* application = QCoreApplication::instance())
        connect(application, &QCoreApplication::aboutToQuit, this, &SingleInstance::quit);
    return true;
}

void SingleInstance::quit() {
    if (!isPrimary() || quitting_) return;
    // First the mark, then the socket: a launch that finds no socket then always sees the mark.
    // A launch's look at the mark holds it for a moment, so this waits that moment out.
    quitting_ = std::make_unique<FileLock>(quittingLockPath(), FileLock::Kind::exclusive, true);
    server_->close();
}

bool SingleInstance::primaryIsQuitting() const {
    return FileLock(quittingLockPath(), FileLock::Kind::shared, false).busy();
}

void SingleInstance::readRequests() {
    while (QLocalSocket* client = server_->nextPendingConnection()) {
        connect(client, &QLocalSocket::disconnected, client, &QObject::deleteLater);
        auto read = [this, client] {
            if (!client->canReadLine()) return;
            const QByteArray line = client->readLine(64);
            client->disconnectFromServer();
            if (line == activateRequest) emit activationRequested();
        };
        connect(client, &QLocalSocket::readyRead, this, read);
        read();  // the request may have arrived with the connection
    }
}

SingleInstance::HandOver SingleInstance::handOverOrAcquire(int startingMilliseconds,
                                                           int quittingMilliseconds) {
    // The primary listens a moment after it takes the lock (and its socket file may still be a
    // crashed one's until then), so a refused connection is tried again. One that is quitting
    // listens no more, and lets go of the lock when it ends.
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        if (acquire()) return HandOver::primary;
        const bool quitting = primaryIsQuitting();
        const qint64 timeout = quitting ? quittingMilliseconds : startingMilliseconds;
        if (!quitting && requestActivation(int(std::max<qint64>(timeout - clock.elapsed(), 1))))
            return HandOver::handedOver;
        if (clock.elapsed() >= timeout)
            return quitting ? HandOver::stillQuitting : HandOver::unanswered;
        QThread::msleep(25);
    }
}

bool SingleInstance::requestActivation(int timeoutMilliseconds) const {
    QLocalSocket socket;
    socket.connectToServer(QString::fromStdString(socketPath().string()));
    if (!socket.waitForConnected(timeoutMilliseconds)) return false;
    socket.write(activateRequest);
    const bool sent = socket.waitForBytesWritten(timeoutMilliseconds);
    socket.disconnectFromServer();
    return sent;
}

}  // namespace velmora
