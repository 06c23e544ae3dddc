#include "ChartWindow.h"

#include "procinfo/windows/Utf16.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace Velkaro::Win32 {

namespace {

constexpr UINT_PTR PollTimer = 1;
constexpr UINT PollMilliseconds = 1000;

COLORREF ToGdi(Report::Rgb colour) {
    return RGB(colour.r, colour.g, colour.b);
}

int Round(double value) {
    return static_cast<int>(std::lround(value));
}

// A pen of this width in pixels; dashed pens of any width are geometric.
GdiObject<HPEN> Pen(COLORREF colour, int width, DWORD style = PS_SOLID) {
    const LOGBRUSH brush{BS_SOLID, colour, 0};
    return GdiObject<HPEN>(::ExtCreatePen(PS_GEOMETRIC | style | PS_ENDCAP_FLAT | PS_JOIN_ROUND,
                                          width, &brush, 0, nullptr));
}

// Selects a GDI object into a device context for the owner's life.
class Selected {
public:
    Selected(HDC dc, HGDIOBJ object) : dc_(dc), before_(::SelectObject(dc, object)) {}
    ~Selected() { ::SelectObject(dc_, before_); }
    Selected(const Selected&) = delete;
    Selected& operator=(const Selected&) = delete;

private:
    HDC dc_;
    HGDIOBJ before_;
};

void Segment(HDC dc, Report::Pixel a, Report::Pixel b) {
    ::MoveToEx(dc, Round(a.x), Round(a.y), nullptr);
    ::LineTo(dc, Round(b.x), Round(b.y));
}

void Text(HDC dc, double x, double y, const std::string& text, UINT align = TA_LEFT) {
    const std::wstring wide = Wide(text);
    ::SetTextAlign(dc, align | TA_BASELINE);
    ::TextOutW(dc, Round(x), Round(y), wide.c_str(), static_cast<int>(wide.size()));
}

void Lines(HDC dc, const std::vector<std::vector<Report::Pixel>>& lines, Report::Rgb colour,
           int width) {
    const GdiObject<HPEN> pen = Pen(ToGdi(colour), width);
    const GdiObject<HBRUSH> brush(::CreateSolidBrush(ToGdi(colour)));
    const Selected usePen(dc, pen.get()), useBrush(dc, brush.get());
    std::vector<POINT> points;
    for (const auto& line : lines) {
        if (line.size() == 1) {
            const int x = Round(line[0].x), y = Round(line[0].y), r = std::max(1, width);
            ::Ellipse(dc, x - r, y - r, x + r + 1, y + r + 1);
            continue;
        }
        points.clear();
        for (const Report::Pixel& p : line)
            points.push_back({Round(p.x), Round(p.y)});
        ::Polyline(dc, points.data(), static_cast<int>(points.size()));
    }
}

} // namespace

void PaintChart(HDC dc, const Report::Layout& layout, HFONT font, HFONT bold, UINT dpi) {
    const int thick = std::max(1, ::MulDiv(3, static_cast<int>(dpi), 2 * 96)); // 1.5 px at 96 dpi
    const int thin = std::max(1, ::MulDiv(1, static_cast<int>(dpi), 96));
    const COLORREF text = ::GetSysColor(COLOR_WINDOWTEXT), grid = ::GetSysColor(COLOR_3DLIGHT),
                   frame = ::GetSysColor(COLOR_3DSHADOW);
    ::SetBkMode(dc, TRANSPARENT);
    const GdiObject<HPEN> gridPen = Pen(grid, thin, PS_DOT), framePen = Pen(frame, thin);
    TEXTMETRICW metrics{};
    {
        const Selected useFont(dc, font);
        ::GetTextMetricsW(dc, &metrics);
    }
    for (const Report::Panel& panel : layout.panels) {
        const Report::Box& plot = panel.plot;
        SIZE title{};
        {
            const Selected useBold(dc, bold);
            ::SetTextColor(dc, text);
            const std::wstring wide = Wide(panel.title + "  ");
            ::GetTextExtentPoint32W(dc, wide.c_str(), static_cast<int>(wide.size()), &title);
            Text(dc, panel.titleAt.x, panel.titleAt.y, panel.title);
        }
        const Selected useFont(dc, font);
        ::SetTextColor(dc, ToGdi(panel.caption.colour));
        Text(dc, panel.titleAt.x + title.cx, panel.titleAt.y, panel.caption.text);

        {
            const Selected usePen(dc, framePen.get()), useBrush(dc, ::GetStockObject(NULL_BRUSH));
            ::Rectangle(dc, Round(plot.left), Round(plot.top), Round(plot.right) + 1,
                        Round(plot.bottom) + 1);
        }
        ::SetTextColor(dc, text);
        for (const Report::Tick& tick : panel.valueTicks) {
            {
                const Selected usePen(dc, gridPen.get());
                Segment(dc, {plot.left, tick.pixel}, {plot.right, tick.pixel});
            }
            // Right-aligned before the frame, centred on its line.
            Text(dc, plot.left - 6, tick.pixel + (metrics.tmAscent - metrics.tmHeight / 2.0),
                 tick.label, TA_RIGHT);
        }
        {
            const Selected usePen(dc, gridPen.get());
            for (const Report::Tick& tick : layout.timeTicks)
                Segment(dc, {tick.pixel, plot.top}, {tick.pixel, plot.bottom});
        }
        Lines(dc, panel.others, Report::OtherColour, thick);
        Lines(dc, panel.series, Report::SeriesColour, thick);
        if (panel.trend) {
            const GdiObject<HPEN> pen = Pen(ToGdi(panel.caption.colour), thick, PS_DASH);
            const Selected usePen(dc, pen.get());
            Segment(dc, panel.trend->first, panel.trend->second);
        }
        for (const Report::Marker& marker : layout.markers) {
            const GdiObject<HPEN> pen =
                Pen(ToGdi(Report::MarkerColour), thick, marker.began ? PS_DASH : PS_SOLID);
            const Selected usePen(dc, pen.get());
            Segment(dc, {marker.x, plot.top}, {marker.x, plot.bottom});
            ::SetTextColor(dc, ToGdi(Report::MarkerColour));
            Text(dc, marker.labelX, plot.top + marker.labelDy, marker.label);
            ::SetTextColor(dc, text);
        }
    }
    const Selected useFont(dc, font);
    ::SetTextColor(dc, text);
    for (const Report::Tick& tick : layout.timeTicks)
        Text(dc, tick.pixel, layout.timeLabelY, tick.label, TA_CENTER);
}

ChartWindow::ChartWindow(HINSTANCE instance, Source source, const std::string& title)
    : source_(std::move(source)) {
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    if (!::GetClassInfoExW(instance, ClassName, &windowClass)) {
        windowClass.cbSize = sizeof windowClass;
        windowClass.style = CS_HREDRAW | CS_VREDRAW;
        windowClass.lpfnWndProc = WindowProcedure;
        windowClass.hInstance = instance;
        windowClass.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
        windowClass.hbrBackground = nullptr; // painted whole, off screen first
        windowClass.lpszClassName = ClassName;
        ::RegisterClassExW(&windowClass);
    }
    const std::wstring wide = Wide(title);
    window_ = ::CreateWindowExW(0, ClassName, wide.c_str(), WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                                CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr,
                                instance, this);
    if (window_ == nullptr) return;
    dpi_ = ::GetDpiForWindow(window_);
    TakeFonts();
    // About 90 characters by 48 lines of the window's font, as the Qt window.
    {
        WindowDC dc(window_);
        const Selected useFont(dc.get(), font_.get());
        TEXTMETRICW metrics{};
        ::GetTextMetricsW(dc.get(), &metrics);
        RECT outer{0, 0, metrics.tmAveCharWidth * 90, metrics.tmHeight * 48};
        ::AdjustWindowRectExForDpi(&outer, WS_OVERLAPPEDWINDOW, FALSE, 0, dpi_);
        ::SetWindowPos(window_, nullptr, 0, 0, outer.right - outer.left, outer.bottom - outer.top,
                       SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
    Update();
    ::SetTimer(window_, PollTimer, PollMilliseconds, nullptr);
    ::ShowWindow(window_, SW_SHOWNORMAL);
}

ChartWindow::~ChartWindow() {
    if (window_ != nullptr) ::DestroyWindow(window_);
}

bool ChartWindow::Update() {
    if (window_ == nullptr) return false;
    std::optional<Chart::ChartData> data = source_();
    if (!data) {
        ::DestroyWindow(window_);
        return false;
    }
    if (data_ && Chart::SameData(*data_, *data)) return true;
    Chart::Judge(*data);
    data_ = std::move(data);
    Chart::ReportCaptions(*data_);
    ::InvalidateRect(window_, nullptr, FALSE);
    return true;
}

void ChartWindow::TakeFonts() {
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof metrics;
    if (::SystemParametersInfoForDpi(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0, dpi_)) {
        font_.Reset(::CreateFontIndirectW(&metrics.lfMessageFont));
        metrics.lfMessageFont.lfWeight = FW_BOLD;
        bold_.Reset(::CreateFontIndirectW(&metrics.lfMessageFont));
    } else {
        LOGFONTW font{};
        ::GetObjectW(::GetStockObject(DEFAULT_GUI_FONT), sizeof font, &font);
        font_.Reset(::CreateFontIndirectW(&font));
        font.lfWeight = FW_BOLD;
        bold_.Reset(::CreateFontIndirectW(&font));
    }
}

Report::Layout ChartWindow::CurrentLayout() const {
    if (window_ == nullptr || !data_) return {};
    RECT client{};
    ::GetClientRect(window_, &client);
    WindowDC dc(window_);
    const Selected useFont(dc.get(), font_.get());
    TEXTMETRICW metrics{};
    ::GetTextMetricsW(dc.get(), &metrics);
    const HDC measure = dc.get();
    return Chart::LayOut(
        *data_, Report::WindowChartStyle(client.right, client.bottom, metrics.tmHeight,
                                         [measure](std::string_view text) {
                                             const std::wstring wide = Wide(text);
                                             SIZE size{};
                                             ::GetTextExtentPoint32W(measure, wide.c_str(),
                                                                     static_cast<int>(wide.size()),
                                                                     &size);
                                             return static_cast<double>(size.cx);
                                         }));
}

void ChartWindow::Paint() {
    PAINTSTRUCT paint;
    const HDC screen = ::BeginPaint(window_, &paint);
    RECT client{};
    ::GetClientRect(window_, &client);
    // Drawn off screen first, so a redraw does not flicker.
    const HDC dc = ::CreateCompatibleDC(screen);
    const GdiObject<HBITMAP> bitmap(::CreateCompatibleBitmap(
        screen, std::max<LONG>(client.right, 1), std::max<LONG>(client.bottom, 1)));
    {
        const Selected useBitmap(dc, bitmap.get());
        ::FillRect(dc, &client, ::GetSysColorBrush(COLOR_WINDOW));
        PaintChart(dc, CurrentLayout(), font_.get(), bold_.get(), dpi_);
        ::BitBlt(screen, 0, 0, client.right, client.bottom, dc, 0, 0, SRCCOPY);
    }
    ::DeleteDC(dc);
    ::EndPaint(window_, &paint);
}

LRESULT CALLBACK ChartWindow::WindowProcedure(HWND window, UINT message, WPARAM wParam,
                                              LPARAM lParam) {
    if (message == WM_NCCREATE) {
        auto* self =
            static_cast<ChartWindow*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
        self->window_ = window;
        ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    }
    auto* self = reinterpret_cast<ChartWindow*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    if (self == nullptr) return ::DefWindowProcW(window, message, wParam, lParam);
    return self->HandleMessage(message, wParam, lParam);
}

LRESULT ChartWindow::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    const HWND window = window_;
    switch (message) {
    case WM_PAINT:
        Paint();
        return 0;
    case WM_ERASEBKGND:
        return 1;
    case WM_TIMER:
        if (wParam == PollTimer) Update();
        return 0;
    case WM_DPICHANGED: {
        dpi_ = HIWORD(wParam);
        TakeFonts();
        const RECT* suggested = reinterpret_cast<const RECT*>(lParam);
        ::SetWindowPos(window_, nullptr, suggested->left, suggested->top,
                       suggested->right - suggested->left, suggested->bottom - suggested->top,
                       SWP_NOZORDER | SWP_NOACTIVATE);
        ::InvalidateRect(window_, nullptr, FALSE);
        return 0;
    }
    case WM_NCDESTROY:
        ::SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
        window_ = nullptr;
        break;
    default:
        break;
    }
    return ::DefWindowProcW(window, message, wParam, lParam);
}

bool ChartWindows::Open(std::uint64_t key, ChartWindow::Source source, const std::string& name,
                        const std::string& id) {
    Forget();
    if (const auto found = open_.find(key); found != open_.end()) {
        ::SetForegroundWindow(found->second->Window());
        return true;
    }
    auto chart =
        std::make_unique<ChartWindow>(instance_, std::move(source), name + " (" + id + ")");
    if (!chart->Open()) return false;
    open_.emplace(key, std::move(chart));
    return true;
}

void ChartWindows::Close(std::uint64_t key) {
    open_.erase(key);
    Forget();
}

void ChartWindows::Update() {
    for (auto& [key, chart] : open_)
        chart->Update();
    Forget();
}

void ChartWindows::Update(std::uint64_t key) {
    if (const auto found = open_.find(key); found != open_.end()) found->second->Update();
    Forget();
}

const ChartWindow* ChartWindows::Find(std::uint64_t key) {
    Forget();
    const auto found = open_.find(key);
    return found == open_.end() ? nullptr : found->second.get();
}

std::size_t ChartWindows::Count() {
    Forget();
    return open_.size();
}

void ChartWindows::Forget() {
    std::erase_if(open_, [](const auto& entry) { return !entry.second->Open(); });
}

} // namespace Velkaro::Win32
