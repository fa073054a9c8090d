// Revealing a file through a real D-Bus session bus of the test's own, with a stand-in file
// manager on it that answers, fails or never answers.
#include "velmora/platform/reveal.h"
#include "support/qt_app.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDesktopServices>
#include <QElapsedTimer>
#include <QPointer>
#include <QTest>
#include <QUrl>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace velmora {
namespace {

namespace fs = std::filesystem;
using velmora::testing::TempDir;

// The file manager's side of org.freedesktop.FileManager1.ShowItems.
class FileManager : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")

public:
    bool answers = true;
    QStringList shown;

public slots:
    void ShowItems(const QStringList& uris, const QString&, const QDBusMessage& message) {
        shown += uris;
        if (!answers) message.setDelayedReply(true);  // and never send it
    }
};

// What QDesktopServices::openUrl was asked to open.
class FolderOpener : public QObject {
    Q_OBJECT

public:
    QList<QUrl> opened;

public slots:
    void open(const QUrl& url) { opened += url; }
};

// A private session bus (no service activation, so no real file manager starts) for the whole
// test program; the process's session bus is this one.
class RevealTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        busDir_ = new TempDir;
        const fs::path config = *busDir_ / "bus.conf";
        std::ofstream(config) << "<busconfig><type>session</type>"
                              << "<listen>unix:dir=" << busDir_->path().string() << "</listen>"
                              << "<auth>EXTERNAL</auth><policy context=\"default\">"
                              << "<allow send_destination=\"*\" eavesdrop=\"true\"/>"
                              << "<allow eavesdrop=\"true\"/><allow own=\"*\"/>"
                              << "</policy></busconfig>";
        int pipeFds[2];
        ASSERT_EQ(::pipe(pipeFds), 0);
        daemon_ = ::fork();
        ASSERT_GE(daemon_, 0);
        if (daemon_ == 0) {
            ::dup2(pipeFds[1], 1);
            const std::string configArg = "--config-file=" + config.string();
            ::execlp("dbus-daemon", "dbus-daemon", configArg.c_str(), "--nofork",
                     "--print-address=1", nullptr);
            std::_Exit(127);
        }
        ::close(pipeFds[1]);
        std::string address;
        char c;
        while (::read(pipeFds[0], &c, 1) == 1 && c != '\n') address += c;
        ::close(pipeFds[0]);
        ASSERT_FALSE(address.empty()) << "dbus-daemon did not start";
        ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
        velmora::testing::ensureQtApp();
        ASSERT_TRUE(QDBusConnection::sessionBus().isConnected());
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &opener(), "open");
    }

    static void TearDownTestSuite() {
        QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
        if (daemon_ > 0) {
            ::kill(daemon_, SIGTERM);
            ::waitpid(daemon_, nullptr, 0);
        }
        delete busDir_;
    }

    static FolderOpener& opener() {
        static FolderOpener instance;
        return instance;
    }

    // Registers the stand-in file manager on a connection of its own, as another process would.
    void startFileManager(bool answers) {
        fileManager_.answers = answers;
        QDBusConnection bus = QDBusConnection::connectToBus(
            QString::fromLocal8Bit(std::getenv("DBUS_SESSION_BUS_ADDRESS")), "file-manager");
        ASSERT_TRUE(bus.registerObject("/org/freedesktop/FileManager1", &fileManager_,
                                       QDBusConnection::ExportAllSlots));
        ASSERT_TRUE(bus.registerService("org.freedesktop.FileManager1"));
    }

    void TearDown() override {
        QDBusConnection bus("file-manager");
        if (bus.isConnected()) {
            bus.unregisterService("org.freedesktop.FileManager1");
            bus.unregisterObject("/org/freedesktop/FileManager1");
        }
        QDBusConnection::disconnectFromBus("file-manager");
        opener().opened.clear();
    }

    // Reveals the file and returns the pending call this leaves behind, which is deleted once
    // its answer (or its timeout) has been handled.
    static QPointer<QDBusPendingCallWatcher> reveal(const fs::path& file) {
        const auto pending = [] {
            return QCoreApplication::instance()->findChildren<QDBusPendingCallWatcher*>(
                QString(), Qt::FindDirectChildrenOnly);
        };
        const auto before = pending();
        EXPECT_TRUE(revealInFileManager(file));
        for (QDBusPendingCallWatcher* watcher : pending())
            if (!before.contains(watcher)) return watcher;
        return nullptr;
    }

    inline static TempDir* busDir_ = nullptr;
    inline static pid_t daemon_ = -1;
    FileManager fileManager_;
    TempDir dir_;
};

TEST_F(RevealTest, TheFileManagerShowsTheFile) {
    startFileManager(true);
    const fs::path file = dir_ / "photo 4x.png";
    const QPointer<QDBusPendingCallWatcher> pending = reveal(file);
    ASSERT_TRUE(pending);
    ASSERT_TRUE(QTest::qWaitFor([&] { return pending.isNull(); }, 10000));
    EXPECT_EQ(fileManager_.shown,
              QStringList{QUrl::fromLocalFile(QString::fromStdString(file.string())).toString()});
    EXPECT_TRUE(opener().opened.isEmpty());  // the answer has been handled and opened no folder
}

TEST_F(RevealTest, WithoutAFileManagerTheFolderOpens) {
    const fs::path file = dir_ / "photo.png";
    EXPECT_TRUE(revealInFileManager(file));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !opener().opened.isEmpty(); }, 5000));
    EXPECT_EQ(opener().opened.front(),
              QUrl::fromLocalFile(QString::fromStdString(dir_.path().string())));
}

TEST_F(RevealTest, AFileManagerThatNeverAnswersDoesNotBlockTheCaller) {
    startFileManager(false);
    const fs::path file = dir_ / "photo.png";
    QElapsedTimer timer;
    timer.start();
    const QPointer<QDBusPendingCallWatcher> pending = reveal(file);
    // Back while the call is pending: before the file manager was even asked, let alone its
    // reply timeout (3 s) ran out.
    ASSERT_TRUE(pending);
    EXPECT_FALSE(pending->isFinished());
    EXPECT_TRUE(fileManager_.shown.isEmpty() && opener().opened.isEmpty());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !opener().opened.isEmpty(); }, 10000));
    EXPECT_GE(timer.elapsed(), 2500);  // the folder opens once the file manager has had its time
    EXPECT_EQ(fileManager_.shown.size(), 1);
    EXPECT_EQ(opener().opened.front(),
              QUrl::fromLocalFile(QString::fromStdString(dir_.path().string())));
}

}  // namespace
}  // namespace velmora

#include "reveal_test.moc"
