// Reading back a time stamp that strftime("%x %X") wrote, without strptime:
// the order of the fields, their separators and the day-half markers are
// learnt from how the same format writes a known instant.
#pragma once

#include <array>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Velkaro::Report {

class StampForm {
public:
    // The form of the current LC_TIME locale, learnt with strftime.
    static std::optional<StampForm> OfCurrentLocale();

    // The form from the texts written for 2033-11-22 13:44:55 and for
    // 01:44:55 of the same day. None when they hold something that cannot be
    // read back (a month's name, say).
    static std::optional<StampForm> FromSamples(std::string_view afternoon,
                                                std::string_view morning);

    // The local date and time in text, which must be whole and of this form.
    std::optional<std::tm> Read(std::string_view text) const;

private:
    enum class Kind { Text, Year4, Year2, Month, Day, Hour24, Hour12, Minute, Second, HalfDay };
    struct Part {
        Kind kind;
        std::string text; // what a Text part must read
    };

    static const std::array<std::pair<int, Kind>, 8> Known;

    std::vector<Part> parts_;
    std::string morning_, afternoon_; // the day-half markers of a 12-hour clock
};

} // namespace Velkaro::Report
