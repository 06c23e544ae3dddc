// The window mode on Windows: the main window and its message loop.
#pragma once

#include <string>

namespace Velkaro {

// Shows the main window and runs the message loop until it is closed. Returns
// 0 then, or 1 when the window cannot be made. table: where processes are
// found (ProcessTable), the system's when empty.
int RunVelkaroWindow(std::string table = {});

} // namespace Velkaro
