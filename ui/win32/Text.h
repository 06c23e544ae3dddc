// UTF-8 and UTF-16: the watch list holds its cells in UTF-8, the window's
// controls take UTF-16.
#pragma once

#include <string>
#include <string_view>

namespace Velkaro::Win32 {

std::wstring Wide(std::string_view text);
std::string Narrow(std::wstring_view text);

} // namespace Velkaro::Win32
