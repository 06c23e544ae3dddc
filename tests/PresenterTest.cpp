// What both windows do, without a window: the typed interval, the timer's
// rule, the layout table, and the handlers over a fake /proc tree with a
// clock and a timer the test moves on. This binary links no Qt.
#include "presenter/Presenter.h"
#include "FakeProc.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <map>
#include <stdexcept>

namespace Velkaro::Test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::system_clock;

TEST(Interval, ATypedNumberComesToAWholeNumberWithinTheBounds) {
    // previous is the interval in force before the typing, and it comes back when the text is no
    // whole number. Each case picks a previous that differs from the value a wrong reading would
    // give, except where falling back to it is the very thing tested.
    struct Case {
        const char* text;
        int previous;
        int value;
    };
    // Three outcomes are covered. A whole number, with spaces around it or a sign before it, is
    // clamped to 1 to 100000, so "-3" gives 1. A number with too many digits for a 64-bit integer
    // still counts as a number and gives the upper bound. Anything else, such as "1.5", "1e3" or a
    // lone "-", leaves the previous 9.
    const Case cases[] = {
        {"5", 1, 5},
        {"  42 ", 1, 42},
        {"+7", 1, 7},
        {"0", 9, 1},
        {"-3", 9, 1},
        {"-5", 9, 1}, // the lower bound, not the digits without their sign
        {"100000", 1, 100000},
        {"100001", 1, 100000},
        {"99999999999999999999", 1, 100000},
        {"", 9, 9},
        {"abc", 9, 9},
        {"1.5", 9, 9},
        {"1e3", 9, 9},
        {"-", 9, 9},
        {"5 5", 9, 9},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IntervalFromText(c.text, c.previous), c.value) << c.text;

    // The arrows: the text is read first, then stepped, within the bounds.
    struct Step {
        const char* text;
        int previous, steps, value;
    };
    // Clamping happens both before and after the step: "0" is first read as 1 and then stepped to
    // 2, not to 1. Text that is no number steps from previous, so "1e3" with 4 gives 5. The last
    // case steps 7 down by 2147483647, which must end at the lower bound of 1.
    const Step steps[] = {
        {"4", 4, 1, 5}, {"0", 4, 1, 2},  {"99999999999", 4, 1, 100000}, {"1e3", 4, 1, 5},
        {"", 4, -1, 3}, {"1", 1, -1, 1}, {"100000", 9, 5, 100000},      {"7", 9, -2147483647, 1},
    };
    for (const Step& s : steps)
        EXPECT_EQ(StepInterval(s.text, s.previous, s.steps), s.value) << s.text << " " << s.steps;
}

TEST(Interval, TheTimerIsArmedKeptOrRestartedByItsOldAndNewInterval) {
    // Intervals are in milliseconds here, and nullopt means that no timer has been armed yet. An
    // equal interval must give Keep, since a restart would put off the tick that is already
    // counting down; a change in either direction restarts.
    EXPECT_EQ(DecideTimer(std::nullopt, 1000), TimerStep::Arm);
    EXPECT_EQ(DecideTimer(1000, 1000), TimerStep::Keep);
    EXPECT_EQ(DecideTimer(1000, 2000), TimerStep::Restart);
    EXPECT_EQ(DecideTimer(2000, 1000), TimerStep::Restart);
}

TEST(Layout, ScalesTheDesignByTheFontCell) {
    EXPECT_EQ(ControlRect(Control::ProcessDetailListView, DesignCell),
              (LayoutRect{12, 72, 775, 337}));
    EXPECT_EQ(Scale(DesignClient, DesignCell), (LayoutRect{0, 0, 877, 421}));
    // A 7 x 15 cell (a 9 point font at 96 dots per inch).
    const FontCell cell{7.0, 15.0};
    // Positions and sizes both grow with the cell, horizontal ones by its width and vertical ones
    // by its height, and come out as whole pixels. The client area below goes from 877 to 1023
    // wide and from 421 to 526 high.
    EXPECT_EQ(ControlRect(Control::AddProcessButton, cell), (LayoutRect{925, 49, 88, 29}));
    EXPECT_EQ(Scale(DesignClient, cell), (LayoutRect{0, 0, 1023, 526}));
    // The exact numbers above pin two cells only. These relations must hold at other fonts too,
    // including fractional widths, where rounding each rectangle by itself could make neighbours
    // overlap.
    for (const FontCell c : {DesignCell, cell, FontCell{5.5, 11.0}, FontCell{9.25, 19.0}}) {
        const LayoutRect list = ControlRect(Control::ProcessDetailListView, c);
        const LayoutRect remove = ControlRect(Control::RemoveItemButton, c);
        const LayoutRect client = Scale(DesignClient, c);
        EXPECT_LT(list.Right(), remove.x) << "the buttons stand right of the list";
        EXPECT_LT(remove.Right(), client.width);
        EXPECT_LT(list.Bottom(), client.height);
        // The + 1 turns the strict comparison into "at most": the label may end exactly where the
        // number box begins, but may not reach into it.
        EXPECT_LT(ControlRect(Control::IntervalLabel, c).Bottom(),
                  ControlRect(Control::IntervalNumericUpDown, c).y + 1);
    }
    // The first argument is a width measured over a run of text, not over one character: 364 comes
    // to 7.0, a division by 52. The height is taken as it is.
    EXPECT_DOUBLE_EQ(CellOf(364, 15).width, 7.0);
    EXPECT_DOUBLE_EQ(CellOf(364, 15).height, 15.0);
    EXPECT_DOUBLE_EQ(CellOf(0, 0).width, DesignCell.width) << "no font: the design's cell";
}

TEST(Layout, ColumnsTooNarrowForTheirWidestTextTakeItFromTheRoomiest) {
    const std::array<int, ColumnCount> ratios{90, 50, 60, 130, 60, 60, 90, 90, 110, 130};
    std::array<int, ColumnCount> minimums{};
    EXPECT_EQ(FitColumnWidths(ratios, minimums), ratios) << "no minimums: the ratios";
    // Three columns fall short of their minimum: column 1 by 10 (50 against 60) and columns 6 and
    // 7 by 9 each (90 against 99), 28 in all. Column 9 has 90 pixels to spare, the most of all,
    // and would still be the roomiest after giving all 28, so no other column has to shrink.
    minimums = {40, 60, 40, 100, 50, 50, 99, 99, 99, 40};
    const auto fitted = FitColumnWidths(ratios, minimums);
    int total = 0, ratioTotal = 0;
    for (std::size_t i = 0; i < ColumnCount; ++i) {
        EXPECT_GE(fitted[i], minimums[i]) << i;
        total += fitted[i];
        ratioTotal += ratios[i];
    }
    EXPECT_EQ(total, ratioTotal) << "together as wide as the ratios make them";
    EXPECT_EQ(fitted[9], 130 - 28) << "Status, the roomiest, gives the 28 pixels";
    EXPECT_EQ(fitted[0], 90);

    // Where no column has room left, the columns keep their minimums and the
    // list grows wider than the ratios.
    const std::array<int, ColumnCount> wide{100, 100, 100, 100, 100, 100, 100, 100, 100, 100};
    EXPECT_EQ(FitColumnWidths(ratios, wide), wide);
    EXPECT_EQ(WidestCellTexts(1)[0], "4194304");
    // Only the length is checked for this column.
    EXPECT_EQ(WidestCellTexts(8)[0].size(), 12u);
    EXPECT_EQ(WidestCellTexts(0)[0], "");
    // A column may have more than one candidate for its widest text, so the caller has to measure
    // each of them rather than take the first.
    EXPECT_EQ(WidestCellTexts(2)[0], PriorityName(PriorityClass::AboveNormal));
    EXPECT_EQ(WidestCellTexts(2)[1], PriorityName(PriorityClass::BelowNormal));
}

// Orders names by their bytes without case first, as a simple locale would;
// told to, it fails the way a collator out of memory would.
class FakeCollator : public NameCollator {
public:
    // Can be switched during a test, so that one presenter meets both a failing and a working
    // collator.
    bool fail = false;
    int Compare(std::string_view a, std::string_view b) const override {
        if (fail) throw std::runtime_error("collator failed");
        const auto fold = [](std::string_view text) {
            std::string folded(text);
            for (char& c : folded)
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            return folded;
        };
        const int folded = fold(a).compare(fold(b));
        // Names that differ only in case fall back to their raw bytes, so "Beta" comes before
        // "beta" and the result is 0 only for identical names. Without this the order of such a
        // pair would be left to the sort.
        return folded != 0 ? folded : a.compare(b);
    }
};

// A window that records what it is told, with a timer that fires as the
// test's clock passes its due time.
class FakeView : public WatchView {
public:
    explicit FakeView(const Clock::time_point& now) : now_(now) {}

    int shown = 0;
    // Empty until the first StartTimer, which is how the tests tell that no timer was armed.
    std::optional<Clock::time_point> due;
    int interval = 0;
    // Counts the calls to StartTimer, so a test can tell a timer that was kept from one restarted
    // with the same interval.
    int starts = 0;
    std::map<std::uint64_t, bool> charts; // key: open (true) or closed by the user
    std::vector<std::string> calls;

    void ShowChanges(const WatchList&) override { ++shown; }
    // A running timer is replaced, not joined by a second one: due is overwritten and the
    // countdown begins again from the present time of the test's clock.
    bool StartTimer(int milliseconds) override {
        ++starts;
        interval = milliseconds;
        due = now_ + std::chrono::milliseconds(milliseconds);
        return true;
    }
    void OpenChartWindow(std::uint64_t key) override {
        charts[key] = true;
        calls.push_back("open " + std::to_string(key));
    }
    // The answer tells the presenter whether there is a window to raise. A key the user closed
    // gives false, and so does an unknown one, which operator[] enters as false. The call is
    // recorded either way, so a failed raise shows up in calls before the open that follows it.
    bool RaiseChartWindow(std::uint64_t key) override {
        calls.push_back("raise " + std::to_string(key));
        return charts[key];
    }
    void UpdateChartWindow(std::uint64_t key) override {
        calls.push_back("update " + std::to_string(key));
    }
    void CloseChartWindow(std::uint64_t key) override {
        charts.erase(key);
        calls.push_back("close " + std::to_string(key));
    }

private:
    // A reference, not a copy: StartTimer must see the time the fixture has moved on to.
    const Clock::time_point& now_;
};

// The order of the members matters. They are built from top to bottom, so proc, now, view and
// collator exist before the presenter that is handed them, and they outlive it on the way down.
// The watch list reads now through the lambda at each call, so the view and the presenter share
// one clock.
class Presenter : public ::testing::Test {
protected:
    FakeProc proc;
    TempDir dir;
    Clock::time_point now = Clock::from_time_t(1'800'000'000);
    FakeView view{now};
    FakeCollator collator;
    WatchPresenter presenter{WatchList(ProcessTable(proc.root()), {}, [this] { return now; }), view,
                             collator};

    // Moves the clock on, ticking whenever the timer falls due.
    int Advance(std::chrono::milliseconds by) {
        int ticks = 0;
        const auto until = now + by;
        while (view.due && *view.due <= until) {
            now = *view.due;
            view.due = now + std::chrono::milliseconds(view.interval);
            presenter.Tick();
            ++ticks;
        }
        now = until;
        return ticks;
    }
    std::vector<std::string> LogLines(const std::string& file) {
        return Lines(ReadFile(dir / file));
    }
};

TEST_F(Presenter, LoadTakesTheFolderTheNamesInOrderAndTheWindowsMeasures) {
    for (const auto& [pid, name] :
         {std::pair{10, "zeta"}, {11, "Beta"}, {12, "alpha"}, {13, "beta"}})
        proc.Add({.pid = pid, .comm = name});
    const auto widths = presenter.Load({1000, 500, 450}, dir.path());
    EXPECT_EQ(widths, ColumnWidths(1000));
    EXPECT_EQ(presenter.Watch().Folder(), dir.path());
    EXPECT_EQ(presenter.Names(), (std::vector<std::string>{"alpha", "Beta", "beta", "zeta"}));
    EXPECT_EQ(presenter.Memory().BeforeWidth, 1000);
    // The room above the list: the client height of 500 less the list's height of 450.
    EXPECT_EQ(presenter.Memory().ListViewPostY, 50);

    // The list follows a taller window; the width is set back.
    const ResizeDecision taller = presenter.Resize(1100, 600, 72);
    EXPECT_EQ(taller.listHeight, 600 - 50 - 72);
    EXPECT_EQ(taller.restoreWidth, 1000);
    // Both of these heights leave less than nothing for the list: 100 - 50 - 72 is -22 and 110 -
    // 50 - 72 is -12. The first gives no new height at all, the second is held at 0.
    EXPECT_EQ(presenter.Resize(1000, 100, 72).listHeight, std::nullopt);
    EXPECT_EQ(presenter.Resize(1000, 110, 72).listHeight, 0) << "never a negative list";
}

// Typing selects the first name that starts with all that was typed, or none:
// never a name that matched only the first letters.
TEST(TypedNameEntry, TheFirstNameStartingWithAllThatWasTypedOrNone) {
    const std::vector<std::string> names{"bash", "watchdogd", "Wayland", "wobbly", "Ärger"};
    struct Case {
        const char* typed;
        std::optional<std::size_t> entry;
    };
    // Matching ignores case, beyond ASCII too, as "är" finds "Ärger", but an accent still counts,
    // so "a" does not. "way" has to pass over "watchdogd", which shares only its first two
    // letters. Empty text selects nothing, although every name starts with it.
    const Case cases[] = {
        {"w", 1},
        {"wa", 1},
        {"way", 2},
        {"WOB", 3},
        {"wobbly", 3},
        {"wobblyx", std::nullopt},
        {"wx", std::nullopt},
        {"", std::nullopt},
        {"är", 4},
        {"a", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TypedNameEntry(names, c.typed), c.entry) << c.typed;
    EXPECT_EQ(TypedNameEntry({"bash", "watchdogd"}, "wobbly"), std::nullopt);
}

// The drop-down reads the names afresh when it opens and at a search's first
// key: a process started after the window is there without Refresh.
TEST_F(Presenter, TheDropDownReadsTheNamesAfreshWhenItOpensOrATypingStarts) {
    proc.Add({.pid = 10, .comm = "bash"});
    proc.Add({.pid = 11, .comm = "watchdogd"});
    presenter.Load({1000, 500, 450}, dir.path());
    ASSERT_EQ(presenter.Names(), (std::vector<std::string>{"bash", "watchdogd"}));

    // Started after Load, so the names held by the presenter do not include it yet.
    proc.Add({.pid = 12, .comm = "wobbly"});
    EXPECT_EQ(presenter.NameTyped("w", false), 1u) << "no reading in the middle of a search";
    EXPECT_EQ(presenter.NameTyped("wobbly", false), std::nullopt);
    // The flag marks the first key of a search. The names are read again before matching, so
    // "wobbly" becomes entry 2, while "w" still stops at "watchdogd", which sorts before it.
    EXPECT_EQ(presenter.NameTyped("w", true), 1u);
    EXPECT_EQ(presenter.NameTyped("wobbly", false), 2u);
    presenter.Add(presenter.Names()[2], 1);
    ASSERT_EQ(presenter.Watch().Size(), 1u);
    EXPECT_EQ(presenter.Watch().Rows()[0].name, "wobbly");

    // Opening keeps the selected name selected where it still runs.
    proc.Add({.pid = 13, .comm = "apt"});
    // The argument is an index into the old names, the result one into the new. "apt" sorts to the
    // front and pushes "wobbly" from 2 to 3; returning the old index would select "watchdogd"
    // instead.
    EXPECT_EQ(presenter.DropDown(2), 3u);
    EXPECT_EQ(presenter.Names(), (std::vector<std::string>{"apt", "bash", "watchdogd", "wobbly"}));
    proc.Remove(12);
    // The selected process has ended, so nothing is selected rather than whichever name now stands
    // nearest.
    EXPECT_EQ(presenter.DropDown(3), std::nullopt);
    EXPECT_EQ(presenter.Names(), (std::vector<std::string>{"apt", "bash", "watchdogd"}));
    EXPECT_EQ(presenter.DropDown(std::nullopt), std::nullopt);
}

TEST_F(Presenter, AddArmsTheTimerWhichKeepsItsRhythmUntilTheIntervalChanges) {
    proc.Add({.pid = 20, .comm = "app"});
    presenter.Load({1000, 500, 450}, dir.path());
    presenter.Add("app", 100);
    EXPECT_EQ(view.shown, 1);
    ASSERT_EQ(presenter.Watch().Size(), 1u);
    ASSERT_TRUE(view.due);
    EXPECT_EQ(*view.due, now + 100s);
    EXPECT_EQ(presenter.TimerMilliseconds(), 100000);

    EXPECT_EQ(Advance(30s), 0);
    const auto due = *view.due;
    presenter.Add("", 100); // nothing chosen: arms all the same
    EXPECT_EQ(*view.due, due) << "same interval: the countdown goes on";
    EXPECT_EQ(view.starts, 1);

    // 30 and 70 seconds make up the 100 exactly. Had the second Add restarted the countdown, the
    // timer would have been due 30 seconds later and no tick would have come.
    EXPECT_EQ(Advance(70s), 1) << "a tick at the old rhythm";
    EXPECT_EQ(LogLines("app_20.csv").size(), 3u) << "header, Add's line, the tick's line";

    presenter.Add("", 50);
    EXPECT_EQ(*view.due, now + 50s) << "new interval: the countdown starts afresh";
    // An interval of 0 becomes 1 second, so 3 seconds bring three ticks, the last one right at the
    // end.
    presenter.Add("", 0);
    EXPECT_EQ(view.interval, 1000) << "the interval is held within its bounds";
    EXPECT_EQ(Advance(3s), 3);
}

TEST_F(Presenter, AnAddThatStopsHalfwayLeavesTheTimerAlone) {
    proc.Add({.pid = 30, .comm = "app"});
    proc.Add({.pid = 31, .comm = "app"});
    proc.Write(31, "status", ""); // cannot be read: Add stops there
    presenter.Load({1000, 500, 450}, dir.path());
    // The name stands for both processes. 30 gets its row before 31 fails, and the timer is armed
    // only after all rows are in, so none is running afterwards.
    presenter.Add("app", 5);
    EXPECT_EQ(view.shown, 1) << "the rows added so far are shown";
    EXPECT_FALSE(view.due);
    EXPECT_EQ(presenter.TimerMilliseconds(), std::nullopt);
}

TEST_F(Presenter, TheFolderIsSetByCallAndLaterWritesGoThere) {
    proc.Add({.pid = 40, .comm = "app"});
    presenter.Load({1000, 500, 450}, dir.path());
    presenter.Add("app", 1);
    const std::string other = dir / "other";
    std::filesystem::create_directory(other);
    presenter.SetFolder(""); // the chooser was cancelled
    EXPECT_EQ(presenter.Watch().Folder(), dir.path());
    presenter.SetFolder(other);
    EXPECT_EQ(presenter.Watch().Folder(), other);
    Advance(1s);
    EXPECT_EQ(LogLines("app_40.csv").size(), 2u);
    // The header went into the first folder together with Add's line. A tick adds only its own
    // line, so the file in the new folder starts without one.
    EXPECT_EQ(Lines(ReadFile(other + "/app_40.csv")).size(), 1u) << "the tick's line";
}

TEST_F(Presenter, ChartsAreKeyedByRowRaisedWhenOpenAndClosedWithTheirRow) {
    proc.Add({.pid = 50, .comm = "app"});
    proc.Add({.pid = 51, .comm = "app"});
    presenter.Load({1000, 500, 450}, dir.path());
    presenter.Add("app", 1);
    // Keys are taken before any row is removed: positions shift on removal, while a row's key
    // stays the same.
    const std::uint64_t first = presenter.Watch().Rows()[0].key;
    const std::uint64_t second = presenter.Watch().Rows()[1].key;
    const std::string a = std::to_string(first), b = std::to_string(second);

    presenter.OpenChart(0);
    presenter.OpenChart(0);
    presenter.OpenChart(1);
    presenter.OpenChart(7); // no such row
    // A first opening goes straight to open; raise is tried only for a chart the presenter already
    // counts as open.
    EXPECT_EQ(view.calls, (std::vector<std::string>{"open " + a, "raise " + a, "open " + b}));

    view.calls.clear();
    Advance(1s);
    EXPECT_EQ(view.calls, (std::vector<std::string>{"update " + a, "update " + b}));

    // The presenter is not told. It learns of the closing when raise returns false, and then opens
    // the window anew under the same key.
    view.charts[second] = false; // the user closed it
    view.calls.clear();
    presenter.OpenChart(1);
    EXPECT_EQ(view.calls, (std::vector<std::string>{"raise " + b, "open " + b}));

    view.calls.clear();
    presenter.Remove({0});
    // The removed row's chart is closed before the remaining ones are updated, so no window is
    // asked to draw a row that is gone. The second row has moved to position 0 but its chart is
    // still found by its key.
    EXPECT_EQ(view.calls, (std::vector<std::string>{"close " + a, "update " + b}));
    EXPECT_EQ(presenter.OpenCharts(), (std::vector<std::uint64_t>{second}));
    const int shown = view.shown;
    presenter.Remove({});
    EXPECT_EQ(view.shown, shown) << "nothing selected: nothing to show";
}

TEST_F(Presenter, AFailureEndsItsHandlerAndTheNextHandlerRunsAsUsual) {
    proc.Add({.pid = 60, .comm = "beta"});
    proc.Add({.pid = 61, .comm = "alpha"});
    presenter.Load({1000, 500, 450}, dir.path());
    ASSERT_EQ(presenter.Names(), (std::vector<std::string>{"alpha", "beta"}));

    proc.Add({.pid = 62, .comm = "gamma"});
    collator.fail = true;
    testing::internal::CaptureStderr();
    // The collator throws while the new names are being put in order. Handle catches that, writes
    // it to stderr and returns false. The names must therefore be read and sorted apart from those
    // on show and replace them only once complete.
    EXPECT_FALSE(presenter.Handle([&] { presenter.ListProcessNames(); }));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "velkaro: a command failed: collator failed\n");
    EXPECT_EQ(presenter.LastFailure(), "collator failed");
    EXPECT_EQ(presenter.Names(), (std::vector<std::string>{"alpha", "beta"}))
        << "the names shown stay as they were";

    collator.fail = false;
    EXPECT_TRUE(presenter.Handle([&] { presenter.Add("alpha", 1); }));
    EXPECT_EQ(presenter.Watch().Size(), 1u);
    EXPECT_TRUE(presenter.Handle([&] { presenter.ListProcessNames(); }));
    // The third name, "gamma", appears only now: the failed reading left nothing behind that would
    // hold up the next one.
    EXPECT_EQ(presenter.Names().size(), 3u);
}

} // namespace
} // namespace Velkaro::Test
