// The window takes nothing from the command line: options that the toolkit
// would read for itself (-reverse, -style, -platform, ...) open the ordinary
// window. The entry is called as the executable calls it, with a check that
// runs once the window is up and then closes it.
#include "TestSupport.h"

#include <QApplication>
#include <QStyle>
#include <QTimer>
#include <QWidget>
#include <filesystem>
#include <gtest/gtest.h>

extern "C" int VelkaroRunWindow(int argc, char** argv);

namespace Velkaro::Test {
namespace {

// What the window looked like once it was up.
struct Seen {
    bool ran = false;
    QString platform, style, title;
    Qt::LayoutDirection application = Qt::LeftToRight, window = Qt::LeftToRight;
    bool visible = false;
};

Seen& LastSeen() {
    static Seen seen;
    return seen;
}

// Runs inside every application this program makes, as it is constructed:
// once the event loop runs, notes what the window looks like and ends it.
void WatchTheWindow() {
    QTimer::singleShot(0, QCoreApplication::instance(), [] {
        Seen& seen = LastSeen();
        seen.ran = true;
        seen.platform = QGuiApplication::platformName();
        seen.style = QApplication::style()->name();
        seen.application = QGuiApplication::layoutDirection();
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (!widget->isWindow() || widget->windowTitle().isEmpty()) continue;
            seen.title = widget->windowTitle();
            seen.window = widget->layoutDirection();
            seen.visible = widget->isVisible();
        }
        QCoreApplication::quit();
    });
}
Q_COREAPP_STARTUP_FUNCTION(WatchTheWindow)

Seen RunWith(std::vector<std::string> args) {
    LastSeen() = Seen{};
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    EXPECT_EQ(VelkaroRunWindow(static_cast<int>(args.size()), argv.data()), 0);
    return LastSeen();
}

// One case per test: each runs in a process of its own under CTest, and each
// makes the one application of that process.
class ToolkitOptions : public ::testing::TestWithParam<std::vector<std::string>> {};

TEST_P(ToolkitOptions, OpenTheOrdinaryWindow) {
    if (qgetenv("QT_QPA_PLATFORM") != "offscreen")
        GTEST_SKIP() << "runs under QT_QPA_PLATFORM=offscreen (set by CTest)";
    std::vector<std::string> args{"velkaro"};
    args.insert(args.end(), GetParam().begin(), GetParam().end());
    const Seen seen = RunWith(args);
    ASSERT_TRUE(seen.ran);
    EXPECT_EQ(seen.title, "Velkaro");
    EXPECT_TRUE(seen.visible);
    EXPECT_EQ(seen.application, Qt::LeftToRight);
    EXPECT_EQ(seen.window, Qt::LeftToRight);
    EXPECT_EQ(seen.platform, "offscreen");
    // The style asked for below is one Qt always has, and not its default here.
    EXPECT_NE(seen.style.toLower(), "windows") << seen.style.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    CommandLine, ToolkitOptions,
    // One argument, or four and more: the counts that open the window.
    ::testing::Values(std::vector<std::string>{}, std::vector<std::string>{"-reverse"},
                      std::vector<std::string>{"-style=windows"},
                      std::vector<std::string>{"-platform", "minimal", "-style", "windows"},
                      std::vector<std::string>{"-reverse", "-style", "windows", "-platform",
                                               "minimal"}),
    [](const auto& info) {
        std::string name = "None";
        if (!info.param.empty()) name.clear();
        for (const std::string& arg : info.param) {
            for (const char c : arg) {
                if (std::isalnum(static_cast<unsigned char>(c))) name += c;
                if (c == '=') name += "Is";
            }
        }
        return name;
    });

// The real program, asked for a platform that cannot start here (no X
// display): it opens the ordinary window on the platform of its environment.
TEST(ToolkitOptionsEndToEnd, APlatformOnTheCommandLineIsNotTaken) {
    TempDir dir;
    const std::string report = dir / "geometry";
    Command velkaro({VelkaroPath(), "-reverse", "-platform", "xcb", "-style", "windows"},
                    dir.path(),
                    {"PATH=/usr/bin:/bin", "HOME=" + dir.path(), "QT_QPA_PLATFORM=offscreen",
                     "VELKARO_GEOMETRY_REPORT=" + report});
    EXPECT_TRUE(WaitUntil([&] { return !ReadFile(report).empty() || !velkaro.Running(); }, 20s));
    EXPECT_TRUE(velkaro.Running()) << velkaro.Stderr();
    EXPECT_FALSE(ReadFile(report).empty()) << "the window never showed";
}

} // namespace
} // namespace Velkaro::Test
