/*
 * Scales the design rectangles to the window's font cell, falling back to the design cell for
 * unusable font measures, and shifts width between list columns so that their minimums are met.
 */
#include "Layout.h"

#include <cmath>

namespace Velkaro {

LayoutRect Scale(const LayoutRect& design, FontCell cell) {
    const double sx = cell.width / DesignCell.width;
    const double sy = cell.height / DesignCell.height;
    const auto round = [](double value) { return static_cast<int>(std::lround(value)); };
    return LayoutRect{round(design.x * sx), round(design.y * sy), round(design.width * sx),
                      round(design.height * sy)};
}

LayoutRect ControlRect(Control control, FontCell cell) {
    return Scale(SpecOf(control).design, cell);
}

FontCell CellOf(int width52Letters, int lineHeight) {
    if (width52Letters <= 0 || lineHeight <= 0) return DesignCell;
    // A width of 364 and a height of 14 give a cell of 7 by 14.
    return FontCell{width52Letters / 52.0, static_cast<double>(lineHeight)};
}

WidestTexts WidestCellTexts(int column) {
    if (column < 0 || static_cast<std::size_t>(column) >= WatchColumns.size()) return {};
    return WatchColumns[static_cast<std::size_t>(column)].widest;
}

std::array<int, ColumnCount> FitColumnWidths(std::array<int, ColumnCount> widths,
                                             const std::array<int, ColumnCount>& minimums) {
    int owed = 0;
    for (std::size_t i = 0; i < widths.size(); ++i) {
        if (widths[i] >= minimums[i]) continue;
        owed += minimums[i] - widths[i];
        widths[i] = minimums[i];
    }
    // Three columns of 50, 100 and 80 with minimums 60, 40 and 40 arrive here as 60, 100 and 80,
    // owing 10; the second has the most room and gives it all: 60, 90, 80. On equal room the
    // leftmost gives.
    for (; owed > 0; --owed) {
        std::size_t roomiest = 0;
        for (std::size_t i = 1; i < widths.size(); ++i) {
            if (widths[i] - minimums[i] > widths[roomiest] - minimums[roomiest]) roomiest = i;
        }
        if (widths[roomiest] <= minimums[roomiest]) break; // no room left: the list scrolls
        --widths[roomiest];
    }
    return widths;
}

} // namespace Velkaro
