// The chart layout as data, over a table of histories, and its painters: SVG
// and QPainter draw every text the layout holds, and nothing else.
#include "ChartCases.h"
#include "report/ChartSvg.h"
#include "ui/ChartWindow.h"

#include <QImage>
#include <QPaintEngine>
#include <QPainter>
#include <QPalette>
#include <QTextItem>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <map>
#include <optional>
#include <regex>

namespace Velkaro::Test {
namespace {

// The clock's ticks in UTC, whatever the machine's zone.
class UtcClock {
public:
    UtcClock() {
        if (const char* zone = std::getenv("TZ")) before_ = zone;
        setenv("TZ", "UTC", 1);
        tzset();
    }
    ~UtcClock() {
        if (before_)
            setenv("TZ", before_->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    UtcClock(const UtcClock&) = delete;
    UtcClock& operator=(const UtcClock&) = delete;

private:
    std::optional<std::string> before_;
};

const Report::Panel& PanelOf(const Report::Layout& layout, Report::Figure figure) {
    return layout.panels[static_cast<std::size_t>(figure)];
}

TEST(ChartLayout, EachHistoryGivesItsAxesTicksCaptionsAndMarks) {
    const UtcClock utc;
    struct Expect {
        std::string privateCaption; // a prefix where the rate may vary in its last digit
        std::string threadsCaption;
        double timeStep;
        std::vector<std::string> timeLabels;
        std::vector<std::string> markers;
        bool trend;
        std::size_t lines, others;
    };
    const std::map<std::string, Expect> expected{
        // Flat for half an hour or less: too early to rule out a leak in
        // steps (memory needs an hour without a step up, threads half an
        // hour, which the two longest of these just reach).
        {"steady",
         {"too early to tell",
          "steady",
          600,
          {"08:00", "08:10", "08:20", "08:30"},
          {},
          false,
          1,
          0}},
        {"growing",
         {"growing +120", "steady", 600, {"08:00", "08:10", "08:20", "08:30"}, {}, true, 1, 0}},
        {"gone",
         {"too early to tell",
          "too early to tell",
          300,
          {"08:00", "08:05", "08:10", "08:15"},
          {"---"},
          false,
          1,
          0}},
        {"gone late",
         {"inconclusive (its last part is missing)",
          "inconclusive (its last part is missing)",
          600,
          {"08:00", "08:10", "08:20"},
          {"---"},
          false,
          1,
          0}},
        {"restarted",
         {"too early to tell",
          "too early to tell",
          300,
          {"08:00", "08:05", "08:10", "08:15", "08:20"},
          {"---", "701"},
          false,
          1,
          1}},
        {"few",
         {"too few samples",
          "too few samples",
          10,
          {"08:00:00", "08:00:10", "08:00:20", "08:00:30", "08:00:40"},
          {},
          false,
          1,
          0}},
        {"one point",
         {"too few samples", "too few samples", 1, {"08:00:00", "08:00:01"}, {}, false, 1, 0}},
        {"a week",
         {"growing +1.0 MiB/h",
          "steady",
          172800,
          {"16 Jan", "18 Jan", "20 Jan", "22 Jan"},
          {},
          true,
          1,
          0}},
    };
    for (const ChartCase& c : ChartCases()) {
        SCOPED_TRACE(c.name);
        const Expect& e = expected.at(c.name);
        const Report::Layout layout = WindowLayout(ChartDataOf(c));
        ASSERT_EQ(layout.panels.size(), 6u);
        const Report::Panel& memory = PanelOf(layout, Report::Figure::PrivateMemory);
        EXPECT_EQ(memory.caption.text.rfind(e.privateCaption, 0), 0u) << memory.caption.text;
        EXPECT_EQ(memory.caption.colour, Report::VerdictColour(memory.caption.verdict));
        EXPECT_EQ(PanelOf(layout, Report::Figure::Threads).caption.text, e.threadsCaption);
        EXPECT_EQ(memory.trend.has_value(), e.trend);
        EXPECT_EQ(layout.time.step, e.timeStep);
        std::vector<std::string> labels, markers;
        for (const Report::Tick& tick : layout.timeTicks)
            labels.push_back(tick.label);
        EXPECT_EQ(labels, e.timeLabels);
        for (const Report::Marker& marker : layout.markers)
            markers.push_back(marker.label);
        EXPECT_EQ(markers, e.markers);
        EXPECT_EQ(memory.series.size(), e.lines);
        EXPECT_EQ(memory.others.size(), e.others);
        EXPECT_LE(memory.series.front().size(), History::DefaultCapacity + 1);

        // Everything lies within its panel, the panels one under another, and
        // the value labels go up in round steps.
        double above = 0;
        for (const Report::Panel& panel : layout.panels) {
            SCOPED_TRACE(panel.title);
            const Report::Box& box = panel.plot;
            EXPECT_GT(box.top, above);
            EXPECT_LT(box.top, box.bottom);
            EXPECT_LT(panel.titleAt.y, box.top);
            above = box.bottom;
            const auto inside = [&](Report::Pixel p) {
                return p.x >= box.left - 0.01 && p.x <= box.right + 0.01 && p.y >= box.top - 0.01 &&
                       p.y <= box.bottom + 0.01;
            };
            for (const auto* lines : {&panel.series, &panel.others}) {
                for (const auto& line : *lines) {
                    for (const Report::Pixel& p : line)
                        EXPECT_TRUE(inside(p)) << p.x << "," << p.y;
                }
            }
            if (panel.trend) {
                EXPECT_TRUE(inside(panel.trend->first) && inside(panel.trend->second));
            }
            ASSERT_GE(panel.valueTicks.size(), 2u);
            for (std::size_t i = 1; i < panel.valueTicks.size(); ++i) {
                EXPECT_LT(panel.valueTicks[i].pixel, panel.valueTicks[i - 1].pixel);
                EXPECT_NE(panel.valueTicks[i].label, panel.valueTicks[i - 1].label);
            }
            EXPECT_NEAR(panel.valueTicks.front().pixel, box.bottom, 0.01);
        }
        EXPECT_LT(above, layout.timeLabelY);
        EXPECT_LE(layout.timeLabelY, layout.height);
        for (const Report::Tick& tick : layout.timeTicks) {
            EXPECT_GE(tick.pixel, layout.panels[0].plot.left);
            EXPECT_LE(tick.pixel, layout.panels[0].plot.right);
        }
    }
}

// The trend line is the report's: its rate, through the middle of the points
// (a least-squares line), from the first point to the last.
TEST(ChartLayout, TheTrendLineIsTheReportsRateThroughTheMiddleOfThePoints) {
    const auto cases = ChartCases();
    const ChartCase& growing = cases[1];
    ASSERT_EQ(growing.name, "growing");
    const Chart::ChartData data = ChartDataOf(growing);
    const Report::Layout layout = WindowLayout(data);
    const Report::Panel& memory = PanelOf(layout, Report::Figure::PrivateMemory);
    ASSERT_TRUE(memory.trend);
    const auto& [from, to] = *memory.trend;
    EXPECT_DOUBLE_EQ(from.x, memory.series.front().front().x);
    EXPECT_DOUBLE_EQ(to.x, memory.series.front().back().x);
    // Back from pixels to bytes and seconds: the slope is the report's rate.
    const Report::Axis& axis = memory.values;
    const double bytesPerPixel = (axis.hi - axis.lo) / (memory.plot.bottom - memory.plot.top);
    const double secondsPerPixel =
        (layout.time.hi - layout.time.lo) / (memory.plot.right - memory.plot.left);
    const double slope = -(to.y - from.y) * bytesPerPixel / ((to.x - from.x) * secondsPerPixel);
    EXPECT_NEAR(slope, memory.result.trend.slopePerSecond,
                1e-6 * memory.result.trend.slopePerSecond);
    // The points lie on both sides of it about equally: its middle is theirs.
    double above = 0;
    for (std::size_t i = 0; i < memory.series.front().size(); ++i) {
        const Report::Pixel& p = memory.series.front()[i];
        const double lineY = from.y + (to.y - from.y) * (p.x - from.x) / (to.x - from.x);
        above += lineY - p.y;
    }
    EXPECT_NEAR(above / static_cast<double>(memory.series.front().size()), 0, 0.05);
}

std::vector<std::string> SvgTexts(const std::string& svg) {
    std::vector<std::string> texts;
    const std::regex text(R"(<(text|tspan)[^>]*>([^<]*))");
    for (auto it = std::sregex_iterator(svg.begin(), svg.end(), text); it != std::sregex_iterator();
         ++it) {
        std::string t = (*it)[2].str();
        while (!t.empty() && t.back() == ' ')
            t.pop_back();
        for (const auto& [escaped, plain] : std::vector<std::pair<std::string, std::string>>{
                 {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&amp;", "&"}}) {
            for (std::size_t at; (at = t.find(escaped)) != std::string::npos;)
                t.replace(at, escaped.size(), plain);
        }
        texts.push_back(t);
    }
    std::sort(texts.begin(), texts.end());
    return texts;
}

// A paint device that keeps the texts drawn on it.
class TextRecorder : public QPaintDevice {
public:
    std::vector<std::string> texts;

    QPaintEngine* paintEngine() const override { return &engine_; }

protected:
    int metric(PaintDeviceMetric metric) const override {
        switch (metric) {
        case PdmWidth:
            return 900;
        case PdmHeight:
            return 700;
        case PdmDpiX:
        case PdmDpiY:
        case PdmPhysicalDpiX:
        case PdmPhysicalDpiY:
            return 96;
        case PdmDepth:
            return 32;
        case PdmDevicePixelRatio:
            return 1;
        case PdmDevicePixelRatioScaled:
            return static_cast<int>(devicePixelRatioFScale());
        default:
            return 1;
        }
    }

private:
    class Engine : public QPaintEngine {
    public:
        explicit Engine(TextRecorder& owner) : QPaintEngine(AllFeatures), owner_(owner) {}
        bool begin(QPaintDevice*) override { return true; }
        bool end() override { return true; }
        void updateState(const QPaintEngineState&) override {}
        void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override {}
        void drawPath(const QPainterPath&) override {}
        void drawPolygon(const QPointF*, int, PolygonDrawMode) override {}
        void drawTextItem(const QPointF&, const QTextItem& item) override {
            owner_.texts.push_back(item.text().toStdString());
        }
        Type type() const override { return User; }

    private:
        TextRecorder& owner_;
    };
    mutable Engine engine_{*this};
};

TEST(ChartPainters, SvgAndQPainterDrawEveryTextOfTheLayout) {
    for (const ChartCase& c : ChartCases()) {
        SCOPED_TRACE(c.name);
        const Report::Layout layout = WindowLayout(ChartDataOf(c));
        const std::vector<std::string> texts = TextsOf(layout);

        const std::vector<std::string> svg = Report::PaintSvg(layout);
        ASSERT_EQ(svg.size(), 1u) << "one picture of stacked panels";
        EXPECT_EQ(SvgTexts(svg[0]), texts);

        TextRecorder recorder;
        {
            QPainter painter(&recorder);
            PaintChart(painter, layout, QPalette(), QFont());
        }
        std::sort(recorder.texts.begin(), recorder.texts.end());
        EXPECT_EQ(recorder.texts, texts);

        // In pixels: the figure's blue, and the verdict's colour where a trend
        // line is drawn.
        QImage image(900, 700, QImage::Format_RGB32);
        image.fill(Qt::white);
        {
            QPainter painter(&image);
            PaintChart(painter, layout, QPalette(), QFont());
        }
        const auto count = [&](Report::Rgb colour) {
            std::size_t n = 0;
            for (int y = 0; y < image.height(); ++y) {
                for (int x = 0; x < image.width(); ++x)
                    n += image.pixel(x, y) == qRgb(colour.r, colour.g, colour.b);
            }
            return n;
        };
        EXPECT_GT(count(Report::SeriesColour), 0u);
        const Report::Panel& memory = PanelOf(layout, Report::Figure::PrivateMemory);
        if (memory.trend) {
            EXPECT_GT(count(memory.caption.colour), 50u);
        }
    }
}

// The report's charts: a picture for each figure, with its time labels under it.
TEST(ChartPainters, TheReportsChartsAreAPictureForEachFigure) {
    const auto cases = ChartCases();
    const Chart::ChartData data = ChartDataOf(cases[2]); // gone
    const Report::Thresholds thresholds;
    const Report::Layout layout = Report::LayOutChart(
        {data.process, thresholds, nullptr, false, {}, false}, Report::ReportChartStyle());
    const std::vector<std::string> pictures = Report::PaintSvg(layout);
    ASSERT_EQ(pictures.size(), 6u);
    for (std::size_t i = 0; i < pictures.size(); ++i) {
        const Report::Panel& panel = layout.panels[i];
        EXPECT_NE(
            pictures[i].find("data-figure=\"" + std::string(Report::FigureName(panel.figure))),
            std::string::npos);
        EXPECT_NE(pictures[i].find(">" + panel.caption.text + "<"), std::string::npos);
        EXPECT_NE(pictures[i].find(">---<"), std::string::npos) << "where the process went";
        for (const Report::Tick& tick : layout.timeTicks)
            EXPECT_NE(pictures[i].find(">" + tick.label + "<"), std::string::npos);
    }
}

// A warm-up left out of the verdicts (--skip) is still drawn, and inside the
// chart: the value axis covers every point drawn, not only those judged.
TEST(ChartLayout, AWarmUpLeftOutOfTheVerdictStaysInsideTheChart) {
    History history;
    for (int i = 0; i < 20; ++i)
        history.Add(ChartPoint(ChartStart + i * 10, 200 * MiB));
    AddSteady(history, ChartStart, 20, 100);
    const Report::ProcessLog log = Chart::LogOf(history, "svc", "7");
    Report::Thresholds thresholds;
    thresholds.skipSeconds = 250;
    const Report::Layout layout = Report::LayOutChart({log, thresholds, nullptr, false, {}, false},
                                                      Report::ReportChartStyle());
    const Report::Panel& memory = PanelOf(layout, Report::Figure::PrivateMemory);
    // Flat for a quarter of an hour: too early to tell, not the fall from
    // the warm-up.
    EXPECT_EQ(memory.caption.text, "too early to tell") << "judged without the warm-up";
    ASSERT_EQ(memory.series.size(), 1u);
    EXPECT_EQ(memory.series[0].size(), 120u);
    for (const Report::Pixel& p : memory.series[0])
        EXPECT_GE(p.y, memory.plot.top - 0.01);
}

} // namespace
} // namespace Velkaro::Test
