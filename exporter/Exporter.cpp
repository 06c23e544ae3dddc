#include "Exporter.h"

#include "procinfo/LogFormat.h"
#include "velkaro/Version.h"
#include "verdict/Times.h"
#include "verdict/Watch.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace Velkaro::Exporter {

using Report::Figure;

namespace {

void AppendValue(std::string& out, double value) {
    char text[64];
    if (std::isfinite(value) && value == std::trunc(value) &&
        std::fabs(value) <= 9007199254740992.0) {
        const auto end = std::to_chars(text, text + sizeof text, static_cast<long long>(value)).ptr;
        out.append(text, end);
    } else {
        out += Report::ValueText(value);
    }
}

// name{labels} value
void AppendLine(std::string& out, std::string_view name, std::string_view labels, double value) {
    out += name;
    out += '{';
    out += labels;
    out += "} ";
    AppendValue(out, value);
    out += '\n';
}

// name{labels,name="state"} 1 or 0, for every state.
template <typename States, typename StateName>
void AppendStates(std::string& out, std::string_view name, std::string_view labels,
                  const States& states, StateName stateName, std::size_t holds) {
    for (std::size_t i = 0; i < states.size(); ++i) {
        out += name;
        out += '{';
        out += labels;
        out += ',';
        out += name;
        out += "=\"";
        out += stateName(states[i]);
        out += i == holds ? "\"} 1\n" : "\"} 0\n";
    }
}

void AppendFamily(std::string& out, Report::ExpositionFormat format, std::string_view name,
                  std::string_view type, std::string_view help) {
    out += "# HELP ";
    out += name;
    out += ' ';
    out += help; // no backslash or line feed in these
    out += "\n# TYPE ";
    out += name;
    out += ' ';
    out += format == Report::ExpositionFormat::Text && type == "stateset" ? "gauge" : type;
    out += '\n';
}

std::string RateName(Figure figure) {
    return "velkaro_process_" + std::string(Report::FigureKey(figure)) + "_growth_" +
           Report::RateUnit(figure);
}

std::string MarginName(Figure figure) {
    return "velkaro_process_" + std::string(Report::FigureKey(figure)) + "_growth_margin_" +
           Report::RateUnit(figure);
}

constexpr const char* VerdictFamily = "velkaro_process_verdict";
constexpr const char* PriorityFamily = "velkaro_process_priority";
constexpr const char* StartFamily = "velkaro_process_start_time_seconds";

#if defined(_WIN32)
constexpr const char* Platform = "windows";
#else
constexpr const char* Platform = "linux";
#endif

// Once this many histories (or as many as are kept, if more) have been
// dropped, the memory they held is handed back to the system: a name whose
// processes come and go by thousands would else leave the exporter holding
// the most it ever held.
constexpr std::size_t TrimAfterDropped = 64;

// The times of a history's points, judged on: the wall clock's, as scrapes
// and the state file have them, made steady where that clock stepped
// (Verdicts::SteadyTimes, read exactly), so that a clock set back or a
// history resumed after one loses no point and counts no time twice.
std::vector<double> SteadyTimesOf(const History& history) {
    std::vector<Verdicts::Stamp> stamps;
    stamps.reserve(history.Points().size());
    for (const HistoryPoint& point : history.Points())
        stamps.push_back(Verdicts::Stamp{point.time, point.gone});
    if (Verdicts::InOrder(stamps)) {
        std::vector<double> times;
        times.reserve(stamps.size());
        for (const Verdicts::Stamp& stamp : stamps)
            times.push_back(stamp.at);
        return times;
    }
    return Verdicts::SteadyTimes(stamps, 0);
}

// The time a history spans, on its steady times.
double SpanOf(const History& history) {
    const auto& points = history.Points();
    const bool inOrder = std::adjacent_find(points.begin(), points.end(),
                                            [](const HistoryPoint& a, const HistoryPoint& b) {
                                                return !(b.time > a.time);
                                            }) == points.end();
    if (inOrder) return points.back().time - points.front().time;
    const std::vector<double> times = SteadyTimesOf(history);
    return times.back() - times.front();
}

} // namespace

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
    for (auto& [key, entry] : entries_) {
        entry.readNow = false;
        entry.kept = false;
    }
    const auto keep = [this](const auto& which) {
        for (auto& [key, entry] : entries_)
            if (which(key)) entry.kept = true;
    };
    live_.assign(options_.names.size(), std::nullopt);
    std::vector<std::int32_t> live;
    for (std::size_t n = 0; n < options_.names.size(); ++n) {
        const std::string& name = options_.names[n];
        const auto processes = table_.GetProcessesByName(name);
        if (!processes) {
            // The look-up failed as a whole: the histories of this name wait
            // for the next scrape, and its count is not told.
            keep([&](const Key& key) { return key.name == name; });
            continue;
        }
        live.clear();
        for (const Process& process : *processes) {
            const auto sample = table_.ReadSample(process);
            if (!sample) {
                // Ended: gone with its history. Refused or unreadable: left
                // out of this scrape, the history of its identifier kept.
                if (sample.failure().kind != FailureKind::Ended) {
                    live.push_back(process.Id);
                    keep([&](const Key& key) { return key.name == name && key.id == process.Id; });
                }
                continue;
            }
            live.push_back(process.Id);
            const auto start = starts_.Seconds(sample->StartTime);
            if (!start) continue;
            const Key key{name, process.Id, *start};
            const auto [it, added] = entries_.try_emplace(key);
            Entry& entry = it->second;
            if (!added && (entry.readNow || entry.kept)) continue;
            if (added) {
                entry.history = ResumedHistory(key);
                entry.labels = "name=\"" + Report::EscapeLabelValue(name) + "\",id=\"" +
                               ToText(process.Id) + '"';
                AppendLine(entry.start, StartFamily, entry.labels, *start);
            }
            entry.sample = *sample;
            entry.readNow = true;
            HistoryPoint point;
            point.time = now;
            point.priority = sample->Priority;
            point.figures =
                ProcessFigures{sample->PrivateMemorySize, sample->Threads,  sample->Handles,
                               sample->WorkingSet,        sample->VMemSize, sample->PeakVMemSize};
            entry.history.Add(point);
        }
        std::sort(live.begin(), live.end());
        live_[n] = static_cast<std::size_t>(std::unique(live.begin(), live.end()) - live.begin());
    }
    // Histories of an earlier run whose process was not found have ended with
    // it, or belong to another process that took its identifier.
    resumed_.clear();
    Sweep();
}

History Collector::ResumedHistory(const Key& key) {
    const auto saved = resumed_.find(key);
    if (saved != resumed_.end()) {
        auto history = History::Resume(options_.historyCapacity, saved->second.stride,
                                       saved->second.samples, std::move(saved->second.points));
        resumed_.erase(saved);
        if (history) return std::move(*history);
    }
    return History(options_.historyCapacity);
}

void Collector::Sweep() {
    // The rest are gone, and their histories with them.
    droppedSinceTrim_ += std::erase_if(
        entries_, [](const auto& item) { return !item.second.readNow && !item.second.kept; });
    if (droppedSinceTrim_ >= std::max(TrimAfterDropped, entries_.size()) ||
        (droppedSinceTrim_ > 0 && entries_.empty())) {
        droppedSinceTrim_ = 0;
#if defined(__GLIBC__)
        ::malloc_trim(0);
#endif
    }
}

void Collector::Resume(std::vector<SavedHistory> saved) {
    std::lock_guard lock(mutex_);
    for (SavedHistory& history : saved) {
        const Key key{history.name, history.id, history.start};
        resumed_.insert_or_assign(key, std::move(history));
    }
}

std::optional<std::string> Collector::EncodeState() {
    std::lock_guard lock(mutex_);
    if (!scrapedSinceEncoded_) return std::nullopt;
    scrapedSinceEncoded_ = false;
    StateWriter writer;
    for (const auto& [key, entry] : entries_)
        writer.Add(key.name, key.id, key.start, entry.history);
    return writer.Finish();
}

namespace {

// Whether two series judged against their bars give one verdict: the same
// points, compared exactly, and the same bar.
bool SameSeries(const std::vector<Report::Point>& a, const std::vector<Report::Point>& b,
                const Verdicts::Materiality& barA, const Verdicts::Materiality& barB) {
    return barA.alpha == barB.alpha && barA.minRatePercentPerDay == barB.minRatePercentPerDay &&
           barA.floor == barB.floor &&
           std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](const Report::Point& p, const Report::Point& q) {
                          return p.t == q.t && p.value == q.value;
                      });
}

} // namespace

bool JudgeAgain(double judgedAt, double firstPoint, double now, const JudgePolicy& policy) {
    if (std::isnan(judgedAt)) return true;
    const double age = now - judgedAt;
    const double allowed =
        std::min(policy.maxDelaySeconds, policy.spanShare * (judgedAt - firstPoint));
    // A clock that went back leaves an age that says nothing.
    return !(age >= 0 && age < allowed);
}

void Collector::Judge(Entry& entry, double now) const {
    const auto& points = entry.history.Points();
    Judged& judged = entry.judged;
    judged.at = now;
    // The verdict on a series is that of its points and its figure's bar
    // alone, and judging costs far more than reading: a figure whose
    // points and bar are those of a figure judged before takes its verdict.
    // The virtual size and its peak are one series while the process never
    // shrank, which most processes never do.
    std::array<std::vector<Report::Point>, Report::FigureCount> series;
    std::array<Report::SeriesVerdict, Report::FigureCount> verdicts;
    const std::vector<double> times = SteadyTimesOf(entry.history);
    for (const Figure figure : Report::AllFigures) {
        const auto index = static_cast<std::size_t>(figure);
        std::vector<Report::Point>& own = series[index];
        own.reserve(points.size());
        for (std::size_t i = 0; i < points.size(); ++i) {
            if (points[i].gone) continue;
            own.push_back(
                Report::Point{times[i] - times.front(), FigureValue(points[i].figures, figure)});
        }
        const Verdicts::Materiality bar = Report::MaterialityOf(figure, options_.thresholds);
        std::size_t same = 0;
        while (same < index &&
               !SameSeries(series[same], own,
                           Report::MaterialityOf(Report::AllFigures[same], options_.thresholds),
                           bar))
            ++same;
        verdicts[index] = same < index ? verdicts[same] : Verdicts::VerdictAtLastLook(own, bar);
        const Report::SeriesVerdict& verdict = verdicts[index];
        // A rate is given once the history holds enough samples for a trend.
        judged.rate[index].clear();
        judged.margin[index].clear();
        if (verdict.trend.samples >= Report::MinimumTrendPoints && verdict.span > 0) {
            AppendLine(judged.rate[index], RateName(figure), entry.labels,
                       verdict.trend.slopePerSecond);
            AppendLine(judged.margin[index], MarginName(figure), entry.labels,
                       verdict.upperPerHour / 3600 - verdict.trend.slopePerSecond);
        }
        std::size_t holds = 0;
        while (holds < VerdictStates.size() && VerdictStates[holds].verdict != verdict.verdict)
            ++holds;
        const std::string labels = entry.labels + ",figure=\"" + Report::FigureKey(figure) + '"';
        judged.states[index].clear();
        AppendStates(
            judged.states[index], VerdictFamily, labels, VerdictStates,
            [](const VerdictState& state) { return state.state; }, holds);
    }
}

std::string Collector::Scrape(Report::ExpositionFormat format, double now) {
    std::lock_guard lock(mutex_);
    const auto began = std::chrono::steady_clock::now();
    scrapedSinceEncoded_ = true;
    Read(now);
    std::vector<const Entry*> rows;
    rows.reserve(entries_.size());
    for (auto& [key, entry] : entries_) {
        if (!entry.readNow) continue;
        if (JudgeAgain(entry.judged.at, entry.history.Points().front().time, now, options_.judging))
            Judge(entry, now);
        rows.push_back(&entry);
    }
    return Render(rows, format, began);
}

std::string Collector::Render(const std::vector<const Entry*>& rows,
                              Report::ExpositionFormat format,
                              std::chrono::steady_clock::time_point began) const {
    std::string out;
    // About what a process's lines take, so the reply grows once or twice.
    out.reserve(8192 + rows.size() * 6144);
    AppendFamily(out, format, Report::NameProcessesMetric, "gauge",
                 "Processes of the watched name running at the scrape.");
    for (std::size_t n = 0; n < options_.names.size(); ++n) {
        if (!live_[n]) continue;
        out += Report::NameProcessesMetric;
        out += "{name=\"";
        out += Report::EscapeLabelValue(options_.names[n]);
        out += "\"} ";
        AppendValue(out, static_cast<double>(*live_[n]));
        out += '\n';
    }
    for (const Figure figure : Report::AllFigures) {
        const char* name = Report::MetricName(figure);
        AppendFamily(out, format, name, "gauge", Report::MetricHelp(figure));
        for (const Entry* row : rows)
            AppendLine(out, name, row->labels,
                       FigureValue(row->history.Points().back().figures, figure));
    }
    AppendFamily(out, format, PriorityFamily, "stateset",
                 "Scheduling priority class of the process.");
    for (const Entry* row : rows)
        AppendStates(
            out, PriorityFamily, row->labels, LogFormat::PriorityNames,
            [](const auto& state) { return state; },
            static_cast<std::size_t>(row->sample.Priority));
    AppendFamily(out, format, StartFamily, "gauge",
                 "Start time of the process since the epoch, in seconds.");
    for (const Entry* row : rows)
        out += row->start;
    for (const Figure figure : Report::AllFigures) {
        const auto index = static_cast<std::size_t>(figure);
        AppendFamily(out, format, RateName(figure), "gauge",
                     "Growth rate of " + std::string(Report::FigureName(figure)) +
                         " over the process's history (least-squares slope), per second.");
        for (const Entry* row : rows)
            out += row->judged.rate[index];
        AppendFamily(out, format, MarginName(figure), "gauge",
                     "Half-width of the confidence interval of the growth rate of " +
                         std::string(Report::FigureName(figure)) +
                         " at the verdict's significance, per second.");
        for (const Entry* row : rows)
            out += row->judged.margin[index];
    }
    AppendFamily(out, format, VerdictFamily, "stateset",
                 "Whether a figure of the process grows, shrinks, grew and then stopped, stays "
                 "steady or cannot be told yet, as velkaro-report judges its history.");
    for (const Entry* row : rows)
        for (const std::string& states : row->judged.states)
            out += states;
    AppendFamily(out, format, "velkaro_process_history_seconds", "gauge",
                 "Time the process's history spans, in seconds.");
    for (const Entry* row : rows)
        AppendLine(out, "velkaro_process_history_seconds", row->labels, SpanOf(row->history));
    AppendFamily(out, format, "velkaro_process_history_samples", "gauge",
                 "Samples the process's history keeps (it thins itself when full).");
    for (const Entry* row : rows)
        AppendLine(out, "velkaro_process_history_samples", row->labels,
                   static_cast<double>(row->history.Points().size()));
    // OpenMetrics has a type of its own for it, whose family drops the _info.
    const bool open = format == Report::ExpositionFormat::OpenMetrics;
    const std::string_view info = Report::BuildInfoMetric;
    AppendFamily(out, format, open ? info.substr(0, info.size() - 5) : info,
                 open ? "info" : "gauge", "Version and platform of velkaro-exporter, always 1.");
    out += info;
    out += "{version=\"";
    out += Report::EscapeLabelValue(Version);
    out += "\",platform=\"";
    out += Platform;
    out += "\"} 1\n";
    AppendFamily(out, format, Report::ScrapeDurationMetric, "gauge",
                 "Time this scrape took to read the processes, judge them and write this "
                 "reply, in seconds.");
    out += Report::ScrapeDurationMetric;
    out += ' ';
    AppendValue(out,
                std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count());
    out += '\n';
    if (open) out += "# EOF\n";
    return out;
}

} // namespace Velkaro::Exporter
