#include "ChartRules.h"

#include "procinfo/LogFile.h"
#include "verdict/Times.h"

#include <algorithm>
#include <cstdlib>

namespace Velkaro::Chart {

Report::ProcessLog LogOf(const History& history, std::string name, std::string id) {
    Report::ProcessLog log;
    log.name = std::move(name);
    log.id = std::move(id);
    for (const HistoryPoint& point : history.Points()) {
        Report::Sample sample;
        sample.time = point.time;
        if (point.gone) {
            sample.SetGap();
        } else {
            for (const Report::Figure figure : Report::AllFigures) {
                const auto value = point.figures.*Report::SpecOf(figure).member;
                sample.Set(figure, static_cast<std::uint64_t>(std::max<decltype(value)>(value, 0)));
            }
        }
        log.samples.push_back(sample);
    }
    // The history holds the wall clock's times, as the log's lines do: where
    // that clock stepped, the chart and its verdicts go by the steady times
    // (Verdicts::SteadyTimes, read exactly), as the report does of the log.
    std::vector<Verdicts::Stamp> stamps;
    stamps.reserve(history.Points().size());
    for (const HistoryPoint& point : history.Points())
        stamps.push_back(Verdicts::Stamp{point.time, point.gone});
    if (!Verdicts::InOrder(stamps)) {
        const std::vector<double> times = Verdicts::SteadyTimes(stamps, 0);
        for (std::size_t i = 0; i < times.size(); ++i)
            log.samples[i].time = times[i];
    }
    return log;
}

void Judge(ChartData& data) {
    data.summary = Report::Summarise(data.process, Report::Thresholds{});
}

std::optional<ChartData> ReadChart(const WatchList& watch, std::uint64_t key, bool judge) {
    const auto& rows = watch.Rows();
    const auto row =
        std::find_if(rows.begin(), rows.end(), [&](const WatchRow& r) { return r.key == key; });
    if (row == rows.end()) return std::nullopt;
    ChartData data;
    const std::string& id = row->cells[1];
    data.title = row->name + " (" + id + ")";
    data.process = LogOf(row->history, row->name, id);
    data.followed = watch.Followed(row->name);
    if (data.followed) {
        for (const WatchRow& other : rows) {
            if (other.key != key && SameProcessName(other.name, row->name))
                data.others.push_back(LogOf(other.history, other.name, other.cells[1]));
        }
    }
    if (judge) Judge(data);
    return data;
}

bool SameData(const ChartData& a, const ChartData& b) {
    const auto same = [](const Report::ProcessLog& x, const Report::ProcessLog& y) {
        return x.samples.size() == y.samples.size() &&
               (x.samples.empty() || (x.samples.back().time == y.samples.back().time &&
                                      x.samples.front().time == y.samples.front().time));
    };
    if (a.title != b.title || a.followed != b.followed || !same(a.process, b.process) ||
        a.others.size() != b.others.size())
        return false;
    for (std::size_t i = 0; i < a.others.size(); ++i) {
        if (!same(a.others[i], b.others[i])) return false;
    }
    return true;
}

Report::Layout LayOut(const ChartData& data, const Report::ChartStyle& style) {
    std::vector<const Report::ProcessLog*> others;
    for (const Report::ProcessLog& other : data.others)
        others.push_back(&other);
    const Report::Thresholds thresholds{};
    return Report::LayOutChart(
        {data.process, thresholds, &data.summary, data.followed, others, false}, style);
}

std::vector<Report::Caption> CaptionsOf(const ChartData& data) {
    std::vector<Report::Caption> captions;
    for (const Report::FigureSummary& figure : data.summary.figures)
        captions.push_back(Report::CaptionOf(figure.result, figure.figure));
    return captions;
}

std::vector<Report::Handover> HandoversOf(const ChartData& data) {
    if (!data.followed) return {};
    std::vector<const Report::ProcessLog*> processes{&data.process};
    for (const Report::ProcessLog& other : data.others)
        processes.push_back(&other);
    return Report::Handovers(processes);
}

void ReportCaptions(const ChartData& data) {
    const char* path = std::getenv("VELKARO_CHART_REPORT");
    if (path == nullptr || *path == '\0') return;
    std::string line = data.title + ":";
    const std::vector<Report::Caption> captions = CaptionsOf(data);
    for (std::size_t i = 0; i < captions.size(); ++i) {
        line += i == 0 ? " " : "; ";
        line += Report::FigureName(Report::AllFigures[i]);
        line += " " + captions[i].text;
    }
    (void)LogFile::AppendText(path, line + "\n");
}

} // namespace Velkaro::Chart
