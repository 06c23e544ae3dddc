#include "ChartWindow.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

namespace Velkaro {

namespace {

QString ToQt(const std::string& text) {
    return QString::fromStdString(text);
}

QColor ToQt(Report::Rgb colour) {
    return {colour.r, colour.g, colour.b};
}

QPointF ToQt(Report::Pixel pixel) {
    return {pixel.x, pixel.y};
}

void DrawLines(QPainter& painter, const std::vector<std::vector<Report::Pixel>>& lines,
               Report::Rgb colour) {
    painter.setPen(QPen(ToQt(colour), 1.5));
    painter.setBrush(ToQt(colour));
    for (const auto& line : lines) {
        if (line.size() == 1) {
            painter.drawEllipse(ToQt(line[0]), 1.5, 1.5);
            continue;
        }
        QPainterPath path(ToQt(line[0]));
        for (const Report::Pixel& p : line)
            path.lineTo(ToQt(p));
        painter.strokePath(path, painter.pen());
    }
}

} // namespace

void PaintChart(QPainter& painter, const Report::Layout& layout, const QPalette& palette,
                const QFont& font) {
    painter.setRenderHint(QPainter::Antialiasing, true);
    QFont bold = font;
    bold.setBold(true);
    const QFontMetricsF metrics(font);
    const QColor text = palette.windowText().color();
    for (const Report::Panel& panel : layout.panels) {
        const Report::Box& plot = panel.plot;
        painter.setFont(bold);
        painter.setPen(text);
        painter.drawText(ToQt(panel.titleAt), ToQt(panel.title));
        const double captionX =
            panel.titleAt.x + QFontMetricsF(bold).horizontalAdvance(ToQt(panel.title) + "  ");
        painter.setFont(font);
        painter.setPen(ToQt(panel.caption.colour));
        painter.drawText(QPointF(captionX, panel.titleAt.y), ToQt(panel.caption.text));

        painter.setPen(palette.mid().color());
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(
            QRectF(plot.left, plot.top, plot.right - plot.left, plot.bottom - plot.top));
        for (const Report::Tick& tick : panel.valueTicks) {
            painter.setPen(QPen(palette.midlight().color(), 1, Qt::DotLine));
            painter.drawLine(QPointF(plot.left, tick.pixel), QPointF(plot.right, tick.pixel));
            painter.setPen(text);
            painter.drawText(
                QRectF(0, tick.pixel - metrics.height() / 2, plot.left - 6, metrics.height()),
                Qt::AlignRight | Qt::AlignVCenter, ToQt(tick.label));
        }
        painter.setPen(QPen(palette.midlight().color(), 1, Qt::DotLine));
        for (const Report::Tick& tick : layout.timeTicks)
            painter.drawLine(QPointF(tick.pixel, plot.top), QPointF(tick.pixel, plot.bottom));

        DrawLines(painter, panel.others, Report::OtherColour);
        DrawLines(painter, panel.series, Report::SeriesColour);
        if (panel.trend) {
            painter.setPen(QPen(ToQt(panel.caption.colour), 1.5, Qt::DashLine));
            painter.drawLine(ToQt(panel.trend->first), ToQt(panel.trend->second));
        }
        for (const Report::Marker& marker : layout.markers) {
            painter.setPen(
                QPen(ToQt(Report::MarkerColour), 1.5, marker.began ? Qt::DashLine : Qt::SolidLine));
            painter.drawLine(QPointF(marker.x, plot.top), QPointF(marker.x, plot.bottom));
            painter.drawText(QPointF(marker.labelX, plot.top + marker.labelDy), ToQt(marker.label));
        }
    }
    // The shared time axis, in local time of day.
    painter.setPen(text);
    for (const Report::Tick& tick : layout.timeTicks) {
        const QString label = ToQt(tick.label);
        painter.drawText(
            QPointF(tick.pixel - metrics.horizontalAdvance(label) / 2, layout.timeLabelY), label);
    }
}

ChartWindow::ChartWindow(const WatchList& watch, std::uint64_t key, QWidget* parent)
    : QWidget(parent, Qt::Window), watch_(watch), key_(key) {
    setObjectName("ChartWindow");
    setAttribute(Qt::WA_DeleteOnClose);
    const QFontMetrics metrics(font());
    resize(metrics.averageCharWidth() * 90, metrics.height() * 48);
    Update();
    if (data_) setWindowTitle(ToQt(data_->title));
}

bool ChartWindow::Update() {
    std::optional<Chart::ChartData> data = Chart::ReadChart(watch_, key_);
    if (!data) return false;
    data_ = std::move(data);
    captions_ = Chart::CaptionsOf(*data_);
    handovers_ = Chart::HandoversOf(*data_);
    Chart::ReportCaptions(*data_);
    update();
    return true;
}

Report::Layout ChartWindow::CurrentLayout() const {
    if (!data_) return {};
    const QFontMetricsF metrics(font());
    return Chart::LayOut(
        *data_,
        Report::WindowChartStyle(width(), height(), metrics.height(), [&](std::string_view text) {
            return metrics.horizontalAdvance(
                QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
        }));
}

void ChartWindow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), palette().window());
    PaintChart(painter, CurrentLayout(), palette(), font());
}

} // namespace Velkaro
