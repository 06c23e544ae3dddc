// The log formats: every text that a log file holds besides the figures
// themselves. The console logger, the watch list and velkaro-report's reader
// all take them from here, so a writer and the reader never disagree.
//
// Both logs are UTF-8 without byte-order mark; lines end in LF; fields are
// separated by commas and never quoted.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace Velkaro::LogFormat {

// The console log's header, without its LF. Its data lines are: time, ID,
// priority, the name as typed, private memory, threads, handles, working set,
// virtual size, peak virtual size.
constexpr std::string_view ConsoleHeader =
    "Time,ID,Priority,Name,MemorySize,Threads,Handles,PMemSize,VMemSize,MaxVMemSize";

// The watch list's columns in order; the per-process log's header is "Time"
// and these captions. Its data lines hold the time and the first nine cells.
constexpr std::size_t WatchColumnCount = 10;
constexpr std::size_t StatusColumn = 9;
constexpr std::array<std::string_view, WatchColumnCount> WatchCaptions{
    "Name",    "ID",         "Priority", "PrivateMemorySize", "Threads",
    "Handles", "WorkingSet", "VMemSize", "PeakVMemSize",      "Status"};

// The first word of every header.
constexpr std::string_view TimeCaption = "Time";

// What the figures of a process that has gone show, in cells and in lines.
constexpr std::string_view GoneText = "---";

// The priority classes' names, from the lowest class to the highest.
constexpr std::array<std::string_view, 6> PriorityNames{"Idle",        "BelowNormal", "Normal",
                                                        "AboveNormal", "High",        "RealTime"};

constexpr char Separator = ',';
constexpr char LineEnd = '\n';

// "Time", then a comma and each caption of the watch list; no LF.
inline std::string WatchHeader() {
    std::string header(TimeCaption);
    for (const std::string_view caption : WatchCaptions) {
        header += Separator;
        header += caption;
    }
    return header;
}

} // namespace Velkaro::LogFormat
