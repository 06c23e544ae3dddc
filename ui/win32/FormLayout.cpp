#include "FormLayout.h"

#include <cmath>
#include <cstdint>

namespace Velkaro::Win32 {

Rect Scale(const Rect& design, FontCell cell) {
    const double sx = cell.width / DesignCell.width;
    const double sy = cell.height / DesignCell.height;
    const auto round = [](double value) { return static_cast<int>(std::lround(value)); };
    return Rect{round(design.x * sx), round(design.y * sy), round(design.width * sx),
                round(design.height * sy)};
}

Rect ControlRect(Control control, FontCell cell) {
    return Scale(DesignRects[static_cast<std::size_t>(control)], cell);
}

FontCell CellOf(int width52Letters, int lineHeight) {
    if (width52Letters <= 0 || lineHeight <= 0) return DesignCell;
    return FontCell{width52Letters / 52.0, static_cast<double>(lineHeight)};
}

int IntervalFromText(std::wstring_view text, int previous) {
    const auto white = [](wchar_t c) { return c == L' ' || (c >= L'\t' && c <= L'\r'); };
    while (!text.empty() && white(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && white(text.back()))
        text.remove_suffix(1);
    bool negative = false;
    if (!text.empty() && (text.front() == L'+' || text.front() == L'-')) {
        negative = text.front() == L'-';
        text.remove_prefix(1);
    }
    if (text.empty()) return previous;
    std::int64_t value = 0;
    for (const wchar_t c : text) {
        if (c < L'0' || c > L'9') return previous;
        // Past the maximum the digits no longer matter: the bound wins.
        if (value <= IntervalMaximum) value = value * 10 + (c - L'0');
    }
    if (negative || value < IntervalMinimum) return IntervalMinimum;
    if (value > IntervalMaximum) return IntervalMaximum;
    return static_cast<int>(value);
}

} // namespace Velkaro::Win32
