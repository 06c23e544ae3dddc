#include "ChartWindow.h"

#include "procinfo/LogFile.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace Velkaro {

namespace {

QString ToQt(const std::string& text) {
    return QString::fromStdString(text);
}

const WatchRow* RowOf(const WatchList& watch, std::uint64_t key) {
    for (const WatchRow& row : watch.Rows()) {
        if (row.key == key) return &row;
    }
    return nullptr;
}

} // namespace

ChartWindow::ChartWindow(const WatchList& watch, std::uint64_t key, QWidget* parent)
    : QWidget(parent, Qt::Window), watch_(watch), key_(key) {
    setObjectName("ChartWindow");
    setAttribute(Qt::WA_DeleteOnClose);
    if (const WatchRow* row = RowOf(watch_, key_))
        setWindowTitle(ToQt(row->name + " (" + row->cells[1] + ")"));
    const QFontMetrics metrics(font());
    resize(metrics.averageCharWidth() * 90, metrics.height() * 48);
    Update();
}

bool ChartWindow::Update() {
    const WatchRow* row = RowOf(watch_, key_);
    if (row == nullptr) return false;
    const auto& points = row->history.Points();
    start_ = points.empty() ? 0 : points.front().time;
    end_ = points.empty() ? 0 : points.back().time;
    wentAt_ = Chart::WentAt(row->history);
    for (std::size_t i = 0; i < Chart::Charts.size(); ++i) {
        series_[i] = Chart::SeriesOf(row->history, Chart::Charts[i].figure);
        captions_[i] = Chart::CaptionOf(series_[i], Chart::Charts[i].figure);
        others_[i].clear();
    }
    handovers_.clear();
    if (watch_.Followed(row->name)) {
        std::vector<Chart::NamedHistory> processes;
        for (const WatchRow& other : watch_.Rows()) {
            if (!SameProcessName(other.name, row->name)) continue;
            processes.push_back({&other.history, other.cells[1]});
            const auto& points = other.history.Points();
            if (other.key == key_ || points.empty()) continue;
            start_ = std::min(start_, points.front().time);
            end_ = std::max(end_, points.back().time);
            for (std::size_t i = 0; i < Chart::Charts.size(); ++i)
                others_[i].push_back(Chart::SeriesOf(other.history, Chart::Charts[i].figure));
        }
        handovers_ = Chart::Handovers(processes);
    }
    ReportCaptions();
    update();
    return true;
}

// With VELKARO_CHART_REPORT set to a file, every update leaves there a line
// with the window's title and what each chart says, so that tests on a real
// display can read what the window shows.
void ChartWindow::ReportCaptions() const {
    const QByteArray path = qgetenv("VELKARO_CHART_REPORT");
    if (path.isEmpty()) return;
    std::string line = windowTitle().toStdString() + ":";
    for (std::size_t i = 0; i < Chart::Charts.size(); ++i) {
        line += i == 0 ? " " : "; ";
        line += Report::FigureName(Chart::Charts[i].figure);
        line += " " + captions_[i].text;
    }
    line += "\n";
    (void)LogFile::AppendText(path.toStdString(), line);
}

void ChartWindow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), palette().window());
    painter.setRenderHint(QPainter::Antialiasing, true);
    const QFontMetrics metrics(font());
    const int lineHeight = metrics.height();
    const int left = metrics.horizontalAdvance("0000.0 MiB") + lineHeight;
    const int right = width() - lineHeight;
    const int timeAxisHeight = lineHeight + 4;
    const int count = static_cast<int>(Chart::Charts.size());
    const int slot = (height() - timeAxisHeight - 4) / count;
    // A little room after the newest sample, for the marker of a process that went.
    const double span = std::max(end_ - start_, 1.0);
    const Report::Axis time = Report::TimeAxis(start_, end_ + span * 0.04);
    const auto xOf = [&](double t) {
        return left + (t - time.lo) / (time.hi - time.lo) * (right - left);
    };

    for (int i = 0; i < count; ++i) {
        const auto index = static_cast<std::size_t>(i);
        const Chart::ChartSpec& spec = Chart::Charts[index];
        const bool bytes = Report::IsMemory(spec.figure);
        const std::vector<Report::Point>& series = series_[index];
        const auto& others = others_[index];
        const Chart::Caption& caption = captions_[index];
        const int top = 4 + i * slot + lineHeight + 2;
        const int bottom = 4 + (i + 1) * slot - 6;

        // Title and verdict.
        painter.setPen(palette().windowText().color());
        QFont bold = font();
        bold.setBold(true);
        painter.setFont(bold);
        painter.drawText(
            left, top - 4,
            QString::fromUtf8(spec.title.data(), static_cast<qsizetype>(spec.title.size())));
        const int titleWidth = QFontMetrics(bold).horizontalAdvance(
            QString::fromUtf8(spec.title.data(), static_cast<qsizetype>(spec.title.size())));
        painter.setFont(font());
        const QColor verdictColor =
            caption.verdict == Report::Verdict::Growing  ? QColor(190, 30, 30)
            : caption.verdict == Report::Verdict::Steady ? QColor(30, 120, 30)
                                                         : palette().windowText().color();
        painter.setPen(verdictColor);
        painter.drawText(left + titleWidth + lineHeight, top - 4, ToQt(caption.text));

        // Value axis with grid lines.
        double lowest = series.empty() ? 0 : series.front().value, highest = lowest;
        if (series.empty()) {
            for (const auto& other : others) {
                if (other.empty()) continue;
                lowest = highest = other.front().value;
                break;
            }
        }
        for (const Report::Point& point : series) {
            lowest = std::min(lowest, point.value);
            highest = std::max(highest, point.value);
        }
        for (const auto& other : others) {
            for (const Report::Point& point : other) {
                lowest = std::min(lowest, point.value);
                highest = std::max(highest, point.value);
            }
        }
        const Report::Axis values = Report::ValueAxis(lowest, highest, bytes, 3);
        const auto yOf = [&](double v) {
            return bottom - (v - values.lo) / (values.hi - values.lo) * (bottom - top);
        };
        painter.setPen(palette().mid().color());
        painter.drawRect(QRectF(left, top, right - left, bottom - top));
        for (const double tick : values.ticks) {
            const double y = yOf(tick);
            painter.setPen(QPen(palette().midlight().color(), 1, Qt::DotLine));
            painter.drawLine(QPointF(left, y), QPointF(right, y));
            painter.setPen(palette().windowText().color());
            const QString label = ToQt(Report::ValueLabel(tick, values, bytes));
            painter.drawText(QRectF(0, y - lineHeight / 2.0, left - 6, lineHeight),
                             Qt::AlignRight | Qt::AlignVCenter, label);
        }
        for (const double tick : time.ticks) {
            painter.setPen(QPen(palette().midlight().color(), 1, Qt::DotLine));
            painter.drawLine(QPointF(xOf(tick), top), QPointF(xOf(tick), bottom));
        }

        // The other processes of a followed name, each a line of its own.
        for (const auto& other : others) {
            if (other.empty()) continue;
            QPainterPath path;
            path.moveTo(xOf(other.front().t), yOf(other.front().value));
            for (const Report::Point& point : other)
                path.lineTo(xOf(point.t), yOf(point.value));
            painter.setPen(QPen(QColor(140, 160, 190), 1.5));
            painter.drawPath(path);
        }
        // The series, then the trend line over a growing or shrinking one.
        if (!series.empty()) {
            QPainterPath path;
            path.moveTo(xOf(series.front().t), yOf(series.front().value));
            for (const Report::Point& point : series)
                path.lineTo(xOf(point.t), yOf(point.value));
            painter.setPen(QPen(QColor(30, 90, 180), 1.5));
            painter.drawPath(path);
        }
        if (caption.drawTrend && series.size() >= 2) {
            const auto valueAt = [&](double t) {
                return caption.valueAtMeanTime + caption.slopePerSecond * (t - caption.meanTime);
            };
            painter.setPen(QPen(verdictColor, 1.5, Qt::DashLine));
            painter.drawLine(QPointF(xOf(series.front().t), yOf(valueAt(series.front().t))),
                             QPointF(xOf(series.back().t), yOf(valueAt(series.back().t))));
        }
        // Where one process of a followed name ended ("---") and the next began
        // (its identifier).
        for (const Chart::Handover& handover : handovers_) {
            const double x = xOf(handover.time);
            painter.setPen(
                QPen(QColor(120, 120, 120), 1.5, handover.began ? Qt::DashLine : Qt::SolidLine));
            painter.drawLine(QPointF(x, top), QPointF(x, bottom));
            const QString label = handover.began ? ToQt(handover.id) : QString("---");
            const int w = metrics.horizontalAdvance(label);
            const double y = top + lineHeight * (handover.began ? 2 : 1);
            painter.drawText(QPointF(x + 3 + w < right ? x + 3 : x - 3 - w, y), label);
        }
        // Where the process went: the charts stop there.
        if (wentAt_ && handovers_.empty()) {
            painter.setPen(QPen(QColor(120, 120, 120), 1.5));
            painter.drawLine(QPointF(xOf(*wentAt_), top), QPointF(xOf(*wentAt_), bottom));
            const double x = xOf(*wentAt_);
            const int w = metrics.horizontalAdvance("---");
            painter.drawText(QPointF(x + 3 + w < right ? x + 3 : x - 3 - w, top + lineHeight),
                             "---");
        }
    }

    // The shared time axis, in local time of day.
    painter.setPen(palette().windowText().color());
    const int axisY = height() - timeAxisHeight;
    for (const double tick : time.ticks) {
        const QString label = ToQt(Report::TimeLabel(tick, time));
        const int w = metrics.horizontalAdvance(label);
        painter.drawText(QPointF(xOf(tick) - w / 2.0, axisY + lineHeight), label);
    }
}

} // namespace Velkaro
