// The main window: a view of the watch list with the name drop-down, the log
// folder and the refresh timer. What the rows do lives in WatchList, the
// layout's rules in WindowRules and NameOrder; the window wires widgets to
// them and copies what changed into the table.
#pragma once

#include "ChartWindow.h"
#include "NameOrder.h"
#include "WindowRules.h"
#include "procinfo/ProcessSample.h"
#include "watch/WatchList.h"

#include <QPointer>
#include <QProxyStyle>
#include <QSpinBox>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>

class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QTableWidget;
class QTableWidgetItem;
class QTimer;

namespace Velkaro {

// The style of the list's header: a caption wider than its column ends in an
// ellipsis instead of losing its first letters.
class ElidingHeaderStyle : public QProxyStyle {
public:
    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override;
};

// The interval spinner: a typed value outside its range becomes the nearer
// bound instead of being refused.
class IntervalSpinBox : public QSpinBox {
public:
    explicit IntervalSpinBox(QWidget* parent) : QSpinBox(parent) {}

protected:
    QValidator::State validate(QString& input, int& pos) const override;
    void fixup(QString& input) const override;
};

class VelkaroForm : public QWidget {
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
    void AddProcessButton_Click();
    void RemoveItemButton_Click();
    void SetFolderButton_Click();
    void RefreshButton_Click();
    void RefreshTimer_Tick();
    void ActivateTimer();

    // Opens the chart window of the row at this place, or raises it when it is
    // open already.
    ChartWindow* OpenChart(int row);
    // The context menu of the row at this place: "Chart", and "Follow NAME",
    // ticked while the row's name is followed. Null off the rows.
    std::unique_ptr<QMenu> RowMenu(int row);
    // The chart windows open now.
    std::vector<ChartWindow*> ChartWindows() const;

    const ResizeMemory& Memory() const { return memory_; }
    const WatchList& Watch() const { return watch_; }
    WatchList& Watch() { return watch_; }

    // Copies what the watch list's last operation changed into the table, and
    // brings the open charts up to date (closing those whose row has gone).
    // The tick is the refresh and this; a bench times the two apart.
    void ShowChanges();

    QTableWidget* ProcessDetailListView = nullptr;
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
    void InitializeComponent();
    QRect Scaled(int x, int y, int w, int h) const;
    // Asks for the load-time width once more, a while after a restore.
    void SettleWidth();
    void ReportGeometry(QSize seen) const;
    void ReportFocus() const;
    // The item's tooltip: the whole text of the row's cell, and more (CellText.h).
    void ShowToolTip(QTableWidgetItem& item, std::size_t row, int column) const;

    WatchList watch_;
    NameOrder nameOrder_;
    ResizeMemory memory_;
    bool loaded_ = false;
    QTimer* widthSettleTimer_ = nullptr;
    double scaleX_ = 1.0;
    double scaleY_ = 1.0;
    QString lastChosenFolder_;
    FolderChooser chooseFolder_;
    std::vector<QPointer<ChartWindow>> charts_;
};

} // namespace Velkaro
