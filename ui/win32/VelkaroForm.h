// The main window on Windows: a view of the watch list with the name
// drop-down, the log folder and the refresh timer, built from the system's
// common controls. What the rows do lives in WatchList, the column widths and
// the resize rule in WindowRules, the layout in FormLayout and the order of
// names in NameOrder; the window wires the controls to them and copies what
// changed into the list.
#pragma once

#include "FormLayout.h"
#include "Handles.h"
#include "NameOrder.h"
#include "ui/WindowRules.h"
#include "watch/WatchList.h"

#include <windows.h>

#include <array>
#include <string>
#include <vector>

namespace Velkaro {

class VelkaroForm {
public:
    // The window class's name, by which tests find the window.
    static constexpr const wchar_t* ClassName = L"VelkaroForm";

    explicit VelkaroForm(HINSTANCE instance);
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
    void AddProcessButton_Click();
    void RemoveItemButton_Click();
    void SetFolderButton_Click();
    void RefreshButton_Click();
    void RefreshTimer_Tick();
    void ActivateTimer();

private:
    static LRESULT CALLBACK WindowProcedure(HWND window, UINT message, WPARAM wParam,
                                            LPARAM lParam);
    LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam);
    void InitializeComponent();
    // The message font at the window's resolution, and the layout it gives.
    void TakeFont();
    void PlaceControls();
    // What the resize rule remembers from the window's size at load.
    void TakeMeasures();
    HWND& ControlWindow(Win32::Control control);
    // Copies what the watch list's last operation changed into the list.
    void ShowChanges();
    void SetCellText(int row, int column, const std::string& text);
    // The spinner's value, its text brought into its bounds first.
    int IntervalValue();
    void KeepWidthWhileSizing(WPARAM edge, RECT& proposed) const;
    void SetWidthAgain();

    HINSTANCE instance_;
    HWND window_ = nullptr;
    std::array<HWND, Win32::ControlCount> controls_{};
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

    WatchList watch_;
    Win32::NameOrder nameOrder_;
    std::vector<std::wstring> names_; // the drop-down's entries, in its order
    ResizeMemory memory_;
    bool loaded_ = false;
    Win32::GdiObject<HFONT> font_;
    Win32::FontCell cell_;
    UINT dpi_ = 96;
    int interval_ = Win32::IntervalMinimum;
    bool timerRunning_ = false;
    UINT timerInterval_ = 0;
    std::wstring lastChosenFolder_;
    HWND lastFocus_ = nullptr;
};

} // namespace Velkaro
