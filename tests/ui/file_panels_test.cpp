#include "velmora/ui/file_panels.h"
#include "support/qt_app.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <QApplication>
#include <QFileDialog>
#include <QTest>
#include <QTimer>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

namespace velmora {
namespace {

namespace fs = std::filesystem;

// Each test has its own home and config folders; the real ones come back afterwards.
class FilePanels : public ::testing::Test {
protected:
    void SetUp() override {
        testing::ensureQtApp();
        for (const char* name : {"HOME", "XDG_CONFIG_HOME"})
            if (const char* value = std::getenv(name)) saved_.emplace_back(name, value);
        ::setenv("HOME", home().c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
        fs::create_directories(home());
    }
    void TearDown() override {
        ::unsetenv("HOME");
        ::unsetenv("XDG_CONFIG_HOME");
        for (const auto& [name, value] : saved_) ::setenv(name.c_str(), value.c_str(), 1);
    }

    fs::path home() const { return dir_ / "home"; }

    testing::TempDir dir_;
    std::vector<std::pair<std::string, std::string>> saved_;
};

TEST_F(FilePanels, StartInTheLastFolderUsedElsePicturesElseHome) {
    // Nothing remembered and no Pictures folder: home.
    EXPECT_EQ(panelStartFolder(), home());
    fs::create_directories(home() / "Pictures");
    EXPECT_EQ(panelStartFolder(), home() / "Pictures");

    // The desktop may name another Pictures folder (a German desktop's "Bilder").
    fs::create_directories(home() / "Bilder");
    fs::create_directories(dir_ / "config");
    std::ofstream(dir_ / "config" / "user-dirs.dirs") << "XDG_PICTURES_DIR=\"$HOME/Bilder\"\n";
    EXPECT_EQ(panelStartFolder(), home() / "Bilder");

    // A chosen folder, whose name is not valid UTF-8, is where the next dialog opens, also after
    // a restart: it is read from the settings file each time.
    const fs::path chosen = dir_ / "shoot \xE9t\xE9";
    fs::create_directories(chosen);
    rememberPanelFolder(chosen);
    EXPECT_TRUE(fs::exists(dir_ / "config" / "Velmora" / "Velmora.conf"));
    EXPECT_EQ(panelStartFolder(), chosen);

    // Once it is gone, Pictures again.
    fs::remove(chosen);
    EXPECT_EQ(panelStartFolder(), home() / "Bilder");
}

TEST_F(FilePanels, TheExportAllFolderDialogIsNamedAfterItsCommand) {
    QString title, accept;
    QTimer::singleShot(0, [&] {
        ASSERT_TRUE(QTest::qWaitFor([] { return QApplication::activeModalWidget() != nullptr; }));
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        ASSERT_TRUE(dialog);
        title = dialog->windowTitle();
        accept = dialog->labelText(QFileDialog::Accept);
        dialog->reject();
    });
    EXPECT_FALSE(fileDialogPanels().exportFolder());
    EXPECT_EQ(title.toStdString(), "Export All");
    EXPECT_EQ(accept.toStdString(), "Export");
}

}  // namespace
}  // namespace velmora
