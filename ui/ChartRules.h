// What a live chart of a watched row draws, read from the watch list without a
// toolkit: the row's history as a log of the report's kind (so the chart says
// what velkaro-report says of it), the other processes of a followed name, and
// the report's verdicts. Both windows, Qt and Win32, lay their charts out from
// it with the one chart layout.
#pragma once

#include "report/ChartLayout.h"
#include "watch/WatchList.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Velkaro::Chart {

// A history as the log its row wrote: a line per point, "---" where the
// process was gone, on times that never go back where the clock stepped.
Report::ProcessLog LogOf(const History& history, std::string name, std::string id);

struct ChartData {
    std::string title; // "NAME (ID)", the chart window's title
    Report::ProcessLog process;
    // While the row's name is followed, the other processes of the name too.
    bool followed = false;
    std::vector<Report::ProcessLog> others;
    Report::ProcessSummary summary; // velkaro-report's verdicts, default thresholds (Judge)
};

// The chart of the row with this key as the list holds it now, judged when
// judge is set; nullopt once the row has left the list.
std::optional<ChartData> ReadChart(const WatchList& watch, std::uint64_t key, bool judge = true);

// Gives the data velkaro-report's verdicts on its process: the costly part,
// done only where the data changed.
void Judge(ChartData& data);

// Whether a chart read again shows anything new.
bool SameData(const ChartData& a, const ChartData& b);

Report::Layout LayOut(const ChartData& data, const Report::ChartStyle& style);

// What each panel says, top to bottom, and the handovers marked.
std::vector<Report::Caption> CaptionsOf(const ChartData& data);
std::vector<Report::Handover> HandoversOf(const ChartData& data);

// With VELKARO_CHART_REPORT set to a file, a chart window appends there, at
// every change, its title and what each chart says ("leaky (700): private
// memory growing +2.0 MiB/h; working set steady; ..."), so that tests on a
// real display can read what the window shows.
void ReportCaptions(const ChartData& data);

} // namespace Velkaro::Chart
