// The main window on Windows: a view of the watch list with the name
// drop-down, the log folder and the refresh timer, built from the system's
// common controls. What the handlers do, the layout, the timer's rule and the
// open charts live in WatchPresenter; the window makes its controls from the
// layout table, forwards their messages to the presenter and shows what it
// is told. The order of names is the system's (NameOrder).
#pragma once

#include "ChartWindow.h"
#include "Handles.h"
#include "NameOrder.h"
#include "presenter/Presenter.h"

#include <windows.h>

#include <commctrl.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace Velkaro {

// The system's order of names, for the presenter.
class Win32NameCollator : public NameCollator {
public:
    int Compare(std::string_view a, std::string_view b) const override;

private:
    Win32::NameOrder order_;
};

namespace Win32 {
// What a column of the list needs beside its text to show it whole: the
// list's margins each side of a cell's text, the header's of a caption.
constexpr int ColumnTextMargin = 12;
} // namespace Win32

class VelkaroForm : private WatchView {
public:
    // The window class's name, by which tests find the window.
    static constexpr const wchar_t* ClassName = L"VelkaroForm";

    // table: where processes are found (ProcessTable); the system's when empty.
    explicit VelkaroForm(HINSTANCE instance, std::string table = {});
    ~VelkaroForm();
    VelkaroForm(const VelkaroForm&) = delete;
    VelkaroForm& operator=(const VelkaroForm&) = delete;

    // Builds the window and its controls, loads it and shows it with the focus
    // on the list. False when the window cannot be made.
    bool Show(int showCommand);
    HWND Window() const { return window_; }

    // Gives a message of the loop to the window's keyboard handling first (Tab
    // and Shift+Tab between the controls, Space and Enter on buttons); true
    // when it was taken there.
    bool TakeKeyboardMessage(MSG& message);

    // The handlers.
    void VelkaroForm_Load();
    void VelkaroForm_Resize();
    void ListProcessNameOnly();
    // The drop-down is opening: the names read afresh, the selection kept.
    void ProcessNameComboBox_DropDown();
    // A character typed in the closed drop-down: the names searched with all
    // typed since the last pause.
    void ProcessNameComboBox_KeyPress(wchar_t typed);
    void AddProcessButton_Click();
    void RemoveItemButton_Click();
    void SetFolderButton_Click();
    void RefreshButton_Click();
    void RefreshTimer_Tick();

private:
    // What the presenter tells the window.
    void ShowChanges(const WatchList& watch) override;
    bool StartTimer(int milliseconds) override;
    void OpenChartWindow(std::uint64_t key) override;
    bool RaiseChartWindow(std::uint64_t key) override;
    void UpdateChartWindow(std::uint64_t key) override;
    void CloseChartWindow(std::uint64_t key) override;

    static LRESULT CALLBACK WindowProcedure(HWND window, UINT message, WPARAM wParam,
                                            LPARAM lParam);
    LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam);
    void InitializeComponent();
    // The message font at the window's resolution, and the layout it gives.
    void TakeFont();
    void PlaceControls();
    // What the resize rule remembers from the window's size at load; returns
    // the columns' widths.
    std::array<int, ColumnCount> TakeMeasures();
    // The width each column needs to show its caption and widest cell whole.
    std::array<int, ColumnCount> ColumnMinimums() const;
    HWND& ControlWindow(Control control);
    void ShowNames();
    void SetColumnWidths(const std::array<int, ColumnCount>& widths);
    // The text of the cell the list asks for, into the room it offers.
    void TellCellText(LVITEMW& item) const;
    // The spinner's value, its text brought into its bounds first.
    int IntervalValue();
    void KeepWidthWhileSizing(WPARAM edge, RECT& proposed) const;
    void SetWidthAgain();
    // The chart of the row at this place in the list, opened or raised.
    void OpenChart(int row);
    // The list's focused row, else its first selected one; -1 for none.
    int FocusedRow() const;
    // What the list tells its parent: a cell's text wanted, a row activated
    // (double-click, Enter).
    LRESULT ListNotified(NMHDR& notice);
    // The row's menu at this point on screen ((-1, -1): from the keyboard,
    // for the focused row).
    void ShowRowMenu(POINT at);
    // The header's tooltips, one per column, showing its caption whole: made
    // afresh, or placed where the columns now are.
    void HeaderTips(bool make);
    // The list's tooltip: the whole text of the cell under the pointer.
    void MakeCellTip();
    void FollowCellTip(POINT inList);
    void SetCellTipText();
    static LRESULT CALLBACK ListProcedure(HWND list, UINT message, WPARAM wParam, LPARAM lParam,
                                          UINT_PTR id, DWORD_PTR form);
    static LRESULT CALLBACK HeaderProcedure(HWND header, UINT message, WPARAM wParam, LPARAM lParam,
                                            UINT_PTR id, DWORD_PTR form);
    static LRESULT CALLBACK NameProcedure(HWND box, UINT message, WPARAM wParam, LPARAM lParam,
                                          UINT_PTR id, DWORD_PTR form);

    HINSTANCE instance_;
    HWND window_ = nullptr;
    std::array<HWND, ControlCount> controls_{};
    HWND& ProcessDetailListView = controls_[0];
    HWND& ProcessNameComboBox = controls_[1];
    HWND& AddProcessButton = controls_[2];
    HWND& FolderTextBox = controls_[3];
    HWND& SetFolderButton = controls_[4];
    HWND& RemoveItemButton = controls_[5];
    HWND& RefreshButton = controls_[6];
    HWND& IntervalNumericUpDown = controls_[7];
    HWND& IntervalLabel = controls_[8];
    HWND IntervalArrows_ = nullptr; // the spinner's up-down buddy of its text

    Win32NameCollator collator_;
    WatchPresenter presenter_;
    bool loaded_ = false;
    Win32::GdiObject<HFONT> font_;
    FontCell cell_;
    UINT dpi_ = 96;
    int interval_ = IntervalMinimum;
    std::wstring lastChosenFolder_;
    HWND lastFocus_ = nullptr;
    HWND headerTips_ = nullptr; // owned by the window, which ends it
    HWND cellTips_ = nullptr;   // owned by the window, which ends it
    int tipRow_ = -1, tipColumn_ = -1;
    std::wstring cellTip_;
    std::wstring nameSearch_; // typed in the closed drop-down since the last pause
    DWORD lastNameKey_ = 0;   // the message time of its last character
    bool nameSearchStarts_ = false;
    Win32::ChartWindows charts_;
};

} // namespace Velkaro
