#include "WindowEntry.h"

#include "Handles.h"
#include "VelkaroForm.h"

#include <commctrl.h>
#include <windows.h>

#include <utility>

namespace Velkaro {

int RunVelkaroWindow(std::string table) {
    INITCOMMONCONTROLSEX controls{};
    controls.dwSize = sizeof controls;
    controls.dwICC = ICC_STANDARD_CLASSES | ICC_LISTVIEW_CLASSES | ICC_UPDOWN_CLASS;
    ::InitCommonControlsEx(&controls);
    // The folder chooser is a COM object; its thread is an apartment of one.
    const Win32::ComApartment apartment;

    VelkaroForm form(::GetModuleHandleW(nullptr), std::move(table));
    if (!form.Show(SW_SHOWDEFAULT)) return 1;
    MSG message;
    while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
        if (form.TakeKeyboardMessage(message)) continue;
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
    }
    return 0;
}

} // namespace Velkaro
