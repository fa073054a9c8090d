// One window application per user: the first launch holds a lock and listens on a local socket;
// a later launch asks it to come forward and then leaves.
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
    // until this object or the process ends, a crash included) and listens for later launches.
    // True when this process is the primary one; asking again gives the same answer.
    bool acquire();
    bool isPrimary() const { return lock_ != nullptr; }
    // After acquire() gave false: whether a live primary instance holds the lock (rather than
    // the lock being out of reach, in a runtime folder that cannot be written, say).
    bool anotherIsPrimary() const { return anotherIsPrimary_; }

    // From a later launch: asks the primary instance to bring its window forward. False when
    // no primary instance could be reached within the time-out.
    bool requestActivation(int timeoutMilliseconds = 2000) const;

    // A later launch's part, for as long as `timeoutMilliseconds`: hands over to the primary
    // instance (true), which may still be starting and not yet listening, or becomes the primary
    // one itself when that one ends first (true, and isPrimary()). False when neither happened.
    bool handOverOrAcquire(int timeoutMilliseconds = 10000);

    std::filesystem::path socketPath() const;

signals:
    // In the primary instance, once for each later launch that asked to be brought forward.
    void activationRequested();

private:
    void readRequests();

    QString name_;
    std::filesystem::path folder_;
    std::unique_ptr<FileLock> lock_;
    bool anotherIsPrimary_ = false;
    QLocalServer* server_ = nullptr;
};

}  // namespace velmora
