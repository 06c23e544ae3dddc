// The eight figures of a process, each described once: the sample's member,
// its captions in the two logs and the watch list, its column's alignment and
// width, and its name, unit, chart title and metric in the reports. The log
// headers, the log lines, the watch list's columns, the reader of the logs,
// the report's figures and the charts all take them from here, in this order,
// which is the order of the figures in every log line.
#pragma once

#include "ProcessSample.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace Velkaro {

enum class ColumnAlignment { Left, Right };

// What a figure is, and so how it is read from a sample and written.
enum class FigureKind { Identifier, Priority, Bytes, Count };

struct FigureSpec {
    // The sample's member; none for the identifier and the priority class,
    // which every sample has apart from the figures of its look-up.
    std::int64_t ProcessFigures::*member;
    FigureKind kind;
    std::string_view consoleCaption; // in the console log's header
    std::string_view watchCaption;   // the watch list's column, the per-process log's header
    ColumnAlignment alignment;
    double ratio; // of the window's outer width less 4
    // The figure's place among the report's figures (Report::Figure), or -1
    // for a figure the report does not analyse.
    int report;
    std::string_view reportName; // in the report's text
    std::string_view unit;       // of its values in the report
    std::string_view chartTitle; // over its chart
    std::string_view metric;     // the exporter's metric
    std::string_view metricHelp;
    std::string_view metricKey; // the figure in the metrics' labels and queries
};

constexpr std::array<FigureSpec, 8> Figures{{
    {nullptr,
     FigureKind::Identifier,
     "ID",
     "ID",
     ColumnAlignment::Right,
     0.05,
     -1,
     {},
     {},
     {},
     {},
     {},
     {}},
    {nullptr,
     FigureKind::Priority,
     "Priority",
     "Priority",
     ColumnAlignment::Left,
     0.06,
     -1,
     {},
     {},
     {},
     {},
     {},
     {}},
    {&ProcessFigures::PrivateMemorySize, FigureKind::Bytes, "MemorySize", "PrivateMemorySize",
     ColumnAlignment::Right, 0.13, 0, "private memory", "bytes", "Private memory",
     "velkaro_process_private_memory_bytes",
     "Private memory committed by the process (Linux: VmData plus VmStk), in bytes.",
     "private_memory"},
    {&ProcessFigures::Threads, FigureKind::Count, "Threads", "Threads", ColumnAlignment::Right,
     0.06, 4, "threads", "threads", "Threads", "velkaro_process_threads", "Threads of the process.",
     "threads"},
    {&ProcessFigures::Handles, FigureKind::Count, "Handles", "Handles", ColumnAlignment::Right,
     0.06, 5, "handles", "handles", "Handles", "velkaro_process_handles",
     "Handles the process holds open (Linux: open file descriptors).", "handles"},
    {&ProcessFigures::WorkingSet, FigureKind::Bytes, "PMemSize", "WorkingSet",
     ColumnAlignment::Right, 0.09, 1, "working set", "bytes", "Working set",
     "velkaro_process_working_set_bytes",
     "Physical memory in use by the process (working set; Linux: VmRSS), in bytes.", "working_set"},
    {&ProcessFigures::VMemSize, FigureKind::Bytes, "VMemSize", "VMemSize", ColumnAlignment::Right,
     0.09, 2, "virtual size", "bytes", "Virtual size", "velkaro_process_virtual_memory_bytes",
     "Virtual address space in use by the process, in bytes.", "virtual_memory"},
    {&ProcessFigures::PeakVMemSize, FigureKind::Bytes, "MaxVMemSize", "PeakVMemSize",
     ColumnAlignment::Right, 0.11, 3, "peak virtual size", "bytes", "Peak virtual size",
     "velkaro_process_virtual_memory_peak_bytes",
     "Largest virtual address space the process has used since it started, in bytes.",
     "virtual_memory_peak"},
}};

constexpr std::size_t SampleFigureCount = Figures.size();

// The first word of every header, and the captions of the columns that are
// not figures.
constexpr std::string_view TimeCaption = "Time";
constexpr std::string_view NameCaption = "Name";
constexpr std::string_view StatusCaption = "Status"; // the watch list's; never logged

// The widest texts a figure of this kind shows in the list and must show
// whole, of which the font decides which is wider: the largest identifier
// Linux gives (4194304), a size under 1 TB, the two longest names of priority
// classes; none where the caption is the widest.
using WidestTexts = std::array<std::string_view, 2>;
constexpr WidestTexts WidestText(FigureKind kind) {
    switch (kind) {
    case FigureKind::Identifier:
        return {"4194304"};
    case FigureKind::Bytes:
        return {"999999999999"};
    case FigureKind::Priority:
        return {"AboveNormal", "BelowNormal"};
    default:
        return {};
    }
}

// A column of the watch list.
struct ColumnSpec {
    std::string_view caption;
    ColumnAlignment alignment;
    double ratio;         // of the window's outer width less 4
    WidestTexts widest{}; // see WidestText
};

// The watch list's columns: the name, the figures, the Status.
constexpr std::array<ColumnSpec, SampleFigureCount + 2> WatchColumns = [] {
    std::array<ColumnSpec, SampleFigureCount + 2> columns{};
    columns.front() = {NameCaption, ColumnAlignment::Left, 0.09};
    for (std::size_t i = 0; i < SampleFigureCount; ++i)
        columns[i + 1] = {Figures[i].watchCaption, Figures[i].alignment, Figures[i].ratio,
                          WidestText(Figures[i].kind)};
    columns.back() = {StatusCaption, ColumnAlignment::Left, 0.13};
    return columns;
}();

// The cell of the watch list that shows figure i.
constexpr std::size_t FigureColumn(std::size_t figure) {
    return figure + 1;
}

// The identifier's place in Figures; its column is the row's identity.
constexpr std::size_t IdFigure = [] {
    std::size_t i = 0;
    while (i < SampleFigureCount && Figures[i].kind != FigureKind::Identifier)
        ++i;
    return i;
}();
static_assert(IdFigure < SampleFigureCount);

// The console log's captions: the time, the identifier and the priority
// class, the name as typed, then the other figures.
constexpr std::size_t ConsoleNamePlace = 3;
constexpr std::array<std::string_view, SampleFigureCount + 2> ConsoleCaptions = [] {
    std::array<std::string_view, SampleFigureCount + 2> captions{};
    captions[0] = TimeCaption;
    for (std::size_t i = 0, place = 1; i < SampleFigureCount; ++i, ++place) {
        if (place == ConsoleNamePlace) captions[place++] = NameCaption;
        captions[place] = Figures[i].consoleCaption;
    }
    return captions;
}();

// The figures the report analyses, in the report's order: each one's place
// in Figures.
constexpr std::size_t ReportFigureCount = [] {
    std::size_t count = 0;
    for (const FigureSpec& figure : Figures)
        count += figure.report >= 0 ? 1 : 0;
    return count;
}();
constexpr std::array<std::size_t, ReportFigureCount> ReportFigures = [] {
    std::array<std::size_t, ReportFigureCount> places{};
    for (std::size_t i = 0; i < SampleFigureCount; ++i)
        if (Figures[i].report >= 0) places[static_cast<std::size_t>(Figures[i].report)] = i;
    return places;
}();

// The text form of a sample's figure (ProcessSample.h): plain decimal digits,
// or the priority class's name.
std::string FigureText(const ProcessSample& sample, const FigureSpec& figure);

// The text forms of all of a sample's figures, in order.
std::array<std::string, SampleFigureCount> SampleTexts(const ProcessSample& sample);

} // namespace Velkaro
