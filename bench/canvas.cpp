// Paint time of one canvas frame on a 16000 x 12000 result (a 4000 x 3000 photo): at Fit and at
// 100 % and 400 % (panned off centre), at device pixel ratios 1 and 2, beside the cost of the
// one-time halved copies, of the first Fit frame after a resize (which scales the picture again)
// and of one smooth draw of the full image.
//
//   bench_canvas [--frames 30] [--width 1440 --height 900]
//
// Runs under Qt's offscreen platform; the photo folder goes to a temporary data folder.
#include "velmora/core/studio.h"
#include "velmora/ui/canvas/loupe.h"
#include "velmora/ui/view_environment.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QPainter>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

using namespace velmora;

namespace {

// A pattern with detail everywhere, so that no part of the image is a flat fill.
Image pattern(int width, int height) {
    Image image(width, height);
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = image.row(y);
        for (int x = 0; x < width; ++x) {
            row[4 * x] = static_cast<std::uint8_t>(x * 7 + y);
            row[4 * x + 1] = static_cast<std::uint8_t>(y * 5 + (x >> 4));
            row[4 * x + 2] = static_cast<std::uint8_t>((x ^ y) * 3);
        }
    }
    return image;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Milliseconds of one render of the canvas and its children.
double renderMs(Loupe& loupe, QImage& target) {
    QElapsedTimer clock;
    clock.start();
    QPainter painter(&target);
    loupe.render(&painter);
    painter.end();
    return clock.nsecsElapsed() / 1e6;
}

// Milliseconds of one frame, the median of `frames` renders.
double frameMs(Loupe& loupe, QImage& target, int frames) {
    std::vector<double> times;
    for (int i = 0; i < frames; ++i) times.push_back(renderMs(loupe, target));
    return median(times);
}

}  // namespace

int main(int argc, char** argv) {
    int frames = 30;
    int width = 1440;
    int height = 900;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--frames")) frames = std::atoi(argv[i + 1]);
        if (!std::strcmp(argv[i], "--width")) width = std::atoi(argv[i + 1]);
        if (!std::strcmp(argv[i], "--height")) height = std::atoi(argv[i + 1]);
    }
    std::vector<char*> qtArgs = {argv[0], const_cast<char*>("-platform"),
                                 const_cast<char*>("offscreen")};
    int qtArgc = static_cast<int>(qtArgs.size());
    QApplication app(qtArgc, qtArgs.data());
    QTemporaryDir data;
    ::setenv("XDG_DATA_HOME", data.path().toUtf8().constData(), 1);

    Studio studio(false);
    const QUuid id = *studio.selectedID();
    studio.updatePhoto(id, [](Photo& photo) {
        photo.width = 4000;
        photo.height = 3000;
    });
    QElapsedTimer clock;
    clock.start();
    auto original = std::make_shared<const Image>(pattern(4000, 3000));
    auto enhanced = std::make_shared<const Image>(pattern(16000, 12000));
    std::printf("made the 4000 x 3000 original and 16000 x 12000 result in %.0f ms\n",
                clock.nsecsElapsed() / 1e6);

    ViewEnvironment environment(&studio);
    Loupe loupe(environment, false);
    loupe.setAnimated(false);
    loupe.setAttribute(Qt::WA_DontShowOnScreen);
    loupe.resize(width, height);
    loupe.show();
    QCoreApplication::processEvents();

    clock.restart();
    studio.setOriginal(original);
    const double originalMs = clock.nsecsElapsed() / 1e6;
    clock.restart();
    studio.setEnhanced(enhanced);
    const double enhancedMs = clock.nsecsElapsed() / 1e6;
    std::printf("halved copies, made once per image: original %.0f ms, result %.0f ms\n",
                originalMs, enhancedMs);

    std::printf("canvas %d x %d points, median of %d frames:\n", width, height, frames);
    for (const double ratio : {1.0, 2.0}) {
        QImage target(int(width * ratio), int(height * ratio), QImage::Format_ARGB32_Premultiplied);
        target.setDevicePixelRatio(ratio);
        struct Step {
            const char* name;
            Zoom zoom;
            QSizeF pan;
        };
        const Step steps[] = {{"Fit", Zoom::fit, {0, 0}},
                              {"100 %", Zoom::actual, {0.2, -0.1}},
                              {"400 %", Zoom::quadruple, {0.3, 0.2}}};
        for (const Step& step : steps) {
            studio.setZoom(step.zoom);
            // A pan drag to the step's offset, as the user would make it.
            QMouseEvent press(QEvent::MouseButtonPress, QPointF(10, 10), QPointF(10, 10),
                              Qt::LeftButton, Qt::LeftButton, {});
            if (step.zoom != Zoom::fit) {
                const LoupeGeometry g = loupe.geometry();
                const QPointF to(
                    10 + (step.pan.width() - loupe.pan().width()) * g.display.width(),
                    10 + (step.pan.height() - loupe.pan().height()) * g.display.height());
                QCoreApplication::sendEvent(&loupe, &press);
                QMouseEvent move(QEvent::MouseMove, to, to, Qt::NoButton, Qt::LeftButton, {});
                QCoreApplication::sendEvent(&loupe, &move);
                QMouseEvent release(QEvent::MouseButtonRelease, to, to, Qt::LeftButton,
                                    Qt::NoButton, {});
                QCoreApplication::sendEvent(&loupe, &release);
            }
            std::printf("  ratio %.0f  %-6s %7.2f ms  (pan %.3f, %.3f)\n", ratio, step.name,
                        frameMs(loupe, target, frames), loupe.pan().width(), loupe.pan().height());
        }
        // The first Fit frame at a new size scales the picture again, from a halved copy.
        studio.setZoom(Zoom::fit);
        std::vector<double> firsts;
        for (int i = 0; i < 5; ++i) {
            loupe.resize(width - 2 * (i + 1), height);
            firsts.push_back(renderMs(loupe, target));
        }
        loupe.resize(width, height);
        std::printf("  ratio %.0f  first Fit frame after a resize: %.1f ms\n", ratio,
                    median(firsts));
        // For scale: one smooth draw of the full result, what a Fit frame without the halved
        // copies and the cached scaling would repeat.
        const LoupeGeometry g = loupe.geometry();
        clock.restart();
        {
            QPainter painter(&target);
            painter.setRenderHint(QPainter::SmoothPixmapTransform);
            painter.drawImage(g.picture, loupe.enhancedPyramid().full());
        }
        std::printf("  ratio %.0f  one smooth draw of the full result at Fit: %.1f ms\n", ratio,
                    clock.nsecsElapsed() / 1e6);
    }
    return 0;
}
