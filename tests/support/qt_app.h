// A process-wide Qt application for tests that need the clipboard, fonts or widgets.
#pragma once

namespace velmora::testing {

// Creates the application on first call (the test environment selects the offscreen platform): a
// QApplication in tests of the views and the shell, a QGuiApplication below them.
void ensureQtApp();

}  // namespace velmora::testing
