// The chart window on Windows: six small charts of one watched process's
// figures since its row was added, over one time axis, each with what
// velkaro-report says of it, as in the Qt window. It paints the one chart
// layout with GDI, reads its row again every second and redraws when the row's
// history has grown, and follows the system's DPI.
#pragma once

#include "Handles.h"
#include "ui/ChartRules.h"

#include <windows.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace Velkaro::Win32 {

// Paints a chart layout with GDI: text in font (titles in bold), the marks'
// widths for this DPI.
void PaintChart(HDC dc, const Report::Layout& layout, HFONT font, HFONT bold, UINT dpi);

class ChartWindow {
public:
    static constexpr const wchar_t* ClassName = L"VelkaroChart";
    // The row's chart as it is now; nullopt once the row has left the list.
    // It need not be judged: the window judges what changed.
    using Source = std::function<std::optional<Chart::ChartData>()>;

    // Makes the window, titled "NAME (ID)", and shows it. Open() says
    // whether it could be made.
    ChartWindow(HINSTANCE instance, Source source, const std::string& title);
    ~ChartWindow();
    ChartWindow(const ChartWindow&) = delete;
    ChartWindow& operator=(const ChartWindow&) = delete;

    // Whether the window is there: not once the user closed it.
    bool Open() const { return window_ != nullptr; }
    HWND Window() const { return window_; }

    // Reads the source again and redraws where it changed; closes the window
    // and returns false once the row has left the list.
    bool Update();

    // The layout at the window's present size, as it is painted.
    Report::Layout CurrentLayout() const;

private:
    static LRESULT CALLBACK WindowProcedure(HWND window, UINT message, WPARAM wParam,
                                            LPARAM lParam);
    LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam);
    void TakeFonts();
    void Paint();

    Source source_;
    HWND window_ = nullptr;
    std::optional<Chart::ChartData> data_;
    UINT dpi_ = 96;
    GdiObject<HFONT> font_, bold_;
};

// The chart windows of a main window, one at most per row. Closing one changes
// nothing else; a chart the user closed is forgotten here by the next call.
class ChartWindows {
public:
    explicit ChartWindows(HINSTANCE instance) : instance_(instance) {}

    // Opens the chart of the row with this key, titled "NAME (ID)", or brings
    // its open chart to the front. source reads the row from the watch list
    // (Chart::ReadChart(watch, key, false) does). False when the window
    // cannot be made.
    bool Open(std::uint64_t key, ChartWindow::Source source, const std::string& name,
              const std::string& id);
    // Closes the row's chart, if open: for a row that was removed.
    void Close(std::uint64_t key);
    // Reads every open chart's row again now (each also does so every second).
    void Update();
    // Reads the row's chart again now, if open.
    void Update(std::uint64_t key);

    const ChartWindow* Find(std::uint64_t key);
    std::size_t Count();

private:
    void Forget();

    HINSTANCE instance_;
    std::map<std::uint64_t, std::unique_ptr<ChartWindow>> open_;
};

} // namespace Velkaro::Win32
