#include "VelkaroForm.h"

#include "procinfo/LogFile.h"

#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFontMetrics>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QTableWidget>
#include <QTimer>

#include <cmath>
#include <cstdio>
#include <set>

namespace Velkaro {

namespace {

// The layout is drawn for a font cell of 6 x 12 pixels.
constexpr double DesignCellWidth = 6.0;
constexpr double DesignCellHeight = 12.0;

std::string ToStd(const QString& text) {
    return text.toStdString();
}
QString ToQt(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

} // namespace

QValidator::State IntervalSpinBox::validate(QString& input, int& pos) const {
    const QValidator::State state = QSpinBox::validate(input, pos);
    if (state != QValidator::Invalid) return state;
    // Whole numbers out of range, and a sign that may start one, are kept for
    // fixup to bring to the nearer bound.
    const QString text = input.trimmed();
    if (text == "-" || text == "+") return QValidator::Intermediate;
    bool isNumber = false;
    text.toLongLong(&isNumber);
    return isNumber ? QValidator::Intermediate : state;
}

void IntervalSpinBox::fixup(QString& input) const {
    bool isNumber = false;
    const qlonglong value = input.trimmed().toLongLong(&isNumber);
    if (!isNumber) {
        QSpinBox::fixup(input);
        return;
    }
    if (value < minimum()) input = QString::number(minimum());
    if (value > maximum()) input = QString::number(maximum());
}

VelkaroForm::VelkaroForm(std::string procRoot, QWidget* parent)
    : QWidget(parent), table_(std::move(procRoot)) {
    chooseFolder_ = [](QWidget* owner, const QString& start) {
        return QFileDialog::getExistingDirectory(owner, QString(), start);
    };
    InitializeComponent();
}

VelkaroForm::~VelkaroForm() = default;

QRect VelkaroForm::Scaled(int x, int y, int w, int h) const {
    return QRect(
        static_cast<int>(std::lround(x * scaleX_)), static_cast<int>(std::lround(y * scaleY_)),
        static_cast<int>(std::lround(w * scaleX_)), static_cast<int>(std::lround(h * scaleY_)));
}

void VelkaroForm::InitializeComponent() {
    setObjectName("VelkaroForm");
    setWindowTitle("Velkaro");
    const QFontMetrics metrics(font());
    scaleX_ = metrics.averageCharWidth() / DesignCellWidth;
    scaleY_ = metrics.height() / DesignCellHeight;

    ProcessDetailListView = new QTableWidget(this);
    ProcessNameComboBox = new QComboBox(this);
    AddProcessButton = new QPushButton("Add", this);
    FolderTextBox = new QLineEdit(this);
    SetFolderButton = new QPushButton("Directory", this);
    RemoveItemButton = new QPushButton("Remove", this);
    RefreshButton = new QPushButton("Refresh", this);
    IntervalNumericUpDown = new IntervalSpinBox(this);
    IntervalLabel = new QLabel("Interval(secs)", this);
    RefreshTimer = new QTimer(this);

    ProcessDetailListView->setObjectName("ProcessDetailListView");
    ProcessNameComboBox->setObjectName("ProcessNameComboBox");
    AddProcessButton->setObjectName("AddProcessButton");
    FolderTextBox->setObjectName("FolderTextBox");
    SetFolderButton->setObjectName("SetFolderButton");
    RemoveItemButton->setObjectName("RemoveItemButton");
    RefreshButton->setObjectName("RefreshButton");
    IntervalNumericUpDown->setObjectName("IntervalNumericUpDown");
    IntervalLabel->setObjectName("IntervalLabel");
    RefreshTimer->setObjectName("RefreshTimer");

    FolderTextBox->setGeometry(Scaled(12, 12, 775, 19));
    FolderTextBox->setReadOnly(true);
    SetFolderButton->setGeometry(Scaled(793, 10, 75, 23));
    ProcessNameComboBox->setGeometry(Scaled(12, 41, 775, 20));
    ProcessNameComboBox->setEditable(false);
    AddProcessButton->setGeometry(Scaled(793, 39, 75, 23));

    ProcessDetailListView->setGeometry(Scaled(12, 72, 775, 337));
    ProcessDetailListView->setSelectionBehavior(QAbstractItemView::SelectRows);
    ProcessDetailListView->setSelectionMode(QAbstractItemView::ExtendedSelection);
    ProcessDetailListView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ProcessDetailListView->setShowGrid(true);
    ProcessDetailListView->setSortingEnabled(false);
    ProcessDetailListView->verticalHeader()->setVisible(false);
    ProcessDetailListView->setWordWrap(false);
    ProcessDetailListView->setColumnCount(0);

    RemoveItemButton->setGeometry(Scaled(793, 72, 75, 23));
    RefreshButton->setGeometry(Scaled(793, 110, 75, 23));
    IntervalLabel->setGeometry(Scaled(793, 151, 75, 12));
    IntervalLabel->adjustSize(); // sizes itself to its text
    IntervalLabel->setFocusPolicy(Qt::NoFocus);
    IntervalNumericUpDown->setGeometry(Scaled(793, 166, 75, 19));
    IntervalNumericUpDown->setRange(1, 100000);
    IntervalNumericUpDown->setValue(1);
    IntervalNumericUpDown->setSingleStep(1);
    IntervalNumericUpDown->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    IntervalNumericUpDown->setCorrectionMode(QAbstractSpinBox::CorrectToNearestValue);

    // Ticks keep the chosen interval exactly; a coarse timer may drift by 5 %.
    RefreshTimer->setTimerType(Qt::PreciseTimer);
    RefreshTimer->stop();

    // Focus moves through list, drop-down, Add, folder, Directory, Remove,
    // Refresh and spinner; the label takes none.
    setTabOrder(ProcessDetailListView, ProcessNameComboBox);
    setTabOrder(ProcessNameComboBox, AddProcessButton);
    setTabOrder(AddProcessButton, FolderTextBox);
    setTabOrder(FolderTextBox, SetFolderButton);
    setTabOrder(SetFolderButton, RemoveItemButton);
    setTabOrder(RemoveItemButton, RefreshButton);
    setTabOrder(RefreshButton, IntervalNumericUpDown);

    connect(AddProcessButton, &QPushButton::clicked, this, &VelkaroForm::AddProcessButton_Click);
    connect(SetFolderButton, &QPushButton::clicked, this, &VelkaroForm::SetFolderButton_Click);
    connect(RemoveItemButton, &QPushButton::clicked, this, &VelkaroForm::RemoveItemButton_Click);
    connect(RefreshButton, &QPushButton::clicked, this, &VelkaroForm::RefreshButton_Click);
    connect(RefreshTimer, &QTimer::timeout, this, &VelkaroForm::RefreshTimer_Tick);

    resize(static_cast<int>(std::lround(877 * scaleX_)),
           static_cast<int>(std::lround(421 * scaleY_)));
}

void VelkaroForm::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (loaded_ || event->spontaneous()) return;
    loaded_ = true;
    VelkaroForm_Load();
    ProcessDetailListView->setFocus(Qt::OtherFocusReason);
}

void VelkaroForm::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    VelkaroForm_Resize();
}

// Outer sizes are taken in one measure throughout, the client area's: the
// window manager's frame is known only some time after the window is shown,
// and a frame of constant thickness changes no difference the rules take.
void VelkaroForm::VelkaroForm_Load() {
    memory_.BeforeWidth = width();
    memory_.BeforeHeight = height();
    const QRect list = ProcessDetailListView->geometry();
    memory_.ListViewPostY = height() - (list.y() + list.height());

    ProcessDetailListView->setColumnCount(0);
    ProcessDetailListView->setColumnCount(ColumnCount);
    const auto widths = ColumnWidths(frameGeometry().width());
    for (int i = 0; i < ColumnCount; ++i) {
        const ColumnSpec& spec = WatchColumns[static_cast<std::size_t>(i)];
        auto* header = new QTableWidgetItem(ToQt(spec.caption));
        const Qt::Alignment alignment =
            spec.alignment == ColumnAlignment::Right ? Qt::AlignRight : Qt::AlignLeft;
        header->setTextAlignment(alignment | Qt::AlignVCenter);
        ProcessDetailListView->setHorizontalHeaderItem(i, header);
        ProcessDetailListView->setColumnWidth(i, widths[static_cast<std::size_t>(i)]);
    }

    ListProcessNameOnly();
    FolderTextBox->setText(QDir::currentPath());
}

void VelkaroForm::VelkaroForm_Resize() {
    const QSize seen = size();
    const QRect list = ProcessDetailListView->geometry();
    const ResizeDecision decision = DecideResize(memory_, width(), height(), list.y());
    memory_ = decision.memory;
    if (decision.listHeight) {
        // A window lower than the list's top shows no list rather than a
        // negative one.
        ProcessDetailListView->resize(list.width(), std::max(0, *decision.listHeight));
    }
    if (decision.restoreWidth) resize(*decision.restoreWidth, height());
    ReportGeometry(seen);
}

// With VELKARO_GEOMETRY_REPORT set to a file, every resize leaves there the
// window's and the list's geometry after the event, and the size the event
// brought, so that tests on a real display can see what the window did.
void VelkaroForm::ReportGeometry(QSize seen) const {
    const QByteArray path = qgetenv("VELKARO_GEOMETRY_REPORT");
    if (path.isEmpty()) return;
    const QRect list = ProcessDetailListView->geometry();
    const std::string line =
        "window " + std::to_string(width()) + " " + std::to_string(height()) + " list " +
        std::to_string(list.y()) + " " + std::to_string(list.height()) + " seen " +
        std::to_string(seen.width()) + " " + std::to_string(seen.height()) + "\n";
    (void)LogFile::AppendText(path.toStdString(), line);
}

void VelkaroForm::ListProcessNameOnly() {
    const auto processes = table_.GetProcesses();
    if (!processes) return;
    ProcessNameComboBox->clear();
    QStringList sorted;
    sorted.reserve(static_cast<qsizetype>(processes->size()));
    for (const Process& process : *processes) {
        const QString name = ToQt(process.Name);
        const qsizetype at = nameOrder_.InsertPosition(sorted, name);
        sorted.insert(at, name);
        ProcessNameComboBox->insertItem(static_cast<int>(at), name);
    }
    ProcessNameComboBox->setCurrentIndex(-1);
}

QString VelkaroForm::Cell(int row, int column) const {
    const QTableWidgetItem* item = ProcessDetailListView->item(row, column);
    return item != nullptr ? item->text() : QString();
}

void VelkaroForm::SetCell(int row, int column, const QString& text) {
    QTableWidgetItem* item = ProcessDetailListView->item(row, column);
    if (item == nullptr) {
        item = new QTableWidgetItem();
        const ColumnSpec& spec = WatchColumns[static_cast<std::size_t>(column)];
        item->setTextAlignment(
            (spec.alignment == ColumnAlignment::Right ? Qt::AlignRight : Qt::AlignLeft) |
            Qt::AlignVCenter);
        ProcessDetailListView->setItem(row, column, item);
    }
    if (item->text() != text) item->setText(text);
}

void VelkaroForm::SetFigures(int row, const ProcessSample& sample) {
    const auto texts = SampleTexts(sample);
    for (int i = 2; i <= 8; ++i)
        SetCell(row, i, ToQt(texts[static_cast<std::size_t>(i - 1)]));
}

void VelkaroForm::MarkGone(int row) {
    for (int i = 2; i <= 8; ++i)
        SetCell(row, i, ToQt(GoneText));
}

void VelkaroForm::AppendRow(const QString& name, const ProcessSample& sample) {
    const int row = ProcessDetailListView->rowCount();
    ProcessDetailListView->insertRow(row);
    SetCell(row, 0, name);
    SetCell(row, 1, ToQt(ToText(sample.Id)));
    SetFigures(row, sample);
    SetCell(row, StatusColumn, QString());
    LogToFile(row, false);
}

void VelkaroForm::LogToFile(int row, bool append) {
    const std::string name = ToStd(Cell(row, 0));
    const std::string path =
        LogFile::JoinPath(ToStd(FolderTextBox->text()), LogFileName(name, ToStd(Cell(row, 1))));
    std::error_code error;
    if (!append) {
        std::vector<std::string> captions;
        for (int i = 0; i < ProcessDetailListView->columnCount(); ++i) {
            const QTableWidgetItem* header = ProcessDetailListView->horizontalHeaderItem(i);
            captions.push_back(header != nullptr ? ToStd(header->text()) : std::string());
        }
        error = LogFile::DeleteIfPresent(path);
        if (!error) error = LogFile::AppendText(path, LogHeader(captions));
    }
    if (!error) {
        std::array<std::string, ColumnCount> cells;
        for (int i = 0; i < ColumnCount; ++i)
            cells[static_cast<std::size_t>(i)] = ToStd(Cell(row, i));
        error = LogFile::AppendText(path, LogLine(NowText(), cells));
    }
    SetCell(row, StatusColumn, error ? ToQt(LogErrorText(path)) : QString());
}

void VelkaroForm::AddProcessButton_Click() {
    const QString selected =
        ProcessNameComboBox->currentIndex() >= 0 ? ProcessNameComboBox->currentText() : QString();
    const auto processes = table_.GetProcessesByName(ToStd(selected));
    if (!processes) return;
    for (const Process& process : *processes) {
        const auto sample = table_.ReadSample(process);
        if (!sample) return; // rows added so far stay; the timer is not armed
        AppendRow(ToQt(process.Name), *sample);
    }
    ActivateTimer();
}

void VelkaroForm::ActivateTimer() {
    const int interval = IntervalNumericUpDown->value() * 1000;
    // A running timer keeps its rhythm unless its interval changes.
    if (RefreshTimer->isActive() && RefreshTimer->interval() == interval) return;
    RefreshTimer->start(interval);
}

void VelkaroForm::RemoveItemButton_Click() {
    std::set<int, std::greater<>> rows; // removed from the bottom up
    for (const QModelIndex& index : ProcessDetailListView->selectionModel()->selectedRows()) {
        rows.insert(index.row());
    }
    for (const int row : rows)
        ProcessDetailListView->removeRow(row);
}

void VelkaroForm::SetFolderButton_Click() {
    const QString chosen = chooseFolder_(this, lastChosenFolder_);
    if (chosen.isEmpty()) return;
    lastChosenFolder_ = chosen;
    FolderTextBox->setText(QDir::toNativeSeparators(chosen));
}

void VelkaroForm::RefreshButton_Click() {
    ListProcessNameOnly();
}

void VelkaroForm::RefreshTimer_Tick() {
    for (int row = 0; row < ProcessDetailListView->rowCount(); ++row) {
        const auto id = ParseProcessId(ToStd(Cell(row, 1)));
        const auto process = id ? table_.GetProcessInfo(ToStd(Cell(row, 0)), *id) : std::nullopt;
        if (!process) {
            MarkGone(row);
            continue;
        }
        SetCell(row, 1, ToQt(ToText(process->Id)));
        const auto sample = table_.ReadSample(*process);
        if (sample) {
            SetFigures(row, *sample);
        } else if (sample.failure().kind == FailureKind::Ended) {
            MarkGone(row);
        } else {
            // The process is there but cannot be read: keep its last figures,
            // say why, and go on with the other rows.
            SetCell(row, StatusColumn, ToQt(sample.failure().message));
            continue;
        }
        LogToFile(row, true);
    }
}

} // namespace Velkaro
