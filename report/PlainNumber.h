// Numbers as machine-readable files need them: a point for the decimal
// separator and no grouping, whatever the user's locale writes.
#pragma once

#include <charconv>
#include <string>

namespace Velkaro::Report {

// As printf's "%.*f" (fixed) or "%.*g" (general) write it in the C locale.
inline std::string PlainNumber(double value, int precision, bool fixed) {
    char text[512]; // the longest fixed form of a double and its digits
    const auto [end, error] =
        std::to_chars(text, text + sizeof text, value,
                      fixed ? std::chars_format::fixed : std::chars_format::general, precision);
    if (error != std::errc()) return "nan";
    return std::string(text, end);
}

} // namespace Velkaro::Report
