#include "velmora/app/headless_application.h"

#include <QtGlobal>

namespace velmora {

namespace {

// QApplication keeps argc and argv for its whole life.
int argumentCount = 0;
char programName[] = "velmora";
char platformOption[] = "-platform";
char offscreenPlatform[] = "offscreen";
char* arguments[] = {programName, platformOption, offscreenPlatform, nullptr};

}  // namespace

HeadlessApplication::HeadlessApplication() {
    if (QCoreApplication::instance()) return;
    argumentCount = qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") ? 3 : 1;
    application_ = std::make_unique<QApplication>(argumentCount, arguments);
    QApplication::setApplicationName(QStringLiteral("Velmora"));
    QApplication::setDesktopFileName(QStringLiteral("velmora"));
}

HeadlessApplication::~HeadlessApplication() = default;

}  // namespace velmora
