// Readable axes for the charts of a figure over time, shared by the HTML
// report and the window's charts: round steps of values in binary units, and
// times of day that fall on the clock.
#pragma once

#include <string>
#include <vector>

namespace Velkaro::Report {

struct Axis {
    double lo = 0, hi = 1; // the axis's ends: the data lie within
    double step = 1;
    std::vector<double> ticks;
    double unit = 1;  // of the labels: 1 for counts and bytes, 1024 for KiB, ...
    int decimals = 0; // of the labels
};

// Values from lo to hi: steps of 1, 2 or 5 times a power of ten of the unit
// the largest value is shown in (bytes in binary units, counts as they are),
// about wanted of them, counts and bytes in whole steps.
Axis ValueAxis(double lo, double hi, bool bytes, int wanted = 4);

// Time in seconds since the epoch: steps of whole seconds, minutes, hours or
// days that fall on the local clock, at most wanted of them.
Axis TimeAxis(double lo, double hi, int wanted = 5);

// Time since a start, from 0 to span seconds: the steps of TimeAxis, counted
// from 0.
Axis ElapsedAxis(double span, int wanted = 5);

// "0", "30 s", "15 min", "6 h", "2 d": a tick of an elapsed axis, in the unit
// of its step.
std::string ElapsedLabel(double seconds, const Axis& axis);

// "0", "512 KiB", "49.5 MiB", "40": a tick of a value axis.
std::string ValueLabel(double value, const Axis& axis, bool bytes);

// Local time of day, "14:05", or "14:05:30" when the step is shorter than a
// minute; with the day of the month in front ("13 14:05") for steps of hours
// over more than a day, and the date alone for steps of days.
std::string TimeLabel(double seconds, const Axis& axis);

} // namespace Velkaro::Report
