// What velkaro-exporter serves: at each scrape, every process of the given
// names is read afresh from the process table, its figures join its history,
// and the exposition holds its figures, its start time and, per figure, the
// growth rate with its margin and the verdict the report gives for the
// history. A process that cannot be read at a scrape is left out of it; a
// process that is gone loses its history.
//
// Judging a history of a day costs far more than reading the process, and one
// more sample hardly moves the verdict on it, so a process's verdicts are
// kept and judged again only when they have grown old (JudgeAgain): the
// figures are always the scrape's own, the rates and verdicts at most a
// bounded time behind them.
#pragma once

#include "State.h"
#include "procinfo/ProcessSample.h"
#include "procinfo/ProcessStart.h"
#include "report/Analysis.h"
#include "report/OpenMetrics.h"
#include "watch/History.h"

#include <array>
#include <chrono>
#include <cstddef>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace Velkaro::Exporter {

// How long a process's verdicts are served before its history is judged
// again: at most maxDelaySeconds, and at most spanShare of the time its
// history spanned when they were judged. The verdict looks at the last tenth
// of the history on its own, so a twentieth is half of what it can see turn;
// a short history is judged at almost every scrape, a history of an hour or
// more every five minutes, so a verdict that turns shows at most five minutes
// late.
struct JudgePolicy {
    double maxDelaySeconds = 300;
    double spanShare = 0.05;
};

// Whether verdicts judged at judgedAt on a history whose first point was at
// firstPoint are judged again at now (all seconds since the epoch): when
// now - judgedAt reaches min(maxDelaySeconds, spanShare * (judgedAt -
// firstPoint)), or the clock went back. Verdicts never judged (NaN) are.
bool JudgeAgain(double judgedAt, double firstPoint, double now, const JudgePolicy& policy);

struct Options {
    std::vector<std::string> names;
    Report::Thresholds thresholds;
    std::size_t historyCapacity = History::DefaultCapacity;
    std::string procRoot; // empty: the system's own process table
    JudgePolicy judging;
};

// The states of the verdict's state set, in the order written: one for every
// verdict the report gives ("stopped" for "grew, then stopped").
struct VerdictState {
    Report::Verdict verdict;
    const char* state;
};
inline constexpr std::array<VerdictState, 5> VerdictStates{
    {{Report::Verdict::Growing, "growing"},
     {Report::Verdict::Shrinking, "shrinking"},
     {Report::Verdict::Stopped, "stopped"},
     {Report::Verdict::Inconclusive, "inconclusive"},
     {Report::Verdict::Steady, "steady"}}};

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

    // Histories kept from an earlier run: each goes on where its process is
    // found at the next scrape under the same name, identifier and start
    // time; the rest are dropped then.
    void Resume(std::vector<SavedHistory> saved);
    // The state file's bytes for every history, or nothing when no scrape
    // came since the last call.
    std::optional<std::string> EncodeState();

private:
    struct Key {
        std::string name; // as given
        std::int32_t id = 0;
        double start = 0; // tells a later process with the same id apart
        auto operator<=>(const Key&) const = default;
    };
    // A process's verdicts and the lines that serve them, as last judged.
    struct Judged {
        double at = std::numeric_limits<double>::quiet_NaN(); // never
        std::array<std::string, Report::FigureCount> rate, margin, states;
    };
    struct Entry {
        History history;
        ProcessSample sample;
        bool readNow = false; // read at this scrape
        bool kept = false;    // not read at this scrape, but not gone either
        std::string labels;   // name="…",id="…", escaped
        std::string start;    // its start time line
        Judged judged;
    };

    void Read(double now);
    History ResumedHistory(const Key& key);
    void Sweep();
    void Judge(Entry& entry, double now) const;
    std::string Render(const std::vector<const Entry*>& rows, Report::ExpositionFormat format,
                       std::chrono::steady_clock::time_point began) const;

    Options options_;
    mutable std::mutex mutex_;
    ProcessTable table_;
    StartTimes starts_;
    std::map<Key, Entry> entries_;
    // The live processes of each name at the last scrape, in the order of
    // options_.names; nothing where its look-up failed.
    std::vector<std::optional<std::size_t>> live_;
    std::map<Key, SavedHistory> resumed_;
    bool scrapedSinceEncoded_ = false;
    // Histories dropped since memory was last handed back to the system.
    std::size_t droppedSinceTrim_ = 0;
};

} // namespace Velkaro::Exporter
