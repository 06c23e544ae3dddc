// Reads Velkaro's logs back: the console log (many processes, told apart by
// their ID) and the window's per-process logs, told apart by their header.
#pragma once

#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace Velkaro::Report {

enum class Figure { PrivateMemory, WorkingSet, VirtualSize, PeakVirtualSize, Threads, Handles };
constexpr std::size_t FigureCount = 6;
constexpr std::array<Figure, FigureCount> AllFigures{Figure::PrivateMemory, Figure::WorkingSet,
                                                     Figure::VirtualSize,   Figure::PeakVirtualSize,
                                                     Figure::Threads,       Figure::Handles};
const char* FigureName(Figure figure);
bool IsMemory(Figure figure);

enum class LogKind { Console, PerProcess };

struct Sample {
    double time = 0;  // seconds since the epoch, or line order x interval
    bool gap = false; // "---": the process was not there
    std::array<double, FigureCount> values{};
};

struct ProcessLog {
    std::string name;
    std::string id;
    std::vector<Sample> samples; // in time order
};

struct ReadOptions {
    std::string locale;    // of the time stamps; empty: the current one
    double interval = 1.0; // seconds between lines when time stamps cannot be read
};

struct LogSet {
    std::vector<ProcessLog> processes;
    std::size_t malformed = 0;   // torn or malformed lines skipped
    std::size_t gaps = 0;        // "---" lines
    bool timesFromOrder = false; // time stamps could not be read
    std::vector<std::string> notes;
};

// Why a file could not be read as a Velkaro log.
struct ReadError {
    std::string message;
};

// Splits one data line into its fields: time, name, ID, priority and the six
// figures, whatever commas the name holds. nullopt for a line of neither kind.
struct LineFields {
    std::string_view time, name, id, priority;
    std::array<std::string_view, FigureCount> figures; // in Figure order
};
// scratch is reused from line to line.
std::optional<LineFields> SplitLine(std::string_view line, LogKind kind,
                                    std::vector<std::string_view>& scratch);

// The kind of log a first line announces, by header or by the shape of a
// data line (a log started afresh in another folder has no header).
std::optional<LogKind> KindOf(std::string_view firstLine, bool& isHeader);

// Reads every file into one set of processes; a process found in several files
// is one process. An unreadable file or one that is not a Velkaro log is an error.
std::variant<LogSet, ReadError> ReadLogs(const std::vector<std::string>& paths,
                                         const ReadOptions& options);

} // namespace Velkaro::Report
