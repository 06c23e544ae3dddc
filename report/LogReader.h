// Reads Velkaro's logs back: the console log (many processes, told apart by
// their ID) and the window's per-process logs, told apart by their header.
// Files are read as a stream, so a pipe or standard input ("-") will do, and
// memory grows with the samples kept, not with the length of a line.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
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

// One line of a process: its time and six figures, in 48 bytes.
class Sample {
public:
    double time = 0; // seconds since the epoch, or line order x interval

    bool IsGap() const { return threads_ == GapMark; } // "---": the process was not there
    void SetGap() { threads_ = GapMark; }
    double Value(Figure figure) const;
    // False for a value this sample cannot hold (a count beyond 32 bits).
    bool Set(Figure figure, std::uint64_t value);

private:
    static constexpr std::uint32_t GapMark = 0xffffffff;
    std::array<std::uint64_t, 4> memory_{}; // in Figure order
    std::uint32_t threads_ = 0, handles_ = 0;
};

struct ProcessLog {
    std::string name;
    std::string id;
    std::size_t run = 1; // 2 and on: a later process that had the same ID
    // In time order; where the clock went back, in the order of the lines.
    std::deque<Sample> samples;
};

struct ReadOptions {
    std::string locale;    // of the time stamps; empty: the current one
    double interval = 1.0; // seconds between lines where time stamps cannot be read
};

struct LogSet {
    std::vector<ProcessLog> processes;
    std::size_t lines = 0;       // data lines read, gap lines included
    std::size_t malformed = 0;   // torn or malformed lines skipped
    std::size_t gaps = 0;        // "---" lines
    std::size_t restarts = 0;    // series split where a new process took over an ID
    bool timesFromOrder = false; // some file's time stamps could not be read at all
    std::vector<std::string> notes;
};

// Why the logs could not be read.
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
// data line (a log started afresh in another folder has no header). Where a
// line fits both shapes, a file named NAME_ID.csv after its own name and ID
// is a per-process log.
std::optional<LogKind> KindOf(std::string_view firstLine, bool& isHeader,
                              std::string_view fileName = {});

// The longest line read; a longer one is skipped as malformed.
constexpr std::size_t MaxLineLength = 64 * 1024;

// Reads every file ("-" is standard input) into one set of processes; a
// process found in several files is one process. A file that cannot be read
// or is not a Velkaro log, or logs of which no data line can be read, are an
// error.
std::variant<LogSet, ReadError> ReadLogs(const std::vector<std::string>& paths,
                                         const ReadOptions& options);

} // namespace Velkaro::Report
