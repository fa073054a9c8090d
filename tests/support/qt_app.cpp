/*
 * Gives the process its one Qt application, offscreen unless QT_QPA_PLATFORM is already set.
 */
#include "support/qt_app.h"

#ifdef VELMORA_TEST_WIDGETS
#include <QApplication>
#else
#include <QGuiApplication>
#endif

#include <cstdlib>

namespace velmora::testing {

void ensureQtApp() {
    if (QCoreApplication::instance()) return;
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // Qt keeps references to argc and argv, so they must outlive the application.
    static int argc = 1;
    static char name[] = "velmora-tests";
    static char* argv[] = {name, nullptr};
    // Lives until the process ends.
#ifdef VELMORA_TEST_WIDGETS
    new QApplication(argc, argv);
#else
    new QGuiApplication(argc, argv);
#endif
}

}  // namespace velmora::testing
