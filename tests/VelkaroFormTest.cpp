// The window under the offscreen platform, with real helper processes. The
// tick handler is called directly rather than waiting for the timer.
#include "ui/VelkaroForm.h"
#include "FakeProc.h"
#include "FocusSteps.h"
#include "ListCells.h"
#include "TestSupport.h"
#include "presenter/Layout.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QFont>
#include <QFontMetrics>
#include <QFontMetricsF>
#include <QHeaderView>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QStyle>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>

namespace Velkaro::Test {
namespace {

// Both conversions go through UTF-8, so names and the Japanese status text compare byte for byte.
QString Q(const std::string& text) {
    return QString::fromStdString(text);
}
std::string S(const QString& text) {
    return text.toStdString();
}

// The window's tests share this fixture: Open builds the window, SetFolder points its logs at dir,
// Add chooses a name, and Cell, Row and LogPath read what came of it. form is null until Open has
// run, so the other helpers need Open first.
class Window : public ::testing::Test {
protected:
    // Declared before form and so destroyed after it: the folder outlives the window that writes
    // into it.
    TempDir dir;
    std::unique_ptr<VelkaroForm> form;
    std::vector<QString> chooserStarts; // the folders the chooser was opened at
    // Handed out first to last, one for each opening of the chooser; once they run out the chooser
    // acts as if it was cancelled.
    std::vector<QString> chooserAnswers;

    // May be called again within a test: the new window replaces the old one, while chooserStarts
    // keeps the entries of both.
    void Open(std::string procRoot = {}) {
        form = std::make_unique<VelkaroForm>(std::move(procRoot));
        // The callback holds this, which is sound because the fixture owns the window and outlives
        // it.
        form->SetFolderChooser([this](QWidget*, const QString& start) {
            chooserStarts.push_back(start);
            if (chooserAnswers.empty()) return QString();
            const QString answer = chooserAnswers.front();
            chooserAnswers.erase(chooserAnswers.begin());
            return answer;
        });
        form->show();
        // Goes through the chooser like any other choice of folder, so each Open adds one entry to
        // chooserStarts.
        SetFolder(dir.path());
    }

    // The answer has to be queued before the click, because the click handler runs the chooser at
    // once.
    void SetFolder(const std::string& folder) {
        chooserAnswers.push_back(Q(folder));
        form->SetFolderButton_Click();
    }

    // The reference holds only until the next Open, which replaces the window.
    QTableView& List() { return *form->ProcessDetailListView; }
    std::string Cell(int row, int column) { return S(CellData(List(), row, column).toString()); }
    // A copy of the texts, so a row from before a tick can be compared with the same row after it.
    std::array<std::string, 10> Row(int row) {
        std::array<std::string, 10> cells;
        for (int i = 0; i < 10; ++i)
            cells[static_cast<std::size_t>(i)] = Cell(row, i);
        return cells;
    }

    // Chooses name in the drop-down (refreshed first) and clicks Add.
    void Add(const std::string& name) {
        // The index is looked up only after this, since a refresh reads the names again and drops
        // the selection.
        form->RefreshButton_Click();
        const int index = form->ProcessNameComboBox->findText(Q(name));
        // A failed ASSERT leaves only this helper, not the test that called it; the row counts
        // asserted by the callers stop the test itself.
        ASSERT_GE(index, 0) << name << " is not in the drop-down";
        form->ProcessNameComboBox->setCurrentIndex(index);
        QTest::mouseClick(form->AddProcessButton, Qt::LeftButton);
    }

    // A process vka with the identifier 42 logs to vka_42.csv. The name is used as given, so a
    // caller whose process name holds a slash passes it already replaced.
    std::string LogPath(const std::string& name, pid_t pid, const std::string& folder = {}) {
        return (folder.empty() ? dir.path() : folder) + "/" + name + "_" + std::to_string(pid) +
               ".csv";
    }
};

// Time stands before the columns of the list, so the cell in column i is field i + 1 of a line.
// The lines checked below have ten fields, the time and columns 0 to 8, though the header names
// Status as well.
const std::string Header = "Time,Name,ID,Priority,PrivateMemorySize,Threads,Handles,WorkingSet,"
                           "VMemSize,PeakVMemSize,Status";

TEST_F(Window, AfterLoadingTheControlsAreAsLaidOut) {
    const std::string name = UniqueName("vkw");
    Child child({.name = name});
    Open();
    QTableView& list = List();
    ASSERT_EQ(list.model()->columnCount(), 10);
    // The widths of the ratios, a column too narrow for its widest text
    // taking the pixels it lacks from Status (WindowFonts below).
    const auto widths = ColumnWidths(form->frameGeometry().width());
    int total = 0, ratioTotal = 0;
    for (int i = 0; i < 10; ++i) {
        const auto& spec = WatchColumns[static_cast<std::size_t>(i)];
        EXPECT_EQ(S(Caption(list, i).toString()), spec.caption);
        const bool right = (Caption(list, i, Qt::TextAlignmentRole).toInt() & Qt::AlignRight) != 0;
        EXPECT_EQ(right, spec.alignment == ColumnAlignment::Right) << spec.caption;
        // Status is left out because it alone may be narrower than its ratio.
        if (i != StatusColumn) {
            EXPECT_GE(list.columnWidth(i), widths[static_cast<std::size_t>(i)]) << spec.caption;
        }
        total += list.columnWidth(i);
        ratioTotal += widths[static_cast<std::size_t>(i)];
    }
    // Pixels are moved between columns, not added: if one column takes 4 more than its ratio,
    // Status has 4 fewer and the sum stays.
    EXPECT_EQ(total, ratioTotal);
    EXPECT_EQ(RowCount(list), 0);
    EXPECT_EQ(list.selectionBehavior(), QAbstractItemView::SelectRows);
    EXPECT_EQ(list.selectionMode(), QAbstractItemView::ExtendedSelection);
    EXPECT_EQ(list.editTriggers(), QAbstractItemView::NoEditTriggers);
    EXPECT_TRUE(list.showGrid());
    EXPECT_FALSE(list.isSortingEnabled());
    EXPECT_FALSE(list.verticalHeader()->isVisible());
    EXPECT_EQ(S(form->windowTitle()), "Velkaro");

    QComboBox& names = *form->ProcessNameComboBox;
    EXPECT_FALSE(names.isEditable());
    EXPECT_EQ(names.currentIndex(), -1);
    EXPECT_GE(names.findText(Q(name)), 0);
    const NameOrder order;
    for (int i = 1; i < names.count(); ++i) {
        // Comparing neighbours is enough to prove the whole order, and equal names are allowed.
        EXPECT_LE(order.Compare(names.itemText(i - 1), names.itemText(i)), 0) << i;
    }

    // The folder field shows the working directory the window started in;
    // the fixture then chose a folder of its own.
    Open();
    // The first entry belongs to the first Open, as the list is not cleared by the second.
    EXPECT_EQ(chooserStarts.front(), QString()); // opened with nothing preselected
    // Built without the fixture's Open, so no chooser has run and the field still shows the folder
    // of the start.
    form = std::make_unique<VelkaroForm>();
    form->show();
    EXPECT_EQ(form->FolderTextBox->text(), QDir::currentPath());
    EXPECT_TRUE(form->FolderTextBox->isReadOnly());
    // The window's own focusWidget answers even while the window is not active, which
    // QApplication's would not.
    EXPECT_EQ(form->focusWidget(), form->ProcessDetailListView);
    EXPECT_EQ(S(form->IntervalLabel->text()), "Interval(secs)");
    EXPECT_EQ(form->IntervalLabel->focusPolicy(), Qt::NoFocus);
    // Nothing has been added yet, and it is Add that starts the timer.
    EXPECT_FALSE(form->RefreshTimer->isActive());
    for (auto [button, text] : {std::pair{form->SetFolderButton, "Directory"},
                                {form->AddProcessButton, "Add"},
                                {form->RemoveItemButton, "Remove"},
                                {form->RefreshButton, "Refresh"}}) {
        EXPECT_EQ(S(button->text()), text);
    }
}

TEST_F(Window, ACaptionWiderThanItsColumnEndsInAnEllipsisAndShowsWholeInItsTooltip) {
    Open();
    EXPECT_NE(dynamic_cast<ElidingHeaderStyle*>(List().horizontalHeader()->style()), nullptr);
    // Every caption has its tooltip whether or not it is cut short, so the check does not depend
    // on the font.
    for (int i = 0; i < List().model()->columnCount(); ++i) {
        EXPECT_EQ(Caption(List(), i, Qt::ToolTipRole), Caption(List(), i));
    }
}

TEST_F(Window, TheWindowHasTheProgramsIconWithoutAnSvgReader) {
    Open();
    const QIcon icon = form->windowIcon();
    ASSERT_FALSE(icon.isNull());
    for (const int size : {16, 32, 48, 256})
        EXPECT_FALSE(icon.pixmap(size, size).isNull()) << size;
    EXPECT_EQ(icon.availableSizes().size(), 7) << "every size the package installs";
    // The native window exists only once the form has been shown. The null test comes first so
    // that a missing handle fails the test instead of being followed.
    EXPECT_FALSE(form->windowHandle() == nullptr || form->windowHandle()->icon().isNull());
}

TEST_F(Window, EveryControlCarriesItsMemberName) {
    Open();
    for (const char* name :
         {"ProcessDetailListView", "ProcessNameComboBox", "AddProcessButton", "FolderTextBox",
          "SetFolderButton", "RemoveItemButton", "RefreshButton", "IntervalNumericUpDown",
          "IntervalLabel", "RefreshTimer"}) {
        // Looked up as QObject and not QWidget, because the timer is among the names.
        EXPECT_NE(form->findChild<QObject*>(name), nullptr) << name;
    }
    EXPECT_EQ(form->objectName(), "VelkaroForm");
}

TEST_F(Window, TabMovesThroughTheControlsInOrder) {
    Open();
    const std::vector<QWidget*> expected{form->ProcessDetailListView, form->ProcessNameComboBox,
                                         form->AddProcessButton,      form->FolderTextBox,
                                         form->SetFolderButton,       form->RemoveItemButton,
                                         form->RefreshButton,         form->IntervalNumericUpDown};
    QWidget* widget = form->ProcessDetailListView;
    for (std::size_t i = 1; i < expected.size(); ++i) {
        // The focus chain is a ring through every widget, inner parts included. Widgets that take
        // no focus, hand it to a proxy or are not direct children of the window are passed over,
        // so the spinner's text field does not count as a stop of its own.
        do {
            widget = widget->nextInFocusChain();
        } while (widget->focusPolicy() == Qt::NoFocus || !form->isAncestorOf(widget) ||
                 widget->focusProxy() != nullptr || widget->parentWidget() != form.get());
        EXPECT_EQ(widget, expected[i]) << "position " << i << ": " << S(widget->objectName());
    }
}

// The control that has the keyboard focus: the inner parts of a control (the
// spinner's text field, the list's viewport) stand for the control.
QWidget* FocusedControl(QWidget* window) {
    QWidget* focused = QApplication::focusWidget();
    // Climbs until the parent is the window: from the spinner's text field one step up gives the
    // spinner. When the focus is in another window, or on the window itself, the climb runs out of
    // parents and the result is null.
    while (focused != nullptr && focused->parentWidget() != window)
        focused = focused->parentWidget();
    return focused;
}

// Keys go where a person's keys go: to the widget that has the focus.
void Press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    // Looked up anew for each key, because the key before may have moved the focus.
    QWidget* focused = QApplication::focusWidget();
    ASSERT_NE(focused, nullptr) << "no widget has the focus";
    QTest::keyClick(focused, key, modifiers);
}

TEST_F(Window, TabLeavesTheListWhateverItHoldsAndArrowsMoveInIt) {
    const std::string name = UniqueName("vkt");
    // Two processes share the name, so one Add later gives the two rows the filled run needs.
    Child first({.name = name}), second({.name = name});
    Open();
    form->activateWindow();
    // QApplication::focusWidget is null until the window is active, and both FocusedControl and
    // Press rely on it.
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get())) << "the window never became active";
    ASSERT_EQ(FocusedControl(form.get()), form->ProcessDetailListView);

    // Plays the whole list of steps, each from the state the one before left, so their order
    // matters. filled picks the expected state, for an empty list or for one with two rows.
    const auto play = [&](bool filled) {
        for (const FocusStep& step : FocusSteps()) {
            Press(step.key, step.modifiers);
            QWidget* focused = FocusedControl(form.get());
            std::vector<int> selected;
            for (const QModelIndex& index : List().selectionModel()->selectedRows())
                selected.push_back(index.row());
            // selectedRows promises no order, so the rows are sorted before they are compared.
            std::sort(selected.begin(), selected.end());
            EXPECT_EQ(focused ? S(focused->objectName()) : "none", step.focus)
                << (filled ? "two rows, " : "empty, ") << "after " << step.xdotoolKeys;
            // In an empty list the current index is invalid and its row is -1.
            EXPECT_EQ(ListState(List().currentIndex().row(), selected),
                      ExpectedListState(step, filled))
                << (filled ? "two rows, " : "empty, ") << "after " << step.xdotoolKeys;
        }
    };
    // The first run must leave the focus on the drop-down, where the typing below begins.
    play(false);

    // As a person adds a name from the keyboard: the steps end on the
    // drop-down; type the name, Tab to Add, press it, Shift+Tab back to the list.
    ASSERT_EQ(FocusedControl(form.get()), form->ProcessNameComboBox);
    QTest::keyClicks(QApplication::focusWidget(), Q(name));
    ASSERT_EQ(S(form->ProcessNameComboBox->currentText()), name);
    Press(Qt::Key_Tab);
    // Space presses the button that has the focus.
    Press(Qt::Key_Space);
    ASSERT_EQ(RowCount(List()), 2);
    // Two steps back: from Add to the drop-down, then from there to the list.
    Press(Qt::Key_Backtab, Qt::ShiftModifier);
    Press(Qt::Key_Backtab, Qt::ShiftModifier);
    ASSERT_EQ(FocusedControl(form.get()), form->ProcessDetailListView);
    play(true);
}

TEST_F(Window, TheSpinnerHoldsWholeSecondsFromOneTo100000) {
    Open();
    QSpinBox& spinner = *form->IntervalNumericUpDown;
    EXPECT_EQ(spinner.minimum(), 1);
    EXPECT_EQ(spinner.maximum(), 100000);
    EXPECT_EQ(spinner.value(), 1);
    EXPECT_EQ(spinner.singleStep(), 1);
    EXPECT_TRUE(spinner.alignment() & Qt::AlignRight);
    // At its lowest value the spinner stays put and does not wrap round to the highest; the step
    // up at 100000 checks the other end.
    spinner.stepDown();
    EXPECT_EQ(spinner.value(), 1);
    spinner.setValue(100000);
    spinner.stepUp();
    EXPECT_EQ(spinner.value(), 100000);

    // Typed, then Return or an arrow that steps from what was typed; text
    // that is no whole number keeps the value before, as in the Windows
    // spinner.
    struct Typed {
        const char* typed;
        Qt::Key then;
        int expected;
    };
    // Every case starts from 5, so an expected 5 means that the text was refused. Numbers out of
    // range are moved to the nearest limit first: 0 then Up becomes 1 and steps to 2, while
    // 99999999999, too large for an int, becomes 100000 and stays there.
    for (const Typed& c : {Typed{"250", Qt::Key_Return, 250}, Typed{"0", Qt::Key_Return, 1},
                           Typed{"250000", Qt::Key_Return, 100000}, Typed{"-7", Qt::Key_Return, 1},
                           Typed{"1e3", Qt::Key_Return, 5}, Typed{"2.5", Qt::Key_Return, 5},
                           Typed{"", Qt::Key_Return, 5}, Typed{"0", Qt::Key_Up, 2},
                           Typed{"99999999999", Qt::Key_Up, 100000}}) {
        spinner.setValue(5);
        spinner.selectAll();
        // Empties the field, so the case with no typed text really ends with an empty one.
        QTest::keyClick(&spinner, Qt::Key_Delete);
        QTest::keyClicks(&spinner, c.typed);
        QTest::keyClick(&spinner, c.then);
        EXPECT_EQ(spinner.value(), c.expected) << c.typed << " then " << c.then;
    }
}

TEST_F(Window, AddMakesOneRowAndOneFreshLogPerProcess) {
    const std::string name = UniqueName("vka");
    // The different thread counts tell the three processes apart in the Threads column.
    Child a({.threads = 1, .name = name}), b({.threads = 2, .name = name}),
        c({.threads = 3, .name = name});
    // Taken before the window adds anything, as the order the rows are held to.
    const auto order = ProcessTable().GetProcessesByName(name);
    ASSERT_EQ(order->size(), 3u);
    // Lies where the first child's log will go. If Add appended to it, that log would have three
    // lines and not the two expected below.
    WriteFile(LogPath(name, a.pid()), "stale content\n");
    Open();
    Add(name);

    ASSERT_EQ(RowCount(List()), 3);
    for (int row = 0; row < 3; ++row) {
        const auto cells = Row(row);
        const pid_t pid = (*order)[static_cast<std::size_t>(row)].Id;
        EXPECT_EQ(cells[0], name);
        EXPECT_EQ(cells[1], std::to_string(pid)) << "rows in the look-up's order";
        EXPECT_EQ(cells[2], PriorityTextOfNice(pid));
        // The helper's main thread counts too, so 1, 2 and 3 extra threads show as 2, 3 and 4.
        EXPECT_EQ(cells[4], std::to_string(pid == a.pid() ? 2 : pid == b.pid() ? 3 : 4));
        EXPECT_EQ(cells[9], "");
        const auto lines = Lines(ReadFile(LogPath(name, pid)));
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[0], Header);
        const auto fields = Fields(lines[1]);
        ASSERT_EQ(fields.size(), 10u);
        // The line must repeat the row figure by figure, one field further on because of the time.
        for (int i = 0; i < 9; ++i)
            EXPECT_EQ(fields[static_cast<std::size_t>(i + 1)], cells[static_cast<std::size_t>(i)]);
    }
    EXPECT_TRUE(form->RefreshTimer->isActive());
    // The spinner starts at 1, which makes 1000 milliseconds.
    EXPECT_EQ(form->RefreshTimer->interval(), 1000);
}

// The timer's rule is the presenter's (PresenterTest); the window reads the
// spinner at Add and runs its timer at what the presenter says.
TEST_F(Window, AddRunsTheTimerAtTheSpinnersInterval) {
    Open();
    form->IntervalNumericUpDown->setValue(100);
    // With no name chosen Add makes no row but still reads the spinner and starts the timer: 100
    // seconds become 100000 milliseconds.
    QTest::mouseClick(form->AddProcessButton, Qt::LeftButton); // nothing selected
    EXPECT_EQ(RowCount(List()), 0);
    ASSERT_TRUE(form->RefreshTimer->isActive());
    EXPECT_EQ(form->RefreshTimer->interval(), 100000);
    EXPECT_EQ(form->Presenter().TimerMilliseconds(), 100000);

    form->IntervalNumericUpDown->setValue(7);
    EXPECT_EQ(form->RefreshTimer->interval(), 100000) << "the spinner is read only by Add";
    // The same handler as the click; only now do the 7 seconds count.
    form->AddProcessButton_Click();
    EXPECT_EQ(form->RefreshTimer->interval(), 7000);
}

// Every control is where the one layout table puts it for the window's font
// (the Win32 window's test holds its controls to the same table).
TEST_F(Window, EveryControlStandsWhereTheLayoutTablePutsIt) {
    Open();
    const FontCell cell = form->Cell();
    const QFontMetrics metrics(form->font());
    // The average width of a letter as a fraction: 390 pixels over 52 letters give 7.5. Dividing
    // by a whole 52 would lose the half.
    EXPECT_DOUBLE_EQ(cell.width, metrics.horizontalAdvance(Q(std::string(CellLetters))) / 52.0);
    EXPECT_DOUBLE_EQ(cell.height, metrics.height());
    const LayoutRect client = Scale(DesignClient, cell);
    EXPECT_EQ(form->size(), QSize(client.width, client.height));
    for (std::size_t i = 0; i < ControlCount; ++i) {
        const auto control = static_cast<Control>(i);
        const ControlSpec& spec = SpecOf(control);
        auto* widget = form->findChild<QWidget*>(Q(std::string(spec.name)));
        ASSERT_NE(widget, nullptr) << spec.name;
        const LayoutRect want = ControlRect(control, cell);
        // The geometry is relative to the parent, and so comparable with the table's places inside
        // the window.
        const QRect at = widget->geometry();
        EXPECT_EQ(at.x(), want.x) << spec.name;
        EXPECT_EQ(at.y(), want.y) << spec.name;
        // The label sizes itself to its text; the list follows the window's height.
        if (control == Control::IntervalLabel) continue;
        EXPECT_EQ(at.width(), want.width) << spec.name;
        if (control != Control::ProcessDetailListView) {
            EXPECT_EQ(at.height(), want.height) << spec.name;
        }
        // The table also says who takes the focus, so a control that wrongly joins the Tab order
        // is found here.
        EXPECT_EQ(widget->focusPolicy() != Qt::NoFocus, spec.takesFocus) << spec.name;
        if (auto* button = qobject_cast<QPushButton*>(widget)) {
            EXPECT_EQ(S(button->text()), spec.caption);
        }
    }
    EXPECT_EQ(S(form->IntervalLabel->text()), SpecOf(Control::IntervalLabel).caption);
    EXPECT_EQ(List().verticalHeader()->defaultSectionSize(), ListRowHeight(metrics.height()))
        << "rows take the font's height";
}

TEST_F(Window, ATickRefreshesRowsAndMarksGoneProcesses) {
    const std::string name = UniqueName("vkk");
    // Held by pointer like its sibling; leaving is ended on its own further down while staying
    // runs on.
    auto staying = std::make_unique<Child>(ChildOptions{.name = name});
    auto leaving = std::make_unique<Child>(ChildOptions{.name = name});
    const pid_t stayingPid = staying->pid(), leavingPid = leaving->pid();
    Open();
    Add(name);
    ASSERT_EQ(RowCount(List()), 2);
    form->RefreshTimer_Tick();
    // The header, the line Add wrote and the line of this tick make three.
    EXPECT_EQ(Lines(ReadFile(LogPath(name, stayingPid))).size(), 3u);
    EXPECT_EQ(Lines(ReadFile(LogPath(name, leavingPid))).size(), 3u);

    // Kill also reaps, so the process is gone for good and not left as a zombie that could still
    // be looked up.
    leaving->Kill();
    form->RefreshTimer_Tick();
    // The second tick shows that a process already marked as gone stays in the list and gets no
    // line then either.
    form->RefreshTimer_Tick();
    for (int row = 0; row < 2; ++row) {
        const auto cells = Row(row);
        EXPECT_EQ(cells[0], name);
        // The rows are told apart by their identifier, so the test does not depend on their order.
        const bool gone = cells[1] == std::to_string(leavingPid);
        EXPECT_TRUE(gone || cells[1] == std::to_string(stayingPid));
        // Compared with gone and so checked both ways: dashes in each figure of the ended process,
        // and in none of the running one.
        for (int i = 2; i <= 8; ++i)
            EXPECT_EQ(cells[static_cast<std::size_t>(i)] == "---", gone) << i;
    }
    // Three lines before and two more ticks make five.
    EXPECT_EQ(Lines(ReadFile(LogPath(name, stayingPid))).size(), 5u);
    EXPECT_EQ(Lines(ReadFile(LogPath(name, leavingPid))).size(), 3u)
        << "no line for a process that has gone";
}

TEST_F(Window, AddingAWatchedProcessAgainKeepsItsOneRowAndItsLog) {
    const std::string name = UniqueName("vk2");
    Child child({.name = name});
    Open();
    Add(name);
    form->RefreshTimer_Tick();
    // The header, the line from Add and one tick. The whole content is kept, so a log begun anew
    // with as many lines would still be noticed.
    const auto before = Lines(ReadFile(LogPath(name, child.pid())));
    ASSERT_EQ(before.size(), 3u);
    Add(name);
    ASSERT_EQ(RowCount(List()), 1);
    EXPECT_EQ(Lines(ReadFile(LogPath(name, child.pid()))), before);
    EXPECT_TRUE(form->RefreshTimer->isActive());
    form->RefreshTimer_Tick();
    // One more line for one more tick; a process watched twice would have written two.
    EXPECT_EQ(Lines(ReadFile(LogPath(name, child.pid()))).size(), 4u);
}

TEST_F(Window, FollowingARowsNameAddsAHelperRestartedThreeTimes) {
    const std::string name = UniqueName("vkfo");
    auto child = std::make_unique<Child>(ChildOptions{.name = name});
    Open();
    Add(name);
    ASSERT_EQ(RowCount(List()), 1);
    // The list has one row, number 0, so 1 is just past the end.
    EXPECT_EQ(form->RowMenu(1), nullptr) << "no menu off the rows";
    // Shift+F10 on the focused row opens its menu, as the Menu key does.
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get())) << "the window never became active";
    List().setFocus();
    // The key acts on the current row, so one has to be set before it is pressed.
    List().setCurrentIndex(List().model()->index(0, 0));
    QStringList shown;
    // Queued before the key is pressed, because the press may not return while the menu is open.
    // The callback runs inside the menu's event loop, notes the texts and closes it. Should no
    // menu open, shown stays empty and the comparison fails.
    QTimer::singleShot(0, [&] {
        if (QWidget* popup = QApplication::activePopupWidget()) {
            for (const QAction* action : popup->actions())
                shown << action->text();
            popup->close();
        }
    });
    Press(Qt::Key_F10, Qt::ShiftModifier);
    EXPECT_EQ(shown, (QStringList{"Chart", Q("Follow " + name)}));
    // The action found below is a child of this menu, so the menu is kept in scope while the
    // action is used.
    auto menu = form->RowMenu(0);
    ASSERT_NE(menu, nullptr);
    auto* follow = menu->findChild<QAction*>("FollowAction");
    ASSERT_NE(follow, nullptr);
    EXPECT_EQ(S(follow->text()), "Follow " + name);
    EXPECT_TRUE(follow->isCheckable());
    EXPECT_FALSE(follow->isChecked());
    // Triggering a checkable action flips its tick, just as a click does.
    follow->trigger();
    EXPECT_TRUE(form->Watch().Followed(name));
    // A menu asked for anew has to show the state, since the tick of the first one belongs to that
    // menu alone.
    EXPECT_TRUE(form->RowMenu(0)->findChild<QAction*>("FollowAction")->isChecked());

    std::vector<pid_t> pids{child->pid()};
    for (int restart = 0; restart < 3; ++restart) {
        // Ended before its successor starts. The assignment below alone would start the new helper
        // first and end the old one after, so that both ran for a moment.
        child->Kill();
        child = std::make_unique<Child>(ChildOptions{.name = name});
        pids.push_back(child->pid());
        form->RefreshTimer_Tick();
        // Each restart adds one row: 2 after the first, then 3, then 4.
        ASSERT_EQ(RowCount(List()), restart + 2);
    }
    // A tick with nothing new must not add the running helper a second time.
    form->RefreshTimer_Tick();
    ASSERT_EQ(RowCount(List()), 4);
    for (int row = 0; row < 4; ++row) {
        EXPECT_EQ(Cell(row, 1), std::to_string(pids[static_cast<std::size_t>(row)]));
        // The rows stand in the order of the starts, so the last one alone is still running.
        EXPECT_EQ(Cell(row, 2) == "---", row < 3) << row;
    }
    // The tick that added it wrote the header and one line, and the tick after it the third.
    EXPECT_EQ(Lines(ReadFile(LogPath(name, pids[3]))).size(), 3u);

    // Unticked: a later start of the name is not added.
    form->RowMenu(3)->findChild<QAction*>("FollowAction")->trigger();
    // Switched off from row 3 though it was switched on from row 0: following belongs to the name
    // and not to a row.
    EXPECT_FALSE(form->Watch().Followed(name));
    Child later({.name = name});
    form->RefreshTimer_Tick();
    EXPECT_EQ(RowCount(List()), 4);
}

TEST_F(Window, WritesFollowTheFolderAndShowFailuresInTheStatusCell) {
    const std::string name = UniqueName("vkf");
    Child child({.name = name});
    Open();
    Add(name);

    TempDir other;
    SetFolder(other.path());
    form->RefreshTimer_Tick();
    EXPECT_EQ(Lines(ReadFile(LogPath(name, child.pid(), other.path()))).size(), 1u)
        << "created without header";
    // The search from position 0 matches only at the very start, so this says that the first line
    // is no header.
    EXPECT_NE(ReadFile(LogPath(name, child.pid(), other.path())).rfind("Time", 0), 0u);

    // Only a path, never created, so that writing into it fails.
    const std::string missing = dir / "missing";
    SetFolder(missing);
    form->RefreshTimer_Tick();
    EXPECT_EQ(Cell(0, 9), "CSV出力エラー:" + LogPath(name, child.pid(), missing));
    EXPECT_NE(Cell(0, 2), "---") << "the row is still refreshed";

    SetFolder(other.path());
    form->RefreshTimer_Tick();
    // The first write that succeeds clears the message.
    EXPECT_EQ(Cell(0, 9), "");
    // One line from before and one from this tick; the tick in between failed and left nothing
    // here.
    EXPECT_EQ(Lines(ReadFile(LogPath(name, child.pid(), other.path()))).size(), 2u);

    // The chooser opens at the folder last confirmed in it.
    EXPECT_EQ(chooserStarts.back(), Q(missing));
    // Cancelling leaves the folder.
    form->SetFolderButton_Click();
    // No answer is queued for the click above, so the chooser returned an empty text and the
    // folder stays.
    EXPECT_EQ(S(form->FolderTextBox->text()), other.path());
}

TEST_F(Window, RemoveTakesEverySelectedRowAndLeavesTheFiles) {
    const std::string name = UniqueName("vkm");
    Child a({.name = name}), b({.name = name}), c({.name = name});
    Open();
    Add(name);
    ASSERT_EQ(RowCount(List()), 3);
    // Read beforehand, because the row moves to position 0 when the others go.
    const std::string kept = Cell(1, 1);
    List().selectRow(0);
    // Adds row 2 to the selection and leaves row 1 out of it. The gap matters: once row 0 is gone,
    // the old row 2 is row 1, so removing by the old numbers would take the wrong one. Without the
    // Rows flag one cell alone would be selected.
    List().selectionModel()->select(List().model()->index(2, 0),
                                    QItemSelectionModel::Select | QItemSelectionModel::Rows);
    QTest::mouseClick(form->RemoveItemButton, Qt::LeftButton);
    ASSERT_EQ(RowCount(List()), 1);
    // The count alone would not show which row was left; the identifier does.
    EXPECT_EQ(Cell(0, 1), kept);
    for (const pid_t pid : {a.pid(), b.pid(), c.pid()})
        EXPECT_TRUE(std::filesystem::exists(LogPath(name, pid)));

    List().clearSelection();
    // With nothing selected the button changes nothing.
    form->RemoveItemButton_Click();
    EXPECT_EQ(RowCount(List()), 1);
}

TEST_F(Window, RefreshClearsTheSelectionAndLeavesRowsAndTimer) {
    const std::string name = UniqueName("vks");
    Child child({.name = name});
    Open();
    Add(name);
    const int interval = form->RefreshTimer->interval();
    // Add leaves its name chosen, so there is a selection for Refresh to clear.
    EXPECT_GE(form->ProcessNameComboBox->currentIndex(), 0);
    QTest::mouseClick(form->RefreshButton, Qt::LeftButton);
    EXPECT_EQ(form->ProcessNameComboBox->currentIndex(), -1);
    EXPECT_EQ(RowCount(List()), 1);
    EXPECT_TRUE(form->RefreshTimer->isActive());
    EXPECT_EQ(form->RefreshTimer->interval(), interval);
}

// The drop-down is read afresh when it opens and when typing starts: a
// process started after the window is there without Refresh. Typing a name
// that runs nowhere selects nothing, though running names share its first
// letters, so Add adds no other name's processes.
TEST_F(Window, TheDropDownFindsAProcessStartedLaterAndTypingNeverPicksAnotherName) {
    const std::string early = UniqueName("vkdd"), late = UniqueName("vkdd");
    Child first({.name = early});
    Open();
    // The setting holds for the whole application, so the old value is kept and put back after the
    // typing.
    const int keyInterval = QApplication::keyboardInputInterval();
    QApplication::setKeyboardInputInterval(600000); // a busy machine's pauses end no search
    QComboBox& names = *form->ProcessNameComboBox;
    // Started after Open, so the names read at the start do not hold it.
    Child second({.name = late});
    QTest::keyClicks(&names, Q(late));
    EXPECT_EQ(S(names.currentText()), late);
    QTest::mouseClick(form->AddProcessButton, Qt::LeftButton);
    ASSERT_EQ(RowCount(List()), 1);
    EXPECT_EQ(Cell(0, 0), late);

    // Without this the next letters would be added to the search before, as its 600 seconds have
    // not passed.
    QTest::keyClick(&names, Qt::Key_Escape); // any other key ends a search
    // One letter more than a running name: the whole of that name matches as a beginning, which
    // must still select nothing.
    QTest::keyClicks(&names, Q(late + "q"));
    EXPECT_EQ(names.currentIndex(), -1);
    QTest::mouseClick(form->AddProcessButton, Qt::LeftButton);
    EXPECT_EQ(RowCount(List()), 1) << "no row of another name";
    QApplication::setKeyboardInputInterval(keyInterval);

    // Opening reads the names afresh and keeps the selected one.
    const std::string third = UniqueName("vkdd");
    // Chosen before the drop-down is opened, to see whether reading the names again keeps it.
    names.setCurrentIndex(names.findText(Q(early)));
    Child later({.name = third});
    names.showPopup();
    EXPECT_GE(names.findText(Q(third)), 0);
    // Compared by text, because the new name may move the chosen one to another index.
    EXPECT_EQ(S(names.currentText()), early);
    names.hidePopup();
}

TEST_F(Window, ANameWithASlashWritesInsideTheFolder) {
    // Used as it is in a path, this name would lead to the folder above.
    const std::string name = "../" + UniqueName("vk");
    Child child({.name = name});
    Open();
    Add(name);
    ASSERT_EQ(RowCount(List()), 1);
    EXPECT_EQ(Cell(0, 0), name);
    std::string safe = name;
    // So ../vk1 becomes .._vk1, a plain file name inside the folder.
    std::replace(safe.begin(), safe.end(), '/', '_');
    const auto lines = Lines(ReadFile(LogPath(safe, child.pid())));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(Fields(lines[1])[1], name) << "the content keeps the name as it is";
}

TEST_F(Window, TicksGoOnWhileTheFolderChooserIsOpen) {
    const std::string name = UniqueName("vkd");
    Child child({.name = name});
    Open();
    Add(name); // interval 1 s
    // Counts from here on, after Add has started the timer.
    QSignalSpy ticks(form->RefreshTimer, &QTimer::timeout);
    int ticksInside = 0;
    // Takes the place of the fixture's chooser. The click handler calls it and waits for its
    // result, so the locals it holds by reference are alive throughout.
    form->SetFolderChooser([&](QWidget* parent, const QString&) {
        QDialog dialog(parent);
        QTimer poll;
        // Bounds a failing test: without ticks the dialog would otherwise never close.
        const auto end = std::chrono::steady_clock::now() + 10s;
        QObject::connect(&poll, &QTimer::timeout, &dialog, [&] {
            // Ends the dialog's loop at the second tick, or at the deadline, and then the count
            // below is too low and the test fails.
            if (ticks.count() >= 2 || std::chrono::steady_clock::now() > end) dialog.reject();
        });
        poll.start(10);
        dialog.exec(); // a modal loop, as the chooser's
        ticksInside = static_cast<int>(ticks.count());
        return QString();
    });
    form->SetFolderButton_Click();
    EXPECT_GE(ticksInside, 2);
    // The header, the line from Add and at least two ticks.
    EXPECT_GE(Lines(ReadFile(LogPath(name, child.pid()))).size(), 4u)
        << "rows were written during the dialog";
}

TEST_F(Window, AProcessThatCannotBeReadKeepsItsFiguresAndSaysWhy) {
    FakeProc proc;
    proc.Add({.pid = 500, .comm = "fakeapp"});
    proc.Add({.pid = 501, .comm = "fakeapp", .threads = 2});
    Open(proc.root());
    form->RefreshButton_Click();
    form->ProcessNameComboBox->setCurrentIndex(form->ProcessNameComboBox->findText("fakeapp"));
    form->AddProcessButton_Click();
    ASSERT_EQ(RowCount(List()), 2);
    // The look-up's order is not assumed; the row is found by its identifier, and the other one is
    // 1 - spoilt.
    const int spoilt = Cell(0, 1) == "500" ? 0 : 1;
    const auto before = Row(spoilt);
    // The line stops after its first four fields, so the process is still there but its figures
    // cannot be read.
    proc.Write(500, "stat", "500 (fakeapp) S 1\n");
    // A changed count shows that the tick went on to read this process although the other failed.
    proc.Write(501, "status", FakeProc::StatusText({.pid = 501, .comm = "fakeapp", .threads = 3}));
    form->RefreshTimer_Tick();
    const auto after = Row(spoilt);
    for (int i = 0; i <= 8; ++i)
        EXPECT_EQ(after[static_cast<std::size_t>(i)], before[static_cast<std::size_t>(i)]);
    EXPECT_NE(after[9].find("malformed stat"), std::string::npos) << after[9];
    EXPECT_EQ(Cell(1 - spoilt, 4), "3") << "the other rows are refreshed";
    // The header and the line from Add alone: a failed reading writes no line, while the other log
    // gains its third.
    EXPECT_EQ(Lines(ReadFile(dir / "fakeapp_500.csv")).size(), 2u);
    EXPECT_EQ(Lines(ReadFile(dir / "fakeapp_501.csv")).size(), 3u);
}

TEST_F(Window, EveryCellHasATooltipWithItsWholeTextSizesInBinaryUnitsAndWhyAWriteFailed) {
    FakeProc proc;
    proc.Add({.pid = 700, .comm = "tipped", .vmPeakKb = 93184, .vmSizeKb = 1536});
    Open(proc.root());
    form->RefreshButton_Click();
    form->ProcessNameComboBox->setCurrentIndex(form->ProcessNameComboBox->findText("tipped"));
    form->AddProcessButton_Click();
    ASSERT_EQ(RowCount(List()), 1);
    const auto tip = [&](int column) {
        return S(CellData(List(), 0, column, Qt::ToolTipRole).toString());
    };
    // The columns that hold no size: their tooltip is just the text of the cell.
    for (const int column : {0, 1, 2, 4, 5})
        EXPECT_EQ(tip(column), Cell(0, column)) << column;
    for (const int column : {3, 6, 7, 8}) {
        // The sizes begin with the cell's own digits, and the same size in binary units follows in
        // brackets.
        EXPECT_EQ(tip(column).rfind(Cell(0, column) + " (", 0), 0u) << tip(column);
        EXPECT_NE(tip(column).find("iB)"), std::string::npos) << tip(column);
    }
    // 93184 kB times 1024 are 95420416 bytes, and 93184 / 1024 are 91.0 MiB.
    EXPECT_EQ(tip(8), "95420416 (91.0 MiB)");
    // 1536 kB times 1024 are 1572864 bytes, and 1536 / 1024 are 1.5 MiB.
    EXPECT_EQ(tip(7), "1572864 (1.5 MiB)");
    EXPECT_EQ(tip(9), "");

    const std::string missing = dir / "missing";
    SetFolder(missing);
    form->RefreshTimer_Tick();
    EXPECT_EQ(Cell(0, 9), "CSV出力エラー:" + missing + "/tipped_700.csv")
        << "the cell keeps its text";
    // The cell's text, then on a second line the system's own words for a folder that does not
    // exist.
    EXPECT_EQ(tip(9), Cell(0, 9) + "\n" + std::generic_category().message(ENOENT));

    // A tooltip follows its cell.
    proc.Write(700, "status",
               FakeProc::StatusText({.pid = 700, .comm = "tipped", .vmPeakKb = 2048}));
    SetFolder(dir.path());
    form->RefreshTimer_Tick();
    EXPECT_EQ(tip(9), "");
    // 2048 kB times 1024 are 2097152 bytes: the tooltip is made from the new figure, not from the
    // one at Add.
    EXPECT_EQ(tip(8), "2097152 (2.0 MiB)");
    // The header, the line from Add and this tick; the tick into the missing folder added nothing.
    EXPECT_EQ(Lines(ReadFile(dir / "tipped_700.csv")).size(), 3u) << "the log keeps its format";
    EXPECT_EQ(Lines(ReadFile(dir / "tipped_700.csv"))[2].find("MiB"), std::string::npos);
}

} // namespace
} // namespace Velkaro::Test

namespace Velkaro::Test {
namespace {

TEST_F(Window, AProcessThatEndsWhileItIsReadLeavesOneLastLineOfDashes) {
    FakeProc proc;
    proc.Add({.pid = 600, .comm = "ending"});
    Open(proc.root());
    form->RefreshButton_Click();
    form->ProcessNameComboBox->setCurrentIndex(form->ProcessNameComboBox->findText("ending"));
    form->AddProcessButton_Click();
    ASSERT_EQ(RowCount(List()), 1);
    // Found by its status, gone by the time its stat is read.
    proc.Write(600, "stat", FakeProc::StatText({.pid = 600, .comm = "ending", .state = 'Z'}));
    // State Z is a zombie: the process still has its entry and is found, but it counts as ended
    // and its figures give way to dashes.
    form->RefreshTimer_Tick();
    EXPECT_EQ(Cell(0, 0), "ending");
    EXPECT_EQ(Cell(0, 1), "600");
    for (int i = 2; i <= 8; ++i)
        EXPECT_EQ(Cell(0, i), "---");
    const auto lines = Lines(ReadFile(dir / "ending_600.csv"));
    // The header, the line from Add and the one line of dashes.
    ASSERT_EQ(lines.size(), 3u);
    const auto fields = Fields(lines[2]);
    ASSERT_EQ(fields.size(), 10u);
    EXPECT_EQ(fields[1], "ending");
    EXPECT_EQ(fields[2], "600");
    // Fields 3 to 9 are the cells 2 to 8 checked above, moved on by one for the time.
    for (int i = 3; i <= 9; ++i)
        EXPECT_EQ(fields[static_cast<std::size_t>(i)], "---");

    proc.Remove(600); // gone before the next tick: no line
    form->RefreshTimer_Tick();
    // Still three: the earlier tick has already written the last line for this process.
    EXPECT_EQ(Lines(ReadFile(dir / "ending_600.csv")).size(), 3u);
}

// At the default font and at 1.25 and 1.5 times its size, the widest
// identifiers (seven digits) and sizes (twelve digits, just under 1 TB) and
// every caption fit their columns whole, the caption also in bold (a column
// with selected cells).
TEST(WindowFonts, SevenDigitIdentifiersTwelveDigitSizesAndCaptionsShowWhole) {
    FakeProc proc;
    // One kB more would be 1000000000000 bytes, which has thirteen digits. VmData and VmStk below
    // add up to the same figure, so the private memory is twelve digits wide too.
    constexpr long Kb = 976562499; // 999999998976 bytes
    const std::string name = "vkwide";
    // Niced 5 and -5: the two longest names of priority classes.
    for (const auto& [pid, nice] :
         {std::pair{4194303, 0}, {3999999, 5}, {1000000, -5}, {2888888, 0}, {1234567, 0}})
        proc.Add({.pid = pid,
                  .comm = name,
                  .nice = nice,
                  .threads = 9999,
                  .fds = 9999,
                  .vmPeakKb = Kb,
                  .vmSizeKb = Kb,
                  .vmRssKb = Kb,
                  .vmDataKb = Kb - 132,
                  .vmStkKb = 132});
    TempDir dir;
    // The font belongs to the whole application. It is kept to scale from and to put back at the
    // end, so that later tests see the usual one.
    const QFont original = QApplication::font();
    for (const double scale : {1.0, 1.25, 1.5}) {
        QFont font = original;
        // Scaled from the original each time; scaling the current font would make the last size
        // 1.25 times 1.5, not 1.5.
        font.setPointSizeF(original.pointSizeF() * scale);
        QApplication::setFont(font);
        // Built after the font is set and anew for each size, because the layout and the column
        // widths follow the font.
        VelkaroForm form(proc.root());
        form.show();
        form.SetFolder(Q(dir.path()));
        // The fake processes existed before the window, so their name is in the drop-down without
        // a refresh.
        form.ProcessNameComboBox->setCurrentIndex(form.ProcessNameComboBox->findText(Q(name)));
        form.AddProcessButton_Click();
        QTableView& list = *form.ProcessDetailListView;
        ASSERT_EQ(RowCount(list), 5) << scale;
        // This and the next line make sure that the widest texts are really on screen; with
        // shorter ones the checks of the widths would prove little.
        ASSERT_EQ(S(CellData(list, 0, 1).toString()).size(), 7u);
        ASSERT_EQ(S(CellData(list, 0, 8).toString()).size(), 12u);

        // What the style leaves of a column for its text: the grid line, and a
        // margin each side of a cell's text, or of a caption. Text is laid out
        // in fractions of a pixel and elided where that exact width passes
        // the room.
        QStyle* style = list.style();
        // The style's margin for the focus frame and one pixel more, on each side of the text.
        const int cellMargin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, &list) + 1;
        QHeaderView* header = list.horizontalHeader();
        const int headerMargin =
            header->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, header);
        QFont bold = header->font();
        bold.setBold(true);
        const QFontMetricsF cellMetrics(list.font()), captionMetrics(bold);
        for (int column = 0; column < ColumnCount; ++column) {
            const int width = list.columnWidth(column);
            const QString caption = Caption(list, column).toString();
            EXPECT_LE(captionMetrics.horizontalAdvance(caption) + 2 * headerMargin, width)
                << S(caption) << " at " << scale;
            for (int row = 0; row < RowCount(list); ++row) {
                const QString text = CellData(list, row, column).toString();
                // Both margins and one pixel for the grid line come off the column: with a margin
                // of 3, a column of 100 pixels leaves 93 for the text.
                EXPECT_LE(cellMetrics.horizontalAdvance(text) + 2 * cellMargin + 1, width)
                    << S(text) << " in " << S(caption) << " at " << scale;
            }
        }
        // Rows at the font's height: as many per 100 pixels as the system's list.
        EXPECT_EQ(list.rowHeight(0), ListRowHeight(QFontMetrics(list.font()).height())) << scale;
    }
    // Put back once the last window of the loop is gone.
    QApplication::setFont(original);
}

} // namespace
} // namespace Velkaro::Test
