#include "Times.h"

#include <algorithm>
#include <cstddef>

namespace Velkaro::Verdicts {

namespace {

// A step of more than this many usual steps is a leap of the clock (or a
// pause), not a late line: a recorder's timer on a loaded machine runs a step
// late at most, and stamps to the second wander by one second.
constexpr double LeapSteps = 2;

// The usual step of a series without a step forward of its own: a second, the
// shortest interval the recorders take.
constexpr double NoStep = 1;

// The median of the steps forward.
double UsualStep(std::span<const Stamp> stamps, double grain) {
    std::vector<double> steps;
    for (std::size_t i = 1; i < stamps.size(); ++i) {
        const double step = stamps[i].at - stamps[i - 1].at;
        if (step > 0) steps.push_back(step);
    }
    if (steps.empty()) return grain > 0 ? grain : NoStep;
    const auto middle = steps.begin() + static_cast<std::ptrdiff_t>(steps.size() / 2);
    std::nth_element(steps.begin(), middle, steps.end());
    return *middle;
}

} // namespace

bool InOrder(std::span<const Stamp> stamps) {
    for (std::size_t i = 1; i < stamps.size(); ++i) {
        if (!(stamps[i].at > stamps[i - 1].at)) return false;
    }
    return true;
}

std::vector<double> SteadyTimes(std::span<const Stamp> stamps, double grain) {
    const std::size_t n = stamps.size();
    std::vector<double> times(n);
    if (n == 0) return times;
    const double usual = UsualStep(stamps, grain);
    // Where lines that were ahead move back: from a leap up to the step back
    // that undid it, kept as differences and summed at the end, so that a
    // long run ahead costs no more than a short one.
    std::vector<double> moved(n + 1, 0);
    // The leaps not yet taken back, the latest last: where each began and by
    // how much its lines are still ahead.
    struct Ahead {
        std::size_t from;
        double by;
    };
    std::vector<Ahead> ahead;
    double owed = 0; // added to the stamps since the clock went back
    times[0] = stamps[0].at;
    for (std::size_t i = 1; i < n; ++i) {
        const double step = stamps[i].at - stamps[i - 1].at;
        if (stamps[i - 1].gap) {
            // The process was not there: whatever came before is settled.
            ahead.clear();
        } else if (step > LeapSteps * usual) {
            double by = step - usual;
            const double paid = std::min(owed, by);
            owed -= paid;
            by -= paid;
            if (by > 0) ahead.push_back(Ahead{i, by});
        }
        if (step < 0) {
            // Back to one usual step after the line before.
            double back = usual - step;
            while (back > 0 && !ahead.empty()) {
                Ahead& latest = ahead.back();
                const double undone = std::min(back, latest.by);
                moved[latest.from] -= undone;
                moved[i] += undone;
                latest.by -= undone;
                back -= undone;
                if (!(latest.by > 0)) ahead.pop_back();
            }
            owed += back;
        }
        times[i] = stamps[i].at + owed;
    }
    double shift = 0;
    for (std::size_t i = 0; i < n; ++i) {
        shift += moved[i];
        times[i] += shift;
    }
    // Repeated times, spread over the grain and before the next time.
    if (grain > 0) {
        for (std::size_t from = 0; from < n;) {
            std::size_t to = from + 1;
            while (to < n && !(times[to] > times[from]))
                ++to;
            const double room = to < n ? std::min(grain, times[to] - times[from]) : grain;
            const double count = static_cast<double>(to - from);
            for (std::size_t i = from + 1; i < to; ++i)
                times[i] = times[from] + room * static_cast<double>(i - from) / count;
            from = to;
        }
    }
    return times;
}

} // namespace Velkaro::Verdicts
