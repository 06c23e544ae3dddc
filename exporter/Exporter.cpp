#include "Exporter.h"

#include "procinfo/LogFormat.h"

#include <array>
#include <cmath>

namespace Velkaro::Exporter {

using Report::Figure;

std::vector<std::string> DistinctNames(const std::vector<std::string>& names) {
    std::vector<std::string> distinct;
    for (const std::string& name : names) {
        bool seen = false;
        for (const std::string& other : distinct)
            seen = seen || SameProcessName(name, other);
        if (!seen) distinct.push_back(name);
    }
    return distinct;
}

double FigureValue(const ProcessFigures& figures, Figure figure) {
    switch (figure) {
    case Figure::PrivateMemory:
        return static_cast<double>(figures.PrivateMemorySize);
    case Figure::WorkingSet:
        return static_cast<double>(figures.WorkingSet);
    case Figure::VirtualSize:
        return static_cast<double>(figures.VMemSize);
    case Figure::PeakVirtualSize:
        return static_cast<double>(figures.PeakVMemSize);
    case Figure::Threads:
        return figures.Threads;
    case Figure::Handles:
        return figures.Handles;
    }
    return 0;
}

Collector::Collector(Options options)
    : options_(std::move(options)), table_(options_.procRoot), starts_(options_.procRoot) {
    options_.names = DistinctNames(options_.names);
    if (options_.procRoot.empty()) (void)table_.FollowProcessEvents();
}

std::size_t Collector::Tracked() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

void Collector::Read(double now) {
    for (auto& [key, entry] : entries_)
        entry.readNow = false;
    std::map<Key, Entry> kept;
    for (const std::string& name : options_.names) {
        const auto processes = table_.GetProcessesByName(name);
        if (!processes) {
            // The look-up failed as a whole: the histories of this name wait
            // for the next scrape.
            for (auto it = entries_.begin(); it != entries_.end();) {
                if (it->first.name == name) {
                    kept.insert(entries_.extract(it++));
                } else {
                    ++it;
                }
            }
            continue;
        }
        for (const Process& process : *processes) {
            const auto sample = table_.ReadSample(process);
            if (!sample) {
                // Ended: gone with its history. Refused or unreadable: left
                // out of this scrape, the history of its identifier kept.
                if (sample.failure().kind == FailureKind::Ended) continue;
                for (auto it = entries_.begin(); it != entries_.end();) {
                    if (it->first.name == name && it->first.id == process.Id) {
                        kept.insert(entries_.extract(it++));
                    } else {
                        ++it;
                    }
                }
                continue;
            }
            const auto start = starts_.Seconds(sample->StartTime);
            if (!start) continue;
            Key key{name, process.Id, *start};
            if (kept.contains(key)) continue;
            auto found = entries_.find(key);
            Entry entry = found != entries_.end() ? std::move(found->second)
                                                  : Entry{History(options_.historyCapacity), {}};
            entry.sample = *sample;
            entry.readNow = true;
            HistoryPoint point;
            point.time = now;
            point.priority = sample->Priority;
            point.figures =
                ProcessFigures{sample->PrivateMemorySize, sample->Threads,  sample->Handles,
                               sample->WorkingSet,        sample->VMemSize, sample->PeakVMemSize};
            entry.history.Add(point);
            kept.emplace(std::move(key), std::move(entry));
        }
    }
    entries_ = std::move(kept);
}

std::string Collector::Scrape(Report::ExpositionFormat format, double now) {
    std::lock_guard lock(mutex_);
    Read(now);
    std::vector<Row> rows;
    for (const auto& [key, entry] : entries_) {
        if (!entry.readNow) continue;
        Row row{&key, &entry, {}};
        const auto& points = entry.history.Points();
        for (const Figure figure : Report::AllFigures) {
            std::vector<Report::Point> series;
            series.reserve(points.size());
            for (const HistoryPoint& point : points) {
                if (point.gone) continue;
                series.push_back(Report::Point{point.time - points.front().time,
                                               FigureValue(point.figures, figure)});
            }
            row.verdicts[static_cast<std::size_t>(figure)] =
                Report::VerdictOfSeries(series, figure, options_.thresholds);
        }
        rows.push_back(std::move(row));
    }
    return Render(rows, format);
}

std::string Collector::Render(const std::vector<Row>& rows, Report::ExpositionFormat format) {
    using Report::Exposition;
    using Report::Labels;
    Exposition out(format);
    const auto labelsOf = [](const Row& row) {
        return Labels{{"name", row.key->name}, {"id", ToText(row.key->id)}};
    };
    for (const Figure figure : Report::AllFigures) {
        const char* name = Report::MetricName(figure);
        out.Family(name, "gauge", Report::MetricHelp(figure));
        for (const Row& row : rows)
            out.Sample(name, labelsOf(row),
                       FigureValue(row.entry->history.Points().back().figures, figure));
    }
    {
        constexpr const char* name = "velkaro_process_priority";
        out.Family(name, "stateset", "Scheduling priority class of the process.");
        const std::vector<std::string_view> states(LogFormat::PriorityNames.begin(),
                                                   LogFormat::PriorityNames.end());
        for (const Row& row : rows)
            out.States(name, labelsOf(row), states,
                       static_cast<std::size_t>(row.entry->sample.Priority));
    }
    {
        constexpr const char* name = "velkaro_process_start_time_seconds";
        out.Family(name, "gauge", "Start time of the process since the epoch, in seconds.");
        for (const Row& row : rows)
            out.Sample(name, labelsOf(row), row.key->start);
    }
    // A rate is given once the history holds enough samples for a trend.
    const auto hasTrend = [](const Report::SeriesVerdict& verdict) {
        return verdict.trend.samples >= Report::MinimumTrendPoints && verdict.span > 0;
    };
    for (const Figure figure : Report::AllFigures) {
        const std::string key = Report::FigureKey(figure);
        const std::string unit = Report::RateUnit(figure);
        const std::string rate = "velkaro_process_" + key + "_growth_" + unit;
        const std::string margin = "velkaro_process_" + key + "_growth_margin_" + unit;
        const auto index = static_cast<std::size_t>(figure);
        out.Family(rate, "gauge",
                   "Growth rate of " + std::string(Report::FigureName(figure)) +
                       " over the process's history (least-squares slope), per second.");
        for (const Row& row : rows) {
            const auto& verdict = row.verdicts[index];
            if (hasTrend(verdict)) out.Sample(rate, labelsOf(row), verdict.trend.slopePerSecond);
        }
        out.Family(margin, "gauge",
                   "Half-width of the confidence interval of the growth rate of " +
                       std::string(Report::FigureName(figure)) +
                       " at the verdict's significance, per second.");
        for (const Row& row : rows) {
            const auto& verdict = row.verdicts[index];
            if (hasTrend(verdict))
                out.Sample(margin, labelsOf(row),
                           verdict.upperPerHour / 3600 - verdict.trend.slopePerSecond);
        }
    }
    {
        constexpr const char* name = "velkaro_process_verdict";
        out.Family(name, "stateset",
                   "Whether a figure of the process grows, shrinks, stays steady or cannot "
                   "be told yet, as velkaro-report judges its history.");
        using Report::Verdict;
        constexpr std::array<Verdict, 4> verdicts{Verdict::Growing, Verdict::Shrinking,
                                                  Verdict::Inconclusive, Verdict::Steady};
        std::vector<std::string_view> states;
        for (const Verdict verdict : verdicts)
            states.emplace_back(Report::VerdictName(verdict));
        for (const Row& row : rows) {
            for (const Figure figure : Report::AllFigures) {
                Labels labels = labelsOf(row);
                labels.emplace_back("figure", Report::FigureKey(figure));
                const Verdict verdict = row.verdicts[static_cast<std::size_t>(figure)].verdict;
                std::size_t holds = 0;
                while (holds < verdicts.size() && verdicts[holds] != verdict)
                    ++holds;
                out.States(name, labels, states, holds);
            }
        }
    }
    {
        constexpr const char* name = "velkaro_process_history_seconds";
        out.Family(name, "gauge", "Time the process's history spans, in seconds.");
        for (const Row& row : rows) {
            const auto& points = row.entry->history.Points();
            out.Sample(name, labelsOf(row), points.back().time - points.front().time);
        }
    }
    {
        constexpr const char* name = "velkaro_process_history_samples";
        out.Family(name, "gauge",
                   "Samples the process's history keeps (it thins itself when full).");
        for (const Row& row : rows)
            out.Sample(name, labelsOf(row),
                       static_cast<double>(row.entry->history.Points().size()));
    }
    return out.Finish();
}

} // namespace Velkaro::Exporter
