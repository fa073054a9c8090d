// Shared by the view tests: offscreen renders kept as PNG files under build/ui-renders/, and
// pixel probes of those renders.
#pragma once

#include "support/qt_app.h"

#include <gtest/gtest.h>
#include <QApplication>
#include <QDir>
#include <QImage>
#include <QWidget>

// Readable QString values in failure messages.
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

namespace velmora::testing {

// Keeps the image as build/ui-renders/<name>.png for a person to look at.
inline void saveRender(const QImage& image, const QString& name) {
    const QString folder = QStringLiteral(VELMORA_BINARY_DIR "/ui-renders");
    QDir().mkpath(folder);
    EXPECT_TRUE(image.save(folder + "/" + name + ".png")) << name.toStdString();
}

// Shows the view offscreen at the size, lets it lay out once, grabs it and saves the render.
inline QImage renderView(QWidget& view, QSize size, const QString& name) {
    view.setAttribute(Qt::WA_DontShowOnScreen);
    view.resize(size);
    view.show();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QImage image = view.grab().toImage().convertToFormat(QImage::Format_ARGB32);
    saveRender(image, name);
    return image;
}

// Colour distance per channel, for probes that allow antialiasing and rounding.
inline bool near(QColor a, QColor b, int tolerance = 3) {
    return std::abs(a.red() - b.red()) <= tolerance &&
           std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

// The opaque colour of `over` at `opacity` on `under`.
inline QColor blend(QColor over, double opacity, QColor under) {
    auto mix = [&](int o, int u) {
        return static_cast<int>(std::lround(o * opacity + u * (1 - opacity)));
    };
    return QColor(mix(over.red(), under.red()), mix(over.green(), under.green()),
                  mix(over.blue(), under.blue()));
}

inline QColor pixel(const QImage& image, double x, double y) {
    return image.pixelColor(static_cast<int>(x), static_cast<int>(y));
}

}  // namespace velmora::testing
