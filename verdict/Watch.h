// One watched series: points are added as they come, and the verdict can be
// asked for after any of them. The live chart windows, the exporter and the
// report each keep one per figure of a process, so a live watch and a later
// report of the same log say the same.
#pragma once

#include "Verdict.h"

#include <vector>

namespace Velkaro::Verdicts {

class SeriesWatch {
public:
    explicit SeriesWatch(Materiality bar) : bar_(bar) {}

    // A point later than those before (others are left out).
    void Add(double t, double value);
    void Add(const std::vector<Point>& points) {
        for (const Point& p : points)
            Add(p.t, p.value);
    }
    // The verdict after the last point added.
    const SeriesVerdict& Current();
    const std::vector<Point>& Points() const { return points_; }

private:
    Materiality bar_;
    std::vector<Point> points_;
    SeriesVerdict current_;
    bool fresh_ = false; // current_ is the verdict on points_
};

} // namespace Velkaro::Verdicts
