// The per-process log of a watched process: its file's name, its header and
// lines, and what the Status cell says when a write fails.
#pragma once

#include "procinfo/LogFormat.h"
#include "procinfo/ProcessSample.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Velkaro {

constexpr int ColumnCount = static_cast<int>(LogFormat::WatchColumnCount);
constexpr int StatusColumn = static_cast<int>(LogFormat::StatusColumn);

// The cells of a watch row, in column order.
using RowCells = std::array<std::string, ColumnCount>;

// The row's log file: "{name}_{id}.csv" (procinfo/LogFormat.h).
using LogFormat::LogFileName;

// "Time", then a comma and each caption; LF.
std::string LogHeader(const std::vector<std::string>& captions);

// The header of every per-process log: "Time" and the watch list's captions; LF.
std::string WatchLogHeader();

// A line of a process's log: the time, the name, then the text form of each
// figure of the sample; for a process that has gone (no sample), its
// identifier and "---" for every other figure. Comma-separated, LF. Nothing
// is quoted.
std::string LogLine(std::string_view time, std::string_view name, std::int32_t id,
                    const ProcessSample* sample);

// The Status cell's text after a failed write to path.
std::string LogErrorText(std::string_view path);

// What the cells of every figure but the identifier show for a process that
// has gone.
constexpr std::string_view GoneText = LogFormat::GoneText;

} // namespace Velkaro
