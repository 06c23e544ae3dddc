/*
 * Reads typed text as a whole number, brings it into the interval's bounds, moved by arrow steps
 * where asked, and tells whether a timer must be started, left running or restarted.
 */
#include "Interval.h"

namespace Velkaro {

std::optional<Decimal> ParseDecimal(std::string_view text, std::uint64_t limit) {
    const auto white = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    while (!text.empty() && white(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && white(text.back()))
        text.remove_suffix(1);
    Decimal decimal;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        decimal.negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        // Accumulation stops once the value passes limit, so a long run of digits stops growing
        // it, yet the later characters are still checked. With limit 100000, 1234567 stops at
        // 123456 and comes out as 100001.
        if (decimal.magnitude <= limit)
            decimal.magnitude = decimal.magnitude * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (decimal.magnitude > limit) decimal.magnitude = limit + 1;
    return decimal;
}

int IntervalFromText(std::string_view text, int previous) {
    const auto decimal = ParseDecimal(text, IntervalMaximum);
    if (!decimal) return previous;
    if (decimal->negative || decimal->magnitude < IntervalMinimum) return IntervalMinimum;
    if (decimal->magnitude > IntervalMaximum) return IntervalMaximum;
    return static_cast<int>(decimal->magnitude);
}

int StepInterval(std::string_view text, int previous, int steps) {
    // Added in long long, since steps near the ends of int would overflow an int sum before the
    // bounds are applied.
    const long long stepped = static_cast<long long>(IntervalFromText(text, previous)) + steps;
    if (stepped < IntervalMinimum) return IntervalMinimum;
    if (stepped > IntervalMaximum) return IntervalMaximum;
    return static_cast<int>(stepped);
}

TimerStep DecideTimer(std::optional<int> runningMilliseconds, int milliseconds) {
    if (!runningMilliseconds) return TimerStep::Arm;
    return *runningMilliseconds == milliseconds ? TimerStep::Keep : TimerStep::Restart;
}

} // namespace Velkaro
