// Ends the window application cleanly when the session asks it to (SIGTERM, SIGINT, SIGHUP).
#pragma once

#include <QObject>

class QSocketNotifier;

namespace velmora {

// While it exists, the signals reach the event loop, which quits the application: the window
// closes and the process ends with status 0 as if the user had chosen Quit.
class QuitOnSignal : public QObject {
    Q_OBJECT

public:
    explicit QuitOnSignal(QObject* parent = nullptr);
    ~QuitOnSignal() override;

private:
    QSocketNotifier* notifier_ = nullptr;
};

}  // namespace velmora
