// The main window: a view of the watch list with the name drop-down, the log
// folder and the refresh timer. What the handlers do, the layout, the timer's
// rule and the open charts live in WatchPresenter; the window makes its
// widgets from the layout table, forwards their events to the presenter and
// shows what it is told.
#pragma once

#include "ChartWindow.h"
#include "NameOrder.h"
#include "presenter/Presenter.h"
#include "presenter/WindowRules.h"
#include "procinfo/ProcessSample.h"
#include "watch/WatchList.h"

#include <QComboBox>
#include <QElapsedTimer>
#include <QPointer>
#include <QProxyStyle>
#include <QSpinBox>
#include <QString>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>

class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QTableView;
class QTimer;

namespace Velkaro {

class WatchTableModel;

// The style of the list's header: a caption wider than its column ends in an
// ellipsis instead of losing its first letters.
class ElidingHeaderStyle : public QProxyStyle {
public:
    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override;
};

// The interval spinner: any text may be typed, and is read as the presenter
// reads a typed interval (a value outside its range becomes the nearer bound,
// anything else keeps the value before); the arrows step from what was typed.
class IntervalSpinBox : public QSpinBox {
public:
    explicit IntervalSpinBox(QWidget* parent) : QSpinBox(parent) {}
    void stepBy(int steps) override;

protected:
    QValidator::State validate(QString& input, int& pos) const override;
    void fixup(QString& input) const override;
};

// The name drop-down. Opening it tells the window first, which reads the
// names afresh; a key typed while it is closed goes to the window with all
// that was typed since the last pause, and the window selects the entry the
// presenter names (a name missing from the list selects none).
class ProcessNameBox : public QComboBox {
public:
    using DropDownHandler = std::function<void()>;
    using KeyHandler = std::function<void(const QString& typed, bool firstKey)>;
    ProcessNameBox(QWidget* parent, DropDownHandler dropDown, KeyHandler typed);
    void showPopup() override;

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    DropDownHandler dropDown_;
    KeyHandler typed_;
    QString search_;
    QElapsedTimer sinceKey_;
};

// The locale's order of names, for the presenter.
class QtNameCollator : public NameCollator {
public:
    int Compare(std::string_view a, std::string_view b) const override;

private:
    NameOrder order_;
};

class VelkaroForm : public QWidget, private WatchView {
public:
    // Asks the user for a folder, starting at the given one (empty: none);
    // returns the chosen folder, or an empty text when cancelled.
    using FolderChooser = std::function<QString(QWidget* parent, const QString& start)>;

    // procRoot: where the process table is read (empty: the system's own);
    // clock: the time of samples and log lines (empty: the system's).
    explicit VelkaroForm(std::string procRoot = {}, QWidget* parent = nullptr,
                         WatchList::Clock clock = {});
    ~VelkaroForm() override;

    // Replaces the folder chooser; tests answer it themselves.
    void SetFolderChooser(FolderChooser chooser) { chooseFolder_ = std::move(chooser); }

    // The handlers, public so that tests can call them as the toolkit would.
    void VelkaroForm_Load();
    void VelkaroForm_Resize();
    void ListProcessNameOnly();
    // The drop-down is opening: the names read afresh, the selection kept.
    void ProcessNameComboBox_DropDown();
    // A key typed in the closed drop-down: typed is all typed since the last
    // pause, firstKey whether this key started it.
    void ProcessNameComboBox_KeyPress(const QString& typed, bool firstKey);
    void AddProcessButton_Click();
    void RemoveItemButton_Click();
    void SetFolderButton_Click();
    void RefreshButton_Click();
    void RefreshTimer_Tick();
    // What the Directory handler does once a folder is chosen: later writes
    // go there, and the folder field shows it.
    void SetFolder(const QString& folder);

    // Opens the chart window of the row at this place, or raises it when it is
    // open already.
    ChartWindow* OpenChart(int row);
    // The context menu of the row at this place: "Chart", and "Follow NAME",
    // ticked while the row's name is followed. Null off the rows.
    std::unique_ptr<QMenu> RowMenu(int row);
    // The row's menu, shown at this place in the list's viewport until closed.
    void ShowRowMenu(int row, const QPoint& inViewport);
    // The chart windows open now.
    std::vector<ChartWindow*> ChartWindows() const;

    const ResizeMemory& Memory() const { return presenter_.Memory(); }
    const WatchList& Watch() const { return presenter_.Watch(); }
    WatchList& Watch() { return presenter_.Watch(); }
    const WatchPresenter& Presenter() const { return presenter_; }
    // The cell the layout was scaled by: the window's font's.
    FontCell Cell() const { return cell_; }

    // Copies what the watch list's last operation changed into the list, and
    // brings the open charts up to date (closing those whose row has gone).
    // The tick is the refresh and this; a bench times the two apart.
    void ShowChanges() { presenter_.ShowChanges(); }

    // A view of the watch list through its model (WatchTableModel).
    QTableView* ProcessDetailListView = nullptr;
    QComboBox* ProcessNameComboBox = nullptr;
    QPushButton* AddProcessButton = nullptr;
    QLineEdit* FolderTextBox = nullptr;
    QPushButton* SetFolderButton = nullptr;
    QPushButton* RemoveItemButton = nullptr;
    QPushButton* RefreshButton = nullptr;
    IntervalSpinBox* IntervalNumericUpDown = nullptr;
    QLabel* IntervalLabel = nullptr;
    QTimer* RefreshTimer = nullptr;

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // What the presenter tells the window.
    void ShowChanges(const WatchList& watch) override;
    bool StartTimer(int milliseconds) override;
    void OpenChartWindow(std::uint64_t key) override;
    bool RaiseChartWindow(std::uint64_t key) override;
    void UpdateChartWindow(std::uint64_t key) override;
    void CloseChartWindow(std::uint64_t key) override;

    void InitializeComponent();
    // Fills the drop-down with the presenter's names.
    void ShowNames();
    QRect Placed(Control control) const;
    // The width each column needs to show its caption and widest cell whole.
    std::array<int, ColumnCount> ColumnMinimums() const;
    // Asks for the load-time width once more, a while after a restore.
    void SettleWidth();
    void ReportGeometry(QSize seen) const;
    void ReportFocus() const;

    QtNameCollator collator_;
    WatchPresenter presenter_;
    WatchTableModel* model_ = nullptr;
    bool loaded_ = false;
    QTimer* widthSettleTimer_ = nullptr;
    FontCell cell_;
    QString lastChosenFolder_;
    FolderChooser chooseFolder_;
    std::map<std::uint64_t, QPointer<ChartWindow>> charts_;
};

} // namespace Velkaro
