// The chart window on Windows: its GDI painter draws every text of the chart
// layout (recorded in an enhanced metafile) and its marks in their colours
// (in a bitmap), over the same table of histories as the other painters; and
// the window itself, on a canned history: its title, several open at once,
// closing one, redrawing as the history grows, closing when its row goes,
// and a change of DPI.
#include "ui/win32/ChartWindow.h"
#include "procinfo/windows/Utf16.h"
#include "tests/ChartCases.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>

namespace Velkaro::Test {
namespace {

using namespace std::chrono_literals;

struct Fonts {
    Win32::GdiObject<HFONT> font{::CreateFontW(-16, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE,
                                               DEFAULT_CHARSET, 0, 0, 0, 0, L"Tahoma")};
    Win32::GdiObject<HFONT> bold{::CreateFontW(-16, 0, 0, 0, FW_BOLD, FALSE, FALSE, FALSE,
                                               DEFAULT_CHARSET, 0, 0, 0, 0, L"Tahoma")};
};

int CALLBACK CollectText(HDC, HANDLETABLE*, const ENHMETARECORD* record, int, LPARAM data) {
    if (record->iType == EMR_EXTTEXTOUTW) {
        const auto* text = reinterpret_cast<const EMREXTTEXTOUTW*>(record);
        const auto* chars = reinterpret_cast<const wchar_t*>(reinterpret_cast<const BYTE*>(record) +
                                                             text->emrtext.offString);
        reinterpret_cast<std::vector<std::string>*>(data)->push_back(
            Narrow(std::wstring_view(chars, text->emrtext.nChars)));
    }
    return 1;
}

TEST(Win32ChartPainter, DrawsEveryTextOfTheLayoutAndItsMarksInTheirColours) {
    const Fonts fonts;
    for (const ChartCase& c : ChartCases()) {
        SCOPED_TRACE(c.name);
        const Report::Layout layout = WindowLayout(ChartDataOf(c));

        const HDC recording = ::CreateEnhMetaFileW(nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(recording, nullptr);
        Win32::PaintChart(recording, layout, fonts.font.get(), fonts.bold.get(), 96);
        const HENHMETAFILE metafile = ::CloseEnhMetaFile(recording);
        ASSERT_NE(metafile, nullptr);
        std::vector<std::string> texts;
        ::EnumEnhMetaFile(nullptr, metafile, CollectText, &texts, nullptr);
        ::DeleteEnhMetaFile(metafile);
        std::sort(texts.begin(), texts.end());
        EXPECT_EQ(texts, TextsOf(layout));

        // In a bitmap: the figure's blue, and the verdict's colour where a
        // trend line is drawn.
        BITMAPINFO info{};
        info.bmiHeader = {sizeof(BITMAPINFOHEADER), 900, -700, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
        void* bits = nullptr;
        const Win32::GdiObject<HBITMAP> bitmap(
            ::CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0));
        ASSERT_NE(bitmap.get(), nullptr);
        const HDC dc = ::CreateCompatibleDC(nullptr);
        const HGDIOBJ before = ::SelectObject(dc, bitmap.get());
        const RECT all{0, 0, 900, 700};
        ::FillRect(dc, &all, static_cast<HBRUSH>(::GetStockObject(WHITE_BRUSH)));
        Win32::PaintChart(dc, layout, fonts.font.get(), fonts.bold.get(), 96);
        ::GdiFlush();
        const auto count = [&](Report::Rgb colour) {
            const auto* pixels = static_cast<const std::uint32_t*>(bits);
            const std::uint32_t wanted =
                (std::uint32_t{colour.r} << 16) | (std::uint32_t{colour.g} << 8) | colour.b;
            std::size_t n = 0;
            for (int i = 0; i < 900 * 700; ++i)
                n += (pixels[i] & 0xffffff) == wanted;
            return n;
        };
        EXPECT_GT(count(Report::SeriesColour), 0u);
        const Report::Panel& memory = layout.panels[0];
        if (memory.trend) {
            EXPECT_GT(count(memory.caption.colour), 50u);
        }
        ::SelectObject(dc, before);
        ::DeleteDC(dc);
        // Kept beside the build as a picture of the window's painter.
        const char* artefacts = std::getenv("VELKARO_ARTEFACT_DIR");
        if (artefacts != nullptr && c.name == "gone") {
            const std::size_t size = 900 * 700 * 4;
            BITMAPFILEHEADER file{
                0x4d42,
                static_cast<DWORD>(sizeof(BITMAPFILEHEADER) + sizeof(BITMAPINFOHEADER) + size), 0,
                0, sizeof(BITMAPFILEHEADER) + sizeof(BITMAPINFOHEADER)};
            std::ofstream out(std::string(artefacts) + "/chart-win32.bmp", std::ios::binary);
            out.write(reinterpret_cast<const char*>(&file), sizeof file);
            out.write(reinterpret_cast<const char*>(&info.bmiHeader), sizeof info.bmiHeader);
            out.write(static_cast<const char*>(bits), static_cast<std::streamsize>(size));
            EXPECT_TRUE(out.good());
        }
    }
}

// Pumps the thread's messages until done, or the deadline.
template <class Done> bool PumpUntil(Done done, std::chrono::milliseconds limit = 20s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        MSG message;
        while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            ::TranslateMessage(&message);
            ::DispatchMessageW(&message);
        }
        ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
    }
    return true;
}

std::string TitleOf(HWND window) {
    wchar_t text[256] = {};
    ::GetWindowTextW(window, text, 256);
    return Narrow(text);
}

// A row whose history the test grows, or removes.
struct CannedRow {
    History history;
    bool removed = false;

    Win32::ChartWindow::Source Source(const std::string& id) {
        return [this, id]() -> std::optional<Chart::ChartData> {
            if (removed) return std::nullopt;
            Chart::ChartData data;
            data.title = "svc (" + id + ")";
            data.process = Chart::LogOf(history, "svc", id);
            return data;
        };
    }
};

TEST(Win32ChartWindow, OpensTitledClosesAloneRedrawsAsItsRowGrowsAndFollowsTheDpi) {
    const HINSTANCE instance = ::GetModuleHandleW(nullptr);
    // What the windows say, as a test on the desktop reads it.
    wchar_t temp[MAX_PATH] = {};
    ::GetTempPathW(MAX_PATH, temp);
    const std::string report =
        Narrow(temp) + "velkaro-chart-" + std::to_string(::GetCurrentProcessId()) + ".txt";
    ::DeleteFileW(Wide(report).c_str());
    _putenv_s("VELKARO_CHART_REPORT", report.c_str());
    const auto lastLine = [&] {
        std::ifstream in(report);
        std::string line, last;
        while (std::getline(in, line))
            last = line;
        return last;
    };
    auto first = std::make_unique<CannedRow>(), second = std::make_unique<CannedRow>();
    AddSteady(first->history, ChartStart, 0, 5);
    AddSteady(second->history, ChartStart, 0, 5);
    Win32::ChartWindows charts(instance);
    if (!charts.Open(1, first->Source("701"), "svc", "701"))
        GTEST_SKIP() << "no window can be made here (no display?)";
    ASSERT_TRUE(charts.Open(2, second->Source("702"), "svc", "702"));
    ASSERT_TRUE(charts.Open(1, first->Source("701"), "svc", "701"));
    EXPECT_EQ(charts.Count(), 2u) << "one chart per row";
    const HWND one = charts.Find(1)->Window(), two = charts.Find(2)->Window();
    EXPECT_EQ(TitleOf(one), "svc (701)");
    EXPECT_EQ(TitleOf(two), "svc (702)");
    EXPECT_TRUE(::IsWindowVisible(one) && ::IsWindowVisible(two));
    EXPECT_EQ(charts.Find(1)->CurrentLayout().panels[0].caption.text, "too few samples");

    // The user closes the first: the second stays as it was.
    ::PostMessageW(one, WM_CLOSE, 0, 0);
    ASSERT_TRUE(PumpUntil([&] { return !::IsWindow(one); }));
    EXPECT_EQ(charts.Count(), 1u);
    EXPECT_EQ(charts.Find(1), nullptr);
    EXPECT_TRUE(::IsWindow(two));

    // Its row grows 2 MiB a minute: the window reads it again by itself.
    for (int i = 5; i < 200; ++i)
        second->history.Add(
            ChartPoint(ChartStart + i * 10, 20 * MiB + i * MiB / 3 + ChartNoise(i)));
    ASSERT_TRUE(PumpUntil([&] {
        return charts.Find(2)->CurrentLayout().panels[0].caption.verdict ==
               Report::Verdict::Growing;
    })) << charts.Find(2)->CurrentLayout().panels[0].caption.text;
    EXPECT_EQ(lastLine().rfind("svc (702): private memory growing +", 0), 0u) << lastLine();

    // Moved to a screen of twice the DPI: its text and margins double.
    const double left = charts.Find(2)->CurrentLayout().panels[0].plot.left;
    RECT now{};
    ::GetWindowRect(two, &now);
    RECT suggested{now.left, now.top, now.left + 2 * (now.right - now.left),
                   now.top + 2 * (now.bottom - now.top)};
    ::SendMessageW(two, WM_DPICHANGED, MAKEWPARAM(192, 192), reinterpret_cast<LPARAM>(&suggested));
    EXPECT_GT(charts.Find(2)->CurrentLayout().panels[0].plot.left, 1.5 * left);

    // Its row leaves the list: the chart closes.
    second->removed = true;
    ASSERT_TRUE(PumpUntil([&] { return !::IsWindow(two); }));
    EXPECT_EQ(charts.Count(), 0u);

    // Closed from the main window.
    ASSERT_TRUE(charts.Open(3, first->Source("701"), "svc", "701"));
    const HWND three = charts.Find(3)->Window();
    charts.Close(3);
    EXPECT_FALSE(::IsWindow(three));
    EXPECT_EQ(charts.Count(), 0u);
    _putenv_s("VELKARO_CHART_REPORT", "");
    ::DeleteFileW(Wide(report).c_str());
}

} // namespace
} // namespace Velkaro::Test
