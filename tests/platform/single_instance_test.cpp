#include "velmora/platform/single_instance.h"

#include "support/qt_app.h"
#include "support/temp_dir.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTimer>

#include <fstream>

namespace velmora {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

TEST(SingleInstance, TheFirstLaunchIsPrimaryAndLaterOnesBringItForward) {
    testing::ensureQtApp();
    TempDir temp;
    SingleInstance first(QStringLiteral("velmora-test"), temp.path());
    ASSERT_TRUE(first.acquire());
    EXPECT_TRUE(first.isPrimary());
    EXPECT_TRUE(first.acquire());  // asking again keeps the answer

    SingleInstance second(QStringLiteral("velmora-test"), temp.path());
    EXPECT_FALSE(second.acquire());
    EXPECT_FALSE(second.isPrimary());

    QSignalSpy activations(&first, &SingleInstance::activationRequested);
    EXPECT_TRUE(second.requestActivation());
    EXPECT_TRUE(second.requestActivation());
    for (int i = 0; i < 100 && activations.count() < 2; ++i) activations.wait(50);
    EXPECT_EQ(activations.count(), 2);

    // Another name is another application.
    SingleInstance other(QStringLiteral("velmora-other"), temp.path());
    EXPECT_TRUE(other.acquire());
}

TEST(SingleInstance, NobodyToReachWithoutAPrimary) {
    testing::ensureQtApp();
    TempDir temp;
    SingleInstance lone(QStringLiteral("velmora-test"), temp.path());
    EXPECT_FALSE(lone.requestActivation(200));
    {
        SingleInstance primary(QStringLiteral("velmora-test"), temp.path());
        ASSERT_TRUE(primary.acquire());
    }
    // Its end let go of the lock and the socket.
    EXPECT_FALSE(fs::exists(lone.socketPath()));
    EXPECT_TRUE(lone.acquire());
}

// A primary instance whose application is quitting (its event loop has ended; what it still
// writes may take a while) takes no hand-over: a later launch waits for it to end and takes its
// place, or learns that it is still quitting when its wait runs out.
TEST(SingleInstance, ALaterLaunchWaitsForAQuittingPrimaryInsteadOfHandingOver) {
    testing::ensureQtApp();
    TempDir temp;
    auto primary = std::make_unique<SingleInstance>(QStringLiteral("velmora-test"), temp.path());
    ASSERT_TRUE(primary->acquire());
    SingleInstance later(QStringLiteral("velmora-test"), temp.path());
    EXPECT_EQ(later.handOverOrAcquire(2000, 2000), SingleInstance::HandOver::handedOver);

    QTimer::singleShot(0, QCoreApplication::instance(), &QCoreApplication::quit);
    QCoreApplication::exec();
    EXPECT_TRUE(primary->isPrimary());
    EXPECT_FALSE(later.requestActivation(200));
    QElapsedTimer waited;
    waited.start();
    EXPECT_EQ(later.handOverOrAcquire(100, 400), SingleInstance::HandOver::stillQuitting);
    EXPECT_GE(waited.elapsed(), 400);
    EXPECT_FALSE(later.isPrimary());

    primary.reset();
    EXPECT_EQ(later.handOverOrAcquire(100, 400), SingleInstance::HandOver::primary);
    EXPECT_TRUE(later.isPrimary());
}

// A lock holder that never listens (and is not quitting) is waited for as long as a starting one.
TEST(SingleInstance, APrimaryThatNeverListensIsUnanswered) {
    testing::ensureQtApp();
    TempDir temp;
    const int fd = ::open((temp / "velmora-test.lock").c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    SingleInstance later(QStringLiteral("velmora-test"), temp.path());
    EXPECT_EQ(later.handOverOrAcquire(300, 60000), SingleInstance::HandOver::unanswered);
    ::close(fd);
}

TEST(SingleInstance, APrimaryThatCrashedLeavesNothingInTheWay) {
    testing::ensureQtApp();
    TempDir temp;
    // A primary in another process: it holds the lock and left a socket file behind.
    std::ofstream(temp / "velmora-test.socket") << "stale";
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int fd = ::open((temp / "velmora-test.lock").c_str(), O_RDWR | O_CREAT, 0600);
        if (fd < 0 || ::flock(fd, LOCK_EX) != 0) ::_exit(1);
        if (::write(ready[1], "r", 1) != 1) ::_exit(1);
        while (true) ::pause();
    }
    ::close(ready[1]);
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ::close(ready[0]);

    SingleInstance later(QStringLiteral("velmora-test"), temp.path());
    EXPECT_FALSE(later.acquire());
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);

    ASSERT_TRUE(later.acquire());
    SingleInstance next(QStringLiteral("velmora-test"), temp.path());
    QSignalSpy activations(&later, &SingleInstance::activationRequested);
    EXPECT_TRUE(next.requestActivation());
    EXPECT_TRUE(activations.wait(5000));
}

}  // namespace
}  // namespace velmora
