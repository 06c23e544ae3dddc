// The real velkaro binary in a real window: an X server (Xvfb), a window
// manager (openbox) and xdotool acting as the user. The window reports its
// geometry to a file at every resize (VELKARO_GEOMETRY_REPORT), and its focus
// and the list's selection at every change of them (VELKARO_FOCUS_REPORT).
#include "FocusSteps.h"
#include "TestSupport.h"

#include <QImage>

#include <algorithm>
#include <csignal>
#include <cstdlib>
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

// Where the window manager has put a window: its client area on the screen
// and the thickness of the frame around it.
struct Placement {
    int x = 0, y = 0, width = 0, height = 0;
    int left = 0, right = 0, top = 0, bottom = 0;
};

class Desktop : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* program : {"Xvfb", "openbox", "xdotool", "xprop", "xwininfo"}) {
            if (Which(program).empty())
                GTEST_SKIP() << program << " is not installed (scripts/test.sh installs it)";
        }
        // A display of our own: the server gives up on a number whose socket
        // another server holds, and then the next number is tried. The
        // numbers start from this process's so that tests side by side
        // rarely meet. A window manager that does not come up on a busy
        // machine is given a fresh server and another try.
        std::string why;
        int next = 0;
        for (int start = 0; start < 3; ++start) {
            display.clear();
            for (int attempt = 0; attempt < 50 && display.empty(); ++attempt, ++next) {
                const std::string candidate = std::string(":").append(std::to_string(
                    200 + (::getpid() + next * 7) % 800)); // GCC 12 misreads ":" + string
                xvfb = std::make_unique<Command>(std::vector<std::string>{
                    Which("Xvfb"), candidate, "-displayfd", "1", "-screen", "0", "1600x1200x24",
                    "-nolisten", "tcp", "-fbdir", dir.path()});
                // It names the display on its output once it takes connections.
                ASSERT_TRUE(WaitUntil([&] {
                    return !xvfb->Running() || xvfb->Stdout().find('\n') != std::string::npos;
                }));
                if (xvfb->Running()) display = candidate;
            }
            ASSERT_FALSE(display.empty()) << "Xvfb found no free display: " << xvfb->Stderr();
            windowManager = std::make_unique<Command>(std::vector<std::string>{Which("openbox")},
                                                      std::string(), DisplayEnvironment(display));
            if (WaitUntil(
                    [&] {
                        return Run({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"})
                                   .find("window id") != std::string::npos;
                    },
                    30s) &&
                WindowManagerAnswers())
                return;
            why += "the window manager did not start on " + display +
                   " (running: " + (windowManager->Running() ? "yes" : "no") +
                   "): " + windowManager->Stderr() + "\n";
            TearDown();
        }
        FAIL() << why;
    }

    // The window manager names itself on the root window early in its start,
    // before it handles the requests of other programs: a window mapped then
    // may never be managed, a request sent then is lost. A request only its
    // running event loop carries out (one desktop more, then as many as
    // before), sent until it is done, shows that it has started.
    bool WindowManagerAnswers() {
        const auto desktops = [&] {
            const std::string text = Run({"xprop", "-root", "_NET_NUMBER_OF_DESKTOPS"});
            const auto equals = text.find(" = ");
            return equals == std::string::npos ? -1 : std::atoi(text.c_str() + equals + 3);
        };
        int count = -1;
        if (!WaitUntil([&] { return (count = desktops()) > 0; }, 30s)) return false;
        for (const int wanted : {count + 1, count}) {
            if (!WaitUntil(
                    [&] {
                        Run({"xdotool", "set_num_desktops", std::to_string(wanted)});
                        return desktops() == wanted;
                    },
                    30s))
                return false;
        }
        return true;
    }

    void TearDown() override {
        velkaro.reset();
        windowManager.reset();
        // Ended gently, the server removes its socket.
        if (xvfb && xvfb->Running()) {
            ::kill(xvfb->pid(), SIGTERM);
            xvfb->Wait();
        }
        xvfb.reset();
    }

    // Runs an X client to its end; its standard output.
    std::string Run(std::vector<std::string> argv) {
        argv[0] = Which(argv[0]);
        Command command(argv, std::string(), DisplayEnvironment(display));
        command.Wait();
        return command.Stdout();
    }

    // Starts velkaro in its window; the window's id once it shows, and its
    // first geometry report.
    std::string StartVelkaro() {
        velkaro = std::make_unique<Command>(
            std::vector<std::string>{VelkaroPath()}, dir.path(),
            DisplayEnvironment(display, {"VELKARO_GEOMETRY_REPORT=" + report,
                                         "VELKARO_FOCUS_REPORT=" + focusReport,
                                         "VELKARO_CHART_REPORT=" + chartReport}));
        std::string id;
        EXPECT_TRUE(WaitUntil([&] {
            id = Run({"xdotool", "search", "--onlyvisible", "--name", "^Velkaro$"});
            return !id.empty();
        })) << velkaro->Stderr();
        if (id.empty()) return id;
        id = Lines(id).front();
        EXPECT_TRUE(WaitUntil([&] { return LastReport().has_value(); }));
        // Let the window manager's first placement settle.
        Run({"xdotool", "sync"});
        return id;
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

    // The largest width and height the window was told of since the report
    // was last emptied.
    std::pair<int, int> MostSeen() {
        std::pair<int, int> most{0, 0};
        for (const std::string& line : Lines(ReadFile(report))) {
            std::istringstream in(line);
            std::string word;
            while (in >> word && word != "seen") {
            }
            int width = 0, height = 0;
            in >> width >> height;
            most = {std::max(most.first, width), std::max(most.second, height)};
        }
        return most;
    }

    Placement Place(const std::string& id) {
        Placement place;
        std::istringstream info(Run({"xwininfo", "-id", id}));
        for (std::string line; std::getline(info, line);) {
            const auto value = [&](const std::string& label, int& into) {
                const auto at = line.find(label);
                if (at != std::string::npos) into = std::stoi(line.substr(at + label.size()));
            };
            value("Absolute upper-left X:", place.x);
            value("Absolute upper-left Y:", place.y);
            value("Width:", place.width);
            value("Height:", place.height);
        }
        const std::string extents = Run({"xprop", "-id", id, "_NET_FRAME_EXTENTS"});
        const auto equals = extents.find('=');
        if (equals != std::string::npos) {
            std::string numbers = extents.substr(equals + 1);
            std::replace(numbers.begin(), numbers.end(), ',', ' ');
            std::istringstream(numbers) >> place.left >> place.right >> place.top >> place.bottom;
        }
        return place;
    }

    // Presses the left button at (x, y), having come from (x, y) - step,
    // drags by step twice, waiting each time until the window is told of a
    // larger size in the step's direction, and releases it.
    void Drag(int x, int y, int stepX, int stepY) {
        const auto text = [](int n) { return std::to_string(n); };
        const auto grown = [&] { return stepX != 0 ? MostSeen().first : MostSeen().second; };
        Run({"xdotool", "mousemove", text(x - stepX), text(y - stepY)});
        Run({"xdotool", "mousemove", text(x), text(y)});
        Run({"xdotool", "mousedown", "1"});
        // The first motion with the button down starts the window manager's
        // resize; the size follows the pointer from the next one on.
        Run({"xdotool", "mousemove", text(x + (stepX > 0) - (stepX < 0)),
             text(y + (stepY > 0) - (stepY < 0))});
        for (int i = 1; i <= 2; ++i) {
            const int before = grown();
            Run({"xdotool", "mousemove", text(x + i * stepX), text(y + i * stepY)});
            ASSERT_TRUE(WaitUntil([&] { return grown() > before; }))
                << "the drag never reached the window: " << ReadFile(report);
        }
        Run({"xdotool", "mouseup", "1"});
    }

    std::string LastFocus() {
        const auto lines = Lines(ReadFile(focusReport));
        return lines.empty() ? std::string() : lines.back();
    }

    // Presses keys and waits until the window reports what it should show.
    void Key(const std::string& keys, const std::string& expected) {
        Run({"xdotool", "key", keys});
        EXPECT_TRUE(WaitUntil([&] { return LastFocus() == expected; }))
            << "after " << keys << " expected \"" << expected << "\", the window reported:\n"
            << ReadFile(focusReport);
    }

    // The screen as a picture, from the frame buffer the server keeps in a
    // file (XWD, 32 bits a pixel in the server's byte order).
    QImage Screenshot() {
        const std::string xwd = ReadFile(dir / "Xvfb_screen0");
        const auto word = [&](std::size_t index) {
            const auto* bytes = reinterpret_cast<const unsigned char*>(xwd.data()) + 4 * index;
            return static_cast<std::uint32_t>(bytes[0]) << 24 | bytes[1] << 16 | bytes[2] << 8 |
                   bytes[3];
        };
        if (xwd.size() < 100 || word(11) != 32) return {};
        const std::uint32_t headerSize = word(0), width = word(4), height = word(5),
                            bytesPerLine = word(12), colours = word(19);
        const std::size_t pixels = headerSize + 12u * colours;
        if (xwd.size() < pixels + std::size_t{bytesPerLine} * height) return {};
        QImage image(reinterpret_cast<const uchar*>(xwd.data() + pixels), static_cast<int>(width),
                     static_cast<int>(height), static_cast<qsizetype>(bytesPerLine),
                     QImage::Format_RGB32);
        return image.copy();
    }

    TempDir dir;
    std::string display;
    std::string report = dir / "geometry";
    std::string focusReport = dir / "focus";
    std::string chartReport = dir / "chart";
    std::unique_ptr<Command> xvfb, windowManager, velkaro;
};

TEST_F(Desktop, TheWindowKeepsItsWidthAndItsListFollowsTheHeight) {
    const std::string id = StartVelkaro();
    ASSERT_FALSE(id.empty());
    EXPECT_EQ(Run({"xdotool", "getwindowname", id}), "Velkaro\n");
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

// A person drags the frame's edges with the mouse: the window manager resizes
// the window under the pointer until the button is released.
TEST_F(Desktop, EdgeDragsEndAtTheLoadWidthAndABottomDragGrowsTheList) {
    const std::string id = StartVelkaro();
    ASSERT_FALSE(id.empty());
    const Geometry start = *LastReport();
    const Placement loaded = Place(id);
    ASSERT_EQ(loaded.width, start.width);
    ASSERT_GT(loaded.bottom, 0) << "the window manager gave the window no frame";

    for (const bool rightEdge : {true, false, true}) {
        const Placement before = Place(id);
        const int edgeX = rightEdge ? before.x + before.width + before.right / 2
                                    : before.x - before.left + before.left / 2;
        WriteFile(report, "");
        Drag(edgeX, before.y + before.height / 2, rightEdge ? 30 : -30, 0);
        if (HasFatalFailure()) return;
        // The window and the toolkit agree on the width, so what shows is
        // painted by the window.
        EXPECT_TRUE(WaitUntil([&] {
            const Placement after = Place(id);
            return after.width == start.width && after.height == start.height &&
                   LastReport()->width == start.width;
        })) << (rightEdge ? "right" : "left")
            << " edge: the window is " << Place(id).width << " wide on the screen; it reported:\n"
            << ReadFile(report);
    }

    const Placement before = Place(id);
    WriteFile(report, "");
    Drag(before.x + before.width / 2, before.y + before.height + before.bottom / 2, 0, 50);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(WaitUntil([&] {
        const auto last = LastReport();
        return Place(id).height == start.height + 100 && last && last->height == start.height + 100;
    })) << "the window is "
        << Place(id).height << " high; it reported:\n"
        << ReadFile(report);
    const Geometry taller = *LastReport();
    EXPECT_EQ(taller.listHeight, start.listHeight + 100);
    EXPECT_EQ(taller.width, start.width);
    EXPECT_EQ(Place(id).width, start.width);
}

// A person's keys, from the keyboard through the X server and the window
// manager, over an empty list and over a list of two rows.
TEST_F(Desktop, TabLeavesTheListWhateverItHoldsAndArrowsMoveInIt) {
    const std::string name = UniqueName("vkd");
    Child first({.name = name}), second({.name = name});
    const std::string id = StartVelkaro();
    ASSERT_FALSE(id.empty());
    Run({"xdotool", "windowactivate", id});
    const auto playSteps = [&](bool filled) {
        for (const FocusStep& step : FocusSteps())
            Key(step.xdotoolKeys,
                std::string("focus ") + step.focus + " " + ExpectedListState(step, filled));
    };
    ASSERT_TRUE(WaitUntil([&] { return LastFocus().rfind("focus ProcessDetailListView", 0) == 0; }))
        << "the list never had the focus: " << ReadFile(focusReport);
    playSteps(false);
    if (HasFailure()) return;

    // The steps end on the drop-down: type the name, Tab to Add and press it.
    Run({"xdotool", "type", name});
    Key("Tab", "focus AddProcessButton " + ListState(-1, {}));
    Run({"xdotool", "key", "space"});
    ASSERT_TRUE(WaitUntil([&] {
        return std::filesystem::exists(dir / (name + "_" + std::to_string(first.pid()) + ".csv")) &&
               std::filesystem::exists(dir / (name + "_" + std::to_string(second.pid()) + ".csv"));
    })) << "Add did not take the name's two processes";
    Key("shift+Tab", "focus ProcessNameComboBox " + ListState(-1, {}));
    Key("shift+Tab", "focus ProcessDetailListView " + ListState(0, {}));
    playSteps(true);
}

// A person adds a leaking helper, double-clicks its row and watches its chart
// say that its private memory grows.
TEST_F(Desktop, ADoubleClickedRowOfALeakingProcessShowsItsChartGrowing) {
    const std::string name = UniqueName("vkc");
    Child leaking({.name = name, .leakMibPerSecond = 2});
    const std::string id = StartVelkaro();
    ASSERT_FALSE(id.empty());
    Run({"xdotool", "windowactivate", "--sync", id});
    ASSERT_TRUE(
        WaitUntil([&] { return LastFocus().rfind("focus ProcessDetailListView", 0) == 0; }));
    Key("Tab", "focus ProcessNameComboBox " + ListState(-1, {}));
    Run({"xdotool", "type", name});
    Key("Tab", "focus AddProcessButton " + ListState(-1, {}));
    Run({"xdotool", "key", "space"});
    const std::string log = dir / (name + "_" + std::to_string(leaking.pid()) + ".csv");
    ASSERT_TRUE(WaitUntil([&] { return std::filesystem::exists(log); }));

    // The first row's middle: below the list's header, by the window's report.
    const Placement place = Place(id);
    const Geometry geometry = *LastReport();
    const int x = place.x + 60, y = place.y + geometry.listTop + 30;
    Run({"xdotool", "mousemove", std::to_string(x), std::to_string(y)});
    Run({"xdotool", "click", "--repeat", "2", "--delay", "80", "1"});
    const std::string title = name + " (" + std::to_string(leaking.pid()) + ")";
    std::string chart;
    ASSERT_TRUE(WaitUntil([&] {
        chart = Run({"xdotool", "search", "--onlyvisible", "--name",
                     "^" + name + " \\(" + std::to_string(leaking.pid()) + "\\)$"});
        return !chart.empty();
    })) << "no chart window titled "
        << title;

    ASSERT_TRUE(WaitUntil(
        [&] {
            const auto lines = Lines(ReadFile(chartReport));
            return !lines.empty() &&
                   lines.back().rfind(title + ": private memory growing +", 0) == 0;
        },
        90s))
        << ReadFile(chartReport);

    // Beside the watch list, as a person would look at both; the picture shows
    // the two windows.
    const std::string chartId = Lines(chart).front();
    Run({"xdotool", "windowmove", id, "10", "40"});
    ASSERT_TRUE(WaitUntil([&] { return Place(id).x < 100; }));
    const Placement main = Place(id);
    Run({"xdotool", "windowmove", chartId, std::to_string(main.x + main.width + main.right + 10),
         "40"});
    ASSERT_TRUE(WaitUntil([&] { return Place(chartId).x > main.x + main.width; }));
    const Placement side = Place(chartId);
    const QImage screen = Screenshot();
    ASSERT_FALSE(screen.isNull()) << "the server's frame buffer could not be read";
    const int right = side.x + side.width + side.right,
              bottom =
                  std::max(main.y + main.height + main.bottom, side.y + side.height + side.bottom);
    EXPECT_TRUE(
        screen.copy(0, 0, right + 10, bottom + 10).save(VELKARO_ARTEFACT_DIR "/chart-desktop.png"));
}

} // namespace
} // namespace Velkaro::Test
