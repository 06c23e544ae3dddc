#include "WindowRules.h"

namespace Velkaro {

std::array<int, ColumnCount> ColumnWidths(int outerWidth) {
    const double w = static_cast<double>(outerWidth) - 4.0;
    std::array<int, ColumnCount> widths{};
    for (int i = 0; i < ColumnCount; ++i) {
        widths[static_cast<std::size_t>(i)] =
            static_cast<int>(w * WatchColumns[static_cast<std::size_t>(i)].ratio);
    }
    return widths;
}

ResizeDecision DecideResize(ResizeMemory memory, int width, int height, int listTop) {
    ResizeDecision decision;
    if (memory.BeforeHeight > 0 && height > memory.BeforeHeight) {
        decision.listHeight = height - memory.ListViewPostY - listTop;
    } else if (memory.BeforeHeight == 0) {
        memory.BeforeWidth = width;
        memory.BeforeHeight = height;
    } else {
        memory.BeforeHeight = height;
    }
    if (memory.BeforeWidth > 0 && width != memory.BeforeWidth)
        decision.restoreWidth = memory.BeforeWidth;
    decision.memory = memory;
    return decision;
}

} // namespace Velkaro
