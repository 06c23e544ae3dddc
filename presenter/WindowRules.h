// The rules of the window that need no widgets: the watch list's columns and
// their widths, and the resize rule.
#pragma once

#include "watch/WatchLog.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Velkaro {

// The columns of a watch row, in order, with their captions, alignments and
// width ratios, are WatchColumns (procinfo/Figures.h).
static_assert(WatchColumns.size() == ColumnCount);

// Column widths for a window of this outer width: (width - 4) x ratio in
// double precision, truncated toward zero.
std::array<int, ColumnCount> ColumnWidths(int outerWidth);

// What the resize rule remembers between resize events.
struct ResizeMemory {
    int BeforeWidth = 0;   // outer width at load
    int BeforeHeight = 0;  // lowest outer height since load
    int ListViewPostY = 0; // outer height less the list's bottom edge, at load
};

struct ResizeDecision {
    ResizeMemory memory;
    std::optional<int> listHeight;   // the list's new height, if it changes
    std::optional<int> restoreWidth; // the width to set back, if it changed
};

// The window keeps its width; the list follows the window's height whenever
// the window is taller than the lowest height it has had since loading.
ResizeDecision DecideResize(ResizeMemory memory, int width, int height, int listTop);

} // namespace Velkaro
