// The main window's layout, the same for every toolkit: each control's place
// and size in design cells, its name and caption, and the tab order. The
// layout is drawn for a font cell of 6 x 12 pixels and scaled by the cell of
// the font the window is shown in.
#pragma once

#include "watch/WatchLog.h"

#include <array>
#include <cstddef>
#include <string_view>

namespace Velkaro {

struct LayoutRect {
    int x = 0, y = 0, width = 0, height = 0;
    int Right() const { return x + width; }
    int Bottom() const { return y + height; }
    bool operator==(const LayoutRect&) const = default;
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

struct ControlSpec {
    std::string_view name;    // the member's name, by which tests find it
    std::string_view caption; // the text it shows when made (empty: none)
    LayoutRect design;        // client-area place and size before scaling
    bool takesFocus;
};

constexpr std::string_view WindowTitle = "Velkaro";
constexpr LayoutRect DesignClient{0, 0, 877, 421};
constexpr std::array<ControlSpec, ControlCount> Controls{{
    {"ProcessDetailListView", "", {12, 72, 775, 337}, true},
    {"ProcessNameComboBox", "", {12, 41, 775, 20}, true},
    {"AddProcessButton", "Add", {793, 39, 75, 23}, true},
    {"FolderTextBox", "", {12, 12, 775, 19}, true},
    {"SetFolderButton", "Directory", {793, 10, 75, 23}, true},
    {"RemoveItemButton", "Remove", {793, 72, 75, 23}, true},
    {"RefreshButton", "Refresh", {793, 110, 75, 23}, true},
    {"IntervalNumericUpDown", "1", {793, 166, 75, 19}, true},
    // The label sizes itself to its text from this corner.
    {"IntervalLabel", "Interval(secs)", {793, 151, 75, 12}, false},
}};

constexpr const ControlSpec& SpecOf(Control control) {
    return Controls[static_cast<std::size_t>(control)];
}

// A design rectangle scaled from the design cell to this one, each edge
// rounded to the nearest pixel.
LayoutRect Scale(const LayoutRect& design, FontCell cell);
LayoutRect ControlRect(Control control, FontCell cell);

// The cell of a font from the width of the 52 letters a-z and A-Z drawn in it
// and its line height; the design cell when either is unknown.
FontCell CellOf(int width52Letters, int lineHeight);
constexpr std::string_view CellLetters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";

// How many pixels a list row takes in a font of this line height: the line
// and one pixel more, as the system's list view on Windows draws its rows, so
// that both windows show as many rows in a height at one font.
constexpr int ListRowHeight(int lineHeight) {
    return lineHeight + 1;
}

// The widest text a cell of this column of the list is to show whole: a
// seven-digit identifier (Linux allows up to 4194304), a twelve-digit size
// (under 1 TB), the longest priority classes; none for the columns whose
// captions are their widest. The window's font decides which is widest.
WidestTexts WidestCellTexts(int column);

// Column widths from the ratios (ColumnWidths), each raised to at least its
// minimum, the width that shows its caption and WidestCellTexts whole in the
// window's font. What that adds is taken a pixel at a time from the column
// with the most room above its own minimum, so that together the columns
// stay as wide as the ratios make them, while they can.
std::array<int, ColumnCount> FitColumnWidths(std::array<int, ColumnCount> widths,
                                             const std::array<int, ColumnCount>& minimums);

} // namespace Velkaro
