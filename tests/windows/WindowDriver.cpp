/*
 * Drives a window that belongs to another process and reads back what it holds. Mouse, keyboard
 * and frame queries in Xdo all go through Shell, which runs a Unix command and collects its
 * output. VelkaroWindow starts with Find, which picks the window by process id; its other methods
 * then query the window and its controls by handle, going through Exchange when a message needs a
 * pointer valid in the other process. The two font functions measure in this process, which gives
 * the tests figures to compare with the window's own.
 */
#include "WindowDriver.h"

#include <commctrl.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <thread>

namespace Velkaro::Test {

namespace {

// Unset and too long both give an empty string: for a value that does not fit, the call returns
// the size it needs, which is 512 or more.
std::wstring Environment(const wchar_t* name) {
    wchar_t value[512];
    const DWORD length = ::GetEnvironmentVariableW(name, value, 512);
    return length > 0 && length < 512 ? std::wstring(value, length) : std::wstring();
}

} // namespace

std::string Xdo::Missing() {
    if (Environment(L"DISPLAY").empty())
        return "no X display: scripts/windows.sh runs these tests on Xvfb with openbox";
    // Wine shows the Unix root as drive Z:, so this asks whether the Unix file exists.
    if (::GetFileAttributesW(L"Z:\\usr\\bin\\xdotool") == INVALID_FILE_ATTRIBUTES)
        return "xdotool is not installed (scripts/windows.sh installs it)";
    return {};
}

// Wine cannot wait for a Unix program it started, nor read its exit status:
// a shell runs the command and leaves its output and status in files, which
// are polled.
std::optional<std::string> Xdo::Shell(const std::string& command) {
    // With the process id, the counter keeps one run from reading another's files: the second run
    // of process 312 uses velkaro-xdo-312-2.
    static int runs = 0;
    const std::string stem = "/tmp/velkaro-xdo-" + std::to_string(::GetCurrentProcessId()) + "-" +
                             std::to_string(++runs);
    const auto seen = [](const std::string& unixPath) {
        return std::filesystem::path(L"Z:" + std::filesystem::path(unixPath).wstring());
    };
    // The braces send the output of a whole && chain to the one file, and the status is written
    // only after the chain has ended. The command sits inside double quotes, so it must not
    // contain any itself.
    std::wstring line = L"/bin/sh -c \"{ " + std::filesystem::path(command).wstring() + L"; } > " +
                        seen(stem + ".out").filename().wstring() + L" 2>&1; echo $? > " +
                        seen(stem + ".status").filename().wstring() + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    // The shell starts in /tmp, where its files go.
    if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, L"Z:\\tmp",
                          &startup, &info))
        return std::nullopt;
    if (info.hThread != nullptr) ::CloseHandle(info.hThread);
    if (info.hProcess != nullptr) ::CloseHandle(info.hProcess);
    std::string status;
    const bool ended = WaitUntil(
        [&] {
            status = ReadFile(seen(stem + ".status"));
            // The shell creates the status file before echo fills it, so the newline, not the
            // file's existence, shows that the status is complete.
            return status.find('\n') != std::string::npos;
        },
        60s);
    const std::string output = ReadFile(seen(stem + ".out"));
    std::error_code ignored;
    std::filesystem::remove(seen(stem + ".status"), ignored);
    std::filesystem::remove(seen(stem + ".out"), ignored);
    // A timeout and a non-zero status look the same to the caller, and both files have been
    // removed by then.
    if (!ended || status != "0\n") return std::nullopt;
    return output;
}

// The arguments reach the shell as they are, so a caller must quote whatever the shell would split
// or expand.
bool Xdo::Run(const std::string& arguments) {
    return Shell("/usr/bin/xdotool " + arguments).has_value();
}

std::optional<XFrame> Xdo::ActiveFrame() {
    // The window is looked up once, so both tools describe the same one, and && turns a failure of
    // any step into no result.
    const auto output =
        Shell("w=$(/usr/bin/xdotool getactivewindow) && /usr/bin/xwininfo -id $w && "
              "/usr/bin/xprop -id $w _NET_FRAME_EXTENTS");
    if (!output) return std::nullopt;
    // Gives -1 for a label that is not there. The whole label is needed, as xwininfo also prints
    // relative upper-left positions.
    const auto number = [&](const std::string& label) {
        const auto at = output->find(label);
        return at == std::string::npos ? -1 : std::atoi(output->c_str() + at + label.size());
    };
    XFrame frame;
    frame.x = number("Absolute upper-left X:");
    frame.y = number("Absolute upper-left Y:");
    frame.width = number("Width:");
    frame.height = number("Height:");
    const auto extents = output->find("_NET_FRAME_EXTENTS(CARDINAL) =");
    if (extents == std::string::npos || frame.width <= 0) return std::nullopt;
    // 30 is the length of the label searched for above. The property's order is left, right, top,
    // bottom: "1, 1, 20, 5" is a 20 pixel top and a 5 pixel bottom.
    std::sscanf(output->c_str() + extents + 30, "%d, %d, %d, %d", &frame.left, &frame.right,
                &frame.top, &frame.bottom);
    return frame;
}

bool Xdo::Click(POINT at) {
    // --sync holds the click back until the pointer has moved.
    return Run("mousemove --sync " + std::to_string(at.x) + " " + std::to_string(at.y) +
               " click 1");
}

bool Xdo::Drag(POINT from, POINT to) {
    std::string steps = "mousemove " + std::to_string(from.x) + " " + std::to_string(from.y) +
                        " sleep 0.3 mousedown 1 sleep 0.3";
    for (int i = 1; i <= 4; ++i) {
        // Multiplying before dividing makes the last step land exactly on the target: from 100 to
        // 190 the stops are 122, 145, 167 and 190.
        const long x = from.x + (to.x - from.x) * i / 4;
        const long y = from.y + (to.y - from.y) * i / 4;
        steps += " mousemove " + std::to_string(x) + " " + std::to_string(y) + " sleep 0.2";
    }
    // Press, moves and release are one xdotool run, so the pauses between them are those written
    // in the steps.
    return Run(steps + " mouseup 1");
}

bool Xdo::Key(const std::string& keys) {
    return Run("key --delay 80 " + keys);
}

// The point is in the rectangle's own coordinates, so a click needs a rectangle in screen
// coordinates, as ScreenRect gives.
POINT Centre(const RECT& rect) {
    return POINT{(rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2};
}

std::optional<VelkaroWindow> VelkaroWindow::Find(DWORD pid, std::chrono::milliseconds deadline) {
    HWND found = nullptr;
    WaitUntil(
        [&] {
            HWND window = nullptr;
            // Passing the previous window back in steps through all top-level windows of the
            // class. The process id sets apart other running instances, and a window not yet
            // visible is left for a later poll.
            while ((window = ::FindWindowExW(nullptr, window, L"VelkaroForm", nullptr)) !=
                   nullptr) {
                DWORD owner = 0;
                ::GetWindowThreadProcessId(window, &owner);
                if (owner == pid && ::IsWindowVisible(window)) {
                    found = window;
                    return true;
                }
            }
            return false;
        },
        deadline);
    if (found == nullptr) return std::nullopt;
    return VelkaroWindow(found, pid);
}

HWND VelkaroWindow::Control(Velkaro::Control control) const {
    // The offset of 100 must agree with the identifiers the form gives its controls.
    return ::GetDlgItem(window_, 100 + static_cast<int>(control));
}

RECT VelkaroWindow::Outer() const {
    RECT rect{};
    ::GetWindowRect(window_, &rect);
    return rect;
}

RECT VelkaroWindow::ScreenRect(HWND control) const {
    RECT rect{};
    ::GetWindowRect(control, &rect);
    return rect;
}

// Mapping two points converts the rectangle's two corners from screen to client coordinates in one
// call.
RECT VelkaroWindow::ClientRect(HWND control) const {
    RECT rect = ScreenRect(control);
    ::MapWindowPoints(HWND_DESKTOP, window_, reinterpret_cast<POINT*>(&rect), 2);
    return rect;
}

std::wstring VelkaroWindow::Text(HWND control) const {
    wchar_t text[1024];
    // The system itself carries WM_GETTEXT between processes, so Exchange is not needed;
    // GetWindowTextW would not fetch a control's text from another process. Longer text is cut at
    // 1023 characters.
    const auto length = ::SendMessageW(control, WM_GETTEXT, 1024, reinterpret_cast<LPARAM>(text));
    return std::wstring(text, static_cast<std::size_t>(length));
}

// GetFocus knows only the calling thread's focus, so the window's own thread is asked.
HWND VelkaroWindow::Focus() const {
    GUITHREADINFO info{};
    info.cbSize = sizeof info;
    if (!::GetGUIThreadInfo(::GetWindowThreadProcessId(window_, nullptr), &info)) return nullptr;
    return info.hwndFocus;
}

std::string VelkaroWindow::Exchange(HWND target, UINT message, WPARAM wParam, const void* data,
                                    std::size_t size, std::size_t textOffset, std::size_t textBytes,
                                    LRESULT* result) const {
    // The system does not carry over the structures that list and header messages point to, so the
    // data has to lie in the window's process. When that process cannot be opened or the memory
    // not allocated, the result is empty and *result keeps its value.
    const HANDLE process =
        ::OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE, FALSE, pid_);
    if (process == nullptr) return {};
    // One block holds the structure and then the room: with 80 bytes and a room of 1024, the block
    // is 1104 bytes and the text starts at remote + 80.
    const std::size_t total = size + textBytes;
    auto* remote = static_cast<char*>(
        ::VirtualAllocEx(process, nullptr, total, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    std::string back;
    if (remote != nullptr) {
        std::string local(static_cast<const char*>(data), size);
        // The zeroed room reads as an empty text if the window writes nothing there.
        local.resize(total, '\0');
        if (textBytes > 0) {
            char* textAt = remote + size;
            // The pointer stored is an address in the other process and must not be followed here.
            // Pointer size and structure layout are this program's, so both processes must have
            // the same bitness.
            std::memcpy(local.data() + textOffset, &textAt, sizeof textAt);
        }
        ::WriteProcessMemory(process, remote, local.data(), total, nullptr);
        // SendMessageW returns only once the window has handled the message, so the block can then
        // be read and freed.
        const LRESULT answer =
            ::SendMessageW(target, message, wParam, reinterpret_cast<LPARAM>(remote));
        if (result != nullptr) *result = answer;
        back.resize(total);
        ::ReadProcessMemory(process, remote, back.data(), total, nullptr);
        ::VirtualFreeEx(process, remote, 0, MEM_RELEASE);
    }
    ::CloseHandle(process);
    return back;
}

namespace {

std::wstring TextAfter(const std::string& exchanged, std::size_t size) {
    // Covers the empty string of a failed Exchange as well as an exchange without text room.
    if (exchanged.size() <= size) return {};
    std::wstring text((exchanged.size() - size) / sizeof(wchar_t), L'\0');
    std::memcpy(text.data(), exchanged.data() + size, text.size() * sizeof(wchar_t));
    // Cuts the text at its first terminator; the string's own terminator bounds the search if the
    // room came back full.
    text.resize(std::wcslen(text.c_str()));
    return text;
}

// Must hold at least the 512 characters that Caption and Cell announce in cchTextMax, or the
// control could write past the block.
constexpr std::size_t TextRoom = 512 * sizeof(wchar_t);

} // namespace

std::wstring VelkaroWindow::Caption(int column) const {
    const HWND list = Control(Velkaro::Control::ProcessDetailListView);
    // Window handles hold across processes, so the header can be addressed directly with the
    // handle the list returns.
    const auto header = reinterpret_cast<HWND>(::SendMessageW(list, LVM_GETHEADER, 0, 0));
    HDITEMW item{};
    item.mask = HDI_TEXT;
    item.cchTextMax = 512;
    const std::string back = Exchange(header, HDM_GETITEMW, static_cast<WPARAM>(column), &item,
                                      sizeof item, offsetof(HDITEMW, pszText), TextRoom);
    return TextAfter(back, sizeof item);
}

int VelkaroWindow::ColumnWidth(int column) const {
    return static_cast<int>(::SendMessageW(Control(Velkaro::Control::ProcessDetailListView),
                                           LVM_GETCOLUMNWIDTH, static_cast<WPARAM>(column), 0));
}

int VelkaroWindow::Rows() const {
    return static_cast<int>(
        ::SendMessageW(Control(Velkaro::Control::ProcessDetailListView), LVM_GETITEMCOUNT, 0, 0));
}

std::wstring VelkaroWindow::Cell(int row, int column) const {
    // No mask is needed: the message takes the row from wParam and reads only the column and the
    // text buffer from the structure.
    LVITEMW item{};
    item.iSubItem = column;
    item.cchTextMax = 512;
    const std::string back = Exchange(Control(Velkaro::Control::ProcessDetailListView),
                                      LVM_GETITEMTEXTW, static_cast<WPARAM>(row), &item,
                                      sizeof item, offsetof(LVITEMW, pszText), TextRoom);
    return TextAfter(back, sizeof item);
}

RECT VelkaroWindow::RowRect(int row) const {
    RECT rect{};
    // On the way in, left says which part of the row is wanted; the answer overwrites it. The
    // answer is in the list's client coordinates and is mapped to the screen below, ready for a
    // click.
    rect.left = LVIR_BOUNDS;
    const HWND list = Control(Velkaro::Control::ProcessDetailListView);
    const std::string back =
        Exchange(list, LVM_GETITEMRECT, static_cast<WPARAM>(row), &rect, sizeof rect, 0, 0);
    if (back.size() >= sizeof rect) std::memcpy(&rect, back.data(), sizeof rect);
    ::MapWindowPoints(list, HWND_DESKTOP, reinterpret_cast<POINT*>(&rect), 2);
    return rect;
}

std::vector<int> VelkaroWindow::Selected() const {
    std::vector<int> rows;
    const HWND list = Control(Velkaro::Control::ProcessDetailListView);
    // Each answer is the start of the next search, and -1 both begins and ends it: with rows 1 and
    // 3 selected it goes -1, 1, 3, -1 and gives {1, 3}.
    for (int row = -1; (row = static_cast<int>(::SendMessageW(
                            list, LVM_GETNEXTITEM, static_cast<WPARAM>(row), LVNI_SELECTED))) >= 0;)
        rows.push_back(row);
    return rows;
}

int VelkaroWindow::ListTextWidth(std::wstring_view text) const {
    // A view need not end in a terminator, which the message requires; the copy does, and the + 1
    // below sends it along. The width is the message's answer, and stays 0 if the exchange fails.
    const std::wstring whole(text);
    LRESULT width = 0;
    Exchange(Control(Velkaro::Control::ProcessDetailListView), LVM_GETSTRINGWIDTHW, 0,
             whole.c_str(), (whole.size() + 1) * sizeof(wchar_t), 0, 0, &width);
    return static_cast<int>(width);
}

Velkaro::FontCell MessageFontCell(UINT dpi) {
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof metrics;
    ::SystemParametersInfoForDpi(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0, dpi);
    const HFONT font = ::CreateFontIndirectW(&metrics.lfMessageFont);
    const HDC dc = ::GetDC(nullptr);
    // The former font goes back before the new one is deleted, as a font must not be deleted while
    // selected.
    const HGDIOBJ before = ::SelectObject(dc, font);
    SIZE extent{};
    ::GetTextExtentPoint32W(dc, L"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ", 52,
                            &extent);
    TEXTMETRICW text{};
    ::GetTextMetricsW(dc, &text);
    ::SelectObject(dc, before);
    ::ReleaseDC(nullptr, dc);
    ::DeleteObject(font);
    // CellOf gets the width of all 52 letters together, not their average.
    return Velkaro::CellOf(extent.cx, text.tmHeight);
}

// Measures at 96 dots per inch, so the result compares only with a window at that resolution;
// ListTextWidth asks the list itself and suits the others.
int MessageFontWidth(std::wstring_view text) {
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof metrics;
    ::SystemParametersInfoForDpi(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0, 96);
    const HFONT font = ::CreateFontIndirectW(&metrics.lfMessageFont);
    const HDC dc = ::GetDC(nullptr);
    const HGDIOBJ before = ::SelectObject(dc, font);
    SIZE extent{};
    ::GetTextExtentPoint32W(dc, text.data(), static_cast<int>(text.size()), &extent);
    ::SelectObject(dc, before);
    ::ReleaseDC(nullptr, dc);
    ::DeleteObject(font);
    return extent.cx;
}

} // namespace Velkaro::Test
