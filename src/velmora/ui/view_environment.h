// The values a whole view tree reads: the studio, the locale, the text size and the appearance.
#pragma once

#include "velmora/ui/theme.h"

#include <QLocale>
#include <QObject>

namespace velmora {

class Studio;

// One per window (or per offscreen render). Views keep a reference, read it while they lay out and
// paint, and relayout on `changed`. A render sets the values it wants before it draws.
class ViewEnvironment : public QObject {
    Q_OBJECT

public:
    // The studio may be absent for views that read none (the engine sheet).
    explicit ViewEnvironment(Studio* studio = nullptr, QObject* parent = nullptr);

    bool hasStudio() const { return studio_ != nullptr; }
    Studio& studio() const;  // only where hasStudio()

    const QLocale& locale() const { return locale_; }
    DynamicTypeSize dynamicTypeSize() const { return dynamicTypeSize_; }
    Appearance appearance() const { return appearance_; }
    const ThemePalette& palette() const { return Theme::palette(appearance_); }
    double typeScale() const { return velmora::typeScale(dynamicTypeSize_); }

    // Each setter emits `changed` when the value differs.
    void setLocale(const QLocale& locale);
    void setDynamicTypeSize(DynamicTypeSize size);
    void setAppearance(Appearance appearance);

    // Takes the appearance from the application palette's window lightness, now and after every
    // palette change (the desktop switching between dark and light).
    void followApplicationPalette();

signals:
    void changed();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    Studio* studio_;
    QLocale locale_;
    DynamicTypeSize dynamicTypeSize_ = DynamicTypeSize::large;
    Appearance appearance_ = Appearance::dark;
    bool following_ = false;
};

}  // namespace velmora
