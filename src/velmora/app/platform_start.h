// Starting Qt's platform: one clear line and status 1 where no platform can start, never Qt's
// abort.
#pragma once

#include <QString>

#include <string>

namespace velmora {

// While it is held, Qt's messages are kept back. Should making the QApplication find no platform
// that starts (Qt's fatal error, which would abort), the process prints "velmora: <failure>: <the
// reason Qt gave>" on standard error and ends with status 1. `finish` (or the end of the guard)
// lets the kept messages out as Qt would have printed them, unless they were dropped.
class PlatformStartGuard {
public:
    explicit PlatformStartGuard(std::string failure);
    ~PlatformStartGuard();
    PlatformStartGuard(const PlatformStartGuard&) = delete;
    PlatformStartGuard& operator=(const PlatformStartGuard&) = delete;

    void dropMessages();
    void finish();
};

// The `-platform` value of the headless modes: the platforms the environment names (in
// QT_QPA_PLATFORM), then Qt's offscreen platform, which starts without a display. Qt tries them in
// order.
QString headlessPlatforms(const QString& named);

}  // namespace velmora
