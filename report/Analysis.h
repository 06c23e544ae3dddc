// From a process's samples to a verdict per figure: growing, shrinking or
// steady, and the figures a person needs to judge it.
#pragma once

#include "LogReader.h"
#include "Statistics.h"

#include <string>
#include <vector>

namespace Velkaro::Report {

struct Thresholds {
    double alpha = 0.01;                     // significance of the trend
    double minGrowthPercent = 5;             // growth over the run, % of the median
    double memoryFloorBytes = 1024.0 * 1024; // and more than this for memory
    double handlesFloor = 10;
    double threadsFloor = 2;
    double skipSeconds = 0; // warm-up left out at the start of each process
};

enum class Verdict { Growing, Shrinking, Steady };
const char* VerdictName(Verdict verdict);

struct FigureSummary {
    Figure figure = Figure::PrivateMemory;
    std::size_t samples = 0;
    double first = 0, last = 0, min = 0, max = 0, median = 0;
    Trend trend;
    double growth = 0; // Theil-Sen slope times the span of the run
    Verdict verdict = Verdict::Steady;
};

struct ProcessSummary {
    std::string name, id;
    std::size_t samples = 0, gaps = 0;
    double start = 0, end = 0; // of the analysed part
    std::array<FigureSummary, FigureCount> figures;
    Verdict verdict = Verdict::Steady; // growing if any figure grows, else shrinking if any shrinks
};

// The analysed points of one figure: samples without gaps, after the warm-up,
// time counted from the first sample.
std::vector<Point> PointsOf(const ProcessLog& process, Figure figure, double skipSeconds);

ProcessSummary Summarise(const ProcessLog& process, const Thresholds& thresholds);

// Growing processes first, then shrinking, then steady; by name within each.
std::vector<ProcessSummary> SummariseAll(const LogSet& logs, const Thresholds& thresholds);

// "+2.1 MiB/h", "+36 handles/h", "-2 threads/h".
std::string HumanSlope(Figure figure, double perHour);
std::string HumanValue(Figure figure, double value);

} // namespace Velkaro::Report
