#include "Watch.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace Velkaro::Verdicts {

double LookSpan(int look) {
    return FirstLook * std::exp2(static_cast<double>(look) / LooksPerOctave);
}

int LookIndex(double span) {
    if (!(span >= FirstLook)) return -1;
    int look = static_cast<int>(std::floor(LooksPerOctave * std::log2(span / FirstLook)));
    // Rounding in the logarithm: the look is the last whose span is reached.
    while (LookSpan(look + 1) <= span)
        ++look;
    while (look > 0 && LookSpan(look) > span)
        --look;
    return look;
}

double LookAlpha(double alpha, int look) {
    const double octave = std::floor(static_cast<double>(look) / LooksPerOctave);
    return alpha * 6 / (std::numbers::pi * std::numbers::pi * (octave + 1) * (octave + 1)) /
           LooksPerOctave;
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

SeriesVerdict TooEarly() {
    SeriesVerdict out;
    out.verdict = Verdict::Inconclusive;
    out.doubt = Doubt::TooEarly;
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

} // namespace

SeriesVerdict VerdictAtLastLook(const std::vector<Point>& input, const Materiality& bar) {
    std::vector<Point> points;
    points.reserve(input.size());
    for (const Point& p : input) {
        if (std::isfinite(p.t) && std::isfinite(p.value) && (points.empty() || p.t > points.back().t))
            points.push_back(p);
    }
    if (points.empty()) return TooEarly();
    const int look = LookIndex(points.back().t - points.front().t);
    if (look < 0) return TooEarly();
    return JudgeLook(points, PointsAtLook(points, look), look, bar);
}

void SeriesWatch::Add(double t, double value) {
    if (!std::isfinite(t) || !std::isfinite(value)) return;
    if (!points_.empty() && !(t > points_.back().t)) return;
    points_.push_back(Point{t, value});
}

const SeriesVerdict& SeriesWatch::Current() {
    const int look = points_.empty() ? -1 : LookIndex(points_.back().t - points_.front().t);
    if (judged_ && look == look_) return current_;
    judged_ = true;
    look_ = look;
    if (look < 0) {
        current_ = TooEarly();
        return current_;
    }
    upTo_ = PointsAtLook(points_, look);
    current_ = JudgeLook(points_, upTo_, look, bar_);
    return current_;
}

} // namespace Velkaro::Verdicts
