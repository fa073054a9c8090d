// Offscreen renders of the canvas in its states, kept under build/ui-renders/ for a person to
// look at, with probes of the parts whose colours and places are fixed.
#include "velmora/ui/canvas/loupe.h"

#include "core/studio_fixture.h"
#include "ui/view_fixture.h"
#include "velmora/ui/canvas/status_chips.h"
#include "velmora/ui/view_environment.h"

namespace velmora {
namespace {

using testing::blend;
using testing::near;
using testing::pixel;
using testing::renderView;

struct Look {
    const char* name;
    Appearance appearance;
    QLocale locale;
    DynamicTypeSize size;
};

const Look looks[] = {
    {"dark-en", Appearance::dark, QLocale(QLocale::English), DynamicTypeSize::large},
    {"light-de", Appearance::light, QLocale(QLocale::German), DynamicTypeSize::large},
    {"dark-de-a1", Appearance::dark, QLocale(QLocale::German), DynamicTypeSize::accessibility1},
};

class LoupeRender : public testing::StudioFixture {
protected:
    void SetUp() override {
        StudioFixture::SetUp();
        studio_ = makeStudio(false);
        environment_ = std::make_unique<ViewEnvironment>(studio_.get());
    }
    void apply(const Look& look) {
        environment_->setAppearance(look.appearance);
        environment_->setLocale(look.locale);
        environment_->setDynamicTypeSize(look.size);
    }
    QImage render(QSize size, const QString& name, bool stacked = false) {
        Loupe loupe(*environment_, stacked);
        loupe.setAnimated(false);
        return renderView(loupe, size, "loupe-" + name);
    }

    std::unique_ptr<Studio> studio_;
    std::unique_ptr<ViewEnvironment> environment_;
};

TEST_F(LoupeRender, CompareAtFitAndZoomed) {
    for (const Look& look : looks) {
        apply(look);
        studio_->setZoom(Zoom::fit);
        studio_->setWipe(0.5);
        const QImage fit = render({1028, 774}, QString("compare-fit-") + look.name);
        // The divider is white down the middle of the picture, the canvas around it the
        // background colour.
        Loupe probe(*environment_, false);
        probe.resize(1028, 774);
        const LoupeGeometry g = probe.geometry();
        EXPECT_TRUE(
            near(pixel(fit, std::round(g.dividerX - 0.5), g.visible.top() + 60), Qt::white, 8));
        EXPECT_TRUE(near(pixel(fit, 2, 2), environment_->palette().background));
        // The handle: a white disc around the arrow.
        EXPECT_TRUE(near(pixel(fit, g.dividerX + 1, g.visible.center().y() + 10), Qt::white, 12));

        studio_->setZoom(Zoom::quadruple);
        render({1028, 774}, QString("compare-400-") + look.name);
    }
}

TEST_F(LoupeRender, EmptyStateWideAndNarrow) {
    while (!studio_->photos().empty()) studio_->remove(studio_->photos().front().id);
    studio_->finishFileWork();
    for (const Look& look : looks) {
        apply(look);
        const QImage wide = render({1100, 820}, QString("empty-wide-") + look.name);
        render({600, 900}, QString("empty-narrow-") + look.name);
        // The canvases of short and narrow windows: 640 x 700, 1000 x 579 and 390 x 640.
        render({640, 634}, QString("empty-640x634-") + look.name);
        render({1000, 513}, QString("empty-1000x513-") + look.name);
        render({390, 584}, QString("empty-390x584-") + look.name);
        EXPECT_TRUE(near(pixel(wide, 4, 4), environment_->palette().background));
    }
    // The plain chip over the empty state.
    apply(looks[0]);
    studio_->stageSnapshot(std::nullopt, QString("Removed 2 photos from the library"),
                           std::nullopt);
    render({1100, 820}, "empty-chip-dark-en");
}

TEST_F(LoupeRender, StatusChips) {
    engine_.hold();
    for (const Look& look : looks) {
        apply(look);
        studio_->stageSnapshot(0.42, std::nullopt, std::nullopt);
        render({900, 640}, QString("chip-progress-") + look.name);
        studio_->stageSnapshot(0.0, std::nullopt, std::nullopt);
        render({900, 640}, QString("chip-spinner-") + look.name);
        studio_->stageSnapshot(
            std::nullopt, std::nullopt,
            QString("Could not read original photo because the file was moved while the "
                    "job was waiting in the queue"));
        render({900, 640}, QString("chip-failure-wide-") + look.name);
        render({520, 640}, QString("chip-failure-stacked-") + look.name, true);
        studio_->stageSnapshot(std::nullopt, QString("Exported Golden Gate Bridge 4x"),
                               std::nullopt);
        const QImage notice = render({900, 640}, QString("chip-notice-") + look.name);
        // The chip sits 14 points above the bottom edge on the surface colour.
        EXPECT_TRUE(near(pixel(notice, 450, 640 - 14 - 4), environment_->palette().surface, 6));
    }
}

}  // namespace
}  // namespace velmora
