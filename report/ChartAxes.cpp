#include "ChartAxes.h"
#include "PlainNumber.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <iterator>

namespace Velkaro::Report {

namespace {

// 1, 2 or 5 times a power of ten, at least raw.
double RoundStep(double raw) {
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    for (const double m : {1.0, 2.0, 5.0}) {
        if (m * power >= raw * (1 - 1e-9)) return m * power;
    }
    return 10 * power;
}

double UnitOf(double value, bool bytes) {
    if (!bytes) return 1;
    double unit = 1;
    while (value >= unit * 1024 && unit < 1024.0 * 1024 * 1024 * 1024)
        unit *= 1024;
    return unit;
}

std::tm Local(double seconds) {
    const auto at = static_cast<std::time_t>(std::floor(seconds));
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &at);
#else
    localtime_r(&at, &local);
#endif
    return local;
}

// Seconds east of UTC of the local clock at this time.
double LocalOffset(double seconds) {
#ifdef _WIN32
    std::tm local = Local(seconds);
    return static_cast<double>(_mkgmtime(&local) - static_cast<std::time_t>(std::floor(seconds)));
#else
    return static_cast<double>(Local(seconds).tm_gmtoff);
#endif
}

} // namespace

Axis ValueAxis(double lo, double hi, bool bytes, int wanted) {
    Axis axis;
    if (!std::isfinite(lo) || !std::isfinite(hi)) lo = hi = 0;
    if (hi < lo) std::swap(lo, hi);
    axis.unit = UnitOf(std::max(std::fabs(lo), std::fabs(hi)), bytes);
    const double range = hi > lo ? hi - lo : std::max(std::fabs(hi) * 0.1, axis.unit);
    double step = 1;
    for (;;) {
        step = RoundStep(range / axis.unit / std::max(wanted, 1));
        if (axis.unit == 1) step = std::max(step, 1.0); // whole counts and bytes
        // Labels have at most three decimals: where the steps are finer than
        // that (MiB of noise on 20 TiB), a smaller unit tells the ticks apart.
        if (step >= 0.001 || axis.unit == 1) break;
        axis.unit /= 1024;
    }
    axis.step = step * axis.unit;
    axis.decimals =
        step >= 1 ? 0 : std::min(3, static_cast<int>(-std::floor(std::log10(step) + 1e-9)));
    axis.lo = std::floor(lo / axis.step) * axis.step;
    axis.hi = std::ceil(hi / axis.step) * axis.step;
    if (axis.hi <= hi) axis.hi += axis.step;
    if (axis.lo < 0 && lo >= 0) axis.lo = 0;
    // Counted, not summed: a step lost in the rounding of huge values cannot
    // make the ticks go on.
    const double count =
        std::min(std::round((axis.hi - axis.lo) / axis.step), 4.0 * std::max(wanted, 1) + 4);
    for (int i = 0; i <= static_cast<int>(count); ++i)
        axis.ticks.push_back(axis.lo + i * axis.step);
    return axis;
}

namespace {

// The least step of whole seconds, minutes, hours or days that cuts the span
// into at most wanted parts; longer than the table, a round number of days.
double TimeStep(double span, int wanted) {
    wanted = std::max(wanted, 1);
    constexpr double steps[] = {1,     2,     5,      10,     15,      30,     60,    120,
                                300,   600,   900,    1800,   3600,    7200,   10800, 21600,
                                43200, 86400, 172800, 604800, 1209600, 2419200};
    for (const double step : steps) {
        if (span / step <= wanted) return step;
    }
    return std::max(steps[std::size(steps) - 1], RoundStep(span / wanted / 86400) * 86400);
}

} // namespace

Axis ElapsedAxis(double span, int wanted) {
    Axis axis;
    axis.lo = 0;
    axis.hi = span > 0 && std::isfinite(span) ? span : 60;
    axis.step = TimeStep(axis.hi, wanted);
    // Counted, not summed: never more than wanted and one.
    for (int i = 0; i <= std::max(wanted, 1); ++i) {
        const double tick = i * axis.step;
        if (tick > axis.hi) break;
        axis.ticks.push_back(tick);
    }
    return axis;
}

std::string ElapsedLabel(double seconds, const Axis& axis) {
    if (seconds == 0) return "0";
    const double unit = axis.step >= 86400  ? 86400
                        : axis.step >= 3600 ? 3600
                        : axis.step >= 60   ? 60
                                            : 1;
    const char* name = unit == 86400 ? " d" : unit == 3600 ? " h" : unit == 60 ? " min" : " s";
    return PlainNumber(seconds / unit, 0, true) + name;
}

Axis TimeAxis(double lo, double hi, int wanted) {
    Axis axis;
    wanted = std::max(wanted, 1);
    // Times the clock can tell: anything else (a broken source's) is drawn
    // over a minute from the epoch rather than taken as a date.
    constexpr double Latest = 32535215999; // 3000-12-31 23:59:59 UTC
    if (!(lo >= 0 && lo <= Latest)) lo = 0;
    if (!(hi > lo && hi <= Latest)) hi = lo + 60;
    axis.lo = lo;
    axis.hi = hi;
    axis.step = TimeStep(hi - lo, wanted);
    // Ticks fall on the local clock: counted from local midnight. Counted,
    // not summed, so there are never more than wanted and one.
    const double offset = LocalOffset(lo);
    const double first = std::ceil((lo + offset) / axis.step) * axis.step - offset;
    for (int i = 0; i <= wanted; ++i) {
        const double tick = first + i * axis.step;
        if (tick > hi) break;
        axis.ticks.push_back(tick);
    }
    return axis;
}

std::string ValueLabel(double value, const Axis& axis, bool bytes) {
    if (value == 0) return "0";
    if (!bytes || axis.unit == 1) {
        return PlainNumber(value, 0, true) + (bytes ? " B" : "");
    }
    const char* names[] = {"B", "KiB", "MiB", "GiB", "TiB"};
    int index = 0;
    for (double u = axis.unit; u >= 1024; u /= 1024)
        ++index;
    return PlainNumber(value / axis.unit, axis.decimals, true) + " " + names[index];
}

std::string TimeLabel(double seconds, const Axis& axis) {
    const std::tm local = Local(seconds);
    const char* format = axis.step < 60              ? "%H:%M:%S"
                         : axis.step >= 86400        ? "%d %b"
                         : axis.hi - axis.lo > 86400 ? "%d %H:%M"
                                                     : "%H:%M";
    char text[48];
    const std::size_t length = std::strftime(text, sizeof text, format, &local);
    return std::string(text, length);
}

} // namespace Velkaro::Report
