#include "support/qt_app.h"

#include <QApplication>

#include <cstdlib>

namespace velmora::testing {

void ensureQtApp() {
    if (QCoreApplication::instance()) return;
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    static int argc = 1;
    static char name[] = "velmora-tests";
    static char* argv[] = {name, nullptr};
    new QApplication(argc, argv);  // lives until the process ends
}

}  // namespace velmora::testing
