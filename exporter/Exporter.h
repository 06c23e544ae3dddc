// What velkaro-exporter serves: at each scrape, every process of the given
// names is read afresh from the process table, its figures join its history,
// and the exposition holds its figures, its start time and, per figure, the
// growth rate with its margin and the verdict the report gives for the
// history so far. A process that cannot be read at a scrape is left out of it;
// a process that is gone loses its history.
#pragma once

#include "procinfo/ProcessSample.h"
#include "procinfo/ProcessStart.h"
#include "report/Analysis.h"
#include "report/OpenMetrics.h"
#include "watch/History.h"

#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

namespace Velkaro::Exporter {

struct Options {
    std::vector<std::string> names;
    Report::Thresholds thresholds;
    std::size_t historyCapacity = History::DefaultCapacity;
    std::string procRoot; // empty: the system's own process table
};

// Names given more than once (in any letter case) once, in the order given.
std::vector<std::string> DistinctNames(const std::vector<std::string>& names);

// The report's figures from a history point's.
double FigureValue(const ProcessFigures& figures, Report::Figure figure);

class Collector {
public:
    explicit Collector(Options options);

    // One scrape at time now (seconds since the epoch): reads the processes,
    // adds their samples to their histories and returns the exposition. Safe
    // to call from several threads; scrapes run one at a time.
    std::string Scrape(Report::ExpositionFormat format, double now);

    std::size_t Tracked() const;

private:
    struct Key {
        std::string name; // as given
        std::int32_t id = 0;
        double start = 0; // tells a later process with the same id apart
        auto operator<=>(const Key&) const = default;
    };
    struct Entry {
        History history;
        ProcessSample sample;
        bool readNow = false; // read at this scrape
    };
    struct Row {
        const Key* key;
        const Entry* entry;
        std::array<Report::SeriesVerdict, Report::FigureCount> verdicts;
    };

    void Read(double now);
    static std::string Render(const std::vector<Row>& rows, Report::ExpositionFormat format);

    Options options_;
    mutable std::mutex mutex_;
    ProcessTable table_;
    StartTimes starts_;
    std::map<Key, Entry> entries_;
};

} // namespace Velkaro::Exporter
