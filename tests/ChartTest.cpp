// The chart window: its rules without widgets, and the window offscreen over a
// watch list whose clock and process table the test drives. What it says of a
// series is what velkaro-report says of the same process's log.
#include "FakeProc.h"
#include "ListCells.h"
#include "TestSupport.h"
#include "report/Analysis.h"
#include "report/LogReader.h"
#include "report/Render.h"
#include "ui/ChartRules.h"
#include "ui/VelkaroForm.h"

#include <QComboBox>
#include <QLineEdit>
#include <QTableView>
#include <QTest>

#include <gtest/gtest.h>

#include <map>
#include <regex>

namespace Velkaro::Test {
namespace {

TEST(ChartAxes, ValuesTakeRoundStepsInBinaryUnits) {
    constexpr double MiB = 1024.0 * 1024;
    struct Case {
        double lo, hi;
        bool bytes;
        std::vector<std::string> labels;
    };
    const std::vector<Case> cases = {
        {0, 5 * MiB, true, {"0", "2 MiB", "4 MiB", "6 MiB"}},
        {49.6 * MiB, 52.4 * MiB, true, {"49 MiB", "50 MiB", "51 MiB", "52 MiB", "53 MiB"}},
        {100, 900, true, {"0", "500 B", "1000 B"}},
        {0, 3.5 * 1024 * MiB, true, {"0", "2 GiB", "4 GiB"}},
        {3, 7, false, {"2", "4", "6", "8"}},
        {0, 0, false, {"0", "1"}},
    };
    for (const Case& c : cases) {
        const Report::Axis axis = Report::ValueAxis(c.lo, c.hi, c.bytes, 3);
        std::vector<std::string> labels;
        for (const double tick : axis.ticks)
            labels.push_back(Report::ValueLabel(tick, axis, c.bytes));
        EXPECT_EQ(labels, c.labels) << c.lo << " " << c.hi;
        EXPECT_LE(axis.lo, c.lo);
        EXPECT_GT(axis.hi, c.hi) << "the highest value stays inside the chart";
    }
}

// Large values with small changes: every tick has a label of its own, in a
// unit small enough to tell them apart.
TEST(ChartAxes, TicksOfLargeValuesHaveLabelsOfTheirOwn) {
    constexpr double MiB = 1024.0 * 1024, GiB = 1024 * MiB, TiB = 1024 * GiB;
    for (const auto& [lo, hi] : std::vector<std::pair<double, double>>{
             {20 * TiB, 20 * TiB + 3 * MiB},
             {1023 * GiB + 0.5 * MiB, 1023 * GiB + 2.5 * MiB},
             {5 * TiB, 5 * TiB + 40 * GiB},
         }) {
        const Report::Axis axis = Report::ValueAxis(lo, hi, true, 3);
        std::vector<std::string> labels;
        for (const double tick : axis.ticks)
            labels.push_back(Report::ValueLabel(tick, axis, true));
        ASSERT_GE(labels.size(), 2u);
        for (std::size_t i = 1; i < labels.size(); ++i)
            EXPECT_NE(labels[i], labels[i - 1]) << lo << " " << hi;
        EXPECT_LE(axis.lo, lo);
        EXPECT_GT(axis.hi, hi);
    }
}

TEST(ChartAxes, TimesFallOnTheClock) {
    const double start = 1'800'000'007; // some seconds past a minute
    struct Case {
        double span, step;
    };
    for (const Case c :
         {Case{50, 10}, Case{600, 120}, Case{4 * 3600, 3600}, Case{9 * 86400, 172800}}) {
        const Report::Axis axis = Report::TimeAxis(start, start + c.span);
        EXPECT_EQ(axis.step, c.step) << c.span;
        ASSERT_FALSE(axis.ticks.empty());
        for (const double tick : axis.ticks) {
            EXPECT_GE(tick, start);
            EXPECT_LE(tick, start + c.span);
        }
    }
    EXPECT_EQ(Report::TimeLabel(start, Report::TimeAxis(start, start + 50)).size(), 8u)
        << "seconds shown for short steps";
    EXPECT_EQ(Report::TimeLabel(start, Report::TimeAxis(start, start + 600)).size(), 5u);
}

TEST(ChartRules, AHistoryIsTheLogItsRowWroteWithAGapWhereTheProcessWent) {
    History history;
    for (int i = 0; i < 5; ++i) {
        HistoryPoint point;
        point.time = 100 + i;
        point.gone = i >= 3;
        point.figures.Threads = i + 1;
        history.Add(point);
    }
    const Report::ProcessLog log = Chart::LogOf(history, "svc", "7");
    ASSERT_EQ(log.samples.size(), 5u);
    EXPECT_EQ(log.samples[2].Value(Report::Figure::Threads), 3);
    EXPECT_TRUE(log.samples[3].IsGap() && log.samples[4].IsGap());
    EXPECT_EQ(Report::WentAt(log), 103.0);
}

// The wall clock set back an hour half-way through an hour's watch, and one
// sample stamped a day ahead before that: the chart and its verdicts keep
// every sample, on an hour of time, and the leak is seen.
TEST(ChartRules, AHistoryWhoseClockSteppedKeepsEverySample) {
    History history;
    for (int i = 0; i < 720; ++i) {
        HistoryPoint point;
        point.time = 1'800'000'000 + 5.0 * i - (i >= 360 ? 3600 : 0) + (i == 100 ? 86400 : 0);
        point.figures.PrivateMemorySize = 100'000'000 + 20'000 * i;
        point.figures.Threads = 4;
        history.Add(point);
    }
    Chart::ChartData data;
    data.process = Chart::LogOf(history, "leaky", "7");
    Chart::Judge(data);
    const auto& samples = data.process.samples;
    ASSERT_EQ(samples.size(), 720u);
    for (std::size_t i = 1; i < samples.size(); ++i)
        EXPECT_GT(samples[i].time, samples[i - 1].time) << i;
    EXPECT_DOUBLE_EQ(samples.back().time - samples.front().time, 5.0 * 719);
    const Report::FigureSummary& memory =
        data.summary.figures[static_cast<std::size_t>(Report::Figure::PrivateMemory)];
    EXPECT_EQ(memory.samples, 720u);
    EXPECT_EQ(memory.result.verdict, Report::Verdict::Growing);
}

TEST(ChartRules, HandoversAreEveryEndAndEveryLaterBeginningInTimeOrder) {
    const auto logOf = [](double from, double to, bool went, const std::string& id) {
        History history;
        for (double t = from; t <= to; t += 1) {
            HistoryPoint point;
            point.time = t;
            history.Add(point);
        }
        if (went) {
            HistoryPoint gone;
            gone.time = to + 1;
            gone.gone = true;
            history.Add(gone);
        }
        return Chart::LogOf(history, "svc", id);
    };
    // Listed out of time order: a restart's row may come before an older one.
    const Report::ProcessLog second = logOf(12, 20, true, "8"), first = logOf(0, 10, true, "7"),
                             third = logOf(21, 30, false, "9"), empty;
    const auto handovers = Report::Handovers({&second, &first, &empty, &third});
    const std::vector<std::tuple<double, bool, std::string>> expected{
        {11, false, "7"}, {12, true, "8"}, {21, false, "8"}, {21, true, "9"}};
    ASSERT_EQ(handovers.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(std::tuple(handovers[i].time, handovers[i].began, handovers[i].id), expected[i])
            << i;
    }
    EXPECT_TRUE(Report::Handovers({&third}).empty()) << "one running process: none";
}

// A watch list over a fake process whose private memory grows 2 MiB a minute
// and whose threads stay, refreshed every 10 s of the test's clock.
class Charts : public ::testing::Test {
protected:
    FakeProc proc;
    TempDir dir;
    std::unique_ptr<VelkaroForm> form;
    std::chrono::system_clock::time_point now =
        std::chrono::system_clock::from_time_t(1'800'000'000);
    long dataKb = 2000;

    void SetUp() override {
        proc.Add({.pid = 700, .comm = "leaky"});
        form = std::make_unique<VelkaroForm>(proc.root(), nullptr, [this] { return now; });
        form->show();
        form->SetFolder(QString::fromStdString(dir.path()));
        form->RefreshButton_Click();
        form->ProcessNameComboBox->setCurrentIndex(form->ProcessNameComboBox->findText("leaky"));
        form->AddProcessButton_Click();
        ASSERT_EQ(RowCount(*form->ProcessDetailListView), 1);
    }

    void Grow(int ticks) {
        for (int i = 0; i < ticks; ++i) {
            now += std::chrono::seconds(10);
            dataKb += 2 * 1024 / 6; // 2 MiB a minute at one tick every 10 s
            const long noise = (i * 7919) % 97;
            proc.Write(
                700, "status",
                FakeProc::StatusText({.pid = 700, .comm = "leaky", .vmDataKb = dataKb + noise}));
            form->RefreshTimer_Tick();
        }
    }
};

TEST_F(Charts, ARowsChartSaysWhatTheReportSaysOfItsLog) {
    ChartWindow* chart = form->OpenChart(0);
    ASSERT_NE(chart, nullptr);
    EXPECT_EQ(chart->windowTitle(), "leaky (700)");
    EXPECT_EQ(chart->Captions()[0].text, "too few samples");
    EXPECT_EQ(form->OpenChart(0), chart) << "one window per row";

    Grow(180);
    const auto& captions = chart->Captions();
    EXPECT_EQ(captions[0].verdict, Report::Verdict::Growing) << captions[0].text;
    EXPECT_EQ(captions[0].text.rfind("growing +", 0), 0u) << captions[0].text;
    EXPECT_TRUE(chart->CurrentLayout().panels[0].trend);
    // Its flat figure is too early to tell after three minutes.
    EXPECT_EQ(captions[4].text, "too early to tell") << captions[4].text;

    // velkaro-report on the log the row wrote says the same, in its table and
    // over each chart of its HTML.
    const auto read = Report::ReadLogs({dir / "leaky_700.csv"}, {});
    ASSERT_TRUE(std::holds_alternative<Report::LogSet>(read));
    const auto& logs = std::get<Report::LogSet>(read);
    const Report::Thresholds thresholds;
    const auto summaries = Report::SummariseAll(logs, thresholds);
    ASSERT_EQ(summaries.size(), 1u);
    const std::string html = Report::HtmlReport({logs, summaries, thresholds, 1});
    const std::regex caption(
        R"re(data-figure="([a-z ]+)".*?<tspan class="caption"[^>]*>([^<]*)<)re");
    std::map<std::string, std::string> htmlCaptions;
    for (auto it = std::sregex_iterator(html.begin(), html.end(), caption);
         it != std::sregex_iterator(); ++it)
        htmlCaptions[(*it)[1].str()] = (*it)[2].str();
    ASSERT_EQ(htmlCaptions.size(), Report::FigureCount) << html.substr(0, 2000);
    for (std::size_t i = 0; i < Report::FigureCount; ++i) {
        const Report::Figure figure = Report::AllFigures[i];
        const auto& reported = summaries[0].figures[i].result;
        EXPECT_EQ(reported.verdict, captions[i].verdict) << Report::FigureName(figure);
        EXPECT_EQ(htmlCaptions[Report::FigureName(figure)], captions[i].text);
        if (reported.verdict == Report::Verdict::Growing) {
            EXPECT_NE(captions[i].text.find(
                          Report::HumanSlope(figure, reported.trend.slopePerSecond * 3600)),
                      std::string::npos)
                << captions[i].text;
        }
    }
}

TEST_F(Charts, ChartsOpenSideBySideAndARemovedRowClosesItsOwn) {
    proc.Add({.pid = 701, .comm = "leaky"});
    form->AddProcessButton_Click(); // rows: 700, 701 (700 is watched already)
    ASSERT_EQ(RowCount(*form->ProcessDetailListView), 2);
    // Enter on a row, and a double-click, open its chart.
    form->ProcessDetailListView->setFocus();
    form->ProcessDetailListView->setCurrentIndex(form->ProcessDetailListView->model()->index(1, 0));
    QTest::keyClick(form->ProcessDetailListView, Qt::Key_Return);
    ASSERT_EQ(form->ChartWindows().size(), 1u);
    ChartWindow* first = form->ChartWindows()[0];
    EXPECT_EQ(first->windowTitle(), "leaky (701)");
    const QRect cell =
        form->ProcessDetailListView->visualRect(form->ProcessDetailListView->model()->index(0, 0));
    // A double-click as a mouse gives it: press, release, then press and double-click.
    QWidget* viewport = form->ProcessDetailListView->viewport();
    QTest::mouseClick(viewport, Qt::LeftButton, {}, cell.center());
    QTest::mouseDClick(viewport, Qt::LeftButton, {}, cell.center());
    ASSERT_EQ(form->ChartWindows().size(), 2u);

    // Closing one leaves the other and the list as they were.
    first->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_EQ(form->ChartWindows().size(), 1u);
    EXPECT_EQ(RowCount(*form->ProcessDetailListView), 2);
    Grow(3);
    EXPECT_EQ(form->ChartWindows().size(), 1u);

    // Removing the row closes its chart.
    form->ProcessDetailListView->clearSelection();
    form->ProcessDetailListView->selectRow(0);
    form->RemoveItemButton_Click();
    EXPECT_TRUE(form->ChartWindows().empty());
}

TEST_F(Charts, AProcessThatWentStopsItsChartsWithAMarker) {
    ChartWindow* chart = form->OpenChart(0);
    Grow(20);
    proc.Remove(700);
    form->RefreshTimer_Tick();
    form->RefreshTimer_Tick();
    const QImage image = chart->grab().toImage();
    EXPECT_FALSE(image.isNull());
    const auto& history = form->Watch().Rows()[0].history;
    const Report::Layout layout = chart->CurrentLayout();
    ASSERT_EQ(layout.markers.size(), 1u);
    EXPECT_EQ(layout.markers[0].label, "---");
    EXPECT_EQ(layout.markers[0].time, history.Points().back().time);
    // Kept beside the build as a picture of the chart window.
    EXPECT_TRUE(image.save(VELKARO_ARTEFACT_DIR "/chart-window.png"));
}

TEST_F(Charts, TheChartOfAFollowedNameMarksWhereOneProcessEndedAndTheNextBegan) {
    form->Watch().Follow("leaky", true);
    Grow(6);
    for (int restart = 1; restart <= 2; ++restart) {
        proc.Remove(699 + restart);
        now += std::chrono::seconds(10);
        form->RefreshTimer_Tick(); // gone
        proc.Add({.pid = 700 + restart, .comm = "leaky", .startTime = 2000u + restart});
        for (int i = 0; i < 6; ++i) {
            now += std::chrono::seconds(10);
            form->RefreshTimer_Tick();
        }
    }
    ASSERT_EQ(RowCount(*form->ProcessDetailListView), 3);
    ChartWindow* chart = form->OpenChart(2);
    ASSERT_NE(chart, nullptr);
    const auto& marks = chart->Handovers();
    ASSERT_EQ(marks.size(), 4u);
    const std::vector<std::pair<bool, std::string>> expected{
        {false, "700"}, {true, "701"}, {false, "701"}, {true, "702"}};
    for (std::size_t i = 0; i < marks.size(); ++i)
        EXPECT_EQ(std::pair(marks[i].began, marks[i].id), expected[i]) << i;
    EXPECT_EQ(chart->Captions()[4].text, "too few samples") << "the verdict is its own process's";
    EXPECT_FALSE(chart->grab().toImage().isNull());

    // Not followed, the chart is its own process's alone.
    form->Watch().Follow("leaky", false);
    now += std::chrono::seconds(10);
    form->RefreshTimer_Tick();
    EXPECT_TRUE(chart->Handovers().empty());
    EXPECT_TRUE(form->OpenChart(0)->Handovers().empty());
}

} // namespace
} // namespace Velkaro::Test
