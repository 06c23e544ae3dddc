// The Win32 window as a person sees and uses it, from another process: its
// controls, focus and list cells read through the system, and the keyboard and
// mouse driven on the X server through xdotool (under Wine a Unix program can
// be started like any other).
#pragma once

#include "Screen.h"
#include "WinTestSupport.h"
#include "presenter/Layout.h"

#include <windows.h>

#include <optional>
#include <string>

namespace Velkaro::Test {

// The window's X window on the X server and the window manager's frame
// around it (its border widths on each side).
struct XFrame {
    int x = 0, y = 0, width = 0, height = 0;
    int left = 0, right = 0, top = 0, bottom = 0;
};

// xdotool on the X server Wine draws on.
class Xdo {
public:
    // Runs a Unix shell command to its end; its output, or none when it failed.
    static std::optional<std::string> Shell(const std::string& command);
    // The active window's X geometry and frame.
    static std::optional<XFrame> ActiveFrame();
    // Why the desktop tests cannot run here, or empty when they can.
    static std::string Missing();
    // Runs xdotool with these arguments to its end; true when it succeeded.
    static bool Run(const std::string& arguments);
    static bool Click(POINT at);
    // Presses the button at from, moves the mouse in steps to to, releases.
    static bool Drag(POINT from, POINT to);
    static bool Key(const std::string& keys);
};

POINT Centre(const RECT& rect);

// A running velkaro.exe window.
class VelkaroWindow {
public:
    // Waits for the visible main window of the process.
    static std::optional<VelkaroWindow> Find(DWORD pid, std::chrono::milliseconds deadline = 60s);

    HWND Handle() const { return window_; }
    HWND Control(Velkaro::Control control) const;
    // The spinner's text box (the control that takes the focus).
    HWND IntervalText() const { return Control(Velkaro::Control::IntervalNumericUpDown); }
    RECT Outer() const;
    RECT ScreenRect(HWND control) const;
    RECT ClientRect(HWND control) const;
    std::wstring Text(HWND control) const;
    HWND Focus() const;
    std::wstring Caption(int column) const;
    int ColumnWidth(int column) const;
    int Rows() const;
    std::wstring Cell(int row, int column) const;
    RECT RowRect(int row) const; // on screen
    std::vector<int> Selected() const;
    // The width of a text in the list's own font, as the list measures it.
    int ListTextWidth(std::wstring_view text) const;

private:
    VelkaroWindow(HWND window, DWORD pid) : window_(window), pid_(pid) {}
    // Sends a message whose lParam points at size bytes, copied into the
    // window's process and back.
    // textBytes of room follow the structure; its pointer at textOffset is set
    // to them. Returns the structure and the room as the window left them.
    // The message's answer goes to result when one is asked for.
    std::string Exchange(HWND target, UINT message, WPARAM wParam, const void* data,
                         std::size_t size, std::size_t textOffset, std::size_t textBytes,
                         LRESULT* result = nullptr) const;

    HWND window_;
    DWORD pid_;
};

// The window's font cell, measured as the window measures it, at a screen's
// resolution in dots per inch.
Velkaro::FontCell MessageFontCell(UINT dpi = 96);
// The width of a text in the window's font.
int MessageFontWidth(std::wstring_view text);

} // namespace Velkaro::Test
