// The per-process log of a watched process: its file's name, its header and
// lines, and what the Status cell says when a write fails.
#pragma once

#include "procinfo/LogFormat.h"

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace Velkaro {

constexpr int ColumnCount = static_cast<int>(LogFormat::WatchColumnCount);
constexpr int StatusColumn = static_cast<int>(LogFormat::StatusColumn);

// The cells of a watch row, in column order.
using RowCells = std::array<std::string, ColumnCount>;

// The row's log file: "{name}_{id}.csv", with every "/" of the name made "_" so
// the file always lands inside the log folder. A later process of the same
// name given the same identifier while the earlier one's row is still listed
// is a second instance of the name: "{name}_{id}-2.csv", and so on, so that it
// never starts the earlier one's log afresh.
std::string LogFileName(std::string_view name, std::string_view id, int instance = 1);

// "Time", then a comma and each caption; LF.
std::string LogHeader(const std::vector<std::string>& captions);

// The header of every per-process log: "Time" and the watch list's captions; LF.
std::string WatchLogHeader();

// The time and cells 0 to 8 of a row, comma-separated; LF. Nothing is quoted.
std::string LogLine(std::string_view time, const RowCells& cells);

// The Status cell's text after a failed write to path.
std::string LogErrorText(std::string_view path);

// What cells 2 to 8 show for a process that has gone.
constexpr std::string_view GoneText = LogFormat::GoneText;

} // namespace Velkaro
