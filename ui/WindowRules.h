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

enum class ColumnAlignment { Left, Right };

struct ColumnSpec {
    std::string_view caption;
    ColumnAlignment alignment;
    double ratio; // of the window's outer width less 4
};

// The columns of a watch row, in order.
constexpr std::array<ColumnSpec, ColumnCount> WatchColumns{{
    {LogFormat::WatchCaptions[0], ColumnAlignment::Left, 0.09},
    {LogFormat::WatchCaptions[1], ColumnAlignment::Right, 0.05},
    {LogFormat::WatchCaptions[2], ColumnAlignment::Left, 0.06},
    {LogFormat::WatchCaptions[3], ColumnAlignment::Right, 0.13},
    {LogFormat::WatchCaptions[4], ColumnAlignment::Right, 0.06},
    {LogFormat::WatchCaptions[5], ColumnAlignment::Right, 0.06},
    {LogFormat::WatchCaptions[6], ColumnAlignment::Right, 0.09},
    {LogFormat::WatchCaptions[7], ColumnAlignment::Right, 0.09},
    {LogFormat::WatchCaptions[8], ColumnAlignment::Right, 0.11},
    {LogFormat::WatchCaptions[9], ColumnAlignment::Left, 0.13},
}};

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
