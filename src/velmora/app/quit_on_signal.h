// Ends the window application cleanly when the session asks it to (SIGTERM, SIGINT, SIGHUP).
#pragma once

#include <QObject>

class QSocketNotifier;

namespace velmora {

// While it exists, the signals reach the event loop, which quits the application: the window
// closes and the process ends with status 0 as if the user had chosen Quit. Make it before
// anything else handles these signals: a handler installed later (the removal of half-written
// files) runs first and then passes the signal on to this one. Once it is gone, a signal does
// what it did before, by default ending the process; the handlers stay installed, so the
// half-written files are still removed.
class QuitOnSignal : public QObject {
    Q_OBJECT

public:
    explicit QuitOnSignal(QObject* parent = nullptr);
    ~QuitOnSignal() override;

private:
    QSocketNotifier* notifier_ = nullptr;
};

}  // namespace velmora
