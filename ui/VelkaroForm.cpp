#include "VelkaroForm.h"

#include "CellText.h"
#include "procinfo/LogFile.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QDirIterator>
#include <QFileDialog>
#include <QFontMetrics>
#include <QHeaderView>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QShowEvent>
#include <QStyleOptionHeader>
#include <QTableWidget>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace Velkaro {

namespace {

// The layout is drawn for a font cell of 6 x 12 pixels.
constexpr double DesignCellWidth = 6.0;
constexpr double DesignCellHeight = 12.0;

// How long after the last restore of the width it is asked for once more:
// longer than a window manager takes to answer a resize, short enough to
// pass unnoticed after the mouse button is released.
constexpr int WidthSettleMilliseconds = 200;

std::string ToStd(const QString& text) {
    return text.toStdString();
}
QString ToQt(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

} // namespace

void ElidingHeaderStyle::drawControl(ControlElement element, const QStyleOption* option,
                                     QPainter* painter, const QWidget* widget) const {
    const auto* header = qstyleoption_cast<const QStyleOptionHeader*>(option);
    if (element != CE_HeaderLabel || header == nullptr) {
        QProxyStyle::drawControl(element, option, painter, widget);
        return;
    }
    QStyleOptionHeader elided(*header);
    // The style keeps a margin on each side of the label.
    const int margin = proxy()->pixelMetric(PM_HeaderMargin, option, widget);
    // The caption of a column with selected cells is drawn in bold.
    QFont font = painter->font();
    if ((header->state & State_On) != 0) font.setBold(true);
    elided.text = QFontMetrics(font).elidedText(header->text, Qt::ElideRight,
                                                header->rect.width() - 2 * margin);
    QProxyStyle::drawControl(element, &elided, painter, widget);
}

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

namespace {

// The program's icon in every size the module carries, in PNG (which Qt reads
// without a plugin). The chart windows show it too, as windows of this one.
QIcon ProgramIcon() {
    QIcon icon;
    QDirIterator sizes(":/icons", {"*.png"}, QDir::Files);
    while (sizes.hasNext())
        icon.addFile(sizes.next());
    return icon;
}

// The table of the watch list: Add and the refresh follow the process events
// where they can be had (the drop-down of every name always scans).
ProcessTable FollowedTable(std::string procRoot) {
    ProcessTable table(std::move(procRoot));
    (void)table.FollowProcessEvents();
    return table;
}

} // namespace

VelkaroForm::VelkaroForm(std::string procRoot, QWidget* parent, WatchList::Clock clock)
    : QWidget(parent), watch_(FollowedTable(std::move(procRoot)), std::string(), std::move(clock)) {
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
    setWindowIcon(ProgramIcon());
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
    // Tab and Shift+Tab leave the list for the neighbouring controls, whatever
    // it holds, and leave its selection alone; the arrow keys move in it.
    ProcessDetailListView->setTabKeyNavigation(false);
    ProcessDetailListView->setColumnCount(0);
    // A caption wider than its column ends in an ellipsis; its tooltip shows it whole.
    auto* headerStyle = new ElidingHeaderStyle();
    headerStyle->setParent(ProcessDetailListView->horizontalHeader());
    ProcessDetailListView->horizontalHeader()->setStyle(headerStyle);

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

    widthSettleTimer_ = new QTimer(this);
    widthSettleTimer_->setSingleShot(true);
    widthSettleTimer_->setInterval(WidthSettleMilliseconds);
    connect(widthSettleTimer_, &QTimer::timeout, this, &VelkaroForm::SettleWidth);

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
    // Double-click or Enter on a row, or "Chart" in its context menu, opens its
    // chart; "Follow NAME" there adds the new processes of its name at each tick.
    // (A double-click may also activate: the second call finds the chart open.)
    connect(ProcessDetailListView, &QAbstractItemView::activated, this,
            [this](const QModelIndex& index) { OpenChart(index.row()); });
    connect(ProcessDetailListView, &QAbstractItemView::doubleClicked, this,
            [this](const QModelIndex& index) { OpenChart(index.row()); });
    ProcessDetailListView->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(ProcessDetailListView, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& where) {
                const int row = ProcessDetailListView->indexAt(where).row();
                const auto menu = RowMenu(row);
                if (menu) menu->exec(ProcessDetailListView->viewport()->mapToGlobal(where));
            });
    // The folder shown is the folder written to, however it came there.
    connect(FolderTextBox, &QLineEdit::textChanged, this,
            [this](const QString& folder) { watch_.SetFolder(ToStd(folder)); });

    if (qEnvironmentVariableIsSet("VELKARO_FOCUS_REPORT")) {
        connect(qApp, &QApplication::focusChanged, this, &VelkaroForm::ReportFocus);
        connect(ProcessDetailListView, &QTableWidget::itemSelectionChanged, this,
                &VelkaroForm::ReportFocus);
        connect(ProcessDetailListView, &QTableWidget::currentCellChanged, this,
                &VelkaroForm::ReportFocus);
    }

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
        header->setToolTip(ToQt(spec.caption));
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
    if (decision.restoreWidth) {
        resize(*decision.restoreWidth, height());
        widthSettleTimer_->start();
    }
    ReportGeometry(seen);
}

// While a window manager resizes the window under the pointer it answers
// each restore of the width by setting the pointer's width again, and the
// width it sets when the button is released can reach the toolkit as no
// change at all: the toolkit still holds the width it asked for, sends no
// resize event, and the window stays wider with a strip it never paints.
// So the width is asked for once more when the restores have come to rest,
// through the native window, which passes the request on even when the
// toolkit believes the size is right already; a window of that width takes
// it as no change.
void VelkaroForm::SettleWidth() {
    QWindow* window = windowHandle();
    if (window == nullptr || memory_.BeforeWidth <= 0) return;
    window->resize(memory_.BeforeWidth, height());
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

// With VELKARO_FOCUS_REPORT set to a file, every change of focus, of the
// list's current row or of its selection leaves there the control that has
// the focus, the current row and the selected rows.
void VelkaroForm::ReportFocus() const {
    const QByteArray path = qgetenv("VELKARO_FOCUS_REPORT");
    if (path.isEmpty()) return;
    // The inner parts of a control (the spinner's text field, the list's
    // viewport) stand for the control.
    const QWidget* focused = QApplication::focusWidget();
    while (focused != nullptr && focused->parentWidget() != this)
        focused = focused->parentWidget();
    std::string line = "focus " + (focused ? ToStd(focused->objectName()) : std::string("none")) +
                       " current " + std::to_string(ProcessDetailListView->currentRow()) +
                       " selected";
    std::vector<int> rows;
    for (const QModelIndex& index : ProcessDetailListView->selectionModel()->selectedRows())
        rows.push_back(index.row());
    std::sort(rows.begin(), rows.end());
    for (const int row : rows)
        line += " " + std::to_string(row);
    (void)LogFile::AppendText(path.toStdString(), line + "\n");
}

void VelkaroForm::ListProcessNameOnly() {
    const auto processes = watch_.Table().GetProcesses();
    if (!processes) return;
    QStringList names;
    names.reserve(static_cast<qsizetype>(processes->size()));
    for (const Process& process : *processes)
        names.push_back(ToQt(process.Name));
    // Filled in one call: the drop-down then lays out its list once, not once
    // per name.
    ProcessNameComboBox->clear();
    ProcessNameComboBox->addItems(nameOrder_.Sorted(names));
    ProcessNameComboBox->setCurrentIndex(-1);
}

void VelkaroForm::ShowChanges() {
    const WatchChanges& changes = watch_.Changes();
    for (const std::size_t row : changes.removed)
        ProcessDetailListView->removeRow(static_cast<int>(row));
    if (changes.appended > 0) {
        const int first = ProcessDetailListView->rowCount();
        ProcessDetailListView->setRowCount(first + static_cast<int>(changes.appended));
        for (int row = first; row < ProcessDetailListView->rowCount(); ++row) {
            for (int column = 0; column < ColumnCount; ++column) {
                auto* item =
                    new QTableWidgetItem(ToQt(watch_.Cell(static_cast<std::size_t>(row), column)));
                const ColumnSpec& spec = WatchColumns[static_cast<std::size_t>(column)];
                item->setTextAlignment(
                    (spec.alignment == ColumnAlignment::Right ? Qt::AlignRight : Qt::AlignLeft) |
                    Qt::AlignVCenter);
                ShowToolTip(*item, static_cast<std::size_t>(row), column);
                ProcessDetailListView->setItem(row, column, item);
            }
        }
    }
    for (const auto& [row, cells] : changes.cells) {
        for (int column = 0; column < ColumnCount; ++column) {
            if (!cells.test(static_cast<std::size_t>(column))) continue;
            QTableWidgetItem* item = ProcessDetailListView->item(static_cast<int>(row), column);
            if (item == nullptr) continue;
            item->setText(ToQt(watch_.Cell(row, column)));
            ShowToolTip(*item, row, column);
        }
    }
    for (ChartWindow* chart : ChartWindows()) {
        if (!chart->Update()) chart->close();
    }
}

void VelkaroForm::ShowToolTip(QTableWidgetItem& item, std::size_t row, int column) const {
    const WatchRow& watched = watch_.Rows()[row];
    item.setToolTip(ToQt(CellToolTip(column, watched.cells[static_cast<std::size_t>(column)],
                                     watched.statusDetail)));
}

std::unique_ptr<QMenu> VelkaroForm::RowMenu(int row) {
    if (row < 0 || static_cast<std::size_t>(row) >= watch_.Size()) return nullptr;
    const WatchRow& watched = watch_.Rows()[static_cast<std::size_t>(row)];
    // The row is known by its key: the list may change while the menu is open.
    const std::uint64_t key = watched.key;
    const std::string name = watched.name;
    auto menu = std::make_unique<QMenu>(this);
    QAction* chart = menu->addAction("Chart");
    chart->setObjectName("ChartAction");
    connect(chart, &QAction::triggered, this, [this, key] {
        const auto& rows = watch_.Rows();
        const auto found = std::find_if(rows.begin(), rows.end(),
                                        [&](const WatchRow& row) { return row.key == key; });
        if (found != rows.end()) OpenChart(static_cast<int>(found - rows.begin()));
    });
    QAction* follow = menu->addAction("Follow " + ToQt(name));
    follow->setObjectName("FollowAction");
    follow->setCheckable(true);
    follow->setChecked(watch_.Followed(name));
    connect(follow, &QAction::toggled, this, [this, name](bool on) { watch_.Follow(name, on); });
    return menu;
}

ChartWindow* VelkaroForm::OpenChart(int row) {
    if (row < 0 || static_cast<std::size_t>(row) >= watch_.Size()) return nullptr;
    const std::uint64_t key = watch_.Rows()[static_cast<std::size_t>(row)].key;
    for (ChartWindow* chart : ChartWindows()) {
        if (chart->Key() != key) continue;
        chart->raise();
        chart->activateWindow();
        return chart;
    }
    std::erase_if(charts_, [](const QPointer<ChartWindow>& open) { return open.isNull(); });
    auto* chart = new ChartWindow(watch_, key, this);
    charts_.emplace_back(chart);
    chart->show();
    return chart;
}

std::vector<ChartWindow*> VelkaroForm::ChartWindows() const {
    std::vector<ChartWindow*> open;
    for (const QPointer<ChartWindow>& chart : charts_) {
        if (chart != nullptr && chart->isVisible()) open.push_back(chart.data());
    }
    return open;
}

void VelkaroForm::AddProcessButton_Click() {
    const QString selected =
        ProcessNameComboBox->currentIndex() >= 0 ? ProcessNameComboBox->currentText() : QString();
    const bool complete = watch_.Add(ToStd(selected));
    ShowChanges();
    if (complete) ActivateTimer();
}

void VelkaroForm::ActivateTimer() {
    const int interval = IntervalNumericUpDown->value() * 1000;
    // A running timer keeps its rhythm unless its interval changes.
    if (RefreshTimer->isActive() && RefreshTimer->interval() == interval) return;
    RefreshTimer->start(interval);
}

void VelkaroForm::RemoveItemButton_Click() {
    std::vector<std::size_t> rows;
    for (const QModelIndex& index : ProcessDetailListView->selectionModel()->selectedRows())
        rows.push_back(static_cast<std::size_t>(index.row()));
    if (rows.empty()) return;
    watch_.Remove(std::move(rows));
    ShowChanges();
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
    watch_.Refresh();
    ShowChanges();
}

} // namespace Velkaro
