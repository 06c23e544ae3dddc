// Text from outside (a process's or a file's name, a path, a variable of the
// environment) made safe to show on a terminal or in a message.
#pragma once

#include <string>

namespace Velkaro {

// The text with control characters, bytes that are no UTF-8 and C1 controls
// shown as \xNN, and marks that reorder the text, break its line or take no
// room shown as \uXXXX; everything else as it is.
std::string Printable(const std::string& text);

} // namespace Velkaro
