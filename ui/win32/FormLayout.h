// The window's layout and the spinner's rule, without a window: where every
// control goes for a given font, and what a typed interval comes to. The
// layout is drawn for a font cell of 6 x 12 pixels and scaled by the cell of
// the font the window is shown in.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace Velkaro::Win32 {

struct Rect {
    int x = 0, y = 0, width = 0, height = 0;
    int Right() const { return x + width; }
    int Bottom() const { return y + height; }
    bool operator==(const Rect&) const = default;
};

// The size of one average character of a font, in pixels.
struct FontCell {
    double width = 6.0;
    double height = 12.0;
};

constexpr FontCell DesignCell{6.0, 12.0};

// The controls, in tab order (the label last: it takes no focus).
enum class Control {
    ProcessDetailListView,
    ProcessNameComboBox,
    AddProcessButton,
    FolderTextBox,
    SetFolderButton,
    RemoveItemButton,
    RefreshButton,
    IntervalNumericUpDown,
    IntervalLabel,
};
constexpr std::size_t ControlCount = 9;

// Client-area positions and sizes before scaling.
constexpr Rect DesignClient{0, 0, 877, 421};
constexpr std::array<Rect, ControlCount> DesignRects{{
    {12, 72, 775, 337}, // ProcessDetailListView
    {12, 41, 775, 20},  // ProcessNameComboBox
    {793, 39, 75, 23},  // AddProcessButton
    {12, 12, 775, 19},  // FolderTextBox
    {793, 10, 75, 23},  // SetFolderButton
    {793, 72, 75, 23},  // RemoveItemButton
    {793, 110, 75, 23}, // RefreshButton
    {793, 166, 75, 19}, // IntervalNumericUpDown
    {793, 151, 75, 12}, // IntervalLabel: sizes itself to its text
}};

// A design rectangle scaled from the design cell to this one, each edge
// rounded to the nearest pixel.
Rect Scale(const Rect& design, FontCell cell);
Rect ControlRect(Control control, FontCell cell);

// The cell of a font from the width of the 52 letters a-z and A-Z drawn in it
// and its line height.
FontCell CellOf(int width52Letters, int lineHeight);

// The interval spinner's bounds.
constexpr int IntervalMinimum = 1;
constexpr int IntervalMaximum = 100000;

// The spinner's value after its text was typed: a whole number (white space
// and a sign allowed) brought into the spinner's bounds; anything else keeps
// the value it had.
int IntervalFromText(std::wstring_view text, int previous);

} // namespace Velkaro::Win32
