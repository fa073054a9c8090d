// One window application per user: the first launch holds a lock and listens on a local socket;
// a later launch asks it to come forward and then leaves, or, while the first is quitting, waits
// for it to end and takes its place.
#pragma once

#include <QObject>
#include <QString>

#include <filesystem>
#include <memory>

class QLocalServer;

namespace velmora {

class FileLock;

class SingleInstance : public QObject {
    Q_OBJECT

public:
    // `name` keys the lock and the socket; both live in `folder`, by default the user's runtime
    // folder ($XDG_RUNTIME_DIR, which only this user can enter).
    explicit SingleInstance(QString name = QStringLiteral("velmora"),
                            std::filesystem::path folder = {}, QObject* parent = nullptr);
    ~SingleInstance() override;

    // Becomes the primary instance when no live process of this user is: takes the lock (held
    // until this object or the process ends, a crash included) and listens for later launches
    // until the application quits. True when this process is the primary one; asking again gives
    // the same answer.
    bool acquire();
    bool isPrimary() const { return lock_ != nullptr; }
    // After acquire() gave false: whether a live primary instance holds the lock (rather than
    // the lock being out of reach, in a runtime folder that cannot be written, say).
    bool anotherIsPrimary() const { return anotherIsPrimary_; }

    // From a later launch: asks the primary instance to bring its window forward. False when
    // no primary instance could be reached within the time-out.
    bool requestActivation(int timeoutMilliseconds = 2000) const;

    // The primary instance's end: from the moment its application quits (its event loop has
    // ended; what it still writes may take a while), it takes no more hand-overs, and later
    // launches learn that it is quitting. acquire() arranges for it; calling it again does
    // nothing.
    void quit();

    enum class HandOver {
        handedOver,     // the primary instance was asked to come forward
        primary,        // the primary instance ended meanwhile, and this one took its place
        stillQuitting,  // the primary instance was still quitting when the wait ran out
        unanswered,     // the primary instance did not listen within the wait
    };
    // A later launch's part: hands over to the primary instance, which may still be starting and
    // not yet listening (waited for up to `startingMilliseconds`), or, while that one is quitting
    // (up to `quittingMilliseconds`), waits for it to end and becomes the primary one itself.
    HandOver handOverOrAcquire(int startingMilliseconds = 10000, int quittingMilliseconds = 120000);

    std::filesystem::path socketPath() const;

signals:
    // In the primary instance, once for each later launch that asked to be brought forward.
    void activationRequested();

private:
    void readRequests();
    // Held by a primary instance that is quitting, until it ends.
    std::filesystem::path quittingLockPath() const;
    bool primaryIsQuitting() const;

    QString name_;
    std::filesystem::path folder_;
    std::unique_ptr<FileLock> lock_;
    std::unique_ptr<FileLock> quitting_;
    bool anotherIsPrimary_ = false;
    QLocalServer* server_ = nullptr;
};

}  // namespace velmora
