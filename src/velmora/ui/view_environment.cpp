#include "velmora/ui/view_environment.h"

#include <QEvent>
#include <QGuiApplication>

namespace velmora {

ViewEnvironment::ViewEnvironment(Studio* studio, QObject* parent)
    : QObject(parent), studio_(studio) {}

Studio& ViewEnvironment::studio() const {
    Q_ASSERT(studio_);
    return *studio_;
}

void ViewEnvironment::setLocale(const QLocale& locale) {
    if (locale == locale_) return;
    locale_ = locale;
    emit changed();
}

void ViewEnvironment::setDynamicTypeSize(DynamicTypeSize size) {
    if (size == dynamicTypeSize_) return;
    dynamicTypeSize_ = size;
    emit changed();
}

void ViewEnvironment::setAppearance(Appearance appearance) {
    if (appearance == appearance_) return;
    appearance_ = appearance;
    emit changed();
}

void ViewEnvironment::followApplicationPalette() {
    if (!following_) {
        // The application object receives ApplicationPaletteChange whenever its palette changes.
        qGuiApp->installEventFilter(this);
        following_ = true;
    }
    setAppearance(Theme::appearanceOf(QGuiApplication::palette()));
}

bool ViewEnvironment::eventFilter(QObject* watched, QEvent* event) {
    if (watched == qGuiApp && event->type() == QEvent::ApplicationPaletteChange)
        setAppearance(Theme::appearanceOf(QGuiApplication::palette()));
    return QObject::eventFilter(watched, event);
}

}  // namespace velmora
