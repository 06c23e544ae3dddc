// UTF-8 and UTF-16: the program holds text in UTF-8, the system's wide
// functions take UTF-16. The one conversion, for every Windows part.
#pragma once

#include <string>
#include <string_view>

namespace Velkaro {

std::wstring Wide(std::string_view text);
std::string Narrow(std::wstring_view text);

} // namespace Velkaro
