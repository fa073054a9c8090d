// Shared by the Studio operation tests: private data folders, small images, waiting with the event
// loop running, and an engine whose calls the test controls.
#pragma once

#include "support/files.h"
#include "support/images.h"
#include "support/qt_app.h"
#include "support/temp_dir.h"
#include "velmora/core/library_file.h"
#include "velmora/core/studio.h"
#include "velmora/core/worker_thread.h"

#include <gtest/gtest.h>
#include <QElapsedTimer>
#include <QTest>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

namespace velmora::testing {

namespace fs = std::filesystem;

// Every program of studio tests ends with no file work under way: a decode still running while
// the program's exit handlers tear the image library down can crash it.
class FileWorkLanesIdle : public ::testing::Environment {
public:
    void TearDown() override { waitForFileWorkLanes(); }
};
inline ::testing::Environment* const fileWorkLanesIdle =
    ::testing::AddGlobalTestEnvironment(new FileWorkLanesIdle);

inline bool waitFor(const std::function<bool()>& condition, int timeoutMs = 10000) {
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (clock.elapsed() > timeoutMs) return false;
        QTest::qWait(5);
    }
    return true;
}

// True once the work posted to a background thread so far has run, and what it posted to the main
// thread has run there too: a marker queued behind it on both.
inline bool backgroundWorkDone(void (*runOnThread)(std::function<void()>), int timeoutMs = 10000) {
    auto done = std::make_shared<std::atomic<bool>>(false);
    runOnThread([done] { postToMainThread([done] { *done = true; }); });
    return waitFor([&] { return done->load(); }, timeoutMs);
}

// True once every export started so far has written its files and its notice or lastExportURL
// has reached the studio.
inline bool exportsFinished(int timeoutMs = 10000) {
    return backgroundWorkDone(runOnExportThread, timeoutMs);
}

// An engine run on the real engine thread: it records each call, reports the progress steps it
// was given, waits while held, then returns the image enlarged 4x (nearest neighbour) or throws.
// Its state is shared with the runner, so a job that a studio outliving the test still starts is
// served, not left to touch a destroyed engine.
class FakeEngine {
public:
    struct Call {
        UpscaleEngine engine;
        int width;
        int height;
        std::thread::id thread;
    };

    EngineRunner runner() {
        return [state = state_](UpscaleEngine engine, const Image& image,
                                const ProgressCallback& progress, const StatusCallback& status) {
            return state->run(engine, image, progress, status);
        };
    }

    void hold() {
        std::lock_guard lock(state_->mutex);
        state_->held = true;
    }
    void release() {
        {
            std::lock_guard lock(state_->mutex);
            state_->held = false;
        }
        state_->wake.notify_all();
    }
    // The next calls throw this error, in order; the rest succeed.
    void failNext(std::vector<std::exception_ptr> errors) {
        std::lock_guard lock(state_->mutex);
        state_->failures = std::move(errors);
    }
    void setProgressSteps(std::vector<std::pair<int, int>> steps) {
        std::lock_guard lock(state_->mutex);
        state_->steps = std::move(steps);
    }
    void setStatusTexts(std::vector<std::string> texts) {
        std::lock_guard lock(state_->mutex);
        state_->texts = std::move(texts);
    }
    // Returns this image instead of the enlarged one.
    void setResult(std::optional<Image> image) {
        std::lock_guard lock(state_->mutex);
        state_->result = std::move(image);
    }

    std::vector<Call> calls() const {
        std::lock_guard lock(state_->mutex);
        return state_->calls;
    }
    int waiting() const {
        std::lock_guard lock(state_->mutex);
        return state_->waiting;
    }
    int mostAtOnce() const {
        std::lock_guard lock(state_->mutex);
        return state_->mostAtOnce;
    }
    int running() const {
        std::lock_guard lock(state_->mutex);
        return state_->running;
    }

private:
    struct State {
        EngineResult run(UpscaleEngine engine, const Image& image, const ProgressCallback& progress,
                         const StatusCallback& status) {
            std::unique_lock lock(mutex);
            calls.push_back({engine, image.width, image.height, std::this_thread::get_id()});
            mostAtOnce = std::max(mostAtOnce, ++running);
            for (const auto& [done, total] : steps) progress(done, total);
            for (const std::string& text : texts) status(text);
            ++waiting;
            wake.wait(lock, [this] { return !held; });
            --waiting;
            --running;
            if (!failures.empty()) {
                const std::exception_ptr error = failures.front();
                failures.erase(failures.begin());
                std::rethrow_exception(error);
            }
            if (result) return {*result, 12.5};
            Image out(image.width * 4, image.height * 4);
            for (int y = 0; y < out.height; ++y)
                for (int x = 0; x < out.width; ++x)
                    for (int c = 0; c < 3; ++c)
                        out.row(y)[4 * x + c] = image.row(y / 4)[4 * (x / 4) + c];
            return {std::move(out), 12.5};
        }

        std::mutex mutex;
        std::condition_variable wake;
        bool held = false;
        std::vector<Call> calls;
        int running = 0;
        int mostAtOnce = 0;
        int waiting = 0;
        std::vector<std::exception_ptr> failures;
        std::vector<std::pair<int, int>> steps;
        std::vector<std::string> texts;
        std::optional<Image> result;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

// Each test gets its own data, cache and hub folders, and an engine it controls. The engine is
// released and idle before the test's folders go away.
class StudioFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ensureQtApp();
        ::setenv("XDG_DATA_HOME", (temp_ / "data").c_str(), 1);
        ::setenv("XDG_CACHE_HOME", (temp_ / "cache").c_str(), 1);
        ::setenv("HF_HUB_CACHE", (temp_ / "hub").c_str(), 1);
    }
    void TearDown() override {
        engine_.release();
        EXPECT_TRUE(backgroundWorkDone(runOnEngineThread));
    }

    // A studio (with the two samples, their thumbnails and the first one's images in place)
    // that runs its jobs on the controlled engine and shows no panels.
    std::unique_ptr<Studio> makeStudio(bool persist = true) {
        auto studio = std::make_unique<Studio>(persist);
        studio->setEngineRunner(engine_.runner());
        studio->setPanels({});
        studio->finishFileWork();
        return studio;
    }

    // Studio::add run to its end (imports, selection, queue): whether any photo was added.
    static bool addFiles(Studio& studio, const std::vector<fs::path>& urls,
                         bool autoUpscale = true) {
        bool added = false;
        studio.add(urls, autoUpscale, [&](bool any) { added = any; });
        studio.finishFileWork();
        return added;
    }

    fs::path photoFolder() const { return temp_ / "data" / "Velmora" / "Photos"; }
    fs::path libraryFile() const { return temp_ / "data" / "Velmora" / "photos.json"; }
    std::vector<Photo> savedPhotos() const {
        return decodeLibrary(readFile(libraryFile())).value_or(std::vector<Photo>{});
    }

    // An image file outside the photo folder, ready to import.
    fs::path imageFile(const fs::path& relative, const Image& image = solid(6, 4, 200, 30, 30),
                       OutputFormat format = OutputFormat::png) {
        const fs::path file = temp_ / "in" / relative;
        fs::create_directories(file.parent_path());
        EXPECT_TRUE(writeImage(image, file, format)) << file;
        return file;
    }

    const Photo* find(const Studio& studio, const QUuid& id) const {
        for (const Photo& photo : studio.photos())
            if (photo.id == id) return &photo;
        return nullptr;
    }

    TempDir temp_;
    FakeEngine engine_;
};

}  // namespace velmora::testing
