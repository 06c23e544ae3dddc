// velkaro.exe's window under Wine on a real X server (Xvfb with openbox), used
// as a person uses it: keys and mouse through xdotool, what it shows read from
// its controls and from the screen.
#include "WindowDriver.h"
#include "presenter/WindowRules.h"
#include "procinfo/LogFormat.h"
#include "procinfo/windows/Utf16.h"
#include "ui/CellText.h"
#include "ui/win32/VelkaroForm.h"

#include <commctrl.h>

#include <algorithm>
#include <fstream>
#include <memory>

#include <gtest/gtest.h>

namespace Velkaro::Test {
namespace {

using Velkaro::Control;

// Where the screenshot is kept: VELKARO_ARTEFACT_DIR, or beside the tests.
std::filesystem::path ArtefactFolder() {
    wchar_t value[MAX_PATH];
    const DWORD length = ::GetEnvironmentVariableW(L"VELKARO_ARTEFACT_DIR", value, MAX_PATH);
    if (length > 0 && length < MAX_PATH) return std::filesystem::path(std::wstring(value, length));
    return HereFolder();
}

class Win32Window : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string missing = Xdo::Missing();
        if (!missing.empty()) GTEST_SKIP() << missing;
    }

    // Starts velkaro.exe (or another program with its window) with the
    // temporary folder as its working folder and waits for its window.
    void Open(const std::filesystem::path& exe = HereFolder() / VELKARO_BINARY,
              const std::string& arguments = "") {
        velkaro = std::make_unique<Program>(exe, arguments, Program::Options::In(dir.path));
        auto found = VelkaroWindow::Find(velkaro->pid());
        ASSERT_TRUE(found) << "no window";
        window.emplace(*found);
        // Once the window manager has placed and shown it, the focus is in it.
        ASSERT_TRUE(WaitUntil([&] { return window->Focus() == List(); }, 60s))
            << "the focus is not on the list";
    }

    HWND List() const { return window->Control(Control::ProcessDetailListView); }

    bool FocusIs(HWND control) {
        return WaitUntil([&] { return window->Focus() == control; }, 30s);
    }

    // Tab to the drop-down, the name picked with the keys, Add clicked.
    void AddByKeyboardAndMouse(const std::string& name) {
        ASSERT_TRUE(Xdo::Click(Centre(window->ScreenRect(List()))));
        ASSERT_TRUE(FocusIs(List()));
        ASSERT_TRUE(Xdo::Key("Tab"));
        const HWND combo = window->Control(Control::ProcessNameComboBox);
        ASSERT_TRUE(FocusIs(combo));
        const std::wstring wide(name.begin(), name.end());
        const auto index = ::SendMessageW(combo, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1),
                                          reinterpret_cast<LPARAM>(wide.c_str()));
        ASSERT_GE(index, 0) << name << " is not in the drop-down";
        ASSERT_TRUE(Xdo::Key("Home"));
        if (index > 0) {
            ASSERT_TRUE(Xdo::Run("key --delay 40 --repeat " + std::to_string(index) + " Down"));
        }
        ASSERT_TRUE(WaitUntil([&] { return ::SendMessageW(combo, CB_GETCURSEL, 0, 0) == index; }));
        const int before = window->Rows();
        ASSERT_TRUE(
            Xdo::Click(Centre(window->ScreenRect(window->Control(Control::AddProcessButton)))));
        ASSERT_TRUE(WaitUntil([&] { return window->Rows() > before; }, 30s));
    }

    TempDir dir;
    std::unique_ptr<Program> velkaro;
    std::optional<VelkaroWindow> window;
};

TEST_F(Win32Window, OpensWithEveryControlAtItsPlace) {
    ASSERT_NO_FATAL_FAILURE(Open());
    wchar_t caption[64];
    ::GetWindowTextW(window->Handle(), caption, 64);
    EXPECT_STREQ(caption, L"Velkaro");

    const FontCell cell = MessageFontCell();
    struct Expected {
        Control control;
        const wchar_t* windowClass;
        std::wstring text;
    };
    const Expected expected[] = {
        {Control::ProcessDetailListView, WC_LISTVIEWW, L""},
        {Control::ProcessNameComboBox, WC_COMBOBOXW, L""},
        {Control::AddProcessButton, WC_BUTTONW, L"Add"},
        {Control::FolderTextBox, WC_EDITW, dir.path.wstring()},
        {Control::SetFolderButton, WC_BUTTONW, L"Directory"},
        {Control::RemoveItemButton, WC_BUTTONW, L"Remove"},
        {Control::RefreshButton, WC_BUTTONW, L"Refresh"},
        {Control::IntervalNumericUpDown, WC_EDITW, L"1"},
        {Control::IntervalLabel, WC_STATICW, L"Interval(secs)"},
    };
    for (const Expected& e : expected) {
        const HWND control = window->Control(e.control);
        ASSERT_NE(control, nullptr) << static_cast<int>(e.control);
        wchar_t className[64];
        ::GetClassNameW(control, className, 64);
        EXPECT_STREQ(className, e.windowClass);
        EXPECT_EQ(window->Text(control), e.text);
        RECT at = window->ClientRect(control);
        if (e.control == Control::IntervalNumericUpDown) {
            // The spinner is its text field and the arrows at its right end.
            const HWND arrows = ::FindWindowExW(window->Handle(), nullptr, UPDOWN_CLASSW, nullptr);
            ASSERT_NE(arrows, nullptr);
            at.right = std::max(at.right, window->ClientRect(arrows).right);
        }
        // The layout table's rectangle; the label sizes itself to its text
        // and the drop-down's height includes its open list.
        const LayoutRect design = ControlRect(e.control, cell);
        const auto name = SpecOf(e.control).name;
        EXPECT_EQ(at.left, design.x) << name;
        EXPECT_EQ(at.top, design.y) << name;
        if (e.control != Control::IntervalLabel) {
            EXPECT_EQ(at.right - at.left, design.width) << name;
        }
        if (e.control != Control::IntervalLabel && e.control != Control::ProcessNameComboBox) {
            EXPECT_EQ(at.bottom - at.top, design.height) << name;
        }
    }
    RECT client{};
    ::GetClientRect(window->Handle(), &client);
    const LayoutRect designClient = Scale(DesignClient, cell);
    EXPECT_EQ(client.right, designClient.width);
    EXPECT_EQ(client.bottom, designClient.height);

    // The list: report view, whole-row selection, grid lines, several rows
    // selectable, the ten columns with their captions and widths; a virtual
    // list, which asks for the texts of the cells it draws.
    const LONG style = ::GetWindowLongW(List(), GWL_STYLE);
    EXPECT_EQ(style & LVS_TYPEMASK, LVS_REPORT);
    EXPECT_TRUE(style & LVS_OWNERDATA);
    EXPECT_EQ(style & (LVS_SINGLESEL | LVS_SORTASCENDING | LVS_SORTDESCENDING), 0);
    const auto extended = ::SendMessageW(List(), LVM_GETEXTENDEDLISTVIEWSTYLE, 0, 0);
    EXPECT_TRUE(extended & LVS_EX_FULLROWSELECT);
    EXPECT_TRUE(extended & LVS_EX_GRIDLINES);
    const RECT outer = window->Outer();
    // The widths of the ratios, each column wide enough for its caption and
    // its widest cell (a seven-digit identifier, a twelve-digit size), a
    // column too narrow taking what it lacks from the roomiest.
    const auto widths = ColumnWidths(outer.right - outer.left);
    int total = 0, ratioTotal = 0;
    for (int i = 0; i < ColumnCount; ++i) {
        const std::string_view want = WatchColumns[static_cast<std::size_t>(i)].caption;
        EXPECT_EQ(window->Caption(i), std::wstring(want.begin(), want.end()));
        int widest = MessageFontWidth(Wide(want));
        for (const std::string_view text : WidestCellTexts(i))
            widest = std::max(widest, MessageFontWidth(Wide(text)));
        EXPECT_GE(window->ColumnWidth(i), widest + Win32::ColumnTextMargin) << want;
        total += window->ColumnWidth(i);
        ratioTotal += widths[static_cast<std::size_t>(i)];
    }
    EXPECT_EQ(total, ratioTotal);
    // The drop-down is a list without typing; the spinner's bounds.
    const HWND combo = window->Control(Control::ProcessNameComboBox);
    EXPECT_EQ(::GetWindowLongW(combo, GWL_STYLE) & 3, CBS_DROPDOWNLIST);
    EXPECT_GT(::SendMessageW(combo, CB_GETCOUNT, 0, 0), 0);
    EXPECT_EQ(::SendMessageW(combo, CB_GETCURSEL, 0, 0), CB_ERR);
    EXPECT_TRUE(::GetWindowLongW(window->Control(Control::FolderTextBox), GWL_STYLE) & ES_READONLY);

    // The screen shows the window, and text in every control that has some.
    const Picture picture = Picture::OfScreen(outer);
    const auto shot = ArtefactFolder() / "win32-window.png";
    EXPECT_TRUE(picture.SavePng(shot));
    std::printf("screenshot: %s\n", shot.string().c_str());
    for (const Expected& e : expected) {
        if (e.text.empty()) continue;
        RECT at = window->ScreenRect(window->Control(e.control));
        ::OffsetRect(&at, -outer.left, -outer.top);
        // The spinner's "1" is a few pixels; every other text many more.
        EXPECT_GT(picture.DarkPixels(at), e.text.size() == 1 ? 3 : 8)
            << "no text drawn in control " << static_cast<int>(e.control);
    }
    // The list's header row shows its captions.
    RECT list = window->ScreenRect(List());
    ::OffsetRect(&list, -outer.left, -outer.top);
    list.bottom = list.top + static_cast<LONG>(2 * cell.height);
    EXPECT_GT(picture.DarkPixels(list), 100);
}

// The screen's resolution, in dots per inch, for the programs Wine starts
// from now on, as a person sets 125 % or 150 %; put back as it was when this
// goes.
class ScreenResolution {
public:
    explicit ScreenResolution(DWORD dpi) {
        for (Place& place : places_) {
            DWORD size = sizeof place.before;
            place.had = ::RegGetValueW(place.root, place.key, L"LogPixels", RRF_RT_REG_DWORD,
                                       nullptr, &place.before, &size) == ERROR_SUCCESS;
            ::RegSetKeyValueW(place.root, place.key, L"LogPixels", REG_DWORD, &dpi, sizeof dpi);
        }
    }
    ~ScreenResolution() {
        for (const Place& place : places_) {
            if (place.had)
                ::RegSetKeyValueW(place.root, place.key, L"LogPixels", REG_DWORD, &place.before,
                                  sizeof place.before);
            else
                ::RegDeleteKeyValueW(place.root, place.key, L"LogPixels");
        }
    }
    ScreenResolution(const ScreenResolution&) = delete;
    ScreenResolution& operator=(const ScreenResolution&) = delete;

private:
    struct Place {
        HKEY root;
        const wchar_t* key;
        DWORD before = 0;
        bool had = false;
    };
    // Where the system's resolution is kept, for a user and for the machine.
    Place places_[2] = {{HKEY_CURRENT_USER, L"Control Panel\\Desktop"},
                        {HKEY_CURRENT_CONFIG, L"Software\\Fonts"}};
};

// A recorded process table (ProcessTable's root) of five processes named
// "vkwide" with seven-digit identifiers and sizes just under 1 TB; its name.
std::string WriteWideTable(const std::filesystem::path& folder) {
    const std::string name = "vkwide";
    std::ofstream table(folder / "table", std::ios::binary);
    // Priority classes 2 (Normal), 1 (BelowNormal) and 3 (AboveNormal): the
    // two longest names among them.
    for (const auto& [id, priority] :
         {std::pair{4194303, 2}, {3999999, 1}, {1000000, 3}, {2888888, 2}, {1234567, 2}})
        table << id << '\t' << name << '\t' << priority << "\t999999866880\t9999\t9999"
              << "\t999999998976\t999999998976\t999999998976\t" << id << "\n";
    return name;
}

// Windows makes no seven-digit identifiers here, so the window shows a
// recorded table of five processes with them and with sizes just under 1 TB.
// At 100 %, 125 % and 150 % of the screen's resolution every identifier, size
// and caption shows whole, and a row is the font's line and a pixel above and
// below it, as in the Qt window: as many rows in 100 pixels at one font.
TEST_F(Win32Window, SevenDigitIdentifiersTwelveDigitSizesAndCaptionsShowWholeAtThreeScales) {
    const std::string name = WriteWideTable(dir.path);
    const auto recorded = HereFolder() / RECORDED_WINDOW_BINARY;
    // The window's places in the screen's own pixels, not scaled for this
    // program, which knows no resolution of its own.
    const DPI_AWARENESS_CONTEXT before =
        ::SetThreadDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
    const std::shared_ptr<void> restore(nullptr,
                                        [&](void*) { ::SetThreadDpiAwarenessContext(before); });
    for (const DWORD dpi : {96, 120, 144}) {
        const ScreenResolution resolution(dpi);
        ASSERT_NO_FATAL_FAILURE(Open(recorded, "\"" + dir.path.string() + "\""));
        ASSERT_NO_FATAL_FAILURE(AddByKeyboardAndMouse(name));
        ASSERT_TRUE(WaitUntil([&] { return window->Rows() == 5; }, 30s)) << window->Rows();
        ASSERT_EQ(window->Cell(0, 1).size(), 7u);
        ASSERT_EQ(window->Cell(0, 8).size(), 12u);

        // The window took the resolution: it is laid out in the font's cell.
        const FontCell cell = MessageFontCell(dpi);
        RECT client{};
        ::GetClientRect(window->Handle(), &client);
        EXPECT_EQ(client.right, Scale(DesignClient, cell).width) << dpi;
        for (int column = 0; column < ColumnCount; ++column) {
            const int width = window->ColumnWidth(column);
            const std::wstring caption = window->Caption(column);
            EXPECT_LE(window->ListTextWidth(caption) + Win32::ColumnTextMargin, width)
                << Narrow(caption) << " at " << dpi;
            for (int row = 0; row < 5; ++row) {
                const std::wstring text = window->Cell(row, column);
                EXPECT_LE(window->ListTextWidth(text) + Win32::ColumnTextMargin, width)
                    << Narrow(text) << " in " << Narrow(caption) << " at " << dpi;
            }
        }
        const RECT row = window->RowRect(0);
        EXPECT_EQ(row.bottom - row.top, ListRowHeight(static_cast<int>(cell.height))) << dpi;

        if (dpi == 96) {
            const RECT outer = window->Outer();
            const auto shot = ArtefactFolder() / "win32-window-wide.png";
            EXPECT_TRUE(Picture::OfScreen(outer).SavePng(shot));
            std::printf("screenshot: %s\n", shot.string().c_str());
        }
        velkaro.reset();
        window.reset();
    }
}

TEST_F(Win32Window, RecordsAHelperFromAddUntilItEndsAndRemovesItsRow) {
    const std::string name = UniqueName("vkwin");
    const auto exe = NamedHelper(dir, name);
    Program first(exe, "", Program::Options::Ready());
    Program second(exe, "", Program::Options::Ready());
    ASSERT_NO_FATAL_FAILURE(Open());
    ASSERT_NO_FATAL_FAILURE(AddByKeyboardAndMouse(name));
    ASSERT_EQ(window->Rows(), 2);

    const auto fileOf = [&](const Program& helper) {
        return dir.path / (name + "_" + std::to_string(helper.pid()) + ".csv");
    };
    const auto dataLines = [&](const Program& helper) {
        return static_cast<int>(Lines(ReadFile(fileOf(helper))).size()) - 1;
    };
    int firstRow = -1;
    for (int row = 0; row < 2; ++row) {
        EXPECT_EQ(window->Cell(row, 0), std::wstring(name.begin(), name.end()));
        if (window->Cell(row, 1) == std::to_wstring(first.pid())) firstRow = row;
        EXPECT_EQ(window->Cell(row, 9), L"") << "no log error";
    }
    ASSERT_GE(firstRow, 0) << "no row for the first helper";
    // The file: the header, a first line, and a line a second after.
    ASSERT_EQ(ReadFile(fileOf(first)).rfind(LogFormat::WatchHeader() + "\n", 0), 0u);
    ASSERT_TRUE(WaitUntil([&] { return dataLines(first) >= 3; }, 60s)) << ReadFile(fileOf(first));
    for (const std::string& line : Lines(ReadFile(fileOf(first)))) {
        EXPECT_EQ(Fields(line).size(), line.rfind("Time,", 0) == 0 ? 11u : 10u) << line;
    }
    EXPECT_EQ(ReadFile(fileOf(first)).find('\r'), std::string::npos);
    EXPECT_TRUE(
        Picture::OfScreen(window->Outer()).SavePng(ArtefactFolder() / "win32-watching.png"));

    // The first helper ends: its row shows "---", its file stops growing
    // while the second helper's goes on.
    first.End();
    ASSERT_TRUE(WaitUntil([&] { return window->Cell(firstRow, 2) == L"---"; }, 30s));
    for (int column = 2; column <= 8; ++column)
        EXPECT_EQ(window->Cell(firstRow, column), L"---");
    EXPECT_EQ(window->Cell(firstRow, 1), std::to_wstring(first.pid()));
    const int linesWhenGone = dataLines(first);
    const int secondBefore = dataLines(second);
    ASSERT_TRUE(WaitUntil([&] { return dataLines(second) >= secondBefore + 2; }, 60s));
    EXPECT_EQ(dataLines(first), linesWhenGone) << "no line after the process has gone";

    // Remove drops the selected row; its file stays.
    ASSERT_TRUE(Xdo::Click(Centre(window->RowRect(firstRow))));
    ASSERT_TRUE(WaitUntil([&] { return window->Selected() == std::vector<int>{firstRow}; }));
    ASSERT_TRUE(Xdo::Click(Centre(window->ScreenRect(window->Control(Control::RemoveItemButton)))));
    ASSERT_TRUE(WaitUntil([&] { return window->Rows() == 1; }));
    EXPECT_EQ(window->Cell(0, 1), std::to_wstring(second.pid()));
    EXPECT_TRUE(std::filesystem::exists(fileOf(first)));
}

// A variable of this process's environment, which the programs it starts take
// with the rest, set for a while.
class EnvironmentVariable {
public:
    EnvironmentVariable(const wchar_t* name, const std::wstring& value) : name_(name) {
        ::SetEnvironmentVariableW(name, value.c_str());
    }
    ~EnvironmentVariable() { ::SetEnvironmentVariableW(name_, nullptr); }
    EnvironmentVariable(const EnvironmentVariable&) = delete;
    EnvironmentVariable& operator=(const EnvironmentVariable&) = delete;

private:
    const wchar_t* name_;
};

// A visible top-level window of this class and title made by the process.
HWND VisibleWindowOf(DWORD pid, const wchar_t* windowClass, const std::wstring& title) {
    HWND window = nullptr;
    while ((window = ::FindWindowExW(nullptr, window, windowClass, nullptr)) != nullptr) {
        DWORD owner = 0;
        ::GetWindowThreadProcessId(window, &owner);
        if (owner != pid || !::IsWindowVisible(window)) continue;
        wchar_t text[256] = {};
        ::SendMessageW(window, WM_GETTEXT, 256, reinterpret_cast<LPARAM>(text));
        if (title.empty() || title == text) return window;
    }
    return nullptr;
}

// The popup menu that shows for this process, once it shows; an empty
// rectangle when none does.
RECT MenuOf(DWORD pid) {
    HWND menu = nullptr;
    WaitUntil([&] {
        menu = VisibleWindowOf(pid, L"#32768", L"");
        return menu != nullptr;
    });
    RECT rect{};
    if (menu != nullptr) ::GetWindowRect(menu, &rect);
    return rect;
}

// The middle of item index of a menu of count items of one height.
POINT MenuItemCentre(const RECT& menu, int index, int count) {
    const int height = (menu.bottom - menu.top) / count;
    return {(menu.left + menu.right) / 2, menu.top + height * index + height / 2};
}

// "Follow NAME", the second item of a row's menu: from then on each tick adds
// a row for every new process of the name.
TEST_F(Win32Window, FollowingARowsNameAddsItsNewProcesses) {
    const std::string name = UniqueName("vkfol");
    const auto helper = NamedHelper(dir, name);
    Program first(helper, "", Program::Options::Ready());
    ASSERT_NO_FATAL_FAILURE(Open());
    ASSERT_NO_FATAL_FAILURE(AddByKeyboardAndMouse(name));
    ASSERT_EQ(window->Rows(), 1);
    const POINT row = Centre(window->RowRect(0));
    ASSERT_TRUE(Xdo::Run("mousemove --sync " + std::to_string(row.x) + " " + std::to_string(row.y) +
                         " click 3"));
    const RECT menuRect = MenuOf(velkaro->pid());
    ASSERT_FALSE(::IsRectEmpty(&menuRect)) << "no menu on the row";
    ASSERT_TRUE(Xdo::Click(MenuItemCentre(menuRect, 1, 2)));
    ASSERT_TRUE(
        WaitUntil([&] { return VisibleWindowOf(velkaro->pid(), L"#32768", L"") == nullptr; }));
    Program second(helper, "", Program::Options::Ready());
    EXPECT_TRUE(WaitUntil([&] { return window->Rows() == 2; }, 60s))
        << "the second process of a followed name got no row";
}

// A helper whose private memory grows, its chart opened as a person opens it:
// a double-click on its row, Enter on it, "Chart" in its menu. Each time a
// window titled "NAME (ID)" shows; it says the private memory grows, and goes
// with the row.
TEST_F(Win32Window, ARowsChartOpensByDoubleClickEnterAndItsMenuAndSaysItGrows) {
    const std::string name = UniqueName("vkgrow");
    Program helper(NamedHelper(dir, name), "--grow 512", Program::Options::Ready());
    const std::filesystem::path report = dir.path / "charts.txt";
    {
        const EnvironmentVariable variable(L"VELKARO_CHART_REPORT", report.wstring());
        ASSERT_NO_FATAL_FAILURE(Open());
    }
    ASSERT_NO_FATAL_FAILURE(AddByKeyboardAndMouse(name));
    ASSERT_EQ(window->Rows(), 1);
    const std::string title = name + " (" + std::to_string(helper.pid()) + ")";
    const std::wstring wideTitle = Wide(title);
    HWND chart = nullptr;
    const auto opens = [&] {
        return WaitUntil(
            [&] {
                chart = VisibleWindowOf(velkaro->pid(), L"VelkaroChart", wideTitle);
                return chart != nullptr;
            },
            30s);
    };
    const auto closeChart = [&] {
        ::PostMessageW(chart, WM_CLOSE, 0, 0);
        return WaitUntil([&] { return !::IsWindow(chart); });
    };
    const POINT row = Centre(window->RowRect(0));
    const std::string at = std::to_string(row.x) + " " + std::to_string(row.y);

    ASSERT_TRUE(Xdo::Run("mousemove --sync " + at + " click --repeat 2 --delay 120 1"));
    ASSERT_TRUE(opens()) << "no window titled " << title << " after a double-click";
    ASSERT_TRUE(closeChart());

    ASSERT_TRUE(Xdo::Click(row));
    ASSERT_TRUE(FocusIs(List()));
    ASSERT_TRUE(Xdo::Key("Return"));
    ASSERT_TRUE(opens()) << "no window titled " << title << " after Enter";
    ASSERT_TRUE(closeChart());

    // The menu's first item is "Chart".
    ASSERT_TRUE(Xdo::Run("mousemove --sync " + at + " click 3"));
    const RECT menuRect = MenuOf(velkaro->pid());
    ASSERT_FALSE(::IsRectEmpty(&menuRect)) << "no menu on the row";
    ASSERT_TRUE(Xdo::Click(MenuItemCentre(menuRect, 0, 2)));
    ASSERT_TRUE(opens()) << "no window titled " << title << " from the menu";

    const std::string growing = title + ": private memory growing +";
    const auto saysGrowing = [&] {
        for (const std::string& line : Lines(ReadFile(report)))
            if (line.rfind(growing, 0) == 0) return true;
        return false;
    };
    EXPECT_TRUE(WaitUntil(saysGrowing, 120s)) << ReadFile(report);

    // The chart below the window, both kept as a picture; the chart is
    // painted: a light ground with dark text and lines on it.
    const RECT outer = window->Outer();
    const int top = outer.bottom + 8;
    const int height = std::min(600, ::GetSystemMetrics(SM_CYSCREEN) - top - 8);
    ASSERT_GT(height, 200) << "no room on the screen below the window";
    ::SetWindowPos(chart, HWND_TOP, outer.left, top, outer.right - outer.left, height,
                   SWP_NOACTIVATE);
    RECT chartRect{};
    const auto painted = [&] {
        ::GetWindowRect(chart, &chartRect);
        if (chartRect.top != top) return false;
        const int width = chartRect.right - chartRect.left, tall = chartRect.bottom - chartRect.top;
        const Picture picture = Picture::OfScreen(chartRect);
        const int dark = picture.DarkPixels({0, 0, width, tall});
        // Drawn at its new size: its plots reach into its right quarter.
        return dark > 500 && dark < width * tall / 2 &&
               picture.DarkPixels({width * 3 / 4, 0, width, tall}) > 50;
    };
    // The window below repaints where the chart was.
    ::RedrawWindow(window->Handle(), nullptr, nullptr,
                   RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
    EXPECT_TRUE(WaitUntil(painted, 30s)) << "the chart window is not painted below the window";
    const RECT both{std::min(outer.left, chartRect.left), outer.top,
                    std::max(outer.right, chartRect.right), chartRect.bottom};
    EXPECT_TRUE(Picture::OfScreen(both).SavePng(ArtefactFolder() / "win32-chart.png"));

    // The row removed: its chart goes.
    ASSERT_TRUE(Xdo::Click(row));
    ASSERT_TRUE(WaitUntil([&] { return window->Selected() == std::vector<int>{0}; }));
    ASSERT_TRUE(Xdo::Click(Centre(window->ScreenRect(window->Control(Control::RemoveItemButton)))));
    ASSERT_TRUE(WaitUntil([&] { return window->Rows() == 0; }));
    EXPECT_TRUE(WaitUntil([&] { return !::IsWindow(chart); })) << "the chart outlives its row";
}

// Over the header, each column's caption shows whole in a tooltip.
TEST_F(Win32Window, TheHeaderShowsEachCaptionAsATooltip) {
    ASSERT_NO_FATAL_FAILURE(Open());
    const HWND header = ::FindWindowExW(List(), nullptr, WC_HEADERW, nullptr);
    ASSERT_NE(header, nullptr);
    RECT bar{};
    ::GetWindowRect(header, &bar);
    for (const int column : {2, 5, 0}) {
        int left = bar.left;
        for (int i = 0; i < column; ++i)
            left += window->ColumnWidth(i);
        const POINT over{left + window->ColumnWidth(column) / 2, (bar.top + bar.bottom) / 2};
        const std::wstring caption = Wide(WatchColumns[static_cast<std::size_t>(column)].caption);
        ASSERT_TRUE(
            Xdo::Run("mousemove --sync " + std::to_string(over.x) + " " + std::to_string(over.y)));
        EXPECT_TRUE(WaitUntil(
            [&] { return VisibleWindowOf(velkaro->pid(), TOOLTIPS_CLASSW, caption) != nullptr; },
            30s))
            << "no tooltip \"" << Narrow(caption) << "\" over column " << column;
    }
}

// Where the pointer rests on a cell, its tooltip shows the cell's whole
// text, a size also in binary units; moving to another cell shows that one's.
TEST_F(Win32Window, EachCellShowsItsWholeTextAsATooltip) {
    const std::string name = WriteWideTable(dir.path);
    ASSERT_NO_FATAL_FAILURE(
        Open(HereFolder() / RECORDED_WINDOW_BINARY, "\"" + dir.path.string() + "\""));
    ASSERT_NO_FATAL_FAILURE(AddByKeyboardAndMouse(name));
    ASSERT_TRUE(WaitUntil([&] { return window->Rows() == 5; }, 30s));
    for (const auto& [row, column] : {std::pair{2, 1}, {0, 6}, {4, 0}, {1, 3}}) {
        const RECT bounds = window->RowRect(row);
        int left = bounds.left;
        for (int i = 0; i < column; ++i)
            left += window->ColumnWidth(i);
        const POINT over{left + window->ColumnWidth(column) / 2, (bounds.top + bounds.bottom) / 2};
        const std::wstring tip = Wide(CellToolTip(column, Narrow(window->Cell(row, column))));
        ASSERT_TRUE(
            Xdo::Run("mousemove --sync " + std::to_string(over.x) + " " + std::to_string(over.y)));
        EXPECT_TRUE(WaitUntil(
            [&] { return VisibleWindowOf(velkaro->pid(), TOOLTIPS_CLASSW, tip) != nullptr; }, 30s))
            << "no tooltip \"" << Narrow(tip) << "\" over row " << row << ", column " << column;
    }
}

// Edges dragged with the mouse on the window manager's frame: a side edge
// ends where it was, the window painted at its width after the button is
// released; the bottom edge makes the list taller by the drag.
TEST_F(Win32Window, EdgeDragsKeepTheWidthAndFitTheList) {
    ASSERT_NO_FATAL_FAILURE(Open());
    ASSERT_TRUE(Xdo::Click(Centre(window->ScreenRect(List()))));
    const auto start = Xdo::ActiveFrame();
    ASSERT_TRUE(start) << "the window manager shows no frame";
    const RECT outer = window->Outer();
    const RECT list = window->ClientRect(List());
    const int gap = outer.bottom - window->ScreenRect(List()).bottom;
    const int middle = start->y + start->height / 2;
    const auto settled = [&](int width) {
        return WaitUntil(
            [&] {
                const auto now = Xdo::ActiveFrame();
                return now && now->width == start->width &&
                       window->Outer().right - window->Outer().left == width;
            },
            30s);
    };

    struct Drag {
        const char* edge;
        POINT from;
        int dx;
    };
    const Drag drags[] = {
        {"right", {start->x + start->width, middle}, 90},
        {"left, inwards", {start->x - 1, middle}, 90},
        {"right, inwards", {start->x + start->width, middle}, -120},
    };
    for (const Drag& drag : drags) {
        const auto before = Xdo::ActiveFrame();
        ASSERT_TRUE(before);
        ASSERT_TRUE(Xdo::Drag(drag.from, {drag.from.x + drag.dx, drag.from.y})) << drag.edge;
        EXPECT_TRUE(settled(outer.right - outer.left))
            << drag.edge << ": the window did not come back to its width";
        // Painted: the client area's right end shows the window, and right of
        // the frame is the desktop again.
        const auto after = Xdo::ActiveFrame();
        ASSERT_TRUE(after);
        const RECT inside{after->x + after->width - 6, middle - 4, after->x + after->width - 2,
                          middle + 4};
        const Picture strip = Picture::OfScreen(inside);
        EXPECT_EQ(strip.DarkPixels({0, 0, 4, 8}, 64), 0) << drag.edge << ": unpainted";
    }

    const RECT now = window->Outer();
    const auto frame = Xdo::ActiveFrame();
    ASSERT_TRUE(frame);
    const POINT bottom{frame->x + frame->width / 2, frame->y + frame->height + frame->bottom / 2};
    ASSERT_TRUE(Xdo::Drag(bottom, {bottom.x, bottom.y + 100}));
    ASSERT_TRUE(WaitUntil([&] { return window->Outer().bottom - now.bottom == 100; }, 30s))
        << "the window is " << window->Outer().bottom - now.bottom << " pixels taller";
    const RECT taller = window->ClientRect(List());
    EXPECT_EQ(taller.bottom - taller.top, list.bottom - list.top + 100);
    EXPECT_EQ(window->Outer().bottom - window->ScreenRect(List()).bottom, gap)
        << "the gap below the list stays";
    EXPECT_EQ(window->Outer().right - window->Outer().left, outer.right - outer.left);
}

// The window of the process other than the main one (the folder chooser),
// once it has the focus.
HWND ChooserWithFocus(const VelkaroWindow& window, DWORD pid) {
    HWND chooser = nullptr;
    WaitUntil(
        [&] {
            chooser = nullptr;
            HWND candidate = nullptr;
            while ((candidate = ::FindWindowExW(nullptr, candidate, nullptr, nullptr)) != nullptr) {
                DWORD owner = 0;
                ::GetWindowThreadProcessId(candidate, &owner);
                if (owner == pid && candidate != window.Handle() && ::IsWindowVisible(candidate) &&
                    ::GetWindow(candidate, GW_OWNER) == window.Handle())
                    chooser = candidate;
            }
            return chooser != nullptr && ::IsChild(chooser, window.Focus());
        },
        60s);
    return chooser != nullptr && ::IsChild(chooser, window.Focus()) ? chooser : nullptr;
}

// While the folder chooser is open the rows go on being written to the
// folder shown; a confirmed folder takes every later line, a cancelled chooser
// changes nothing.
TEST_F(Win32Window, TheFolderChooserKeepsTheRefreshGoing) {
    const std::string name = UniqueName("vkdir");
    Program helper(NamedHelper(dir, name), "", Program::Options::Ready());
    ASSERT_NO_FATAL_FAILURE(Open());
    ASSERT_NO_FATAL_FAILURE(AddByKeyboardAndMouse(name));
    const std::string file = name + "_" + std::to_string(helper.pid()) + ".csv";
    const auto lines = [&](const std::filesystem::path& path) {
        return static_cast<int>(Lines(ReadFile(path)).size());
    };
    const auto chosen = dir.path / "chosen";
    std::filesystem::create_directories(chosen);
    const HWND folder = window->Control(Control::FolderTextBox);
    const HWND directory = window->Control(Control::SetFolderButton);

    ASSERT_TRUE(Xdo::Click(Centre(window->ScreenRect(directory))));
    ASSERT_NE(ChooserWithFocus(*window, velkaro->pid()), nullptr) << "no folder chooser";
    const int before = lines(dir.path / file);
    ASSERT_TRUE(WaitUntil([&] { return lines(dir.path / file) >= before + 2; }, 60s))
        << "no refresh while the chooser is open";
    EXPECT_FALSE(std::filesystem::exists(chosen / file));
    ASSERT_TRUE(Xdo::Run("type --delay 20 '" + chosen.string() + "'"));
    ASSERT_TRUE(Xdo::Key("Return"));
    ASSERT_TRUE(WaitUntil([&] { return window->Text(folder) == chosen.wstring(); }, 30s))
        << "the folder field shows " << std::filesystem::path(window->Text(folder)).string();
    ASSERT_TRUE(WaitUntil([&] { return lines(chosen / file) >= 1; }, 60s));
    EXPECT_EQ(Fields(Lines(ReadFile(chosen / file)).front()).size(), 10u)
        << "a data line first: the file is made without a header";

    ASSERT_TRUE(Xdo::Click(Centre(window->ScreenRect(directory))));
    const HWND again = ChooserWithFocus(*window, velkaro->pid());
    ASSERT_NE(again, nullptr);
    ASSERT_TRUE(Xdo::Key("Escape"));
    ASSERT_TRUE(WaitUntil([&] { return !::IsWindow(again) || !::IsWindowVisible(again); }, 30s));
    EXPECT_EQ(window->Text(folder), chosen.wstring());
}

// Tab and Shift+Tab move between the controls, never inside the list, and
// leave its selection alone.
TEST_F(Win32Window, TabLeavesTheListWhateverItHolds) {
    const std::string name = UniqueName("vktab");
    // Two processes of the name: one Add gives two rows (a process is added
    // once).
    const auto exe = NamedHelper(dir, name);
    Program helper(exe, "", Program::Options::Ready());
    Program second(exe, "", Program::Options::Ready());
    ASSERT_NO_FATAL_FAILURE(Open());
    ASSERT_TRUE(Xdo::Click(Centre(window->ScreenRect(List()))));
    ASSERT_TRUE(FocusIs(List()));
    const Control order[] = {Control::ProcessNameComboBox,   Control::AddProcessButton,
                             Control::FolderTextBox,         Control::SetFolderButton,
                             Control::RemoveItemButton,      Control::RefreshButton,
                             Control::IntervalNumericUpDown, Control::ProcessDetailListView};
    for (const Control next : order) {
        ASSERT_TRUE(Xdo::Key("Tab"));
        ASSERT_TRUE(FocusIs(window->Control(next))) << "Tab to control " << static_cast<int>(next);
    }
    ASSERT_TRUE(Xdo::Key("shift+Tab"));
    ASSERT_TRUE(FocusIs(window->IntervalText())) << "Shift+Tab from the empty list";

    // With rows, and one of them selected.
    ASSERT_NO_FATAL_FAILURE(AddByKeyboardAndMouse(name));
    ASSERT_TRUE(WaitUntil([&] { return window->Rows() == 2; }));
    ASSERT_TRUE(Xdo::Click(Centre(window->RowRect(1))));
    ASSERT_TRUE(FocusIs(List()));
    ASSERT_TRUE(WaitUntil([&] { return window->Selected() == std::vector<int>{1}; }));
    struct Step {
        const char* key;
        Control lands;
    };
    const Step steps[] = {
        {"Tab", Control::ProcessNameComboBox},
        {"shift+Tab", Control::ProcessDetailListView},
        {"shift+Tab", Control::IntervalNumericUpDown},
        {"Tab", Control::ProcessDetailListView},
    };
    for (const Step& step : steps) {
        ASSERT_TRUE(Xdo::Key(step.key));
        ASSERT_TRUE(FocusIs(window->Control(step.lands)))
            << step.key << " to control " << static_cast<int>(step.lands);
        EXPECT_EQ(window->Selected(), std::vector<int>{1}) << "the selection stays";
    }
}

} // namespace
// A typed interval is read as the presenter reads it (the Qt spinner gives
// the same) when the focus leaves the spinner: a sign may be typed, and a
// value out of bounds becomes the nearer bound.
TEST_F(Win32Window, ATypedIntervalComesToTheNearerBound) {
    ASSERT_NO_FATAL_FAILURE(Open());
    const HWND spinner = window->IntervalText();
    // Typed, then the focus leaves (Tab) or an arrow steps from what was
    // typed (Up); text that is no whole number keeps the value before.
    struct Case {
        const char* keys;
        const char* then;
        const wchar_t* shown;
    };
    const Case cases[] = {
        {"2 5 0", "Tab", L"250"},
        {"minus 5", "Tab", L"1"},
        {"0", "Tab", L"1"},
        {"2 5 0 0 0 0", "Tab", L"100000"},
        {"4", "Tab", L"4"},
        {"1 e 3", "Tab", L"4"},
        {"2 period 5", "Tab", L"4"},
        {"0", "Up", L"2"},
        {"9 9 9 9 9 9 9 9 9 9 9", "Up", L"100000"},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(Xdo::Click(Centre(window->ScreenRect(spinner))));
        ASSERT_TRUE(FocusIs(spinner));
        ASSERT_TRUE(Xdo::Key("End BackSpace BackSpace BackSpace BackSpace BackSpace BackSpace"));
        ASSERT_TRUE(Xdo::Key("BackSpace BackSpace BackSpace BackSpace BackSpace BackSpace"));
        ASSERT_TRUE(Xdo::Key(c.keys));
        ASSERT_TRUE(Xdo::Key(c.then));
        EXPECT_TRUE(WaitUntil([&] { return window->Text(spinner) == c.shown; }))
            << c.keys << ": " << Narrow(window->Text(spinner));
    }
}

} // namespace Velkaro::Test
