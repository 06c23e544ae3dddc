#include "VelkaroForm.h"

#include "procinfo/windows/Utf16.h"
#include "ui/CellText.h"
#include "ui/ChartRules.h"

#include <commctrl.h>
#include <shobjidl.h>

#include <algorithm>
#include <memory>

namespace Velkaro {

namespace {

constexpr UINT_PTR RefreshTimerId = 1;
// Where a window manager drags the edges itself (Wine on X), a width set back
// during the drag can be overruled by the drag's next step, and the window
// ends up wider than the program believes. So once a width has been set back
// and the window has been quiet for a moment, the width is set again, through
// a size one pixel narrower: a request for the size the window believes it
// has would not reach the window manager.
constexpr UINT_PTR WidthCheckTimerId = 2;
constexpr UINT WidthCheckDelay = 300; // milliseconds
// Control identifiers, clear of IDOK and IDCANCEL, which the dialog keys send.
constexpr int FirstControlId = 100;

constexpr int IdOf(Control control) {
    return FirstControlId + static_cast<int>(control);
}

// How many entries the open drop-down shows before it scrolls.
constexpr int DropDownRows = 16;

// The row menu's command, and the header's subclass.
constexpr UINT_PTR ChartCommand = 1;
constexpr UINT_PTR FollowCommand = 2;
constexpr UINT_PTR HeaderSubclassId = 1;
constexpr UINT_PTR ListSubclassId = 2;
constexpr UINT_PTR NameSubclassId = 3;
// A pause this long between two characters typed in the drop-down starts a
// new search.
constexpr DWORD NameSearchPauseMilliseconds = 1000;

struct MenuDestroyer {
    void operator()(HMENU menu) const { ::DestroyMenu(menu); }
};
using Menu = std::unique_ptr<std::remove_pointer_t<HMENU>, MenuDestroyer>;

struct CoTaskMemFreer {
    void operator()(wchar_t* text) const { ::CoTaskMemFree(text); }
};

std::wstring WindowText(HWND window) {
    std::wstring text(static_cast<std::size_t>(::GetWindowTextLengthW(window)) + 1, L'\0');
    text.resize(static_cast<std::size_t>(
        ::GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
    return text;
}

RECT OuterRect(HWND window) {
    RECT rect{};
    ::GetWindowRect(window, &rect);
    return rect;
}

// A child's rectangle in its parent's client coordinates.
RECT ClientRectOf(HWND child) {
    RECT rect = OuterRect(child);
    ::MapWindowPoints(HWND_DESKTOP, ::GetParent(child), reinterpret_cast<POINT*>(&rect), 2);
    return rect;
}

std::wstring CurrentDirectory() {
    std::wstring folder(::GetCurrentDirectoryW(0, nullptr), L'\0');
    folder.resize(::GetCurrentDirectoryW(static_cast<DWORD>(folder.size()), folder.data()));
    return folder;
}

} // namespace

int Win32NameCollator::Compare(std::string_view a, std::string_view b) const {
    return order_.Compare(Wide(a), Wide(b));
}

VelkaroForm::VelkaroForm(HINSTANCE instance, std::string table)
    : instance_(instance),
      presenter_(WatchList(ProcessTable(std::move(table)), std::string()), *this, collator_),
      charts_(instance) {}

VelkaroForm::~VelkaroForm() {
    if (window_ != nullptr) ::DestroyWindow(window_);
}

HWND& VelkaroForm::ControlWindow(Control control) {
    return controls_[static_cast<std::size_t>(control)];
}

bool VelkaroForm::Show(int showCommand) {
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = &VelkaroForm::WindowProcedure;
    windowClass.hInstance = instance_;
    windowClass.hIcon = ::LoadIconW(nullptr, IDI_APPLICATION);
    windowClass.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    windowClass.lpszClassName = ClassName;
    if (::RegisterClassExW(&windowClass) == 0 && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
        return false;
    window_ = ::CreateWindowExW(WS_EX_CONTROLPARENT, ClassName, L"Velkaro",
                                WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, CW_USEDEFAULT, CW_USEDEFAULT,
                                CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, instance_, this);
    if (window_ == nullptr) return false;
    InitializeComponent();
    VelkaroForm_Load();
    // The list has the focus first, also when the window is activated later.
    lastFocus_ = ProcessDetailListView;
    ::ShowWindow(window_, showCommand);
    ::UpdateWindow(window_);
    ::SetFocus(ProcessDetailListView);
    return true;
}

bool VelkaroForm::TakeKeyboardMessage(MSG& message) {
    return window_ != nullptr && ::IsDialogMessageW(window_, &message) != FALSE;
}

LRESULT CALLBACK VelkaroForm::WindowProcedure(HWND window, UINT message, WPARAM wParam,
                                              LPARAM lParam) {
    if (message == WM_NCCREATE) {
        const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
        auto* form = static_cast<VelkaroForm*>(create->lpCreateParams);
        form->window_ = window;
        ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(form));
    }
    auto* form = reinterpret_cast<VelkaroForm*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    if (form == nullptr) return ::DefWindowProcW(window, message, wParam, lParam);
    // A failure no handler caught ends that handler's work and nothing more
    // (the presenter's rule); a failure never crosses the system's frames.
    LRESULT result = 0;
    if (!form->presenter_.Handle([&] { result = form->HandleMessage(message, wParam, lParam); }))
        return 0;
    return result;
}

LRESULT VelkaroForm::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_COMMAND: {
        const int id = LOWORD(wParam);
        const int code = HIWORD(wParam);
        // Enter on the list: the dialog keys send it as IDOK.
        if (id == IDOK && ::GetFocus() == ProcessDetailListView) OpenChart(FocusedRow());
        if (code == BN_CLICKED) {
            if (id == IdOf(Control::AddProcessButton)) AddProcessButton_Click();
            if (id == IdOf(Control::RemoveItemButton)) RemoveItemButton_Click();
            if (id == IdOf(Control::SetFolderButton)) SetFolderButton_Click();
            if (id == IdOf(Control::RefreshButton)) RefreshButton_Click();
        }
        if (code == CBN_DROPDOWN && id == IdOf(Control::ProcessNameComboBox))
            ProcessNameComboBox_DropDown();
        // A typed interval is brought into the spinner's bounds when the
        // focus leaves it.
        if (code == EN_KILLFOCUS && id == IdOf(Control::IntervalNumericUpDown)) IntervalValue();
        return 0;
    }
    case WM_NOTIFY: {
        auto& notice = *reinterpret_cast<NMHDR*>(lParam);
        if (notice.hwndFrom == ProcessDetailListView) return ListNotified(notice);
        // The arrows step from the text as typed, read first, as in the Qt
        // spinner; their own change is not made.
        if (notice.hwndFrom == IntervalArrows_ && notice.code == UDN_DELTAPOS) {
            const auto& change = reinterpret_cast<const NMUPDOWN&>(notice);
            interval_ =
                StepInterval(Narrow(WindowText(IntervalNumericUpDown)), interval_, change.iDelta);
            const std::wstring text = std::to_wstring(interval_);
            ::SetWindowTextW(IntervalNumericUpDown, text.c_str());
            ::SendMessageW(IntervalArrows_, UDM_SETPOS32, 0, interval_);
            return TRUE;
        }
        break;
    }
    case WM_CONTEXTMENU:
        if (reinterpret_cast<HWND>(wParam) == ProcessDetailListView) {
            ShowRowMenu({static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))});
            return 0;
        }
        break;
    case WM_TIMER:
        if (wParam == RefreshTimerId) RefreshTimer_Tick();
        if (wParam == WidthCheckTimerId) SetWidthAgain();
        return 0;
    case WM_SIZE:
        // A minimized window keeps its size: the rule sees only real sizes.
        if (wParam != SIZE_MINIMIZED) VelkaroForm_Resize();
        return 0;
    case WM_SIZING:
        KeepWidthWhileSizing(wParam, *reinterpret_cast<RECT*>(lParam));
        return TRUE;
    case WM_DPICHANGED: {
        // Moved to a screen of another resolution: the layout is taken again
        // in the new font, and the window's size there counts as its size at
        // load. The rows, the names and the folder stay.
        dpi_ = HIWORD(wParam);
        const auto* suggested = reinterpret_cast<const RECT*>(lParam);
        loaded_ = false;
        TakeFont();
        PlaceControls();
        ::SetWindowPos(window_, nullptr, suggested->left, suggested->top,
                       suggested->right - suggested->left, suggested->bottom - suggested->top,
                       SWP_NOZORDER | SWP_NOACTIVATE);
        SetColumnWidths(TakeMeasures());
        loaded_ = true;
        return 0;
    }
    case WM_ACTIVATE:
        // The focus leaves with the window and comes back to the same control.
        if (LOWORD(wParam) == WA_INACTIVE) {
            lastFocus_ = ::GetFocus();
        } else if (lastFocus_ != nullptr && ::IsChild(window_, lastFocus_)) {
            ::SetFocus(lastFocus_);
            return 0;
        }
        break;
    case WM_CLOSE:
        ::DestroyWindow(window_);
        return 0;
    case WM_DESTROY:
        ::KillTimer(window_, RefreshTimerId);
        ::KillTimer(window_, WidthCheckTimerId);
        ::PostQuitMessage(0);
        return 0;
    case WM_NCDESTROY: {
        const HWND window = window_;
        ::SetWindowLongPtrW(window, GWLP_USERDATA, 0);
        window_ = nullptr;
        return ::DefWindowProcW(window, message, wParam, lParam);
    }
    default:
        break;
    }
    return ::DefWindowProcW(window_, message, wParam, lParam);
}

void VelkaroForm::InitializeComponent() {
    dpi_ = ::GetDpiForWindow(window_);
    TakeFont();

    // Made in tab order: the dialog keys move the focus in the order the
    // controls were made. The label comes last and takes no focus.
    const DWORD child = WS_CHILD | WS_VISIBLE;
    const auto make = [&](Control control, DWORD exStyle, const wchar_t* windowClass, DWORD style) {
        HWND& handle = ControlWindow(control);
        const std::wstring text = Wide(SpecOf(control).caption);
        if (SpecOf(control).takesFocus) style |= WS_TABSTOP;
        handle = ::CreateWindowExW(
            exStyle, windowClass, text.c_str(), child | style, 0, 0, 0, 0, window_,
            reinterpret_cast<HMENU>(static_cast<INT_PTR>(IdOf(control))), instance_, nullptr);
        ::SendMessageW(handle, WM_SETFONT, reinterpret_cast<WPARAM>(font_.get()), FALSE);
    };
    // A virtual list: it holds only the selection and the focus, and asks for
    // a cell's text when it draws the cell.
    make(Control::ProcessDetailListView, WS_EX_CLIENTEDGE, WC_LISTVIEWW,
         LVS_REPORT | LVS_SHOWSELALWAYS | LVS_OWNERDATA);
    make(Control::ProcessNameComboBox, 0, WC_COMBOBOXW,
         WS_VSCROLL | CBS_DROPDOWNLIST | CBS_HASSTRINGS);
    make(Control::AddProcessButton, 0, WC_BUTTONW, BS_PUSHBUTTON);
    make(Control::FolderTextBox, WS_EX_CLIENTEDGE, WC_EDITW, ES_READONLY | ES_AUTOHSCROLL);
    make(Control::SetFolderButton, 0, WC_BUTTONW, BS_PUSHBUTTON);
    make(Control::RemoveItemButton, 0, WC_BUTTONW, BS_PUSHBUTTON);
    make(Control::RefreshButton, 0, WC_BUTTONW, BS_PUSHBUTTON);
    // Any text may be typed, a sign too: it is read as the presenter reads
    // a typed interval when the focus leaves the spinner.
    make(Control::IntervalNumericUpDown, WS_EX_CLIENTEDGE, WC_EDITW, ES_RIGHT | ES_AUTOHSCROLL);
    IntervalArrows_ = ::CreateWindowExW(0, UPDOWN_CLASSW, L"",
                                        child | UDS_SETBUDDYINT | UDS_ALIGNRIGHT | UDS_ARROWKEYS |
                                            UDS_NOTHOUSANDS | UDS_HOTTRACK,
                                        0, 0, 0, 0, window_, nullptr, instance_, nullptr);
    make(Control::IntervalLabel, 0, WC_STATICW, SS_LEFT | SS_NOPREFIX);

    ::SendMessageW(ProcessDetailListView, LVM_SETEXTENDEDLISTVIEWSTYLE, 0,
                   LVS_EX_FULLROWSELECT | LVS_EX_GRIDLINES | LVS_EX_DOUBLEBUFFER);
    ::SendMessageW(IntervalArrows_, UDM_SETRANGE32, IntervalMinimum, IntervalMaximum);
    headerTips_ =
        ::CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr,
                          WS_POPUP | TTS_ALWAYSTIP | TTS_NOPREFIX, CW_USEDEFAULT, CW_USEDEFAULT,
                          CW_USEDEFAULT, CW_USEDEFAULT, window_, nullptr, instance_, nullptr);
    const auto header =
        reinterpret_cast<HWND>(::SendMessageW(ProcessDetailListView, LVM_GETHEADER, 0, 0));
    if (header != nullptr)
        ::SetWindowSubclass(header, &VelkaroForm::HeaderProcedure, HeaderSubclassId,
                            reinterpret_cast<DWORD_PTR>(this));
    MakeCellTip();
    ::SetWindowSubclass(ProcessNameComboBox, &VelkaroForm::NameProcedure, NameSubclassId,
                        reinterpret_cast<DWORD_PTR>(this));
    PlaceControls();

    // The client area of the design, in the window's font.
    const LayoutRect client = Scale(DesignClient, cell_);
    RECT outer{0, 0, client.width, client.height};
    ::AdjustWindowRectExForDpi(&outer, WS_OVERLAPPEDWINDOW, FALSE, WS_EX_CONTROLPARENT, dpi_);
    ::SetWindowPos(window_, nullptr, 0, 0, outer.right - outer.left, outer.bottom - outer.top,
                   SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void VelkaroForm::TakeFont() {
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof metrics;
    if (::SystemParametersInfoForDpi(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0, dpi_)) {
        font_.Reset(::CreateFontIndirectW(&metrics.lfMessageFont));
    } else {
        font_.Reset(static_cast<HFONT>(::GetStockObject(DEFAULT_GUI_FONT)));
    }
    const Win32::WindowDC dc(window_);
    const HGDIOBJ before = ::SelectObject(dc.get(), font_.get());
    const std::wstring letters = Wide(CellLetters);
    SIZE extent{};
    ::GetTextExtentPoint32W(dc.get(), letters.c_str(), static_cast<int>(letters.size()), &extent);
    TEXTMETRICW text{};
    ::GetTextMetricsW(dc.get(), &text);
    ::SelectObject(dc.get(), before);
    cell_ = CellOf(extent.cx, text.tmHeight);
}

void VelkaroForm::PlaceControls() {
    for (std::size_t i = 0; i < ControlCount; ++i) {
        const auto control = static_cast<Control>(i);
        HWND handle = controls_[i];
        ::SendMessageW(handle, WM_SETFONT, reinterpret_cast<WPARAM>(font_.get()), FALSE);
        LayoutRect rect = ControlRect(control, cell_);
        if (control == Control::ProcessNameComboBox) {
            // A drop-down's height includes its open list; its field takes the
            // font's height.
            const auto item = static_cast<int>(::SendMessageW(handle, CB_GETITEMHEIGHT, 0, 0));
            rect.height += DropDownRows * std::max(item, 1);
        }
        if (control == Control::IntervalLabel) {
            // The label sizes itself to its text.
            const Win32::WindowDC dc(handle);
            const HGDIOBJ before = ::SelectObject(dc.get(), font_.get());
            const std::wstring text = WindowText(handle);
            SIZE extent{};
            ::GetTextExtentPoint32W(dc.get(), text.c_str(), static_cast<int>(text.size()), &extent);
            ::SelectObject(dc.get(), before);
            rect.width = extent.cx;
            rect.height = extent.cy;
        }
        ::SetWindowPos(handle, nullptr, rect.x, rect.y, rect.width, rect.height,
                       SWP_NOZORDER | SWP_NOACTIVATE);
    }
    // The arrows take the right end of the spinner's box: they narrow the
    // text field by their width but overlap its border, so the field is made
    // wider by what the two then lack of the layout's width, and the arrows
    // are placed again.
    ::SendMessageW(IntervalArrows_, UDM_SETBUDDY, reinterpret_cast<WPARAM>(IntervalNumericUpDown),
                   0);
    const LayoutRect spinner = ControlRect(Control::IntervalNumericUpDown, cell_);
    const RECT field = ClientRectOf(IntervalNumericUpDown);
    const RECT arrows = ClientRectOf(IntervalArrows_);
    const int lacking = spinner.width - (std::max(field.right, arrows.right) - field.left);
    if (lacking != 0) {
        ::SetWindowPos(IntervalNumericUpDown, nullptr, 0, 0, spinner.width + lacking,
                       field.bottom - field.top, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        ::SendMessageW(IntervalArrows_, UDM_SETBUDDY,
                       reinterpret_cast<WPARAM>(IntervalNumericUpDown), 0);
    }
    ::SendMessageW(IntervalArrows_, UDM_SETPOS32, 0, interval_);
}

// Outer sizes are the window's rectangle on screen, frame and caption
// included; the list's place is in client coordinates.
void VelkaroForm::VelkaroForm_Load() {
    while (::SendMessageW(ProcessDetailListView, LVM_DELETECOLUMN, 0, 0) != FALSE) {
    }
    for (int i = 0; i < ColumnCount; ++i) {
        const ColumnSpec& spec = WatchColumns[static_cast<std::size_t>(i)];
        std::wstring caption = Wide(spec.caption);
        LVCOLUMNW column{};
        column.mask = LVCF_FMT | LVCF_TEXT | LVCF_SUBITEM;
        column.fmt = spec.alignment == ColumnAlignment::Right ? LVCFMT_RIGHT : LVCFMT_LEFT;
        column.pszText = caption.data();
        column.iSubItem = i;
        ::SendMessageW(ProcessDetailListView, LVM_INSERTCOLUMNW, static_cast<WPARAM>(i),
                       reinterpret_cast<LPARAM>(&column));
    }
    const RECT outer = OuterRect(window_);
    const RECT list = ClientRectOf(ProcessDetailListView);
    SetColumnWidths(presenter_.Load({outer.right - outer.left, outer.bottom - outer.top,
                                     static_cast<int>(list.bottom), ColumnMinimums()},
                                    Narrow(CurrentDirectory())));
    ShowNames();
    const std::wstring folder = Wide(presenter_.Watch().Folder());
    ::SetWindowTextW(FolderTextBox, folder.c_str());
    HeaderTips(true);
    loaded_ = true;
}

// Each column's caption is its tooltip over the header, so that a caption cut
// short by a narrow column can still be read whole. Made afresh (the columns
// were made again), or only placed where the columns now are.
void VelkaroForm::HeaderTips(bool make) {
    const auto header =
        reinterpret_cast<HWND>(::SendMessageW(ProcessDetailListView, LVM_GETHEADER, 0, 0));
    if (headerTips_ == nullptr || header == nullptr) return;
    for (int i = 0; i < ColumnCount; ++i) {
        std::wstring caption = Wide(WatchColumns[static_cast<std::size_t>(i)].caption);
        TTTOOLINFOW tool{};
        tool.cbSize = sizeof tool;
        tool.hwnd = header;
        tool.uFlags = TTF_SUBCLASS;
        tool.uId = static_cast<UINT_PTR>(i);
        tool.lpszText = caption.data();
        ::SendMessageW(header, HDM_GETITEMRECT, static_cast<WPARAM>(i),
                       reinterpret_cast<LPARAM>(&tool.rect));
        if (make) {
            ::SendMessageW(headerTips_, TTM_DELTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
            ::SendMessageW(headerTips_, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
        } else {
            ::SendMessageW(headerTips_, TTM_NEWTOOLRECTW, 0, reinterpret_cast<LPARAM>(&tool));
        }
    }
}

// One tooltip over the whole list, whose text is that of the cell under the
// pointer (CellToolTip): the cell's whole text, a size also in binary units,
// a failed write also with the system's message. Over no cell it is empty
// and does not show.
void VelkaroForm::MakeCellTip() {
    cellTips_ =
        ::CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr,
                          WS_POPUP | TTS_ALWAYSTIP | TTS_NOPREFIX, CW_USEDEFAULT, CW_USEDEFAULT,
                          CW_USEDEFAULT, CW_USEDEFAULT, window_, nullptr, instance_, nullptr);
    if (cellTips_ == nullptr) return;
    // Wide enough for any line; a failure's message goes on a line of its own.
    ::SendMessageW(cellTips_, TTM_SETMAXTIPWIDTH, 0, 32767);
    TTTOOLINFOW tool{};
    tool.cbSize = sizeof tool;
    tool.uFlags = TTF_SUBCLASS;
    tool.hwnd = ProcessDetailListView;
    tool.rect = {0, 0, 32767, 32767};
    tool.lpszText = cellTip_.data();
    ::SendMessageW(cellTips_, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
    // Made after the tip's own, this subclass sees the pointer first, so the
    // tip's text is the new cell's when the tip decides to show.
    ::SetWindowSubclass(ProcessDetailListView, &VelkaroForm::ListProcedure, ListSubclassId,
                        reinterpret_cast<DWORD_PTR>(this));
}

void VelkaroForm::FollowCellTip(POINT inList) {
    LVHITTESTINFO hit{};
    hit.pt = inList;
    ::SendMessageW(ProcessDetailListView, LVM_SUBITEMHITTEST, 0, reinterpret_cast<LPARAM>(&hit));
    const bool onCell = hit.iItem >= 0 &&
                        static_cast<std::size_t>(hit.iItem) < presenter_.Watch().Size() &&
                        hit.iSubItem >= 0 && hit.iSubItem < ColumnCount;
    const int row = onCell ? hit.iItem : -1;
    const int column = onCell ? hit.iSubItem : -1;
    if (row == tipRow_ && column == tipColumn_) return;
    tipRow_ = row;
    tipColumn_ = column;
    // The tip of the cell before goes; the new one shows once the pointer rests.
    ::SendMessageW(cellTips_, TTM_POP, 0, 0);
    SetCellTipText();
}

void VelkaroForm::SetCellTipText() {
    if (cellTips_ == nullptr) return;
    const WatchList& watch = presenter_.Watch();
    cellTip_.clear();
    if (tipRow_ >= 0 && static_cast<std::size_t>(tipRow_) < watch.Size()) {
        const auto row = static_cast<std::size_t>(tipRow_);
        cellTip_ = Wide(
            CellToolTip(tipColumn_, watch.Cell(row, tipColumn_), watch.Rows()[row].statusDetail));
    }
    TTTOOLINFOW tool{};
    tool.cbSize = sizeof tool;
    tool.hwnd = ProcessDetailListView;
    tool.lpszText = cellTip_.data();
    ::SendMessageW(cellTips_, TTM_UPDATETIPTEXTW, 0, reinterpret_cast<LPARAM>(&tool));
}

LRESULT CALLBACK VelkaroForm::ListProcedure(HWND list, UINT message, WPARAM wParam, LPARAM lParam,
                                            UINT_PTR, DWORD_PTR form) {
    if (message == WM_MOUSEMOVE)
        reinterpret_cast<VelkaroForm*>(form)->FollowCellTip(
            {static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))});
    if (message == WM_NCDESTROY)
        ::RemoveWindowSubclass(list, &VelkaroForm::ListProcedure, ListSubclassId);
    return ::DefSubclassProc(list, message, wParam, lParam);
}

// The header's own procedure first sees the mouse: a column dragged wider or
// narrower has moved the tips' places before the next tip shows.
LRESULT CALLBACK VelkaroForm::HeaderProcedure(HWND header, UINT message, WPARAM wParam,
                                              LPARAM lParam, UINT_PTR, DWORD_PTR form) {
    if (message == WM_MOUSEMOVE) reinterpret_cast<VelkaroForm*>(form)->HeaderTips(false);
    if (message == WM_NCDESTROY)
        ::RemoveWindowSubclass(header, &VelkaroForm::HeaderProcedure, HeaderSubclassId);
    return ::DefSubclassProc(header, message, wParam, lParam);
}

// Characters typed in the closed drop-down search its names as the presenter
// says, in place of the control's own search by first letters, which would
// select another name's entry for a name missing from the list. Space with
// no search under way, and every other key, do what the drop-down does.
LRESULT CALLBACK VelkaroForm::NameProcedure(HWND box, UINT message, WPARAM wParam, LPARAM lParam,
                                            UINT_PTR, DWORD_PTR form) {
    auto& self = *reinterpret_cast<VelkaroForm*>(form);
    if (message == WM_CHAR && wParam >= 0x20 && wParam != 0x7F &&
        (wParam != L' ' || !self.nameSearch_.empty()) &&
        ::SendMessageW(box, CB_GETDROPPEDSTATE, 0, 0) == FALSE) {
        // Called by the control, not through the window's procedure.
        self.presenter_.Handle(
            [&] { self.ProcessNameComboBox_KeyPress(static_cast<wchar_t>(wParam)); });
        return 0;
    }
    if (message == WM_KILLFOCUS) self.nameSearch_.clear();
    if (message == WM_NCDESTROY)
        ::RemoveWindowSubclass(box, &VelkaroForm::NameProcedure, NameSubclassId);
    return ::DefSubclassProc(box, message, wParam, lParam);
}

void VelkaroForm::SetColumnWidths(const std::array<int, ColumnCount>& widths) {
    for (int i = 0; i < ColumnCount; ++i)
        ::SendMessageW(ProcessDetailListView, LVM_SETCOLUMNWIDTH, static_cast<WPARAM>(i),
                       widths[static_cast<std::size_t>(i)]);
    HeaderTips(false);
}

std::array<int, ColumnCount> VelkaroForm::TakeMeasures() {
    const RECT outer = OuterRect(window_);
    const RECT list = ClientRectOf(ProcessDetailListView);
    return presenter_.Measure({outer.right - outer.left, outer.bottom - outer.top,
                               static_cast<int>(list.bottom), ColumnMinimums()});
}

// A column shows a cell's text, or its caption, whole when it is this much
// wider than the text in the window's font (the list's and the header's
// margins each side).
std::array<int, ColumnCount> VelkaroForm::ColumnMinimums() const {
    const Win32::WindowDC dc(ProcessDetailListView);
    const HGDIOBJ before = ::SelectObject(dc.get(), font_.get());
    const auto width = [&](std::string_view text) {
        const std::wstring wide = Wide(text);
        SIZE extent{};
        ::GetTextExtentPoint32W(dc.get(), wide.c_str(), static_cast<int>(wide.size()), &extent);
        return static_cast<int>(extent.cx);
    };
    std::array<int, ColumnCount> minimums{};
    for (int i = 0; i < ColumnCount; ++i) {
        int widest = width(WatchColumns[static_cast<std::size_t>(i)].caption);
        for (const std::string_view text : WidestCellTexts(i))
            widest = std::max(widest, width(text));
        minimums[static_cast<std::size_t>(i)] = widest + Win32::ColumnTextMargin;
    }
    ::SelectObject(dc.get(), before);
    return minimums;
}

void VelkaroForm::VelkaroForm_Resize() {
    const RECT outer = OuterRect(window_);
    const int width = outer.right - outer.left;
    const int height = outer.bottom - outer.top;
    const RECT list =
        ProcessDetailListView != nullptr ? ClientRectOf(ProcessDetailListView) : RECT{};
    const ResizeDecision decision = presenter_.Resize(width, height, list.top);
    if (decision.listHeight && ProcessDetailListView != nullptr) {
        ::SetWindowPos(ProcessDetailListView, nullptr, 0, 0, list.right - list.left,
                       *decision.listHeight, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
    if (decision.restoreWidth) {
        ::SetWindowPos(window_, nullptr, 0, 0, *decision.restoreWidth, height,
                       SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        // The narrower size is the check's own, and needs no check.
        if (width != *decision.restoreWidth - 1)
            ::SetTimer(window_, WidthCheckTimerId, WidthCheckDelay, nullptr);
    }
}

void VelkaroForm::SetWidthAgain() {
    ::KillTimer(window_, WidthCheckTimerId);
    if (!loaded_ || presenter_.Memory().BeforeWidth <= 1 || ::IsZoomed(window_) ||
        ::IsIconic(window_))
        return;
    const RECT outer = OuterRect(window_);
    // The resize rule sets the width back from this one.
    ::SetWindowPos(window_, nullptr, 0, 0, presenter_.Memory().BeforeWidth - 1,
                   outer.bottom - outer.top, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// A drag of a side edge keeps the load-time width from the start: the edge
// does not follow the mouse sideways, and the opposite edge stays put.
void VelkaroForm::KeepWidthWhileSizing(WPARAM edge, RECT& proposed) const {
    if (!loaded_ || presenter_.Memory().BeforeWidth <= 0) return;
    if (proposed.right - proposed.left == presenter_.Memory().BeforeWidth) return;
    if (edge == WMSZ_LEFT || edge == WMSZ_TOPLEFT || edge == WMSZ_BOTTOMLEFT) {
        proposed.left = proposed.right - presenter_.Memory().BeforeWidth;
    } else {
        proposed.right = proposed.left + presenter_.Memory().BeforeWidth;
    }
}

void VelkaroForm::ListProcessNameOnly() {
    presenter_.ListProcessNames();
    ShowNames();
}

void VelkaroForm::ProcessNameComboBox_DropDown() {
    nameSearch_.clear();
    const auto current = ::SendMessageW(ProcessNameComboBox, CB_GETCURSEL, 0, 0);
    const auto selected = presenter_.DropDown(
        current >= 0 ? std::optional(static_cast<std::size_t>(current)) : std::nullopt);
    ShowNames();
    ::SendMessageW(ProcessNameComboBox, CB_SETCURSEL,
                   selected ? static_cast<WPARAM>(*selected) : static_cast<WPARAM>(-1), 0);
}

void VelkaroForm::ProcessNameComboBox_KeyPress(wchar_t typed) {
    // The message time wraps after some 49 days: the difference is taken as
    // the unsigned count it is.
    const auto now = static_cast<DWORD>(::GetMessageTime());
    if (nameSearch_.empty() || now - lastNameKey_ > NameSearchPauseMilliseconds) {
        nameSearch_.clear();
        nameSearchStarts_ = true;
    }
    lastNameKey_ = now;
    nameSearch_ += typed;
    // A character beyond the first plane comes in two halves: it is searched
    // for once both are here.
    if (IS_HIGH_SURROGATE(typed)) return;
    const bool firstKey = nameSearchStarts_;
    nameSearchStarts_ = false;
    const auto entry = presenter_.NameTyped(Narrow(nameSearch_), firstKey);
    if (firstKey) ShowNames();
    ::SendMessageW(ProcessNameComboBox, CB_SETCURSEL,
                   entry ? static_cast<WPARAM>(*entry) : static_cast<WPARAM>(-1), 0);
}

void VelkaroForm::ShowNames() {
    ::SendMessageW(ProcessNameComboBox, CB_RESETCONTENT, 0, 0);
    for (const std::string& name : presenter_.Names()) {
        const std::wstring wide = Wide(name);
        ::SendMessageW(ProcessNameComboBox, CB_ADDSTRING, 0,
                       reinterpret_cast<LPARAM>(wide.c_str()));
    }
    ::SendMessageW(ProcessNameComboBox, CB_SETCURSEL, static_cast<WPARAM>(-1), 0);
}

// The list draws a row by asking for its cells' texts here; a text too long
// for the room it offers is cut there.
void VelkaroForm::TellCellText(LVITEMW& item) const {
    if ((item.mask & LVIF_TEXT) == 0 || item.pszText == nullptr || item.cchTextMax <= 0) return;
    const WatchList& watch = presenter_.Watch();
    std::wstring text;
    if (item.iItem >= 0 && static_cast<std::size_t>(item.iItem) < watch.Size() &&
        item.iSubItem >= 0 && item.iSubItem < ColumnCount)
        text = Wide(watch.Cell(static_cast<std::size_t>(item.iItem), item.iSubItem));
    const std::size_t length = std::min(text.size(), static_cast<std::size_t>(item.cchTextMax) - 1);
    std::copy_n(text.data(), length, item.pszText);
    item.pszText[length] = L'\0';
}

// The list keeps the selection and the focus in place as rows go (deleted one
// by one, highest first) and come (appended at the end); a row whose cells
// changed is drawn again, and asks for its texts only if it can be seen.
void VelkaroForm::ShowChanges(const WatchList& watch) {
    const WatchChanges& changes = watch.Changes();
    for (const std::size_t row : changes.removed)
        ::SendMessageW(ProcessDetailListView, LVM_DELETEITEM, row, 0);
    if (changes.appended > 0)
        ::SendMessageW(ProcessDetailListView, LVM_SETITEMCOUNT, watch.Size(),
                       LVSICF_NOINVALIDATEALL | LVSICF_NOSCROLL);
    for (const auto& change : changes.cells) {
        const std::size_t row = change.first;
        ::SendMessageW(ProcessDetailListView, LVM_REDRAWITEMS, row, row);
    }
    // The tip says what its cell says now; a row gone under it takes it away.
    if (!changes.removed.empty()) {
        tipRow_ = tipColumn_ = -1;
        ::SendMessageW(cellTips_, TTM_POP, 0, 0);
    }
    if (tipRow_ >= 0) SetCellTipText();
}

void VelkaroForm::AddProcessButton_Click() {
    const auto selected = ::SendMessageW(ProcessNameComboBox, CB_GETCURSEL, 0, 0);
    const auto& names = presenter_.Names();
    const std::string name = selected >= 0 && static_cast<std::size_t>(selected) < names.size()
                                 ? names[static_cast<std::size_t>(selected)]
                                 : std::string();
    presenter_.Add(name, IntervalValue());
}

int VelkaroForm::IntervalValue() {
    interval_ = IntervalFromText(Narrow(WindowText(IntervalNumericUpDown)), interval_);
    const std::wstring text = std::to_wstring(interval_);
    if (WindowText(IntervalNumericUpDown) != text)
        ::SetWindowTextW(IntervalNumericUpDown, text.c_str());
    return interval_;
}

bool VelkaroForm::StartTimer(int milliseconds) {
    return ::SetTimer(window_, RefreshTimerId, static_cast<UINT>(milliseconds), nullptr) != 0;
}

void VelkaroForm::RemoveItemButton_Click() {
    std::vector<std::size_t> rows;
    for (int row = -1;
         (row = static_cast<int>(::SendMessageW(ProcessDetailListView, LVM_GETNEXTITEM,
                                                static_cast<WPARAM>(row), LVNI_SELECTED))) >= 0;) {
        rows.push_back(static_cast<std::size_t>(row));
    }
    presenter_.Remove(std::move(rows));
}

// The chooser is modal: its loop goes on delivering the timer's ticks, so rows
// keep being written, to the folder shown, until a new one is confirmed.
void VelkaroForm::SetFolderButton_Click() {
    Win32::ComPtr<IFileOpenDialog> dialog;
    if (FAILED(::CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER,
                                  IID_IFileOpenDialog, reinterpret_cast<void**>(dialog.Out()))))
        return;
    FILEOPENDIALOGOPTIONS options = 0;
    dialog->GetOptions(&options);
    dialog->SetOptions(options | FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST);
    if (!lastChosenFolder_.empty()) {
        Win32::ComPtr<IShellItem> start;
        if (SUCCEEDED(::SHCreateItemFromParsingName(lastChosenFolder_.c_str(), nullptr,
                                                    IID_IShellItem,
                                                    reinterpret_cast<void**>(start.Out()))))
            dialog->SetFolder(start.get());
    }
    if (FAILED(dialog->Show(window_))) return; // cancelled
    Win32::ComPtr<IShellItem> chosen;
    if (FAILED(dialog->GetResult(chosen.Out()))) return;
    wchar_t* path = nullptr;
    if (FAILED(chosen->GetDisplayName(SIGDN_FILESYSPATH, &path))) return;
    const std::unique_ptr<wchar_t, CoTaskMemFreer> owned(path);
    lastChosenFolder_ = path;
    presenter_.SetFolder(Narrow(lastChosenFolder_));
    const std::wstring folder = Wide(presenter_.Watch().Folder());
    ::SetWindowTextW(FolderTextBox, folder.c_str());
}

int VelkaroForm::FocusedRow() const {
    const auto focused = static_cast<int>(::SendMessageW(ProcessDetailListView, LVM_GETNEXTITEM,
                                                         static_cast<WPARAM>(-1), LVNI_FOCUSED));
    if (focused >= 0) return focused;
    return static_cast<int>(::SendMessageW(ProcessDetailListView, LVM_GETNEXTITEM,
                                           static_cast<WPARAM>(-1), LVNI_SELECTED));
}

LRESULT VelkaroForm::ListNotified(NMHDR& notice) {
    // A double-click on a row, or Enter where the list has the keys itself.
    if (notice.code == LVN_GETDISPINFOW) {
        TellCellText(reinterpret_cast<NMLVDISPINFOW&>(notice).item);
        return 0;
    }
    if (notice.code == LVN_ITEMACTIVATE) {
        const auto& activated = reinterpret_cast<const NMITEMACTIVATE&>(notice);
        OpenChart(activated.iItem >= 0 ? activated.iItem : FocusedRow());
    }
    return 0;
}

void VelkaroForm::OpenChart(int row) {
    if (row < 0 || static_cast<std::size_t>(row) >= presenter_.Watch().Size()) return;
    presenter_.OpenChart(static_cast<std::size_t>(row));
}

// The menu of the row under the mouse, or of the focused row from the
// keyboard; none over the list's empty part.
void VelkaroForm::ShowRowMenu(POINT at) {
    int row = -1;
    if (at.x == -1 && at.y == -1) {
        row = FocusedRow();
        if (row < 0) return;
        RECT item{};
        item.left = LVIR_BOUNDS;
        ::SendMessageW(ProcessDetailListView, LVM_GETITEMRECT, static_cast<WPARAM>(row),
                       reinterpret_cast<LPARAM>(&item));
        at = {item.left, item.bottom};
        ::ClientToScreen(ProcessDetailListView, &at);
    } else {
        LVHITTESTINFO hit{};
        hit.pt = at;
        ::ScreenToClient(ProcessDetailListView, &hit.pt);
        row = static_cast<int>(::SendMessageW(ProcessDetailListView, LVM_SUBITEMHITTEST, 0,
                                              reinterpret_cast<LPARAM>(&hit)));
    }
    if (row < 0 || static_cast<std::size_t>(row) >= presenter_.Watch().Size()) return;
    // The row is known by its key: the list may change while the menu is open.
    const WatchRow& watched = presenter_.Watch().Rows()[static_cast<std::size_t>(row)];
    const std::uint64_t key = watched.key;
    const std::string name = watched.name;
    const bool followed = presenter_.Watch().Followed(name);
    const Menu menu(::CreatePopupMenu());
    if (!menu) return;
    ::AppendMenuW(menu.get(), MF_STRING, ChartCommand, L"Chart");
    // "Follow NAME", ticked while on: each tick adds the new processes of the name.
    ::AppendMenuW(menu.get(), MF_STRING | (followed ? MF_CHECKED : MF_UNCHECKED), FollowCommand,
                  Wide("Follow " + name).c_str());
    const auto chosen = static_cast<UINT_PTR>(::TrackPopupMenu(
        menu.get(), TPM_RETURNCMD | TPM_RIGHTBUTTON, at.x, at.y, 0, window_, nullptr));
    if (chosen == FollowCommand) {
        presenter_.Watch().Follow(name, !followed);
        return;
    }
    if (chosen != ChartCommand) return;
    const auto& rows = presenter_.Watch().Rows();
    const auto found =
        std::find_if(rows.begin(), rows.end(), [&](const WatchRow& r) { return r.key == key; });
    if (found != rows.end()) OpenChart(static_cast<int>(found - rows.begin()));
}

// The chart reads its row from the watch list by key, as long as the row is
// there; its title is "NAME (ID)".
void VelkaroForm::OpenChartWindow(std::uint64_t key) {
    const WatchList& watch = presenter_.Watch();
    const auto& rows = watch.Rows();
    const auto found =
        std::find_if(rows.begin(), rows.end(), [&](const WatchRow& r) { return r.key == key; });
    if (found == rows.end()) return;
    charts_.Open(
        key, [&watch, key] { return Chart::ReadChart(watch, key, false); }, found->name,
        found->cells[1]);
}

bool VelkaroForm::RaiseChartWindow(std::uint64_t key) {
    const Win32::ChartWindow* chart = charts_.Find(key);
    if (chart == nullptr) return false;
    if (::IsIconic(chart->Window())) ::ShowWindow(chart->Window(), SW_RESTORE);
    ::SetForegroundWindow(chart->Window());
    return true;
}

void VelkaroForm::UpdateChartWindow(std::uint64_t key) {
    charts_.Update(key);
}

void VelkaroForm::CloseChartWindow(std::uint64_t key) {
    charts_.Close(key);
}

void VelkaroForm::RefreshButton_Click() {
    ListProcessNameOnly();
}

void VelkaroForm::RefreshTimer_Tick() {
    presenter_.Tick();
}

} // namespace Velkaro
