#include "CellText.h"

#include "watch/WatchLog.h"

#include <array>
#include <charconv>

namespace Velkaro {

namespace {

constexpr std::array<std::string_view, 7> Units{"B", "KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};

// The columns whose cells are sizes in bytes.
bool IsSizeColumn(int column) {
    for (std::size_t i = 0; i < Figures.size(); ++i) {
        if (static_cast<int>(FigureColumn(i)) == column)
            return Figures[i].kind == FigureKind::Bytes;
    }
    return false;
}

} // namespace

std::string BinarySize(std::uint64_t bytes) {
    if (bytes < 1024) return std::to_string(bytes) + " " + std::string(Units[0]);
    std::size_t unit = 1;
    while (unit + 1 < Units.size() && (bytes >> (10 * (unit + 1))) != 0)
        ++unit;
    for (;;) {
        const std::uint64_t size = std::uint64_t{1} << (10 * unit);
        std::uint64_t whole = bytes / size;
        // The remainder is below 2^60, so ten times it stays in range.
        std::uint64_t tenths = ((bytes % size) * 10 + size / 2) / size;
        if (tenths == 10) {
            ++whole;
            tenths = 0;
        }
        if (whole >= 1024 && unit + 1 < Units.size()) {
            ++unit; // 1023.96 KiB is 1.0 MiB
            continue;
        }
        return std::to_string(whole) + "." + std::to_string(tenths) + " " +
               std::string(Units[unit]);
    }
}

std::string CellToolTip(int column, std::string_view text, std::string_view systemMessage) {
    std::string tip(text);
    if (IsSizeColumn(column)) {
        std::uint64_t bytes = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), bytes);
        if (!text.empty() && error == std::errc() && end == text.data() + text.size())
            tip += " (" + BinarySize(bytes) + ")";
    } else if (column == StatusColumn && !text.empty() && !systemMessage.empty()) {
        tip += "\n";
        tip += systemMessage;
    }
    return tip;
}

} // namespace Velkaro
