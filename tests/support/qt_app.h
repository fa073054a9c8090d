// A process-wide Qt application for tests that need the clipboard, fonts or widgets.
#pragma once

namespace velmora::testing {

// Creates the QApplication on first call (the test environment selects the offscreen platform).
void ensureQtApp();

}  // namespace velmora::testing
