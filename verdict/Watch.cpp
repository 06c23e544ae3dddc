#include "Watch.h"

#include "Times.h"

#include <algorithm>
#include <cmath>

namespace Velkaro::Verdicts {

namespace {

// The looks of octave k (spans from FirstLook 2^k to twice that): evenly
// spaced, LooksPerOctave of them, or more where that leaves them further
// apart than MostBetweenLooks.
int LooksIn(int octave) {
    const double start = FirstLook * std::exp2(octave);
    return std::max(LooksPerOctave, static_cast<int>(std::ceil(start / MostBetweenLooks)));
}

} // namespace

double LookSpan(int look) {
    int octave = 0;
    while (look >= LooksIn(octave))
        look -= LooksIn(octave++);
    const double start = FirstLook * std::exp2(octave);
    return start + start * look / LooksIn(octave);
}

int LookIndex(double span) {
    if (!(span >= FirstLook)) return -1;
    // Spans past LongestSpan are judged at its look: the octaves and their
    // looks are counted in int, and an infinite span has no octave.
    span = std::min(span, LongestSpan);
    int octave = 0, before = 0;
    while (FirstLook * std::exp2(octave + 1) <= span)
        before += LooksIn(octave++);
    const double start = FirstLook * std::exp2(octave);
    int look = std::min(LooksIn(octave) - 1,
                        static_cast<int>(std::floor((span - start) / start * LooksIn(octave))));
    // Rounding: the look is the last whose span is reached.
    while (look + 1 < LooksIn(octave) && LookSpan(before + look + 1) <= span)
        ++look;
    while (look > 0 && LookSpan(before + look) > span)
        --look;
    return before + look;
}

double LookAlpha(double alpha, int look) {
    int octave = 0;
    while (look >= LooksIn(octave))
        look -= LooksIn(octave++);
    // 1 / ((k + 1) (k + 2)) sums to 1 over all octaves, and falls more slowly
    // than 6 / (pi^2 (k + 1)^2): later octaves, where leaks are found, keep
    // more of alpha.
    const double k = octave;
    return alpha / ((k + 1) * (k + 2)) / LooksIn(octave);
}

namespace {

// The verdict of look `look` on the first `count` points.
SeriesVerdict JudgeLook(const std::vector<Point>& points, std::size_t count, int look,
                        const Materiality& bar) {
    Materiality atLook = bar;
    atLook.alpha = LookAlpha(bar.alpha, look);
    SeriesVerdict out = JudgeSeries(
        count == points.size()
            ? points
            : std::vector<Point>(points.begin(), points.begin() + static_cast<long>(count)),
        atLook);
    out.look = look;
    return out;
}

// Before the first look: the figures of the points so far (a rate, where there
// are enough of them), and no verdict yet.
SeriesVerdict TooEarly(const std::vector<Point>& points, const Materiality& bar) {
    SeriesVerdict out = JudgeSeries(points, bar);
    out.verdict = Verdict::Inconclusive;
    // Fewer samples than a test needs says more than the time alone.
    out.doubt = out.trend.samples < MinimumTrendPoints ? Doubt::FewSamples : Doubt::TooEarly;
    out.look = -1;
    return out;
}

// The number of points a look at `look` judged: those up to and including
// the first that reached its span.
std::size_t PointsAtLook(const std::vector<Point>& points, int look) {
    const double reach = points.front().t + LookSpan(look);
    const auto at = std::lower_bound(points.begin(), points.end(), reach,
                                     [](const Point& p, double t) { return p.t < t; });
    return std::min(points.size(), static_cast<std::size_t>(at - points.begin()) + 1);
}

// The points of these stamps and values (finite both) on their steady times
// (SteadyTimes, read exactly): a point at the very time of the one before
// adds nothing and is left out.
std::vector<Point> OnSteadyTimes(std::vector<Point> points) {
    std::erase_if(points, [](const Point& p) { return !IsStamp(p.t); });
    if (std::adjacent_find(points.begin(), points.end(), [](const Point& a, const Point& b) {
            return !(b.t > a.t);
        }) == points.end())
        return points;
    std::vector<Stamp> stamps;
    stamps.reserve(points.size());
    for (const Point& p : points)
        stamps.push_back(Stamp{p.t, false});
    const std::vector<double> times = SteadyTimes(stamps, 0);
    std::size_t kept = 0;
    for (std::size_t i = 0; i < points.size(); ++i) {
        if (kept > 0 && !(times[i] > points[kept - 1].t)) continue;
        points[kept++] = Point{times[i], points[i].value};
    }
    points.resize(kept);
    return points;
}

} // namespace

SeriesVerdict VerdictAtLastLook(const std::vector<Point>& input, const Materiality& bar) {
    std::vector<Point> finite;
    finite.reserve(input.size());
    for (const Point& p : input) {
        if (std::isfinite(p.t) && std::isfinite(p.value)) finite.push_back(p);
    }
    const std::vector<Point> points = OnSteadyTimes(std::move(finite));
    if (points.empty()) return TooEarly(points, bar);
    const int look = LookIndex(points.back().t - points.front().t);
    if (look < 0) return TooEarly(points, bar);
    return JudgeLook(points, PointsAtLook(points, look), look, bar);
}

void SeriesWatch::Add(double t, double value) {
    if (!IsStamp(t) || !std::isfinite(value)) return;
    if (stamped_.empty() && (points_.empty() || t > points_.back().t)) {
        points_.push_back(Point{t, value});
        return;
    }
    // Out of order from here on: the points are timed again from all the
    // stamps whenever they are looked at.
    if (stamped_.empty()) stamped_ = points_;
    stamped_.push_back(Point{t, value});
    retime_ = true;
}

const std::vector<Point>& SeriesWatch::Points() const {
    if (retime_) {
        retime_ = false;
        std::vector<Point> points = OnSteadyTimes(stamped_);
        // Judged again only where the points the last look judged were
        // timed anew: a point added after them leaves the verdict to the
        // next look, as for points in order.
        const bool same = judged_ && upTo_ <= points.size() && upTo_ <= points_.size() &&
                          std::equal(points.begin(), points.begin() + static_cast<long>(upTo_),
                                     points_.begin(), [](const Point& a, const Point& b) {
                                         return a.t == b.t && a.value == b.value;
                                     });
        points_ = std::move(points);
        if (!same) judged_ = false;
    }
    return points_;
}

const SeriesVerdict& SeriesWatch::Current() {
    Points();
    const int look = points_.empty() ? -1 : LookIndex(points_.back().t - points_.front().t);
    // Before the first look the figures of the points so far are shown, and
    // they change with each point.
    if (judged_ && look == look_ && look >= 0) return current_;
    judged_ = true;
    look_ = look;
    if (look < 0) {
        current_ = TooEarly(points_, bar_);
        return current_;
    }
    upTo_ = PointsAtLook(points_, look);
    current_ = JudgeLook(points_, upTo_, look, bar_);
    return current_;
}

} // namespace Velkaro::Verdicts
