// The real velkaro binary in a real window: an X server (Xvfb), a window
// manager (openbox) and xdotool acting as the user. The window reports its
// geometry to a file at every resize (VELKARO_GEOMETRY_REPORT).
#include "TestSupport.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <sstream>
#include <unistd.h>

extern char** environ;

namespace Velkaro::Test {
namespace {

// The full path of a program on PATH; empty when there is none.
std::string Which(const std::string& program) {
    std::istringstream path(std::getenv("PATH") ? std::getenv("PATH") : "");
    for (std::string folder; std::getline(path, folder, ':');) {
        if (::access((folder + "/" + program).c_str(), X_OK) == 0) return folder + "/" + program;
    }
    return {};
}

// This process's environment for a program on display, without the offscreen
// platform the other window tests use.
std::vector<std::string> DisplayEnvironment(const std::string& display,
                                            std::vector<std::string> extra = {}) {
    std::vector<std::string> env;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        if (text.rfind("QT_QPA_PLATFORM=", 0) == 0 || text.rfind("DISPLAY=", 0) == 0) continue;
        env.push_back(text);
    }
    env.push_back("DISPLAY=" + display);
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
}

struct Geometry {
    int width = 0, height = 0, listTop = 0, listHeight = 0;
};

class Desktop : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* program : {"Xvfb", "openbox", "xdotool", "xprop"}) {
            if (Which(program).empty())
                GTEST_SKIP() << program << " is not installed (scripts/test.sh installs it)";
        }
        int number = 90;
        while (std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(number)) ||
               std::filesystem::exists("/tmp/.X" + std::to_string(number) + "-lock")) {
            ++number;
        }
        display = std::string(":").append(std::to_string(number)); // GCC 12 misreads ":" + string
        xvfb = std::make_unique<Command>(std::vector<std::string>{
            Which("Xvfb"), display, "-screen", "0", "1600x1200x24", "-nolisten", "tcp"});
        ASSERT_TRUE(WaitUntil(
            [&] { return std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(number)); }));
        windowManager = std::make_unique<Command>(std::vector<std::string>{Which("openbox")},
                                                  std::string(), DisplayEnvironment(display));
        ASSERT_TRUE(WaitUntil([&] {
            return Run({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}).find("window id") !=
                   std::string::npos;
        })) << "the window manager did not start";
    }

    void TearDown() override {
        velkaro.reset();
        windowManager.reset();
        xvfb.reset();
    }

    // Runs an X client to its end; its standard output.
    std::string Run(std::vector<std::string> argv) {
        argv[0] = Which(argv[0]);
        Command command(argv, std::string(), DisplayEnvironment(display));
        command.Wait();
        return command.Stdout();
    }

    std::optional<Geometry> LastReport() {
        const auto lines = Lines(ReadFile(report));
        if (lines.empty()) return std::nullopt;
        Geometry geometry;
        std::string window, list;
        std::istringstream in(lines.back());
        in >> window >> geometry.width >> geometry.height >> list >> geometry.listTop >>
            geometry.listHeight;
        return geometry;
    }

    TempDir dir;
    std::string display;
    std::string report = dir / "geometry";
    std::unique_ptr<Command> xvfb, windowManager, velkaro;
};

TEST_F(Desktop, TheWindowKeepsItsWidthAndItsListFollowsTheHeight) {
    velkaro = std::make_unique<Command>(
        std::vector<std::string>{VelkaroPath()}, dir.path(),
        DisplayEnvironment(display, {"VELKARO_GEOMETRY_REPORT=" + report}));
    std::string id;
    ASSERT_TRUE(WaitUntil([&] {
        id = Run({"xdotool", "search", "--onlyvisible", "--name", "^Velkaro$"});
        return !id.empty();
    })) << velkaro->Stderr();
    id = Lines(id).front();
    EXPECT_EQ(Run({"xdotool", "getwindowname", id}), "Velkaro\n");
    ASSERT_TRUE(WaitUntil([&] { return LastReport().has_value(); }));
    // Let the window manager's first placement settle.
    Run({"xdotool", "sync"});
    const Geometry start = *LastReport();

    Run({"xdotool", "windowsize", id, std::to_string(start.width + 60),
         std::to_string(start.height)});
    const std::string wider = " seen " + std::to_string(start.width + 60) + " ";
    ASSERT_TRUE(WaitUntil([&] { return ReadFile(report).find(wider) != std::string::npos; }))
        << "the wider size never reached the window: " << ReadFile(report);
    ASSERT_TRUE(WaitUntil([&] {
        return LastReport()->width == start.width &&
               Run({"xdotool", "getwindowgeometry", id})
                       .find("Geometry: " + std::to_string(start.width) + "x") != std::string::npos;
    })) << "the width was not restored: "
        << ReadFile(report);

    Run({"xdotool", "windowsize", id, std::to_string(start.width),
         std::to_string(start.height + 100)});
    ASSERT_TRUE(WaitUntil([&] { return LastReport()->height == start.height + 100; }))
        << ReadFile(report);
    const Geometry taller = *LastReport();
    EXPECT_EQ(taller.listHeight, start.listHeight + 100);
    EXPECT_EQ(taller.height - (taller.listTop + taller.listHeight),
              start.height - (start.listTop + start.listHeight))
        << "the gap below the list stays";
    EXPECT_EQ(taller.width, start.width);
}

} // namespace
} // namespace Velkaro::Test
