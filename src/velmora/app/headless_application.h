// The Qt application of the command-line modes that draw views: offscreen unless the environment
// names a platform that starts, so the modes run on machines without a display.
#pragma once

#include <QApplication>

#include <memory>

namespace velmora {

// Creates the process's QApplication when there is none yet and keeps it for its own lifetime.
// Without QT_QPA_PLATFORM it chooses Qt's offscreen platform, which never shows a window; a
// platform named there that cannot start (xcb without a display) gives way to offscreen, with
// one line on standard error.
class HeadlessApplication {
public:
    HeadlessApplication();
    ~HeadlessApplication();
    HeadlessApplication(const HeadlessApplication&) = delete;
    HeadlessApplication& operator=(const HeadlessApplication&) = delete;

private:
    std::unique_ptr<QApplication> application_;
};

}  // namespace velmora
