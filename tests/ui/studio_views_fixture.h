// Shared by the film strip and inspector tests: a studio with its view environment in US English
// and its commands, and a panel that holds one view on the surface colour the window gives it.
#pragma once

#include "core/studio_fixture.h"
#include "velmora/ui/studio_commands.h"
#include "velmora/ui/view_environment.h"

#include <QPainter>
#include <QVBoxLayout>
#include <QWidget>

namespace velmora::testing {

class StudioViewFixture : public StudioFixture {
protected:
    void SetUp() override {
        StudioFixture::SetUp();
        studio_ = makeStudio(false);
        environment_ = std::make_unique<ViewEnvironment>(studio_.get());
        environment_->setLocale(QLocale(QLocale::English, QLocale::UnitedStates));
        commands_ = std::make_unique<StudioCommands>(*studio_);
    }
    void TearDown() override {
        commands_.reset();
        environment_.reset();
        studio_.reset();
        StudioFixture::TearDown();
    }

    std::unique_ptr<Studio> studio_;
    std::unique_ptr<ViewEnvironment> environment_;
    std::unique_ptr<StudioCommands> commands_;  // the window's, which the inspector's buttons run
};

// Fills itself with the panel colour and lays the view it holds over its whole area.
class SurfacePanel : public QWidget {
public:
    explicit SurfacePanel(ViewEnvironment& environment) : environment_(environment) {
        layout_ = new QVBoxLayout(this);
        layout_->setContentsMargins(0, 0, 0, 0);
    }

protected:
    template <typename View>
    View* hold(View* view) {
        layout_->addWidget(view);
        return view;
    }
    void paintEvent(QPaintEvent*) override {
        QPainter(this).fillRect(rect(), environment_.palette().surface);
    }

private:
    ViewEnvironment& environment_;
    QVBoxLayout* layout_;
};

}  // namespace velmora::testing
