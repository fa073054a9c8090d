#include "core/studio_fixture.h"
#include "ui/view_fixture.h"
#include "velmora/app/main_window.h"
#include "velmora/app/menu_bar_extra.h"
#include "velmora/app/velmora_app.h"
#include "velmora/platform/file_lock.h"
#include "velmora/platform/single_instance.h"
#include "velmora/ui/canvas/loupe.h"
#include "velmora/ui/content_view.h"
#include "velmora/ui/controls/rail_button.h"
#include "velmora/ui/details/compact_action_bar.h"
#include "velmora/ui/details/details_panel.h"
#include "velmora/ui/sheet/engine_sheet.h"
#include "velmora/ui/sheet/sheet_overlay.h"
#include "velmora/ui/studio_commands.h"
#include "velmora/ui/view_environment.h"

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QProcess>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTest>
#include <QTimer>

#include <unistd.h>

namespace velmora {
namespace {

using testing::waitFor;
namespace fs = std::filesystem;

class WindowTest : public testing::StudioFixture {
protected:
    // The window application with the test's engine and no file dialogs.
    std::unique_ptr<VelmoraApp> makeApp() {
        auto app = std::make_unique<VelmoraApp>(false);
        app->studio().setEngineRunner(engine_.runner());
        app->studio().setPanels({});
        return app;
    }

    // Shows the window offscreen and makes it the active one, so window shortcuts reach it.
    static void showActive(MainWindow& window) {
        window.show();
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    }

    // Imports one photo without queueing it and selects it.
    QUuid importPending(Studio& studio, int width = 6) {
        const fs::path file = imageFile(QStringLiteral("p%1.png").arg(width).toStdString(),
                                        testing::solid(width, 4, 30, 90, 200));
        EXPECT_TRUE(addFiles(studio, {file}, false));
        return studio.photos().back().id;
    }

    // The environment of a launched window application: this test's folders, a runtime folder
    // of its own (made private, for `nobody` when the launch runs as nobody), the offscreen
    // platform.
    QProcessEnvironment launchEnvironment(const fs::path& runtime, bool forNobody) const {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        fs::create_directories(runtime);
        fs::permissions(runtime, fs::perms::owner_all);
        if (forNobody && ::geteuid() == 0) {
            EXPECT_EQ(::chown(runtime.c_str(), nobody, nobody), 0);
            // Nobody may reach the data folder and write in it: only the lock keeps it out.
            for (fs::path folder = libraryFile().parent_path();
                 folder != temp_.path().parent_path(); folder = folder.parent_path())
                fs::permissions(folder, fs::perms::all);
        }
        environment.insert("XDG_RUNTIME_DIR", QString::fromStdString(runtime.string()));
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        return environment;
    }
    static constexpr uid_t nobody = 65534;
    // A file of another user is unreadable only to a process that is not root.
    static void runAsNobodyWhenRoot(QProcess& launch) {
        if (::geteuid() != 0) return;
        launch.setChildProcessModifier([] {
            if (::setgid(nobody) != 0 || ::setuid(nobody) != 0) ::_exit(9);
        });
    }

    static std::map<StudioCommand, bool> enabledStates(const StudioCommands& commands) {
        std::map<StudioCommand, bool> states;
        for (StudioCommand command : allStudioCommands)
            states[command] = commands.action(command)->isEnabled();
        return states;
    }
};

TEST_F(WindowTest, CommandsFollowTheStudio) {
    auto studio = makeStudio(false);  // the two samples, each with its result; the first selected
    StudioCommands commands(*studio);
    auto enabled = [&](StudioCommand command) { return commands.action(command)->isEnabled(); };
    for (StudioCommand always :
         {StudioCommand::open, StudioCommand::paste, StudioCommand::engineInfo,
          StudioCommand::zoomFit, StudioCommand::zoomActual, StudioCommand::zoomDoubled,
          StudioCommand::zoomQuadruple})
        EXPECT_TRUE(enabled(always));
    EXPECT_TRUE(enabled(StudioCommand::upscaleSelected));  // a finished photo can be redone
    EXPECT_TRUE(enabled(StudioCommand::exportSelected));
    EXPECT_TRUE(enabled(StudioCommand::copyEnhanced));
    EXPECT_FALSE(enabled(StudioCommand::upscaleAll));  // every photo has a result

    // No selection.
    studio->setSelectedID(std::nullopt);
    for (StudioCommand off : {StudioCommand::upscaleSelected, StudioCommand::exportSelected,
                              StudioCommand::copyEnhanced, StudioCommand::removePhoto})
        EXPECT_FALSE(enabled(off));
    EXPECT_TRUE(enabled(StudioCommand::exportAll));
    EXPECT_TRUE(enabled(StudioCommand::open) && enabled(StudioCommand::paste));

    // A selected photo without a result while others have one.
    const QUuid pending = importPending(*studio);
    studio->setSelectedID(pending);
    EXPECT_FALSE(enabled(StudioCommand::exportSelected));
    EXPECT_FALSE(enabled(StudioCommand::copyEnhanced));
    EXPECT_TRUE(enabled(StudioCommand::exportAll));
    EXPECT_TRUE(enabled(StudioCommand::upscaleAll));
    EXPECT_TRUE(enabled(StudioCommand::upscaleSelected));

    // The same photo queued and then in work: only its upscale is off; Upscale All too, since
    // every other photo has a result.
    engine_.hold();
    studio->upscaleSelected();
    EXPECT_FALSE(enabled(StudioCommand::upscaleSelected));
    EXPECT_FALSE(enabled(StudioCommand::upscaleAll));
    EXPECT_TRUE(enabled(StudioCommand::removePhoto));
    ASSERT_TRUE(waitFor([&] { return studio->activeID() == pending; }));
    EXPECT_FALSE(enabled(StudioCommand::upscaleSelected));
    EXPECT_TRUE(enabled(StudioCommand::removePhoto));

    // Its result arrives: export and copy follow the loaded image.
    engine_.release();
    ASSERT_TRUE(waitFor([&] { return !studio->draining(); }));
    EXPECT_TRUE(enabled(StudioCommand::upscaleSelected));
    EXPECT_TRUE(enabled(StudioCommand::exportSelected));
    EXPECT_TRUE(enabled(StudioCommand::copyEnhanced));
}

TEST_F(WindowTest, ShortcutsRunOnlyEnabledCommands) {
    auto app = makeApp();
    Studio& studio = app->studio();
    MainWindow& window = app->window();
    showActive(window);

    QSignalSpy zoom(&studio, &Studio::zoomChanged);
    QTest::keyClick(&window, Qt::Key_2, Qt::ControlModifier);
    EXPECT_EQ(studio.zoom(), Zoom::doubled);
    QTest::keyClick(&window, Qt::Key_2, Qt::ControlModifier);  // already 200%: no change
    EXPECT_EQ(zoom.count(), 1);
    QTest::keyClick(&window, Qt::Key_4, Qt::ControlModifier);
    EXPECT_EQ(studio.zoom(), Zoom::quadruple);
    QTest::keyClick(&window, Qt::Key_0, Qt::ControlModifier);
    EXPECT_EQ(studio.zoom(), Zoom::fit);

    // Remove Photo: nothing while no photo is selected, the selected one otherwise.
    ASSERT_EQ(studio.photos().size(), 2u);
    const QUuid first = studio.photos()[0].id;
    studio.setSelectedID(std::nullopt);
    QTest::keyClick(&window, Qt::Key_Backspace, Qt::ControlModifier);
    EXPECT_EQ(studio.photos().size(), 2u);
    studio.setSelectedID(first);
    QTest::keyClick(&window, Qt::Key_Backspace, Qt::ControlModifier);
    ASSERT_EQ(studio.photos().size(), 1u);
    EXPECT_NE(studio.photos()[0].id, first);

    // Upscale 4×: queues the selected photo once; while it is busy the shortcut does nothing.
    engine_.hold();
    QTest::keyClick(&window, Qt::Key_Return, Qt::ControlModifier);
    ASSERT_TRUE(waitFor([&] { return engine_.waiting() == 1; }));
    QTest::keyClick(&window, Qt::Key_Return, Qt::ControlModifier);
    EXPECT_TRUE(studio.queue().empty());
    engine_.release();
    ASSERT_TRUE(waitFor([&] { return !studio.draining(); }));
    EXPECT_EQ(engine_.calls().size(), 1u);

    // Engine Info opens the sheet in the window.
    QTest::keyClick(&window, Qt::Key_Comma, Qt::ControlModifier);
    EXPECT_TRUE(studio.showsEngineSheet());
    EXPECT_TRUE(window.content().sheetOverlay().isVisible());
}

TEST_F(WindowTest, MenusHoldTheCommandsInOrderWithTheirShortcuts) {
    auto app = makeApp();
    MainWindow& window = app->window();
    auto titles = [](QMenu& menu) {
        QStringList list;
        for (QAction* action : menu.actions())
            list << (action->isSeparator() ? QStringLiteral("-") : action->text());
        return list;
    };
    EXPECT_EQ(titles(window.fileMenu()),
              (QStringList{"Open…", "-", "Upscale 4×", "Upscale All", "-", "Export…", "Export All…",
                           "-", "Close Window", "Quit"}));
    EXPECT_EQ(titles(window.editMenu()),
              (QStringList{"Copy 4× Image", "Paste Image", "-", "Remove Photo"}));
    EXPECT_EQ(titles(window.viewMenu()),
              (QStringList{"Zoom to Fit", "Zoom 100%", "Zoom 200%", "Zoom 400%"}));
    EXPECT_EQ(titles(window.helpMenu()), (QStringList{"Engine Info…"}));

    const std::pair<StudioCommand, const char*> shortcuts[] = {
        {StudioCommand::open, "Ctrl+O"},
        {StudioCommand::upscaleSelected, "Ctrl+Return"},
        {StudioCommand::upscaleAll, ""},
        {StudioCommand::exportSelected, "Ctrl+E"},
        {StudioCommand::exportAll, "Ctrl+Shift+E"},
        {StudioCommand::copyEnhanced, "Ctrl+Shift+C"},
        {StudioCommand::paste, "Ctrl+V"},
        {StudioCommand::removePhoto, "Ctrl+Backspace"},
        {StudioCommand::engineInfo, "Ctrl+,"},
        {StudioCommand::zoomFit, "Ctrl+0"},
        {StudioCommand::zoomActual, "Ctrl+1"},
        {StudioCommand::zoomDoubled, "Ctrl+2"},
        {StudioCommand::zoomQuadruple, "Ctrl+4"},
    };
    for (const auto& [command, keys] : shortcuts)
        EXPECT_EQ(window.content().commands().action(command)->shortcut(),
                  QKeySequence(QString::fromUtf8(keys)))
            << keys;
    // The keypad's Enter upscales too; the menu shows only the first shortcut.
    EXPECT_EQ(window.content().commands().action(StudioCommand::upscaleSelected)->shortcuts(),
              (QList<QKeySequence>{QKeySequence("Ctrl+Return"), QKeySequence("Ctrl+Enter")}));
}

TEST_F(WindowTest, WindowTakesSmallSizesAndRearrangesByWidth) {
    auto app = makeApp();
    MainWindow& window = app->window();
    window.show();
    EXPECT_LE(window.minimumSizeHint().width(), 390);
    EXPECT_LE(window.minimumSizeHint().height(), 620);

    struct Case {
        QSize size;
        ContentArrangement arrangement;
    };
    for (const Case& c : {Case{{390, 620}, ContentArrangement::narrow},
                          Case{{800, 700}, ContentArrangement::compactWide},
                          Case{{1320, 840}, ContentArrangement::regularWide},
                          Case{{390, 620}, ContentArrangement::narrow}}) {
        window.resize(c.size);
        QCoreApplication::processEvents();
        EXPECT_EQ(window.size(), c.size);
        const ContentView& content = window.content();
        EXPECT_EQ(content.width(), c.size.width());
        EXPECT_EQ(content.contentLayout().arrangement, c.arrangement);
        EXPECT_EQ(content.actionBar().isVisible(), c.arrangement == ContentArrangement::narrow);
        EXPECT_EQ(content.inspector().isVisible(), c.arrangement != ContentArrangement::narrow);
        EXPECT_EQ(content.loupe().stacked(), c.arrangement == ContentArrangement::narrow);
        EXPECT_EQ(content.loupe().QWidget::geometry(),
                  content.contentLayout().loupe.toAlignedRect());
    }
    // A canvas made anew for the narrow arrangement stays under an open sheet.
    window.resize(1320, 840);
    app->studio().setShowsEngineSheet(true);
    window.resize(390, 620);
    QCoreApplication::processEvents();
    const QWidget* top = window.content().childAt(195, 300);
    while (top && top->parentWidget() != &window.content()) top = top->parentWidget();
    EXPECT_EQ(top, &window.content().sheetOverlay());
    // The content keeps its minimum of 375 × 560.
    EXPECT_EQ(window.content().minimumSize(), QSize(375, 560));
    window.resize(200, 200);
    QCoreApplication::processEvents();
    EXPECT_GE(window.content().width(), 375);
    EXPECT_GE(window.content().height(), 560);
}

TEST_F(WindowTest, TextSizeFollowsTheDesktopFont) {
    const QFont desktop = QGuiApplication::font();
    QFont larger = desktop;
    larger.setPointSizeF(14);  // 1.27 times the default desktop font
    QApplication::setFont(larger);
    auto app = makeApp();
    MainWindow& window = app->window();
    window.resize(1200, 840);
    window.show();
    app->studio().finishFileWork();  // the photo and the thumbnails are in place for the renders
    QCoreApplication::processEvents();
    EXPECT_EQ(app->environment().dynamicTypeSize(), DynamicTypeSize::accessibility1);
    EXPECT_EQ(window.content().contentLayout().inspector.width(), 284);  // the large-type width
    testing::saveRender(window.grab().toImage(), "window-desktop-font-14pt");

    // The desktop's font goes back to its default while the window is open.
    QApplication::setFont(desktop);
    EXPECT_EQ(app->environment().dynamicTypeSize(), DynamicTypeSize::large);
    ASSERT_TRUE(waitFor([&] { return window.content().contentLayout().inspector.width() == 248; }));
    testing::saveRender(window.grab().toImage(), "window-desktop-font-default");
}

TEST_F(WindowTest, WithoutATrayClosingTheWindowQuitsAndOpenWindowBringsItBack) {
    ASSERT_FALSE(MenuBarExtra::isAvailable());  // the offscreen platform has no tray host
    auto app = makeApp();
    EXPECT_EQ(app->menuBarExtra(), nullptr);
    EXPECT_TRUE(QApplication::quitOnLastWindowClosed());

    MainWindow& window = app->window();
    showActive(window);
    const QUuid selected = *app->studio().selectedID();
    window.close();
    EXPECT_FALSE(window.isVisible());
    app->openWindow();
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(app->studio().selectedID(), selected);
}

TEST_F(WindowTest, ATrayHostStartedLaterGetsTheIconAndClosingTheWindowNoLongerQuits) {
    auto app = makeApp();  // the offscreen platform has no tray host
    ASSERT_EQ(app->menuBarExtra(), nullptr);
    EXPECT_TRUE(app->trayHostWatch().watching());
    bool hostRunning = false;
    app->trayHostWatch().setHostCheck([&] { return hostRunning; });
    hostRunning = true;  // a panel starts
    ASSERT_TRUE(waitFor([&] { return app->menuBarExtra() != nullptr; },
                        int(3 * TrayHostWatch::interval.count())));
    EXPECT_FALSE(QApplication::quitOnLastWindowClosed());
    EXPECT_EQ(app->menuBarExtra()->icon().contextMenu(), &app->menuBarExtra()->menu());

    // The window closed, the panel quits: the window comes back, and closing it now quits. The
    // watch goes on, and a panel that returns brings the icon back.
    MainWindow& window = app->window();
    showActive(window);
    window.close();
    ASSERT_FALSE(window.isVisible());
    hostRunning = false;
    app->trayHostWatch().look();
    EXPECT_TRUE(window.isVisible());
    EXPECT_TRUE(QApplication::quitOnLastWindowClosed());
    EXPECT_TRUE(app->trayHostWatch().watching());
    hostRunning = true;
    app->trayHostWatch().look();
    EXPECT_FALSE(QApplication::quitOnLastWindowClosed());
    EXPECT_NE(app->menuBarExtra(), nullptr);
    QApplication::setQuitOnLastWindowClosed(true);  // as the next test starts
}

TEST_F(WindowTest, SheetOverlayFollowsTheFlagAndClosesWithDoneReturnOrEscape) {
    auto app = makeApp();
    Studio& studio = app->studio();
    MainWindow& window = app->window();
    window.resize(1320, 840);
    showActive(window);
    SheetOverlay& overlay = window.content().sheetOverlay();
    EXPECT_FALSE(overlay.isVisible());

    for (int key : {int(Qt::Key_Return), int(Qt::Key_Escape), 0}) {
        window.content().commands().action(StudioCommand::engineInfo)->trigger();
        ASSERT_TRUE(overlay.isVisible());
        const QRectF sheet = overlay.sheetRect(QSizeF(overlay.size()));
        EXPECT_LE(sheet.width(), 440);
        EXPECT_NEAR(sheet.center().x(), overlay.width() / 2.0, 1);
        if (key)
            QTest::keyClick(overlay.sheet(), Qt::Key(key));
        else
            overlay.sheet()->doneButton()->click();
        EXPECT_FALSE(studio.showsEngineSheet()) << key;
        EXPECT_FALSE(overlay.isVisible());
    }
    // Set from elsewhere, the flag shows the same sheet.
    studio.setShowsEngineSheet(true);
    EXPECT_TRUE(overlay.isVisible());
}

TEST_F(WindowTest, TrayMenuHasItsItemsAndTheIconFlashes) {
    auto studio = makeStudio(false);
    int opened = 0;
    MenuBarExtra extra(*studio, [&] { ++opened; });
    QStringList titles;
    for (QAction* action : extra.menu().actions()) {
        titles << (action->isSeparator() ? QStringLiteral("-") : action->text());
        EXPECT_TRUE(action->isEnabled());
        EXPECT_TRUE(action->shortcut().isEmpty());
    }
    EXPECT_EQ(titles,
              (QStringList{"Upscale Clipboard Image 4×", "Open Studio", "-", "Quit Velmora"}));
    extra.menu().openStudioAction()->trigger();
    EXPECT_EQ(opened, 1);

    // "Quit Velmora" ends the event loop (a stuck quit would end it with 2 after a long wait).
    QTimer stuck;
    stuck.callOnTimeout([] { QCoreApplication::exit(2); });
    stuck.start(30000);
    QTimer::singleShot(0, extra.menu().quitAction(), &QAction::trigger);
    EXPECT_EQ(QApplication::exec(), 0);

    auto shown = [&] { return extra.icon().icon().pixmap(22).toImage(); };
    const QImage idle = menuBarImage(false).pixmap(22).toImage();
    const QImage done = menuBarImage(true).pixmap(22).toImage();
    EXPECT_NE(idle, done);
    EXPECT_EQ(shown(), idle);
    studio->flashMenuBar();
    EXPECT_EQ(shown(), done);
    ASSERT_TRUE(waitFor([&] { return !studio->menuBarFlash(); }, 5000));
    EXPECT_EQ(shown(), idle);

    // Kept for a person to look at.
    QImage sheet(4 * 64 + 3 * 8, 64, QImage::Format_ARGB32);
    sheet.fill(Theme::palette(Appearance::dark).barBackground);
    QPainter painter(&sheet);
    int x = 0;
    for (bool flash : {false, true}) {
        painter.drawPixmap(x, 0, menuBarImage(flash).pixmap(64));
        painter.drawPixmap(x + 2 * 72, 21, menuBarImage(flash).pixmap(22));
        x += 72;
    }
    painter.end();
    QDir().mkpath(VELMORA_BINARY_DIR "/ui-renders");
    sheet.save(VELMORA_BINARY_DIR "/ui-renders/tray-icons.png");
}

TEST_F(WindowTest, ExecutableRunsOneWindowPerUserAndQuitsCleanlyOnTerm) {
    // The process gets this test's folders, so it reads no real library and meets no real window.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    const fs::path runtime = temp_ / "runtime";
    fs::create_directories(runtime);
    fs::permissions(runtime, fs::perms::owner_all);
    environment.insert("XDG_RUNTIME_DIR", QString::fromStdString(runtime.string()));
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    const QString exe = VELMORA_BINARY_DIR "/bin/velmora";

    // One value of two for the upscaler counts as no mode: the window application starts.
    QProcess first;
    first.setProcessEnvironment(environment);
    first.start(exe, {"--upscale-cli", "only-one"});
    ASSERT_TRUE(first.waitForStarted());
    ASSERT_TRUE(waitFor([&] { return fs::exists(runtime / "velmora.socket"); }, 60000))
        << first.readAllStandardError().toStdString();
    EXPECT_TRUE(waitFor([&] { return fs::exists(libraryFile()); }, 60000));  // its own library

    // A second launch asks the first to come forward and ends with status 0.
    QProcess second;
    second.setProcessEnvironment(environment);
    second.start(exe, {});
    ASSERT_TRUE(second.waitForFinished(60000));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0) << second.readAllStandardError().toStdString();
    EXPECT_EQ(first.state(), QProcess::Running);

    // A launch that cannot reach it (another runtime folder: another login of the user, a
    // launcher with a folder of its own) finds the library in use, says so and ends with
    // status 1, having written nothing.
    const std::string library = testing::readFile(libraryFile());
    const auto photoFiles = [&] {
        std::set<fs::path> files;
        for (const auto& entry : fs::directory_iterator(photoFolder())) files.insert(entry.path());
        return files;
    };
    const std::set<fs::path> before = photoFiles();
    const fs::path otherRuntime = temp_ / "other-runtime";
    fs::create_directories(otherRuntime);
    fs::permissions(otherRuntime, fs::perms::owner_all);
    QProcessEnvironment elsewhere = environment;
    elsewhere.insert("XDG_RUNTIME_DIR", QString::fromStdString(otherRuntime.string()));
    QProcess third;
    third.setProcessEnvironment(elsewhere);
    third.start(exe, {});
    ASSERT_TRUE(third.waitForFinished(60000));
    EXPECT_EQ(third.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(third.exitCode(), 1);
    EXPECT_TRUE(third.readAllStandardError().contains("library is in use"));
    EXPECT_EQ(testing::readFile(libraryFile()), library);
    EXPECT_EQ(photoFiles(), before);
    EXPECT_EQ(first.state(), QProcess::Running);

    // The session's SIGTERM ends the first as Quit would, with status 0.
    first.terminate();
    ASSERT_TRUE(first.waitForFinished(30000));
    EXPECT_EQ(first.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(first.exitCode(), 0);
}

// A launch while Velmora is quitting (its window gone, its exports still being written) neither
// hands over to it nor ends: it waits, and opens its own window once that Velmora has ended.
TEST_F(WindowTest, ALaunchDuringAQuitOpensItsWindowOnceTheQuittingOneHasEnded) {
    const fs::path runtime = temp_ / "runtime";
    const QProcessEnvironment environment = launchEnvironment(runtime, false);
    // The quitting Velmora: this process's instance, its event loop ended.
    auto quitting = std::make_unique<SingleInstance>(QStringLiteral("velmora"), runtime);
    ASSERT_TRUE(quitting->acquire());
    QTimer::singleShot(0, QCoreApplication::instance(), &QCoreApplication::quit);
    QCoreApplication::exec();

    QProcess launch;
    launch.setProcessEnvironment(environment);
    launch.start(VELMORA_BINARY_DIR "/bin/velmora", {});
    ASSERT_TRUE(launch.waitForStarted());
    EXPECT_FALSE(launch.waitForFinished(3000))
        << launch.exitCode() << " " << launch.readAllStandardError().toStdString();
    EXPECT_FALSE(fs::exists(libraryFile()));  // nor has it touched the library

    quitting.reset();
    EXPECT_TRUE(waitFor([&] { return fs::exists(runtime / "velmora.socket"); }, 60000));
    EXPECT_TRUE(waitFor([&] { return fs::exists(libraryFile()); }, 60000));
    EXPECT_EQ(launch.state(), QProcess::Running);
    launch.terminate();
    ASSERT_TRUE(launch.waitForFinished(30000));
    EXPECT_EQ(launch.exitCode(), 0) << launch.readAllStandardError().toStdString();
}

// A library whose lock this launch cannot take is never written: whether another Velmora holds
// the lock, or the lock cannot be taken at all. The launch says why in one line and ends with
// status 1 before it reads or writes anything.
TEST_F(WindowTest, ALibraryThatCannotBeLockedEndsTheLaunchUnread) {
    const fs::path velmora = libraryFile().parent_path();
    const fs::path lock = velmora / "photos.json.lock";
    struct Case {
        const char* name;
        std::function<void()> make;
        const char* says;
    };
    std::unique_ptr<FileLock> other;
    const Case cases[] = {
        {"a folder at the lock's path", [&] { fs::create_directories(lock); }, "Is a directory"},
        // Another user's lock file, mode 0600: the launch runs as nobody when the test is root.
        {"an unreadable lock file",
         [&] {
             testing::writeFile(lock, "");
             // Root reads any file: there the lock is another user's to the launch, which runs
             // as nobody.
             fs::permissions(lock, ::geteuid() == 0 ? fs::perms::owner_read | fs::perms::owner_write
                                                    : fs::perms::none);
         },
         "Permission denied"},
        // Another open of the lock stands in for a Velmora that the hand-over cannot reach.
        {"a held lock",
         [&] { other = std::make_unique<FileLock>(lock, FileLock::Kind::exclusive, false); },
         "in use"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(velmora);
        fs::create_directories(photoFolder());
        testing::writeFile(libraryFile(), "[]");
        c.make();
        const bool unprivileged = std::string(c.says) == "Permission denied";
        QProcess launch;
        const fs::path runtime = temp_ / (std::string("runtime ") + c.name);
        launch.setProcessEnvironment(launchEnvironment(runtime, unprivileged));
        if (unprivileged) runAsNobodyWhenRoot(launch);
        launch.start(VELMORA_BINARY_DIR "/bin/velmora", {});
        ASSERT_TRUE(launch.waitForFinished(60000));
        EXPECT_EQ(launch.exitCode(), 1);
        const QStringList lines =
            QString::fromUtf8(launch.readAllStandardError()).split('\n', Qt::SkipEmptyParts);
        ASSERT_EQ(lines.size(), 1) << lines.join('\n').toStdString();
        EXPECT_TRUE(lines[0].contains(c.says)) << lines[0].toStdString();
        if (!other) {
            EXPECT_TRUE(lines[0].contains(QString::fromStdString(lock.string())));
        }
        EXPECT_EQ(testing::readFile(libraryFile()), "[]");
        EXPECT_TRUE(fs::is_empty(photoFolder()));  // no samples were written either
        other.reset();
    }
}

// Two launches at the same instant with one runtime folder (a double click that starts two):
// in every pair exactly one window runs, and the other hands over to it and ends with status 0.
TEST_F(WindowTest, TwoLaunchesAtOnceLeaveOneWindowAndTheOtherHandsOver) {
    constexpr int pairs = 20;
    struct Pair {
        fs::path runtime;
        QProcess first, second;
    };
    std::vector<std::unique_ptr<Pair>> launched;
    for (int i = 0; i < pairs; ++i) {
        auto pair = std::make_unique<Pair>();
        pair->runtime = temp_ / ("runtime-" + std::to_string(i));
        // Each pair its own user, as it were: its own runtime and data folders.
        QProcessEnvironment environment = launchEnvironment(pair->runtime, false);
        environment.insert("XDG_DATA_HOME", QString::fromStdString(
                                                (temp_ / ("data-" + std::to_string(i))).string()));
        for (QProcess* launch : {&pair->first, &pair->second}) {
            launch->setProcessEnvironment(environment);
            launch->start(VELMORA_BINARY_DIR "/bin/velmora", {});
        }
        launched.push_back(std::move(pair));
    }
    for (const auto& pair : launched) {
        ASSERT_TRUE(waitFor(
            [&] {
                return pair->first.state() == QProcess::NotRunning ||
                       pair->second.state() == QProcess::NotRunning;
            },
            60000));
        QProcess& ended = pair->first.state() == QProcess::NotRunning ? pair->first : pair->second;
        QProcess& running = &ended == &pair->first ? pair->second : pair->first;
        EXPECT_EQ(ended.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(ended.exitCode(), 0) << ended.readAllStandardError().toStdString();
        EXPECT_TRUE(waitFor([&] { return fs::exists(pair->runtime / "velmora.socket"); }, 60000));
        EXPECT_EQ(running.state(), QProcess::Running);
    }
    for (const auto& pair : launched)
        for (QProcess* launch : {&pair->first, &pair->second}) {
            launch->terminate();
            launch->waitForFinished(30000);
        }
}

TEST(LibraryInUse, TheDialogSaysWhyTheLaunchEnds) {
    testing::ensureQtApp();
    const auto dialog = libraryInUseDialog();
    dialog->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));
    EXPECT_EQ(dialog->text(), "Your Velmora library is in use.");
    QDir().mkpath(VELMORA_BINARY_DIR "/ui-renders");
    dialog->grab().save(VELMORA_BINARY_DIR "/ui-renders/library-in-use.png");
}

TEST(DesktopEntry, NamesTheExecutableAndAnIconThatRenders) {
    testing::ensureQtApp();
    QFile entry(VELMORA_SOURCE_DIR "/data/velmora.desktop");
    ASSERT_TRUE(entry.open(QIODevice::ReadOnly | QIODevice::Text));
    const QStringList lines = QString::fromUtf8(entry.readAll()).split('\n');
    EXPECT_EQ(lines.front(), "[Desktop Entry]");
    for (const char* line :
         {"Type=Application", "Name=Velmora", "Exec=velmora", "Icon=velmora", "Terminal=false"})
        EXPECT_TRUE(lines.contains(QString::fromUtf8(line))) << line;

    // The icon is a drawing that renders at any size, with the tile's corners left clear.
    const QIcon icon(VELMORA_SOURCE_DIR "/resources/velmora.svg");
    for (int size : {16, 48, 256}) {
        const QImage image = icon.pixmap(size).toImage().convertToFormat(QImage::Format_ARGB32);
        ASSERT_EQ(image.size(), QSize(size, size));
        EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0);
        EXPECT_EQ(qAlpha(image.pixel(size / 2, size / 2)), 255);
        if (size == 256) image.save(VELMORA_BINARY_DIR "/ui-renders/app-icon.png");
    }
}

}  // namespace
}  // namespace velmora
