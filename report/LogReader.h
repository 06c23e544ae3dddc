// Reads Velkaro's logs back: the console log (many processes, told apart by
// their ID) and the window's per-process logs, told apart by their header.
// Files are read as a stream, so a pipe or standard input ("-") will do, and
// memory grows with the samples kept, not with the length of a line.
#pragma once

#include "procinfo/Figures.h"

#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace Velkaro::Report {

// The figures the report analyses, in the report's order; their names, units
// and titles are in the table of figures (procinfo/Figures.h), which gives
// each its place here.
enum class Figure { PrivateMemory, WorkingSet, VirtualSize, PeakVirtualSize, Threads, Handles };
constexpr std::size_t FigureCount = ReportFigureCount;
static_assert(static_cast<std::size_t>(Figure::Handles) + 1 == FigureCount);
constexpr std::array<Figure, FigureCount> AllFigures = [] {
    std::array<Figure, FigureCount> all{};
    for (std::size_t i = 0; i < FigureCount; ++i)
        all[i] = static_cast<Figure>(i);
    return all;
}();
// The figure's entry in the table of figures.
constexpr const FigureSpec& SpecOf(Figure figure) {
    return Figures[ReportFigures[static_cast<std::size_t>(figure)]];
}
const char* FigureName(Figure figure);
// What its values count: "bytes", "threads", "handles".
const char* FigureUnit(Figure figure);
bool IsMemory(Figure figure);

enum class LogKind { Console, PerProcess };

namespace Detail {

// How many of the report's figures are byte counts (memory), or other counts.
constexpr std::size_t Kept(bool memory) {
    std::size_t count = 0;
    for (const Figure figure : AllFigures)
        count += (SpecOf(figure).kind == FigureKind::Bytes) == memory ? 1 : 0;
    return count;
}

// The figure's slot among those of its size.
constexpr std::size_t SlotOf(Figure figure) {
    const bool memory = SpecOf(figure).kind == FigureKind::Bytes;
    std::size_t slot = 0;
    for (std::size_t i = 0; i < static_cast<std::size_t>(figure); ++i)
        slot += (SpecOf(static_cast<Figure>(i)).kind == FigureKind::Bytes) == memory ? 1 : 0;
    return slot;
}

} // namespace Detail

// One line of a process: its time and its figures, byte counts in 64 bits and
// other counts in 32 (48 bytes for six figures).
class Sample {
public:
    double time = 0; // seconds since the epoch, or line order x interval

    bool IsGap() const { return counts_[0] == GapMark; } // "---": the process was not there
    void SetGap() {
        counts_.fill(0);
        counts_[0] = GapMark;
    }
    double Value(Figure figure) const;
    // False for a value this sample cannot hold (a count beyond 32 bits).
    bool Set(Figure figure, std::uint64_t value);

private:
    static constexpr std::uint32_t GapMark = 0xffffffff;
    std::array<std::uint64_t, Detail::Kept(true)> memory_{};
    std::array<std::uint32_t, Detail::Kept(false)> counts_{}; // the first is GapMark in a gap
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

// Where the fields of a log's lines stand, as its header names them. The
// name may hold commas: the fields before it are counted from a line's start,
// those after it from its end. The watch list's Status caption holds no value
// in any line and has no field.
struct FieldLayout {
    LogKind kind = LogKind::Console;
    std::size_t fields = 0; // in a line whose name holds no comma
    std::size_t time = 0, name = 0, id = 0, priority = 0;
    std::array<std::size_t, FigureCount> figures{}; // in Figure order
};

// The layout a header line gives, whatever the order of its captions: each
// of "Time", "Name", "ID", "Priority" and the figures once, under the console
// log's captions or the watch list's. nullopt for any other line.
std::optional<FieldLayout> LayoutOfHeader(std::string_view header);

// The layouts of the two logs as the program writes them.
const FieldLayout& ConsoleLayout();
const FieldLayout& PerProcessLayout();

// Splits one data line into its fields: time, name, ID, priority and the
// figures, whatever commas the name holds. nullopt for a line that does not
// fit the layout.
struct LineFields {
    std::string_view time, name, id, priority;
    std::array<std::string_view, FigureCount> figures; // in Figure order
};
// scratch is reused from line to line.
std::optional<LineFields> SplitLine(std::string_view line, const FieldLayout& layout,
                                    std::vector<std::string_view>& scratch);
std::optional<LineFields> SplitLine(std::string_view line, LogKind kind,
                                    std::vector<std::string_view>& scratch);

// The layout a first line announces, by header or by the shape of a data
// line as the program writes it (a log started afresh in another folder has
// no header). Where a line fits both shapes, a file named NAME_ID.csv after
// its own name and ID is a per-process log.
std::optional<FieldLayout> LayoutOf(std::string_view firstLine, bool& isHeader,
                                    std::string_view fileName = {});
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
