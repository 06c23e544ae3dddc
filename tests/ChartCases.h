// Histories of a watched row, each a case the charts must draw right: steady,
// growing, gone, restarted under a followed name, too few points, one point,
// and a week of points at the history's bound. Shared by the chart tests on
// Linux and under Wine, so every painter is checked on the same cases.
#pragma once

#include "ui/ChartRules.h"
#include "watch/History.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace Velkaro::Test {

// 2027-01-15 08:00:00 UTC.
constexpr double ChartStart = 1'800'000'000;
constexpr double MiB = 1024.0 * 1024;

struct ChartCase {
    std::string name;
    History history;
    bool followed = false;
    std::vector<History> others; // the other processes of a followed name
};

inline HistoryPoint ChartPoint(double time, double privateBytes, int threads = 4,
                               int handles = 40) {
    HistoryPoint point;
    point.time = time;
    point.figures.PrivateMemorySize = static_cast<std::int64_t>(privateBytes);
    point.figures.WorkingSet = static_cast<std::int64_t>(privateBytes) + 8 * 1024 * 1024;
    point.figures.VMemSize = 300 * 1024 * 1024;
    point.figures.PeakVMemSize = 300 * 1024 * 1024;
    point.figures.Threads = threads;
    point.figures.Handles = handles;
    return point;
}

inline HistoryPoint GonePoint(double time) {
    HistoryPoint point;
    point.time = time;
    point.gone = true;
    return point;
}

// Up to 96 KiB of noise, the same on every run.
inline double ChartNoise(int i) {
    return static_cast<double>((i * 7919) % 97) * 1024;
}

// From first to first + count - 1 samples, every step seconds from at.
inline void AddSteady(History& history, double at, int first, int count, double step = 10) {
    for (int i = first; i < first + count; ++i)
        history.Add(ChartPoint(at + i * step, 50 * MiB + ChartNoise(i)));
}

inline std::vector<ChartCase> ChartCases() {
    std::vector<ChartCase> cases;
    {
        ChartCase c{"steady", History(), false, {}};
        AddSteady(c.history, ChartStart, 0, 200);
        cases.push_back(std::move(c));
    }
    {
        ChartCase c{"growing", History(), false, {}};
        for (int i = 0; i < 200; ++i) // 2 MiB a minute
            c.history.Add(ChartPoint(ChartStart + i * 10, 20 * MiB + i * MiB / 3 + ChartNoise(i)));
        cases.push_back(std::move(c));
    }
    {
        ChartCase c{"gone", History(), false, {}};
        AddSteady(c.history, ChartStart, 0, 100);
        c.history.Add(GonePoint(ChartStart + 1000));
        cases.push_back(std::move(c));
    }
    {
        // Unreadable for ten minutes, then gone: the end of its series is missing.
        ChartCase c{"gone late", History(), false, {}};
        AddSteady(c.history, ChartStart, 0, 100);
        c.history.Add(GonePoint(ChartStart + 990 + 600));
        cases.push_back(std::move(c));
    }
    {
        // The chart of the second process of a followed name: the first went
        // at 600 s and the second began ten seconds later.
        ChartCase c{"restarted", History(), true, {History()}};
        AddSteady(c.others[0], ChartStart, 0, 60);
        c.others[0].Add(GonePoint(ChartStart + 600));
        AddSteady(c.history, ChartStart, 61, 60);
        cases.push_back(std::move(c));
    }
    {
        ChartCase c{"few", History(), false, {}};
        AddSteady(c.history, ChartStart, 0, 5);
        cases.push_back(std::move(c));
    }
    {
        ChartCase c{"one point", History(), false, {}};
        AddSteady(c.history, ChartStart, 0, 1);
        cases.push_back(std::move(c));
    }
    {
        // A week at one sample a minute, growing 1 MiB an hour: thinned to
        // the history's bound.
        ChartCase c{"a week", History(), false, {}};
        for (int i = 0; i < 7 * 24 * 60; ++i)
            c.history.Add(
                ChartPoint(ChartStart + i * 60.0, 20 * MiB + i * MiB / 60 + ChartNoise(i)));
        cases.push_back(std::move(c));
    }
    return cases;
}

// What a chart window reads of a case: its row is process "701" of "svc".
inline Chart::ChartData ChartDataOf(const ChartCase& c) {
    Chart::ChartData data;
    data.title = "svc (701)";
    data.process = Chart::LogOf(c.history, "svc", "701");
    data.followed = c.followed;
    for (std::size_t i = 0; i < c.others.size(); ++i)
        data.others.push_back(Chart::LogOf(c.others[i], "svc", std::to_string(700 + i)));
    Chart::Judge(data);
    return data;
}

// Every text of a layout, sorted, as each painter must draw it: each panel's
// title, caption, value labels and marks, and the time labels once.
inline std::vector<std::string> TextsOf(const Report::Layout& layout) {
    std::vector<std::string> texts;
    for (const Report::Panel& panel : layout.panels) {
        texts.push_back(panel.title);
        texts.push_back(panel.caption.text);
        for (const Report::Tick& tick : panel.valueTicks)
            texts.push_back(tick.label);
        for (const Report::Marker& marker : layout.markers)
            texts.push_back(marker.label);
    }
    for (const Report::Tick& tick : layout.timeTicks)
        texts.push_back(tick.label);
    std::sort(texts.begin(), texts.end());
    return texts;
}

// The layout of a chart window of 900 x 700 pixels, text 16 pixels high.
inline Report::Layout WindowLayout(const Chart::ChartData& data) {
    return Chart::LayOut(data, Report::WindowChartStyle(900, 700, 16, {}));
}

} // namespace Velkaro::Test
