#include "Watch.h"

#include <cmath>

namespace Velkaro::Verdicts {

void SeriesWatch::Add(double t, double value) {
    if (!std::isfinite(t) || !std::isfinite(value)) return;
    if (!points_.empty() && !(t > points_.back().t)) return;
    points_.push_back(Point{t, value});
    fresh_ = false;
}

const SeriesVerdict& SeriesWatch::Current() {
    if (!fresh_) {
        current_ = JudgeSeries(points_, bar_);
        fresh_ = true;
    }
    return current_;
}

} // namespace Velkaro::Verdicts
