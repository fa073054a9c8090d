// The transient notice and the menu-bar flash, each cleared by the newest of its timers.
#include "velmora/core/studio.h"

namespace velmora {

ClearTimer::ClearTimer(int milliseconds, QObject* context, std::function<void()> clear) {
    timer_.setSingleShot(true);
    timer_.setTimerType(Qt::PreciseTimer);
    // The context ends the connection with the studio, so a discarded studio is never touched.
    QObject::connect(&timer_, &QTimer::timeout, context, [this, clear = std::move(clear)] {
        if (!cancelled_) clear();
    });
    timer_.start(milliseconds);
}

void ClearTimer::cancel() {
    cancelled_ = true;
    timer_.stop();
}

void Studio::showToast(const QString& text) {
    setToast(text);
    if (toastTask_) toastTask_->cancel();
    setToastTask(
        std::make_shared<ClearTimer>(toastMilliseconds, this, [this] { setToast(std::nullopt); }));
}

void Studio::flashMenuBar() {
    setMenuBarFlash(true);
    if (menuBarTask_) menuBarTask_->cancel();
    setMenuBarTask(std::make_shared<ClearTimer>(menuBarFlashMilliseconds, this,
                                                [this] { setMenuBarFlash(false); }));
}

}  // namespace velmora
