// The refresh interval: its bounds, the one reading of a typed number, and
// when a change of interval restarts the timer.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace Velkaro {

// The interval spinner's bounds, in whole seconds.
constexpr int IntervalMinimum = 1;
constexpr int IntervalMaximum = 100000;

// A decimal whole number as typed: optional white space around it, an
// optional sign, then digits only.
struct Decimal {
    bool negative = false;
    // The digits' value, or limit + 1 when it is greater than limit: past the
    // limit the further digits no longer matter.
    std::uint64_t magnitude = 0;
};
std::optional<Decimal> ParseDecimal(std::string_view text, std::uint64_t limit);

// The spinner's value after text was typed into it: a whole number brought
// into the bounds (a negative one to the lower); anything else keeps previous.
int IntervalFromText(std::string_view text, int previous);

// The spinner's value after its arrows moved it by steps with text in it: the
// text read first as typed (IntervalFromText), then stepped, within the bounds.
int StepInterval(std::string_view text, int previous, int steps);

// What a running timer does when it is asked to run at an interval.
enum class TimerStep {
    Arm,     // it was not running: it starts
    Keep,    // same interval: the countdown goes on, the rhythm is kept
    Restart, // another interval: the countdown starts afresh
};
TimerStep DecideTimer(std::optional<int> runningMilliseconds, int milliseconds);

} // namespace Velkaro
