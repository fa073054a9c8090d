// The transient notice and the menu-bar flash, each cleared by the newest of its timers.
#include "velmora/core/studio.h"

namespace velmora {

ClearTimer::ClearTimer(int milliseconds, QObject* context, std::function<void()> clear)
    : context_(context), clear_(std::move(clear)) {
    timer_.setSingleShot(true);
    timer_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer_, &QTimer::timeout, [this] { expire(); });
    timer_.start(milliseconds);
}

void ClearTimer::cancel() {
    cancelled_ = true;
    timer_.stop();
}

void ClearTimer::expire() {
    timer_.stop();
    // A discarded studio is never touched.
    if (!cancelled_ && context_) clear_();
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
