#include "velmora/app/headless_application.h"

#include "velmora/app/platform_start.h"

#include <QtGlobal>

#include <cstdio>

namespace velmora {

namespace {

// QApplication keeps argc and argv for its whole life.
int argumentCount = 3;
char programName[] = "velmora";
char platformOption[] = "-platform";
QByteArray platforms;
char* arguments[] = {programName, platformOption, nullptr, nullptr};

}  // namespace

HeadlessApplication::HeadlessApplication() {
    if (QCoreApplication::instance()) return;
    // A platform named in the environment is tried first; where it cannot start (no display),
    // the modes draw offscreen all the same.
    const QString named = qEnvironmentVariable("QT_QPA_PLATFORM");
    const QString tried = headlessPlatforms(named);
    platforms = tried.toLocal8Bit();
    arguments[2] = platforms.data();
    PlatformStartGuard guard("cannot draw offscreen");
    application_ = std::make_unique<QApplication>(argumentCount, arguments);
    if (!named.isEmpty() && tried != named &&
        QGuiApplication::platformName() == QLatin1String("offscreen")) {
        // Qt's lines about the platform that failed become this one.
        guard.dropMessages();
        std::fprintf(stderr,
                     "velmora: the Qt platform \"%s\" cannot start here; drawing offscreen\n",
                     qPrintable(named));
    }
    guard.finish();
    QApplication::setApplicationName(QStringLiteral("Velmora"));
    QApplication::setDesktopFileName(QStringLiteral("velmora"));
}

HeadlessApplication::~HeadlessApplication() = default;

}  // namespace velmora
