#include "VelkaroForm.h"

#include "WatchTableModel.h"
#include "procinfo/LogFile.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QDirIterator>
#include <QFileDialog>
#include <QFontMetrics>
#include <QFontMetricsF>
#include <QHeaderView>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QShortcut>
#include <QShowEvent>
#include <QStyle>
#include <QStyleOptionHeader>
#include <QTableView>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace Velkaro {

namespace {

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

// Any text may be typed, as in the Windows spinner: what is not a whole
// number within the bounds waits for fixup, which reads it as the presenter
// reads a typed interval (a number out of range comes to the nearer bound,
// anything else keeps the value before).
QValidator::State IntervalSpinBox::validate(QString& input, int& pos) const {
    const QValidator::State state = QSpinBox::validate(input, pos);
    return state == QValidator::Acceptable ? state : QValidator::Intermediate;
}

void IntervalSpinBox::fixup(QString& input) const {
    input = QString::number(IntervalFromText(ToStd(input), value()));
}

// The arrows step from the text as typed, read first.
void IntervalSpinBox::stepBy(int steps) {
    setValue(StepInterval(ToStd(lineEdit()->text()), value(), steps));
    selectAll();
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

ProcessNameBox::ProcessNameBox(QWidget* parent, DropDownHandler dropDown, KeyHandler typed)
    : QComboBox(parent), dropDown_(std::move(dropDown)), typed_(std::move(typed)) {}

void ProcessNameBox::showPopup() {
    search_.clear();
    dropDown_();
    QComboBox::showPopup();
}

// Printable text searches the names; a pause as long as the platform's
// keyboard search allows starts a new search. Space with no search under way
// opens the list, and every other key does what the drop-down does with it.
void ProcessNameBox::keyPressEvent(QKeyEvent* event) {
    const QString text = event->text();
    const bool printable =
        !text.isEmpty() && text.at(0).isPrint() &&
        (event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) == 0;
    const bool paused =
        !sinceKey_.isValid() || sinceKey_.elapsed() > QApplication::keyboardInputInterval();
    if (paused) search_.clear();
    if (!printable || (search_.isEmpty() && text == " ")) {
        search_.clear();
        QComboBox::keyPressEvent(event);
        return;
    }
    const bool firstKey = search_.isEmpty();
    search_ += text;
    sinceKey_.start();
    typed_(search_, firstKey);
    event->accept();
}

int QtNameCollator::Compare(std::string_view a, std::string_view b) const {
    return order_.Compare(ToQt(a), ToQt(b));
}

VelkaroForm::VelkaroForm(std::string procRoot, QWidget* parent, WatchList::Clock clock)
    : QWidget(parent),
      presenter_(WatchList(FollowedTable(std::move(procRoot)), std::string(), std::move(clock)),
                 *this, collator_) {
    chooseFolder_ = [](QWidget* owner, const QString& start) {
        return QFileDialog::getExistingDirectory(owner, QString(), start);
    };
    InitializeComponent();
}

VelkaroForm::~VelkaroForm() = default;

QRect VelkaroForm::Placed(Control control) const {
    const LayoutRect rect = ControlRect(control, cell_);
    return QRect(rect.x, rect.y, rect.width, rect.height);
}

void VelkaroForm::InitializeComponent() {
    setObjectName("VelkaroForm");
    setWindowTitle(ToQt(WindowTitle));
    setWindowIcon(ProgramIcon());
    // The design cell of the window's font, measured as the system measures
    // dialog units: the average width of a-z and A-Z, and the line height.
    const QFontMetrics metrics(font());
    cell_ = CellOf(metrics.horizontalAdvance(ToQt(CellLetters)), metrics.height());

    ProcessDetailListView = new QTableView(this);
    ProcessNameComboBox = new ProcessNameBox(
        this, [this] { ProcessNameComboBox_DropDown(); },
        [this](const QString& typed, bool firstKey) {
            ProcessNameComboBox_KeyPress(typed, firstKey);
        });
    AddProcessButton = new QPushButton(this);
    FolderTextBox = new QLineEdit(this);
    SetFolderButton = new QPushButton(this);
    RemoveItemButton = new QPushButton(this);
    RefreshButton = new QPushButton(this);
    IntervalNumericUpDown = new IntervalSpinBox(this);
    IntervalLabel = new QLabel(this);
    RefreshTimer = new QTimer(this);
    RefreshTimer->setObjectName("RefreshTimer");

    // Every control from the layout table, in tab order.
    const std::array<QWidget*, ControlCount> controls{
        ProcessDetailListView, ProcessNameComboBox,   AddProcessButton,
        FolderTextBox,         SetFolderButton,       RemoveItemButton,
        RefreshButton,         IntervalNumericUpDown, IntervalLabel};
    QWidget* previous = nullptr;
    for (std::size_t i = 0; i < ControlCount; ++i) {
        const auto control = static_cast<Control>(i);
        const ControlSpec& spec = SpecOf(control);
        QWidget* widget = controls[i];
        widget->setObjectName(ToQt(spec.name));
        widget->setGeometry(Placed(control));
        if (auto* button = qobject_cast<QPushButton*>(widget)) button->setText(ToQt(spec.caption));
        if (!spec.takesFocus) {
            widget->setFocusPolicy(Qt::NoFocus);
            continue;
        }
        if (previous != nullptr) setTabOrder(previous, widget);
        previous = widget;
    }

    FolderTextBox->setReadOnly(true);
    ProcessNameComboBox->setEditable(false);

    ProcessDetailListView->setSelectionBehavior(QAbstractItemView::SelectRows);
    ProcessDetailListView->setSelectionMode(QAbstractItemView::ExtendedSelection);
    ProcessDetailListView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ProcessDetailListView->setShowGrid(true);
    ProcessDetailListView->setSortingEnabled(false);
    ProcessDetailListView->verticalHeader()->setVisible(false);
    // Rows take the font's height, as the system's list view draws them.
    ProcessDetailListView->verticalHeader()->setMinimumSectionSize(1);
    ProcessDetailListView->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    ProcessDetailListView->verticalHeader()->setDefaultSectionSize(ListRowHeight(metrics.height()));
    ProcessDetailListView->setWordWrap(false);
    // Tab and Shift+Tab leave the list for the neighbouring controls, whatever
    // it holds, and leave its selection alone; the arrow keys move in it.
    ProcessDetailListView->setTabKeyNavigation(false);
    // The list shows the watch list's rows through the model, which takes in
    // only what changed.
    model_ = new WatchTableModel(Watch(), ProcessDetailListView);
    ProcessDetailListView->setModel(model_);
    // A caption wider than its column ends in an ellipsis; its tooltip shows it whole.
    auto* headerStyle = new ElidingHeaderStyle();
    headerStyle->setParent(ProcessDetailListView->horizontalHeader());
    ProcessDetailListView->horizontalHeader()->setStyle(headerStyle);
    // Captions stay as they are while rows are selected, as on Windows.
    ProcessDetailListView->horizontalHeader()->setHighlightSections(false);

    IntervalLabel->setText(ToQt(SpecOf(Control::IntervalLabel).caption));
    IntervalLabel->adjustSize(); // sizes itself to its text
    IntervalNumericUpDown->setRange(IntervalMinimum, IntervalMaximum);
    IntervalNumericUpDown->setValue(
        IntervalFromText(SpecOf(Control::IntervalNumericUpDown).caption, IntervalMinimum));
    IntervalNumericUpDown->setSingleStep(1);
    IntervalNumericUpDown->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    IntervalNumericUpDown->setCorrectionMode(QAbstractSpinBox::CorrectToNearestValue);
    // The value changes when the typing is done (Enter, the focus leaving, an
    // arrow), not at each key, so text that is no number keeps the value from
    // before the typing, as in the Windows spinner.
    IntervalNumericUpDown->setKeyboardTracking(false);

    // Ticks keep the chosen interval exactly; a coarse timer may drift by 5 %.
    RefreshTimer->setTimerType(Qt::PreciseTimer);
    RefreshTimer->stop();

    widthSettleTimer_ = new QTimer(this);
    widthSettleTimer_->setSingleShot(true);
    widthSettleTimer_->setInterval(WidthSettleMilliseconds);
    connect(widthSettleTimer_, &QTimer::timeout, this, &VelkaroForm::SettleWidth);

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
                ShowRowMenu(ProcessDetailListView->indexAt(where).row(), where);
            });
    // Shift+F10 opens the focused row's menu too, as the Menu key does.
    auto* menuKeys = new QShortcut(QKeySequence(Qt::SHIFT | Qt::Key_F10), ProcessDetailListView);
    menuKeys->setContext(Qt::WidgetWithChildrenShortcut);
    connect(menuKeys, &QShortcut::activated, this, [this] {
        const QModelIndex current = ProcessDetailListView->currentIndex();
        if (current.isValid())
            ShowRowMenu(current.row(), ProcessDetailListView->visualRect(current).center());
    });

    if (qEnvironmentVariableIsSet("VELKARO_FOCUS_REPORT")) {
        connect(qApp, &QApplication::focusChanged, this, &VelkaroForm::ReportFocus);
        connect(ProcessDetailListView->selectionModel(), &QItemSelectionModel::selectionChanged,
                this, &VelkaroForm::ReportFocus);
        connect(ProcessDetailListView->selectionModel(), &QItemSelectionModel::currentChanged, this,
                &VelkaroForm::ReportFocus);
    }

    const LayoutRect client = Scale(DesignClient, cell_);
    resize(client.width, client.height);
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
    presenter_.Handle([this] {
        const QRect list = ProcessDetailListView->geometry();
        const auto widths = presenter_.Load(
            {frameGeometry().width(), height(), list.bottom() + 1, ColumnMinimums()},
            ToStd(QDir::currentPath()));
        for (int i = 0; i < ColumnCount; ++i)
            ProcessDetailListView->setColumnWidth(i, widths[static_cast<std::size_t>(i)]);
        ShowNames();
        FolderTextBox->setText(ToQt(Watch().Folder()));
    });
}

// What the style leaves of a column for its text: the grid line and a margin
// each side of a cell's text; a margin each side of a caption, which is bold
// over selected cells.
std::array<int, ColumnCount> VelkaroForm::ColumnMinimums() const {
    QTableView& list = *ProcessDetailListView;
    const int cellMargin =
        list.style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, &list) + 1;
    const QHeaderView* header = list.horizontalHeader();
    const int headerMargin = header->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, header);
    QFont bold = header->font();
    bold.setBold(true);
    // Text is laid out in fractions of a pixel and elided where its exact
    // width passes the room: a width rounded to the nearest pixel may fall
    // short by one.
    const QFontMetricsF cells(list.font()), captions(bold);
    const auto whole = [](qreal width) { return static_cast<int>(std::ceil(width)); };
    std::array<int, ColumnCount> minimums{};
    for (int i = 0; i < ColumnCount; ++i) {
        const int caption = whole(
            captions.horizontalAdvance(ToQt(WatchColumns[static_cast<std::size_t>(i)].caption)));
        int cell = 0;
        for (const std::string_view text : WidestCellTexts(i))
            cell = std::max(cell, whole(cells.horizontalAdvance(ToQt(text))));
        minimums[static_cast<std::size_t>(i)] =
            std::max(caption + 2 * headerMargin, cell + 2 * cellMargin + 1);
    }
    return minimums;
}

void VelkaroForm::VelkaroForm_Resize() {
    presenter_.Handle([this] {
        const QSize seen = size();
        const QRect list = ProcessDetailListView->geometry();
        const ResizeDecision decision = presenter_.Resize(width(), height(), list.y());
        if (decision.listHeight) ProcessDetailListView->resize(list.width(), *decision.listHeight);
        if (decision.restoreWidth) {
            resize(*decision.restoreWidth, height());
            widthSettleTimer_->start();
        }
        ReportGeometry(seen);
    });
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
    if (window == nullptr || Memory().BeforeWidth <= 0) return;
    window->resize(Memory().BeforeWidth, height());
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
                       " current " + std::to_string(ProcessDetailListView->currentIndex().row()) +
                       " selected";
    std::vector<int> rows;
    for (const QModelIndex& index : ProcessDetailListView->selectionModel()->selectedRows())
        rows.push_back(index.row());
    std::sort(rows.begin(), rows.end());
    // Appended in two steps: GCC 12 at -O3 takes " " + std::to_string(row),
    // the string moved into, for a copy onto itself (-Wrestrict, a false
    // positive).
    for (const int row : rows) {
        line += ' ';
        line += std::to_string(row);
    }
    (void)LogFile::AppendText(path.toStdString(), line + "\n");
}

void VelkaroForm::ListProcessNameOnly() {
    presenter_.Handle([this] {
        presenter_.ListProcessNames();
        ShowNames();
    });
}

void VelkaroForm::ProcessNameComboBox_DropDown() {
    presenter_.Handle([this] {
        const int current = ProcessNameComboBox->currentIndex();
        const auto selected = presenter_.DropDown(
            current >= 0 ? std::optional(static_cast<std::size_t>(current)) : std::nullopt);
        ShowNames();
        ProcessNameComboBox->setCurrentIndex(selected ? static_cast<int>(*selected) : -1);
    });
}

void VelkaroForm::ProcessNameComboBox_KeyPress(const QString& typed, bool firstKey) {
    presenter_.Handle([&] {
        const auto entry = presenter_.NameTyped(ToStd(typed), firstKey);
        if (firstKey) ShowNames();
        ProcessNameComboBox->setCurrentIndex(entry ? static_cast<int>(*entry) : -1);
    });
}

void VelkaroForm::ShowNames() {
    QStringList names;
    names.reserve(static_cast<qsizetype>(presenter_.Names().size()));
    for (const std::string& name : presenter_.Names())
        names.push_back(ToQt(name));
    // Filled in one call: the drop-down then lays out its list once, not once
    // per name.
    ProcessNameComboBox->clear();
    ProcessNameComboBox->addItems(names);
    ProcessNameComboBox->setCurrentIndex(-1);
}

void VelkaroForm::ShowChanges(const WatchList&) {
    model_->ShowChanges();
}

void VelkaroForm::ShowRowMenu(int row, const QPoint& inViewport) {
    const auto menu = RowMenu(row);
    if (menu) menu->exec(ProcessDetailListView->viewport()->mapToGlobal(inViewport));
}

std::unique_ptr<QMenu> VelkaroForm::RowMenu(int row) {
    if (row < 0 || static_cast<std::size_t>(row) >= Watch().Size()) return nullptr;
    const WatchRow& watched = Watch().Rows()[static_cast<std::size_t>(row)];
    // The row is known by its key: the list may change while the menu is open.
    const std::uint64_t key = watched.key;
    const std::string name = watched.name;
    auto menu = std::make_unique<QMenu>(this);
    QAction* chart = menu->addAction("Chart");
    chart->setObjectName("ChartAction");
    connect(chart, &QAction::triggered, this, [this, key] {
        const auto& rows = Watch().Rows();
        const auto found = std::find_if(rows.begin(), rows.end(),
                                        [&](const WatchRow& row) { return row.key == key; });
        if (found != rows.end()) OpenChart(static_cast<int>(found - rows.begin()));
    });
    QAction* follow = menu->addAction("Follow " + ToQt(name));
    follow->setObjectName("FollowAction");
    follow->setCheckable(true);
    follow->setChecked(Watch().Followed(name));
    connect(follow, &QAction::toggled, this,
            [this, name](bool on) { presenter_.Handle([&] { Watch().Follow(name, on); }); });
    return menu;
}

ChartWindow* VelkaroForm::OpenChart(int row) {
    if (row < 0 || static_cast<std::size_t>(row) >= Watch().Size()) return nullptr;
    const std::uint64_t key = Watch().Rows()[static_cast<std::size_t>(row)].key;
    presenter_.Handle([&] { presenter_.OpenChart(static_cast<std::size_t>(row)); });
    const auto open = charts_.find(key);
    return open != charts_.end() ? open->second.data() : nullptr;
}

void VelkaroForm::OpenChartWindow(std::uint64_t key) {
    auto* chart = new ChartWindow(Watch(), key, this);
    charts_[key] = chart;
    chart->show();
}

bool VelkaroForm::RaiseChartWindow(std::uint64_t key) {
    const auto open = charts_.find(key);
    if (open == charts_.end() || open->second.isNull() || !open->second->isVisible()) return false;
    open->second->raise();
    open->second->activateWindow();
    return true;
}

void VelkaroForm::UpdateChartWindow(std::uint64_t key) {
    const auto open = charts_.find(key);
    if (open != charts_.end() && !open->second.isNull()) open->second->Update();
}

void VelkaroForm::CloseChartWindow(std::uint64_t key) {
    const auto open = charts_.find(key);
    if (open == charts_.end()) return;
    if (!open->second.isNull()) open->second->close();
    charts_.erase(open);
}

std::vector<ChartWindow*> VelkaroForm::ChartWindows() const {
    std::vector<ChartWindow*> open;
    for (const auto& key : presenter_.OpenCharts()) {
        const auto found = charts_.find(key);
        if (found != charts_.end() && found->second != nullptr && found->second->isVisible())
            open.push_back(found->second.data());
    }
    return open;
}

bool VelkaroForm::StartTimer(int milliseconds) {
    RefreshTimer->start(milliseconds);
    return true;
}

void VelkaroForm::AddProcessButton_Click() {
    presenter_.Handle([this] {
        const QString selected = ProcessNameComboBox->currentIndex() >= 0
                                     ? ProcessNameComboBox->currentText()
                                     : QString();
        // A typed interval counts as the spinner shows it.
        IntervalNumericUpDown->interpretText();
        presenter_.Add(ToStd(selected), IntervalNumericUpDown->value());
    });
}

void VelkaroForm::RemoveItemButton_Click() {
    presenter_.Handle([this] {
        std::vector<std::size_t> rows;
        for (const QModelIndex& index : ProcessDetailListView->selectionModel()->selectedRows())
            rows.push_back(static_cast<std::size_t>(index.row()));
        presenter_.Remove(std::move(rows));
    });
}

void VelkaroForm::SetFolderButton_Click() {
    presenter_.Handle([this] {
        const QString chosen = chooseFolder_(this, lastChosenFolder_);
        if (chosen.isEmpty()) return;
        lastChosenFolder_ = chosen;
        SetFolder(QDir::toNativeSeparators(chosen));
    });
}

void VelkaroForm::SetFolder(const QString& folder) {
    presenter_.SetFolder(ToStd(folder));
    FolderTextBox->setText(ToQt(Watch().Folder()));
}

void VelkaroForm::RefreshButton_Click() {
    ListProcessNameOnly();
}

void VelkaroForm::RefreshTimer_Tick() {
    presenter_.Handle([this] { presenter_.Tick(); });
}

} // namespace Velkaro
