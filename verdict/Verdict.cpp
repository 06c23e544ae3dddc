#include "Verdict.h"
#include "Watch.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <span>
#include <tuple>
#include <utility>

namespace Velkaro::Verdicts {

const char* VerdictName(Verdict verdict) {
    switch (verdict) {
    case Verdict::Growing:
        return "growing";
    case Verdict::Shrinking:
        return "shrinking";
    case Verdict::Stopped:
        return "grew, then stopped";
    case Verdict::Inconclusive:
        return "inconclusive";
    case Verdict::Steady:
        return "steady";
    }
    return "steady";
}

const char* DoubtText(Doubt doubt) {
    switch (doubt) {
    case Doubt::None:
        return "";
    case Doubt::FewSamples:
        return "too few samples";
    case Doubt::TooNoisy:
        return "too short for its noise";
    case Doubt::EndMissing:
        return "its last part is missing";
    case Doubt::UnderFloor:
        return "grew less than the floor so far";
    case Doubt::Slowed:
        return "grew, then slowed: it may have stopped";
    case Doubt::TooEarly:
        return "too early to tell";
    case Doubt::Slow:
        return "it grows, slower than what matters a day";
    }
    return "";
}

namespace {

// A KPSS statistic that does not rule out a walk the first two thirds of the
// run already show: at least the test's 10 % point for residuals about a line
// (0.119, from its published table). A walk is a property of the process, not
// of a part of its run; where the first two thirds show one beyond
// KpssCritical, the whole run clears it only with a statistic that a walk
// would seldom leave, not merely one under the 1 % point (0.216): a walk
// hidden under white noise of its own size leaves the whole run's statistic
// between the two as often as not.
constexpr double NearKpssCritical = 0.119;

// The upper median of values, whose order it leaves changed.
double MedianIn(std::vector<double>& values) {
    if (values.empty()) return 0;
    const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

double MedianOf(std::vector<double> values) {
    return MedianIn(values);
}

// The fewest points on either side of a shift: a shift this close to the
// end is not yet seen. Five: the fewest whose mean has a standard error under
// half the noise of one point (1 / sqrt(5) = 0.45), so that a level is a
// level and not a stray point or two; for a count, the fewest whose median
// stays put when things come and go within a sample or two.
constexpr std::size_t ShortestLevel = 5;

struct Shift {
    double t, size;
    double se; // of the size, from the noise of one point and the levels' lengths
};

// The median size of the steps between neighbouring points (the upper one of
// an even number), 0 for fewer than two points. Level shifts, the longest
// pause and the finest scale of a collector's cycles all take the noise of
// one point from it.
double MedianStep(const std::vector<Point>& points) {
    if (points.size() < 2) return 0;
    std::vector<double> steps(points.size() - 1);
    for (std::size_t i = 0; i + 1 < points.size(); ++i)
        steps[i] = std::fabs(points[i + 1].value - points[i].value);
    return MedianIn(steps);
}

// The noise of one point, from the median step (robust to the shifts), or
// where the series is flat between steps, as an allocator's heap is, what the
// values' own resolution leaves (a millionth of their size, or a whole count),
// so that every real step stands out of it.
double PointNoise(const std::vector<Point>& points, double medianStep) {
    const double noise = medianStep / 0.6745 / std::sqrt(2.0);
    if (noise > 0) return noise;
    double largest = 0;
    for (const Point& p : points)
        largest = std::max(largest, std::fabs(p.value));
    return std::max(1e-6 * largest, 1e-3);
}

// Why 4 times the noise of one point: a step a person sees as a step, the
// levels' bands of two standard deviations (95 % of the points each) apart.
constexpr double TallStep = 4;

// The run of fewer than ShortestLevel points at the start (below the level
// after it) or at the end (above the level before it) of StartUpPoints and
// NewStepPoints.
std::size_t ShortRunApart(const std::vector<Point>& points, double noise, bool atStart) {
    const std::size_t n = points.size();
    // Each length that is too short for a level, the longest first: a
    // program that loads in a few samples climbs through them, and a step
    // may take a sample or two to show whole.
    for (std::size_t m = ShortestLevel - 1; m > 0; --m) {
        if (n < m + ShortestLevel) continue;
        // The level beside it: the median of the ShortestLevel points after a
        // start, or before an end.
        const std::size_t from = atStart ? m : n - m - ShortestLevel;
        std::vector<double> beside(ShortestLevel);
        for (std::size_t i = 0; i < ShortestLevel; ++i)
            beside[i] = points[from + i].value;
        const double level = MedianOf(std::move(beside));
        // Whether the i-th point from that end is apart from the level.
        const auto apart = [&](std::size_t i) {
            return atStart ? points[i].value < level - TallStep * noise
                           : points[n - 1 - i].value > level + TallStep * noise;
        };
        // The whole run and no more: the point next to it is of the level.
        bool run = !apart(m);
        for (std::size_t i = 0; i < m && run; ++i)
            run = apart(i);
        if (run) return m;
    }
    return 0;
}

} // namespace

std::size_t StartUpPoints(const std::vector<Point>& points, double noise) {
    return ShortRunApart(points, noise, true);
}

std::size_t NewStepPoints(const std::vector<Point>& points, double noise) {
    return ShortRunApart(points, noise, false);
}

namespace {

// Level shifts of a series (at most TrendPoints points in time order), found
// by splitting it in two where the means on either side differ most, again
// and again, while that difference is beyond doubt against the noise of
// single steps. Empty where shifts do not explain the series (what is left is
// not white noise), as for a random walk or a smooth curve.
// `noise` is the noise of one point (PointNoise).
std::vector<Shift> ShiftsIn(std::span<const Point> points, double noise) {
    const std::size_t n = points.size();
    if (n < 4 * MinimumTrendPoints) return {};
    std::vector<double> prefix(n + 1, 0);
    for (std::size_t i = 0; i < n; ++i)
        prefix[i + 1] = prefix[i] + points[i].value;
    constexpr std::size_t MaxShifts = 40, Shortest = ShortestLevel;
    // Why 8 standard errors: each split tries every point of its part, so a
    // look tries at most TrendPoints (MaxShifts + 1), about 4e4, places; for
    // normal noise a difference of 8 standard errors comes once in 1e15, so
    // noise makes a shift at a look about once in 2e10, far under the least
    // alpha a look tests at (1e-6 at 8 hours) even where the noise, estimated
    // from the median step, is a tenth too small (7.3 standard errors: once
    // in 3e12 a place).
    constexpr double Beyond = 8;
    // And TallStep noises of one point: a long part makes the standard error
    // of its mean small, so a slow wander would pass the test above by
    // length alone.
    constexpr double Tall = TallStep;
    std::vector<std::size_t> cuts;
    std::vector<std::pair<std::size_t, std::size_t>> pending = {{0, n}};
    while (!pending.empty() && cuts.size() <= MaxShifts) {
        const auto [a, b] = pending.back();
        pending.pop_back();
        double best = 0, size = 0;
        std::size_t at = 0;
        for (std::size_t k = a + Shortest; k + Shortest <= b; ++k) {
            const auto n1 = static_cast<double>(k - a), n2 = static_cast<double>(b - k);
            const double diff = (prefix[b] - prefix[k]) / n2 - (prefix[k] - prefix[a]) / n1;
            const double z = std::fabs(diff) / (noise * std::sqrt(1 / n1 + 1 / n2));
            if (z > best) {
                best = z;
                size = std::fabs(diff);
                at = k;
            }
        }
        // A shift stands out of the noise of single points too: a walk hidden
        // in white noise moves its level by less.
        if (best < Beyond || size < Tall * noise) continue;
        cuts.push_back(at);
        pending.push_back({a, at});
        pending.push_back({at, b});
    }
    if (cuts.empty() || cuts.size() > MaxShifts) return {};
    std::sort(cuts.begin(), cuts.end());
    cuts.insert(cuts.begin(), 0);
    cuts.push_back(n);
    // The residuals about the levels must be about as noisy as single steps
    // say, and not persistent.
    std::vector<double> residuals;
    residuals.reserve(n);
    std::vector<double> means;
    for (std::size_t c = 0; c + 1 < cuts.size(); ++c) {
        const double mean =
            (prefix[cuts[c + 1]] - prefix[cuts[c]]) / static_cast<double>(cuts[c + 1] - cuts[c]);
        means.push_back(mean);
        for (std::size_t i = cuts[c]; i < cuts[c + 1]; ++i)
            residuals.push_back(points[i].value - mean);
    }
    double c0 = 0, c1 = 0;
    for (std::size_t i = 0; i < n; ++i) {
        c0 += residuals[i] * residuals[i];
        if (i > 0) c1 += residuals[i] * residuals[i - 1];
    }
    // Levels that are exactly flat leave no residuals at all: that is a
    // staircase too.
    // Why 0.5 and 2: residuals of white noise about the right levels have a
    // lag-one autocorrelation of 0 with a standard error of 1 / sqrt(n),
    // 0.16 at the fewest points looked at (4 MinimumTrendPoints), so 0.5 is
    // more than three of them, while a walk's or a curve's residuals about
    // levels stay near 1; and they spread as the noise of one point does,
    // whose estimate from n points is off by sqrt(2 / n) (0.22 at 40) or
    // less, so twice it is far out, while levels cut through a ramp leave
    // residuals of the ramp's rise over a level.
    constexpr double MostCorrelation = 0.5, MostSpread = 2;
    if (c0 > 0 &&
        (c1 / c0 > MostCorrelation || std::sqrt(c0 / static_cast<double>(n)) > MostSpread * noise))
        return {};
    std::vector<Shift> shifts;
    for (std::size_t c = 1; c + 1 < cuts.size(); ++c) {
        const auto n1 = static_cast<double>(cuts[c] - cuts[c - 1]);
        const auto n2 = static_cast<double>(cuts[c + 1] - cuts[c]);
        shifts.push_back(
            {points[cuts[c]].t, means[c] - means[c - 1], noise * std::sqrt(1 / n1 + 1 / n2)});
    }
    return shifts;
}

// The level shifts of a series: ShiftsIn without the program's start
// (StartUpPoints), which is neither a level nor a shift. And where that finds
// none, without a step up at the end not yet a level (NewStepPoints) too:
// its few points spoil the levels' residuals, and it is counted at a later
// look, once it is a level. Only then: where the levels hold with those
// points, they hold (the end of a steep climb is one of its levels).
// `medianStep` is MedianStep(points).
std::vector<Shift> LevelShifts(const std::vector<Point>& all, double medianStep) {
    const double noise = PointNoise(all, medianStep);
    const std::span<const Point> points = std::span(all).subspan(StartUpPoints(all, noise));
    std::vector<Shift> shifts = ShiftsIn(points, noise);
    const std::size_t fresh = NewStepPoints(all, noise);
    if (shifts.empty() && fresh > 0 && fresh < points.size())
        shifts = ShiftsIn(points.first(points.size() - fresh), noise);
    return shifts;
}

// The longest time the series has paused in its rise and then risen again:
// the longest gap between successive new heights, each more than Tall noises
// of single points above the last (the start counts as one). The pause it is
// in at its end is not counted: that is what the end's test asks about. A
// figure that grows in steps with flat stretches between shows its spacing
// here; a fill that ended shows only the short gaps of its climb.
// `medianStep` is MedianStep(points).
double LongestPause(const std::vector<Point>& points, double medianStep) {
    const std::size_t n = points.size();
    if (n < 2) return 0;
    // The noise of one point from the median step, as for level shifts; a
    // new height more than four of them above the last: the first points set
    // the height near the noise's middle, so noise alone gives one in about
    // 30,000 points, and none after it, as each raises the bar.
    constexpr double Tall = 4;
    const double margin = Tall * medianStep / 0.6745 / std::sqrt(2.0);
    double height = points.front().value, at = points.front().t, longest = 0;
    for (const Point& p : points) {
        if (p.value > height + margin) {
            longest = std::max(longest, p.t - at);
            height = p.value;
            at = p.t;
        }
    }
    return longest;
}

// The largest fall of the series within any stretch of `window` seconds, on
// the medians of spans a tenth of that long: what its wobble, a collector's
// cycles or a walk has given back before. Medians, so that the noise of single
// points, which any two points differ by, does not pass for a fall; ten to a
// window, so that a fall within it still shows between two of them.
// `rise` for the largest rise instead.
double LargestFall(const std::vector<Point>& points, double window, bool rise = false) {
    if (points.size() < 2 || !(window > 0)) return 0;
    const double span = points.back().t - points.front().t;
    constexpr double PerWindow = 10;
    const auto spans = static_cast<std::size_t>(std::ceil(span / window * PerWindow));
    const std::vector<Point> coarse = ReduceToBuckets(points, std::max<std::size_t>(spans, 2));
    double largest = 0;
    for (std::size_t i = 0; i < coarse.size(); ++i) {
        for (std::size_t j = i + 1; j < coarse.size() && coarse[j].t - coarse[i].t <= window; ++j)
            largest = std::max(largest, rise ? coarse[j].value - coarse[i].value
                                             : coarse[i].value - coarse[j].value);
    }
    return largest;
}

// The upward steps of a series: how many, the largest, and when the last
// came; and the steps down, how many and what they came to.
struct UpSteps {
    std::size_t seen = 0;
    double largest = 0, total = 0;
    std::vector<Step> steps; // each upward step, in time order
    std::size_t falls = 0;
    double fallen = 0;
};

UpSteps UpShifts(const std::vector<Shift>& shifts) {
    UpSteps up;
    for (const Shift& shift : shifts) {
        if (shift.size < 0) {
            ++up.falls;
            up.fallen -= shift.size;
        }
        if (!(shift.size > 0)) continue;
        ++up.seen;
        up.largest = std::max(up.largest, shift.size);
        up.total += shift.size;
        up.steps.push_back(Step{shift.t, shift.size});
    }
    return up;
}

// The upward steps of a count (at most TrendPoints points in time order):
// each rise of the median of the 2 ShortestLevel + 1 points about a point.
// A count's noise is things opened and closed again within a sample or two,
// which the median of that many points seldom shows; a thing kept moves the
// median once more than ShortestLevel of those points hold it. A rise of the
// median by noise alone counts too: it only makes the quiet stretch shorter.
// Each fall of the median is a step down.
UpSteps CountSteps(const std::vector<Point>& points) {
    UpSteps up;
    constexpr std::size_t Half = ShortestLevel;
    if (points.size() < 2 * Half + 1) return up;
    double before = 0;
    std::vector<double> window(2 * Half + 1);
    for (std::size_t i = Half; i + Half < points.size(); ++i) {
        for (std::size_t j = 0; j < window.size(); ++j)
            window[j] = points[i - Half + j].value;
        const double level = MedianOf(window);
        if (i > Half && level > before) {
            ++up.seen;
            up.largest = std::max(up.largest, level - before);
            up.total += level - before;
            up.steps.push_back(Step{points[i].t, level - before});
        }
        if (i > Half && level < before) {
            ++up.falls;
            up.fallen += before - level;
        }
        before = level;
    }
    return up;
}

// Whether shifts are a leak in steps: at least three, all upward, together
// material, and the last no longer ago than one and a half times their mean
// spacing.
bool GrowsInSteps(const std::vector<Shift>& shifts, double start, double end,
                  double materialSlope) {
    if (shifts.size() < 3) return false;
    double total = 0;
    for (const Shift& shift : shifts) {
        if (shift.size <= 0) return false;
        total += shift.size;
    }
    // The spacing they come at: their mean, or the last where that is
    // longer, for a table or an arena that doubles as it fills steps ever
    // further apart, and its next step is due no sooner than the last came.
    const double mean =
        (shifts.back().t - shifts.front().t) / static_cast<double>(shifts.size() - 1);
    const double spacing = std::max(mean, shifts.back().t - shifts[shifts.size() - 2].t);
    return total / (end - start) >= materialSlope && end - shifts.back().t <= 1.5 * spacing;
}

// The floors of a collector's cycles: the least value of each whole cycle
// (from just after one fall to just before the next), in time order, and the
// largest fall. A
// collector's heap climbs and falls back at once: its falls stand far out of
// the spread of the other steps, which a walk's or noise's steps never do.
// The series is looked at reduced to TrendPoints spans and then to coarser
// ones, each half as many, so that a sawtooth buried in noise at one point a
// second shows once medians over a few points have quietened the noise; the
// scale that shows the most falls is the one judged (a fall that a scale
// misses would merge two cycles into one). No floors where no scale shows two
// such falls (a single fall may be a restart or one release, not a cycle),
// and no fall where none shows one.
struct Cycles {
    std::vector<Point> floors;
    double fall = 0; // the largest fall, what one collection gives back
    // How far a floor may sit above the cycle's least value for where the
    // collection fell within a span of the scale judged (a sample itself at
    // the finest): the heap climbs at its allocation rate within every span,
    // so the least span after a fall holds up to one span's climb, by where
    // in its span the fall came. A cycle is seldom a whole number of spans,
    // so the fall's place moves through the spans from cycle to cycle, and
    // the floors can climb by that much with nothing kept: a line through
    // them must rise by more across them before it says growing. One span's
    // climb at the cycles' median rate (each fall over the time since the
    // one before): the median, so that a cycle merged with the next for a
    // fall not seen does not set it.
    double drift = 0;
};

// A fall of this many spreads of the other steps: for normal noise the
// chance of one is 1e-15 a step, far past the steps of every scale of every
// look of a run, so noise is never taken for a collector.
constexpr double FallBeyond = 8;

// The falls of a series (at least 4 MinimumTrendPoints points in time order):
// the last point before each, in time order. `finest`: the series as it came,
// whose usual step `medianStep` sets the least spread of a step; a coarser
// scale takes its own. Where the values mostly repeat exactly, the spread
// is `resolution`; none where that is 0 (counts: their falls by one are not
// a collector). Beside them, the usual step and the spread they stand out of.
struct Falls {
    std::vector<std::size_t> at;
    double middle = 0, scale = 0;
};
std::optional<Falls> FallsIn(const std::vector<Point>& series, bool finest, double medianStep,
                             double resolution = 0) {
    const std::size_t n = series.size();
    std::vector<double> steps(n - 1), sorted, spread(n - 1), size(n - 1);
    for (std::size_t i = 0; i + 1 < n; ++i) {
        steps[i] = series[i + 1].value - series[i].value;
        size[i] = std::fabs(steps[i]);
    }
    sorted.assign(steps.begin(), steps.end());
    const double middle = MedianIn(sorted);
    for (std::size_t i = 0; i + 1 < n; ++i)
        spread[i] = std::fabs(steps[i] - middle);
    // The spread of a step: robust (the median absolute deviation, scaled
    // to a standard deviation for normal noise), and no less than the
    // usual step, so that the even climb of a sawtooth without noise
    // still sets the scale.
    double scale = std::max(MedianIn(spread) / 0.6745, finest ? medianStep : MedianIn(size));
    if (!(scale > 0)) scale = resolution;
    // Values that mostly repeat exactly are counts (handles, threads):
    // their falls by one are not a collector.
    if (!(scale > 0)) return std::nullopt;
    // A fall that a span of the reduction splits in two shows whole over
    // two steps; the difference of points two apart spreads as much as
    // one step for noise that is not persistent, and a collector's climb
    // adds one more usual step.
    Falls falls{{}, middle, scale};
    std::vector<std::size_t>& drops = falls.at;
    for (std::size_t i = 0; i + 1 < n; ++i) {
        const bool one = steps[i] < middle - FallBeyond * scale;
        const bool two = i + 2 < n && steps[i] + steps[i + 1] < 2 * middle - FallBeyond * scale;
        if (!one && !two) continue;
        // Falls found at neighbouring steps are one fall, at its largest
        // step: memory flat between its pages, judged at its values'
        // resolution, shows a page given back beside a deep collection's
        // fall as a fall too.
        if (!drops.empty() && drops.back() + 2 >= i)
            drops.back() = one && steps[i] < steps[drops.back()] ? i : drops.back();
        else
            drops.push_back(one ? i : i + (steps[i + 1] < steps[i] ? 1 : 0));
    }
    return falls;
}

// `reduced` is the series already reduced to TrendPoints spans, and
// `medianStep` is MedianStep(reduced); `resolution` the spread of a step
// where the values repeat exactly between steps: memory that takes whole
// pages and keeps them between (PointNoise), 0 for a count.
Cycles CollectorCycles(const std::vector<Point>& reduced, double medianStep, double resolution) {
    std::vector<Point> series = reduced, best;
    std::vector<std::size_t> bestDrops;
    bool finest = true; // the first scale, the series as it came
    while (series.size() >= 4 * MinimumTrendPoints) {
        const std::size_t n = series.size();
        std::optional<Falls> drops = FallsIn(series, finest, medianStep, resolution);
        if (!drops) return Cycles{};
        if (drops->at.size() > bestDrops.size()) {
            best = series;
            bestDrops = std::move(drops->at);
        }
        // A coarser scale of fewer points than a scale needs ends the search
        // (as the loop's test would): it is not reduced to.
        if (n / 2 < 4 * MinimumTrendPoints) break;
        series = ReduceToBuckets(series, n / 2);
        finest = false;
    }
    Cycles cycles;
    for (std::size_t d = 0; d + 1 < bestDrops.size(); ++d) {
        const auto from = best.begin() + static_cast<std::ptrdiff_t>(bestDrops[d] + 1);
        const auto to = best.begin() + static_cast<std::ptrdiff_t>(bestDrops[d + 1] + 1);
        cycles.floors.push_back(*std::min_element(
            from, to, [](const Point& a, const Point& b) { return a.value < b.value; }));
    }
    std::vector<double> climbs;
    for (std::size_t k = 0; k < bestDrops.size(); ++k) {
        const std::size_t d = bestDrops[k];
        double after = best[d + 1].value;
        if (d + 2 < best.size()) after = std::min(after, best[d + 2].value);
        const double fall = best[d].value - after;
        cycles.fall = std::max(cycles.fall, fall);
        if (k > 0 && best[d].t > best[bestDrops[k - 1]].t)
            climbs.push_back(fall / (best[d].t - best[bestDrops[k - 1]].t));
    }
    if (!climbs.empty() && best.size() > 1)
        cycles.drift = MedianIn(climbs) * (best.back().t - best.front().t) /
                       static_cast<double>(best.size() - 1);
    return cycles;
}

} // namespace

std::vector<Dip> CollectorDips(const std::vector<Point>& points) {
    std::vector<Dip> dips;
    const std::size_t n = points.size();
    if (n < 4 * MinimumTrendPoints) return dips;
    const double medianStep = MedianStep(points);
    // Memory flat between the pages it takes (a heap's private memory) has
    // the values' resolution for its spread (PointNoise), so a deep
    // collection stands out of it.
    const double noise = PointNoise(points, medianStep);
    const std::optional<Falls> falls = FallsIn(points, true, medianStep, noise);
    if (!falls) return dips;
    const double jump = falls->middle + FallBeyond * falls->scale;
    const double band = TallStep * noise;
    // Where the band in force began: the first point, or the point a dip
    // came back at, or the first after a fall that was a cycle's.
    std::size_t bandFrom = 0;
    for (const std::size_t d : falls->at) {
        if (d < bandFrom) continue; // within a dip already found
        // The band's level just before the fall: the median of its last
        // ShortestLevel points (fewer where it began later).
        const std::size_t from = d + 1 - std::min(ShortestLevel, d + 1 - bandFrom);
        std::vector<double> before;
        for (std::size_t i = from; i <= d; ++i)
            before.push_back(points[i].value);
        const double level = MedianOf(std::move(before));
        // Within DipShare of the time the band had lasted: back at the
        // level, or where the last jump brought it (a deep collection may
        // give some of the band back for good: the band then goes on lower).
        const double until = points[d].t + DipShare * (points[d].t - points[bandFrom].t);
        std::size_t back = n, lastJump = n;
        double lowest = HUGE_VAL, jumped = 0;
        for (std::size_t j = d + 1; j < n && points[j].t <= until; ++j) {
            const double rise = j > d + 1 ? points[j].value - points[j - 1].value : 0;
            if (rise > jump && rise >= ChunkShare * (level - lowest)) {
                jumped += rise;
                lastJump = j;
            }
            if (points[j].value >= level - band) {
                back = j;
                break;
            }
            lowest = std::min(lowest, points[j].value);
        }
        if (back == n) back = lastJump;
        // A dip: back by jumps for the most part, BackShare of the way from
        // its lowest to the level or more, and a level's worth of points
        // after it (a return not yet a level may go on).
        const bool dip = back < n && back > d + 1 && back + ShortestLevel < n &&
                         jumped >= (points[back].value - lowest) / 2 &&
                         points[back].value - lowest >= BackShare * (level - lowest);
        if (dip) {
            dips.push_back(Dip{points[d].t, points[back].t});
            bandFrom = back;
        } else {
            bandFrom = d + 1;
        }
    }
    return dips;
}

double StartUpEnd(const std::vector<Point>& points) {
    const std::size_t n = points.size();
    if (n < 4 * MinimumTrendPoints) return n > 0 ? points.front().t : 0;
    const double first = points.front().t;
    const double within = std::min(FirstFallSpan, StartUpShare * (points.back().t - first));
    const double medianStep = MedianStep(points);
    const std::optional<Falls> falls =
        FallsIn(points, true, medianStep, PointNoise(points, medianStep));
    if (!falls) return first;
    // A jump stands out of the spread of the steps as a fall does, and rises
    // more than any rise of the run after the start, in one step or two (a
    // rise split by the reduction shows whole over both): the pages a heap
    // takes one at a time, or a leak's own steps, are no start.
    double one = falls->middle + FallBeyond * falls->scale, two = falls->middle + one;
    std::size_t from = 0;
    while (from < n && points[from].t - first <= within)
        ++from;
    for (std::size_t i = from == 0 ? 0 : from - 1; i + 1 < n; ++i) {
        one = std::max(one, points[i + 1].value - points[i].value);
        if (i + 2 < n) two = std::max(two, points[i + 2].value - points[i].value);
    }
    double end = first;
    for (std::size_t i = 0; i + 1 < from; ++i) {
        if (points[i + 1].value - points[i].value > one)
            end = points[i + 1].t;
        else if (i + 2 < from && points[i + 2].value - points[i].value > two)
            end = points[i + 2].t;
    }
    return end;
}

namespace {

// The line through the floors of a collector's cycles: its slope and the
// standard error of that slope from the floors' own scatter about the line,
// with m - 2 degrees of freedom for m floors.
struct FloorLine {
    double slope = 0, standardError = 0, freedom = 0;
};

FloorLine FitFloors(const std::vector<Point>& floors) {
    FloorLine line;
    if (floors.size() < 3) return line;
    const LineFit fit = FitLine(floors);
    double squares = 0;
    for (const Point& p : floors) {
        const double r = p.value - fit.intercept - fit.slope * p.t;
        squares += r * r;
    }
    line.slope = fit.slope;
    line.freedom = static_cast<double>(floors.size()) - 2;
    line.standardError = fit.sxx > 0 ? std::sqrt(squares / line.freedom / fit.sxx) : 0;
    return line;
}

struct Look {
    Trend trend;
    bool tested = false, up = false, down = false, flat = false;
    bool upAlone = false; // up by the part's own test, whether or not the noise test agrees
    bool flatForBefore = false;
};

// One part of a run, tested: up or down where significant at alpha, material
// and more than the floor within the part; flat where not even the upper end
// of the interval is material. A part too short to show the random walk or the
// persistence that the whole run shows is up or down only where the test for
// that noise agrees: `rising` for up (the noisier kind the rules ask a rise
// to clear), `whole` for down and flat. `points` are finite and in time order,
// and `z` is NormalTwoSidedQuantile(alpha).
Look LookAt(const std::vector<Point>& points, double material, double floor, double alpha, double z,
            NoiseKind whole, NoiseKind rising) {
    Look look;
    // Reduced once for the part's tests of every kind of noise (a part of
    // TrendPoints or fewer is its own reduction).
    std::vector<Point> longer;
    if (points.size() > TrendPoints) longer = ReduceToBuckets(points, TrendPoints);
    const std::vector<Point>& reduced = points.size() > TrendPoints ? longer : points;
    look.trend = AnalyseReducedTrend(reduced);
    if (look.trend.samples < MinimumTrendPoints) return look;
    look.tested = true;
    const double span = points.back().t - points.front().t;
    const auto judge = [&](const Trend& trend, bool& up, bool& down) {
        const double slope = trend.slopePerSecond;
        const bool significant = trend.p < alpha && std::fabs(slope) * span > floor;
        up = significant && slope >= material && slope > 0;
        down = significant && -slope >= material && slope < 0;
    };
    judge(look.trend, look.up, look.down);
    look.upAlone = look.up;
    // Up needs the test for `rising`, down the test for `whole`.
    if (look.up && static_cast<int>(rising) > static_cast<int>(look.trend.noise)) {
        bool up = false, down = false;
        judge(AnalyseReducedTrend(reduced, rising), up, down);
        look.up = up;
    }
    if (look.down && static_cast<int>(whole) > static_cast<int>(look.trend.noise)) {
        bool up = false, down = false;
        judge(AnalyseReducedTrend(reduced, whole), up, down);
        look.down = down;
    }
    const double reach = z * look.trend.standardError;
    look.flat = look.trend.slopePerSecond + reach < material;
    // Flat also by the test for the noise of the run before it, unless the
    // part is long enough to show a random walk itself and shows plain noise
    // about a line.
    look.flatForBefore = look.flat;
    const bool plain =
        look.trend.samples >= WalkKpssFloorPoints && look.trend.noise == NoiseKind::Stationary;
    if (look.flat && !plain && static_cast<int>(whole) > static_cast<int>(look.trend.noise)) {
        const Trend before = AnalyseReducedTrend(reduced, whole);
        look.flatForBefore = before.slopePerSecond + z * before.standardError < material;
    }
    return look;
}

// The points from `from` to `to`, both included, of points in time order:
// one stretch of them, found by halving.
std::vector<Point> Part(const std::vector<Point>& points, double from, double to) {
    if (!(from <= to)) return {};
    const auto begin = std::lower_bound(points.begin(), points.end(), from,
                                        [](const Point& p, double t) { return p.t < t; });
    const auto end =
        std::upper_bound(begin, points.end(), to, [](double t, const Point& p) { return t < p.t; });
    return std::vector<Point>(begin, end);
}

} // namespace

namespace {

// The part of the run whose test said growing.
enum class Decided { Whole, Earlier, Recent, Late, Steps, Stretch };

// The share of alpha the last stretches (LateStretch) take from the whole
// run's half: a sixteenth, so that the whole run's test moves little (a z
// 0.05 higher at alpha 0.01) and the stretches, a handful in the longest
// runs, each keep a level near that of a part.
constexpr double StretchShare = 1.0 / 16;
} // namespace

double StepRateBound(double quiet, double step) {
    return quiet > 0 ? step / quiet : HUGE_VAL;
}

StepQuiet QuietForSteps(const std::vector<Step>& ups, double first, double seenUpTo, double largest,
                        double rate) {
    StepQuiet out;
    double most = -HUGE_VAL; // time more the worst size asks for
    const auto size = [&](double s, double since) {
        const double stretch = std::max(0.0, seenUpTo - since);
        out.upper = std::max(out.upper, StepRateBound(stretch, s));
        const double needed = rate > 0 ? s / rate : 0;
        if (needed - stretch > most) {
            most = needed - stretch;
            out.quiet = stretch;
            out.needed = needed;
        }
    };
    // From the last step back: each step larger than all after it starts the
    // stretch for the sizes above those, up to its own.
    double covered = 0;
    for (auto step = ups.rbegin(); step != ups.rend() && covered < largest; ++step) {
        if (!(step->size > covered)) continue;
        covered = std::min(step->size, largest);
        size(covered, step->t);
    }
    if (covered < largest) size(largest, first);
    return out;
}

double StepRateThatMatters(double materialRate, double floor) {
    return std::max(materialRate, floor / SteadySpan);
}

double StepSteadyRulesOut(double stepRate, bool count) {
    return count ? 1 : stepRate * SteadySpan;
}

bool LastMinutesRise(const std::vector<Point>& points, double longest, double rate, double alpha) {
    if (points.size() < MinimumTrendPoints) return false;
    const double last = points.back().t;
    int stretches = 0;
    for (double window = EndMinutes * 60; window < longest; window *= 2)
        ++stretches;
    if (stretches == 0) return false;
    const double z = NormalTwoSidedQuantile(alpha / stretches);
    for (double window = EndMinutes * 60; window < longest; window *= 2) {
        const Trend trend = AnalyseTrend(Part(points, last - window, last));
        if (trend.samples >= MinimumTrendPoints &&
            trend.slopePerSecond - z * trend.standardError > rate)
            return true;
    }
    return false;
}

bool StepsSayItGrew(std::size_t ups, double rise, std::size_t downs, double fall, double floor,
                    bool count) {
    return rise - fall > floor || (count && ups >= 2 && downs == 0);
}

namespace {

// Whether a prefix of the run (PrefixShare^k of it, k = 2, 3, ...) grows by
// the rule for a part, tested for the noise it shows itself or `least`,
// whichever is noisier; one shorter than FirstFallSpan only where it more
// than doubled, as growing asks of a run that short (unless `count`).
// `finite` in time order, `alpha` the run's.
bool GrewInAPrefix(const std::vector<Point>& finite, double materialRate, double floor,
                   double alpha, NoiseKind least, bool count) {
    if (finite.size() < 2) return false;
    const double first = finite.front().t, span = finite.back().t - first;
    std::vector<double> spans;
    for (double share = PrefixShare * PrefixShare; share * span >= FirstLook; share *= PrefixShare)
        spans.push_back(share * span);
    if (spans.empty()) return false;
    const double each = alpha / 4 / static_cast<double>(spans.size());
    const double z = NormalTwoSidedQuantile(each);
    for (const double prefixSpan : spans) {
        const std::vector<Point> prefix = Part(finite, first, first + prefixSpan);
        if (prefix.size() < MinimumTrendPoints) break;
        if (!count && prefixSpan < FirstFallSpan) {
            const auto [lowest, highest] = std::minmax_element(
                prefix.begin(), prefix.end(),
                [](const Point& a, const Point& b) { return a.value < b.value; });
            if (!(highest->value - lowest->value > std::fabs(lowest->value))) continue;
        }
        const double material = std::max(materialRate, floor / prefixSpan);
        if (LookAt(prefix, material, floor, each, z, least, least).up) return true;
    }
    return false;
}

// Whether steps not yet seen leave growth that matters open.
bool StepsOpen(const Evidence& e) {
    return e.stepUpper > 0 && !(e.stepUpper < e.stepRate);
}

// Whether the interval says the figure grows, at a rate that matters a day.
bool GrowsUnderTheFloor(const Evidence& e) {
    return e.lower > 0 && (e.lower + e.upper) / 2 >= e.dailyRate;
}

// Whether the interval leaves growth beyond the floor over its part of the
// run beyond doubt: then the run grew, however slowly.
bool GrewBeyondTheFloor(const Evidence& e) {
    return e.lower > 0 && e.lower * e.span > e.floor;
}

// Whether the end still rises at a rate that matters, and the last minutes
// do not rule out the least rate the interval claims.
bool EndRising(const Evidence& e) {
    return (!e.endTested || !(e.endUpper < e.material)) &&
           (!e.tailTested || !(e.tailUpper < e.lower));
}

// Why a run the tests found steady is not: the doubt to give.
Doubt WhyNotSteady(const Evidence& e) {
    if (GrewBeyondTheFloor(e)) return Doubt::Slow;
    if (GrowsUnderTheFloor(e)) return Doubt::UnderFloor;
    if (StepsOpen(e) || e.lastMinutesRise) return Doubt::TooEarly;
    return Doubt::TooNoisy;
}

// Why a run the tests found growing is not, by its interval: the doubt to
// give (the figure's noise only where the interval reaches zero).
Doubt WhyNotGrowing(const Evidence& e) {
    if (!(e.lower > 0)) return Doubt::TooNoisy;
    if (!(e.growth > e.floor)) return Doubt::UnderFloor;
    if (!EndRising(e)) return Doubt::Slowed;
    return Doubt::TooNoisy;
}

} // namespace

Verdict Decide(const Evidence& e) {
    const bool endRising = EndRising(e);
    switch (e.proposed) {
    case Verdict::Growing:
        if (e.lower > 0 && e.growth > e.floor && endRising) return Verdict::Growing;
        break;
    case Verdict::Stopped:
        if (e.endTested && e.endUpper < e.material) return Verdict::Stopped;
        break;
    case Verdict::Shrinking:
        if (e.upper < 0 && -e.upper >= e.material) return Verdict::Shrinking;
        break;
    case Verdict::Steady:
        if (e.upper < e.steadyRate && !StepsOpen(e) && !GrowsUnderTheFloor(e) &&
            !GrewBeyondTheFloor(e) && !e.lastMinutesRise)
            return Verdict::Steady;
        break;
    case Verdict::Inconclusive:
        break;
    }
    return Verdict::Inconclusive;
}

namespace {

// The verdict on finite points in time order, `reduced` their reduction to
// TrendPoints spans.
SeriesVerdict JudgeRun(const std::vector<Point>& finite, const std::vector<Point>& reduced,
                       const Materiality& bar) {
    SeriesVerdict out;
    std::vector<double> values;
    values.reserve(finite.size());
    for (const Point& point : finite)
        values.push_back(point.value);
    out.median = MedianOf(std::move(values));
    const double first = finite.empty() ? 0 : finite.front().t;
    const double last = finite.empty() ? 0 : finite.back().t;
    out.span = last - first;
    out.trend = AnalyseReducedTrend(reduced);
    if (out.trend.samples < MinimumTrendPoints || !(out.span > 0)) return out;

    // The normal quantiles of the levels the run and its parts are tested at,
    // each found once: a quantile is a bisection of a hundred steps.
    const double zAlpha = NormalTwoSidedQuantile(bar.alpha);
    const double wholeAlpha = bar.alpha * (0.5 - StretchShare);
    const double zWhole = NormalTwoSidedQuantile(wholeAlpha);
    const double zEarlier = NormalTwoSidedQuantile(bar.alpha / 4);

    const double slope = out.trend.slopePerSecond;
    out.growth = slope * out.span;
    const double scale = std::fabs(out.median);
    out.ratePerDay = scale > 0 ? slope * 86400 / scale * 100 : 0;
    // The least slope that matters: the share of the median per day, and the
    // floor over the whole run.
    const double materialRate = bar.minRatePercentPerDay / 100 * scale / 86400;
    const double material = std::max(materialRate, bar.floor / out.span);
    const double reach = zAlpha * out.trend.standardError;
    out.upperPerHour = (slope + reach) * 3600;
    out.lowerPerHour = (slope - reach) * 3600;
    // Four looks share alpha, so a driftless walk is called growing no more
    // often than alpha says: the whole run at half of it, the first two
    // thirds at a quarter, the last third and the last tenth at an eighth
    // each.
    bool significant = out.trend.p < wholeAlpha;
    const bool wholeDown = significant && -slope >= material && slope < 0;

    const double further = bar.alpha / 8;
    const double zPart = NormalTwoSidedQuantile(further);
    // A part is up only where the test for the noise of the run before it
    // agrees: a random walk shows in the whole run and in its first two
    // thirds, while a short last part may not show it.
    const double floor = bar.floor;
    const std::vector<Point> earlierPart = Part(finite, first, first + EarlierShare * out.span);
    const std::vector<Point> recentPart = Part(finite, last - RecentShare * out.span, last);
    const Look earlier = LookAt(earlierPart, material, floor, bar.alpha / 4, zEarlier,
                                out.trend.noise, out.trend.noise);
    const NoiseKind before = earlier.tested ? earlier.trend.noise : out.trend.noise;
    // Where the first two thirds show a random walk (or persistence) and the
    // whole run's KPSS statistic does not rule one out (NearKpssCritical: a
    // walk hidden under white noise of its own size), the whole is
    // significant only where the test for that noise agrees. Level shifts and
    // steps of whole handles make a part look like a walk too, but leave the
    // whole run's statistic well under it.
    // That test's interval is then the whole run's, as shown.
    Trend whole = out.trend;
    if (significant && static_cast<int>(before) > static_cast<int>(out.trend.noise) &&
        out.trend.kpss >= NearKpssCritical) {
        const Trend walk = AnalyseReducedTrend(reduced, before);
        significant = walk.p < wholeAlpha && (walk.slopePerSecond > 0) == (slope > 0);
        whole.standardError = std::max(whole.standardError, walk.standardError);
    }
    const bool wholeUp = significant && slope >= material && slope > 0;
    // The last third rises only where the test for the noisier of the whole
    // run and its first two thirds agrees: a walk's wander over a third of
    // the run passes for a trend at the points a third has, where the first
    // two thirds, at fewer points than the whole, did not yet show the walk.
    // The last tenth keeps the noise of the first two thirds: a leak that
    // starts late bends the whole run's line, whose residuals then look like
    // a walk that is the leak's own; and a walk moves over a tenth of the run
    // by a third of its wander over the whole, while such a leak rises there
    // by more than the floor.
    const NoiseKind wider = std::max(before, out.trend.noise);
    const Look recent = LookAt(recentPart, material, floor, further, zPart, before, wider);
    const Look late = LookAt(Part(finite, last - LateShare * out.span, last), material, floor,
                             further, zPart, before, before);
    out.recent = recent.trend;
    const double medianStep = MedianStep(reduced);
    const std::vector<Shift> shifts = LevelShifts(reduced, medianStep);
    out.steps = shifts.size();
    out.growsInSteps = GrowsInSteps(shifts, first, last, material);
    // Steps not yet seen: the upward steps so far, the largest of them, and
    // the quiet stretch since the last (or since the first point), up to
    // the last points that a step could not yet be seen in.
    const UpSteps up = bar.count ? CountSteps(reduced) : UpShifts(shifts);
    const double seenUpTo =
        reduced.size() > ShortestLevel ? reduced[reduced.size() - 1 - ShortestLevel].t : first;
    const double stepRate = StepRateThatMatters(materialRate, floor);
    const double stepSize = std::max(StepSteadyRulesOut(stepRate, bar.count), up.largest);
    const StepQuiet quiet = QuietForSteps(up.steps, first, seenUpTo, stepSize, stepRate);
    const double stepUpper = quiet.upper;
    out.quiet = quiet.quiet;
    out.quietNeeded = quiet.needed;
    // Steady, but the run grew in some part of it (StepsSayItGrew, and where
    // `prefixes`, GrewInAPrefix, each prefix tested for its own noise, the
    // least noisy kind taken as the floor): grew, then stopped where its end
    // rules out growth that matters, else it grew and may have stopped.
    constexpr NoiseKind PrefixNoise = NoiseKind::Stationary;
    // Memory that stepped up and paused within the first FirstFallSpan is
    // what a program does as it starts (loading, its first caches, a
    // collector's first climb) and what the highest of its noise so far
    // does: too early to say it grew and stopped, as it is too early to say
    // it grows. A count's steps are things kept, and say so at once.
    const bool startingUp = !bar.count && out.span < FirstFallSpan;
    const auto unlessItGrew = [&](Evidence& evidence, bool prefixes) {
        if (out.verdict != Verdict::Steady) return;
        if (!StepsSayItGrew(up.seen, up.total, up.falls, up.fallen, floor, bar.count) &&
            !(prefixes &&
              GrewInAPrefix(finite, materialRate, floor, bar.alpha, PrefixNoise, bar.count)))
            return;
        evidence.proposed = Verdict::Stopped;
        out.verdict = Decide(evidence);
        out.doubt = out.verdict == Verdict::Inconclusive ? Doubt::Slowed : Doubt::None;
    };

    // The whole run does not grow beyond doubt, and its last third, tested
    // for the noise of the run before it, rules out growth that matters: what
    // the run leaves open is growth it no longer shows, so it is steady (the
    // tail of a warm-up left in after --skip). Not on a run too short to have
    // a last third of its own test.
    // Where the last third's level stands plainly above that of the first two
    // thirds, by more than growth that matters over the run, it grew, then
    // stopped.
    const bool settled = recent.tested && recent.flatForBefore && !recent.down && !earlier.up;
    const auto mean = [](const std::vector<Point>& part) {
        double sum = 0;
        for (const Point& p : part)
            sum += p.value;
        return part.empty() ? 0 : sum / static_cast<double>(part.size());
    };
    const bool rose = settled && mean(recentPart) - mean(earlierPart) > material * out.span;
    out.doubt = Doubt::None;
    Decided decided = Decided::Whole;
    if (recent.up || late.up || out.growsInSteps) {
        out.verdict = Verdict::Growing;
        decided = recent.up ? Decided::Recent : late.up ? Decided::Late : Decided::Steps;
    } else if (wholeUp || earlier.up) {
        // Stopped only where the last third rules out growth that matters;
        // where it rules out even the least rate the figure grew at, but not
        // growth that matters, and shows no growth of its own, the growth
        // slowed and may have stopped.
        // The least rate the run (or its first two thirds) grew at.
        const double grown = std::max(slope - reach, earlier.trend.slopePerSecond -
                                                         zAlpha * earlier.trend.standardError);
        const double recentUpper = recent.trend.slopePerSecond + zPart * recent.trend.standardError;
        if (recent.upAlone) {
            out.verdict = Verdict::Growing;
            decided = Decided::Recent;
        } else if (recent.tested && (recent.flat || recent.down)) {
            out.verdict = Verdict::Stopped;
        } else if (!recent.up && late.trend.samples >= WalkKpssFloorPoints && late.flatForBefore) {
            // The last third no longer shows the growth, and the last tenth,
            // of points enough to tell, rules out growth that matters: it has
            // stopped by the end.
            out.verdict = Verdict::Stopped;
        } else if (recent.tested && recentUpper < grown &&
                   !(recent.trend.p < bar.alpha && recent.trend.slopePerSecond > 0)) {
            out.verdict = Verdict::Inconclusive;
            out.doubt = Doubt::Slowed;
        } else {
            out.verdict = Verdict::Growing;
            decided = wholeUp ? Decided::Whole : Decided::Earlier;
        }
    } else if (wholeDown) {
        out.verdict = Verdict::Shrinking;
    } else if (significant && slope > 0 && slope >= materialRate) {
        // Growth at a rate that matters, under the floor so far: never steady.
        out.verdict = Verdict::Inconclusive;
        out.doubt = Doubt::UnderFloor;
    } else if (rose) {
        out.verdict = Verdict::Stopped;
    } else if (slope + reach >= material && !settled) {
        out.verdict = Verdict::Inconclusive;
        out.doubt = Doubt::TooNoisy;
    } else {
        out.verdict = Verdict::Steady;
    }

    // A leak that began late in a long run: the stretch about as long as it
    // has leaked shows it long before the last third or tenth does, where
    // the time before it is most of the part, and before the whole run's
    // line bends. The last EndMinutes and each stretch twice as long as the
    // one before, shorter than the last third (which is tested), share
    // StretchShare of alpha; each is tested as a part, for the noise of the
    // run before it (a walk's wander over a stretch is no leak), and rises
    // only by more than the run before it ever fell or rose within as long a
    // stretch: what the run did before, a collector's climbs and falls, a
    // daily load, a walk, a warm-up, it may do again. A memory stretch
    // shorter than FirstFallSpan is not enough: a climb that young may be a
    // collector's.
    Trend stretchTrend;
    double stretchSpan = 0, zStretch = 0;
    if (out.verdict != Verdict::Growing && out.verdict != Verdict::Shrinking) {
        std::vector<double> windows;
        for (double window = EndMinutes * 60; window < RecentShare * out.span; window *= 2)
            if (bar.count || window >= FirstFallSpan) windows.push_back(window);
        if (!windows.empty()) {
            const double each = bar.alpha * StretchShare / static_cast<double>(windows.size());
            const double z = NormalTwoSidedQuantile(each);
            for (const double window : windows) {
                const Look look = LookAt(Part(finite, last - window, last), material, floor, each,
                                         z, before, before);
                if (!look.up) continue;
                const double rise = look.trend.slopePerSecond * window;
                const std::vector<Point> before = Part(finite, first, last - window);
                if (!(rise >
                      std::max(LargestFall(before, window), LargestFall(before, window, true))))
                    continue;
                out.verdict = Verdict::Growing;
                out.doubt = Doubt::None;
                decided = Decided::Stretch;
                stretchTrend = look.trend;
                stretchSpan = window;
                zStretch = z;
                break;
            }
        }
    }

    // A collector's sawtooth: the raw points climb within every cycle, so a
    // run that ends part way up a cycle looks like growth, and one that ends
    // just after a fall like a decline. What the heap keeps is its floor after
    // each collection: once three whole cycles are seen (the fewest whose
    // floors leave a scatter about a line to judge by), the verdict follows
    // the line through the cycles' floors, with an interval from their own
    // scatter about it (Student's t, so a few cycles leave it wide), at the
    // levels of the whole run's tests. Before that the raw points decide: a
    // first cycle cannot be told from a leak. And where the raw points call
    // it growing and the whole run's line has risen by more than the largest
    // fall (more than a climb part way up a cycle can fake), that stands: a
    // leak far steeper than the cycles shows plainly in them, whose few
    // floors alone would leave it open.
    const Cycles cycles =
        CollectorCycles(reduced, medianStep, bar.count ? 0 : PointNoise(reduced, medianStep));
    const std::vector<Point>& floors = cycles.floors;
    const FloorLine line = FitFloors(floors);
    const bool plainlyGrowing = out.verdict == Verdict::Growing && out.growth > cycles.fall;
    if (line.freedom > 0 && !plainlyGrowing) {
        Evidence evidence;
        evidence.material = material;
        evidence.steadyRate = std::max(materialRate, floor / std::max(out.span, SteadySpan));
        evidence.floor = floor;
        evidence.stepUpper = stepUpper;
        evidence.stepRate = stepRate;
        evidence.dailyRate = materialRate;
        const double zGrow = StudentTwoSidedQuantile(bar.alpha / 2, line.freedom);
        const double zSteady = StudentTwoSidedQuantile(bar.alpha, line.freedom);
        const double lowerGrow = line.slope - zGrow * line.standardError;
        const double upperSteady = line.slope + zSteady * line.standardError;
        Verdict proposed = Verdict::Inconclusive;
        out.doubt = Doubt::None;
        // Growing needs the line to rise across its floors by more than
        // where the collections fell within their spans can move them.
        if (lowerGrow > 0 && line.slope >= material && line.slope * out.span > floor &&
            line.slope * (floors.back().t - floors.front().t) > cycles.drift) {
            proposed = Verdict::Growing;
        } else if (upperSteady < evidence.steadyRate) {
            proposed = Verdict::Steady;
        } else if (upperSteady < 0 && -upperSteady >= material) {
            proposed = Verdict::Shrinking;
        } else {
            out.doubt =
                lowerGrow > 0 && line.slope >= materialRate ? Doubt::UnderFloor : Doubt::TooNoisy;
        }
        // An inconclusive run shows the interval at the level growing is
        // tested at: its lower end then says why it is not growing, and its
        // upper end, wider than steady's, why it is not steady.
        const double z =
            proposed == Verdict::Growing || proposed == Verdict::Inconclusive ? zGrow : zSteady;
        evidence.lower = line.slope - z * line.standardError;
        evidence.upper = line.slope + z * line.standardError;
        // The line's growth over the run: the floor rises with the leak from
        // the run's start.
        evidence.growth = line.slope * out.span;
        evidence.span = out.span;
        // The end: the floors of the last third on their own, where there are
        // three or more.
        std::vector<Point> recentFloors;
        for (const Point& p : floors) {
            if (p.t >= last - RecentShare * out.span) recentFloors.push_back(p);
        }
        const FloorLine end = FitFloors(recentFloors);
        evidence.endTested = end.freedom > 0;
        if (evidence.endTested) {
            const double zEnd = StudentTwoSidedQuantile(further, end.freedom);
            evidence.endLower = end.slope - zEnd * end.standardError;
            evidence.endUpper = end.slope + zEnd * end.standardError;
        }
        evidence.proposed = proposed;
        out.verdict = Decide(evidence);
        // Stepped up and not yet quiet for long enough: grew, then stopped
        // where the end rules out growth that matters (as above).
        if (out.verdict == Verdict::Inconclusive && proposed == Verdict::Steady &&
            StepsOpen(evidence) && up.total > floor && !startingUp) {
            evidence.proposed = Verdict::Stopped;
            out.verdict = Decide(evidence);
        }
        if (out.verdict == Verdict::Inconclusive && out.doubt == Doubt::None)
            out.doubt = proposed == Verdict::Steady    ? WhyNotSteady(evidence)
                        : proposed == Verdict::Growing ? WhyNotGrowing(evidence)
                                                       : Doubt::TooNoisy;
        if (out.verdict != Verdict::Inconclusive) out.doubt = Doubt::None;
        // Not the prefixes: a prefix shorter than a cycle climbs with it.
        unlessItGrew(evidence, false);
        out.lowerPerHour = evidence.lower * 3600;
        out.upperPerHour = evidence.upper * 3600;
        out.materialPerHour = evidence.steadyRate * 3600;
        out.decisiveGrowth = evidence.growth;
        return out;
    }

    // One interval decides, and it is the one shown: the interval of the part
    // of the run that decided, at the level that part was tested at, goes
    // beside the verdict, and the verdict must follow from it by Decide.
    const auto interval = [&](const Trend& trend, double z) {
        return std::pair{trend.slopePerSecond - z * trend.standardError,
                         trend.slopePerSecond + z * trend.standardError};
    };
    Evidence evidence;
    evidence.material = material;
    evidence.steadyRate = std::max(materialRate, floor / std::max(out.span, SteadySpan));
    evidence.floor = floor;
    evidence.stepUpper = stepUpper;
    evidence.stepRate = stepRate;
    evidence.dailyRate = materialRate;
    // The whole run: at the level of its test for growth where it said
    // growing, else at alpha, the level steady and the rest were judged at.
    // An inconclusive run at the level of growing's test, as above.
    auto [lower, upper] = interval(
        whole,
        out.verdict == Verdict::Growing || out.verdict == Verdict::Inconclusive ? zWhole : zAlpha);
    double partSpan = out.span;
    switch (decided) {
    case Decided::Recent:
        std::tie(lower, upper) = interval(recent.trend, zPart);
        partSpan = RecentShare * out.span;
        break;
    case Decided::Late:
        std::tie(lower, upper) = interval(late.trend, zPart);
        partSpan = LateShare * out.span;
        break;
    case Decided::Earlier:
        std::tie(lower, upper) = interval(earlier.trend, zEarlier);
        partSpan = EarlierShare * out.span;
        break;
    case Decided::Steps: {
        // The staircase's own interval: the steps' total, less (or more) their
        // standard error at the level of a part, over the run.
        double total = 0, variance = 0;
        for (const Shift& shift : shifts) {
            total += shift.size;
            variance += shift.se * shift.se;
        }
        lower = (total - zPart * std::sqrt(variance)) / out.span;
        upper = (total + zPart * std::sqrt(variance)) / out.span;
        break;
    }
    case Decided::Stretch:
        std::tie(lower, upper) = interval(stretchTrend, zStretch);
        partSpan = stretchSpan;
        break;
    case Decided::Whole:
        break;
    }
    evidence.lower = lower;
    evidence.upper = upper;
    evidence.growth = (lower + upper) / 2 * partSpan;
    evidence.span = partSpan;
    // The end's own interval: the last third, tested on its own.
    evidence.endTested = recent.tested;
    std::tie(evidence.endLower, evidence.endUpper) = interval(recent.trend, zPart);
    // A stretch that began late is the run's end itself: the last third is
    // mostly the time before it.
    if (decided == Decided::Stretch)
        std::tie(evidence.endLower, evidence.endUpper) = {lower, upper};
    // Steady by its last third: that is the interval shown; not where the
    // whole run's interval leaves more than the floor of growth beyond doubt
    // (it grew, however it ends), which then stands and keeps it from steady.
    if (out.verdict == Verdict::Steady && !(upper < evidence.steadyRate) && settled &&
        !GrewBeyondTheFloor(evidence)) {
        evidence.lower = evidence.endLower;
        evidence.upper = evidence.endUpper;
        evidence.span = RecentShare * out.span;
    }
    // A sawtooth of fewer whole cycles than its floors need (one fall or
    // more): a climb part way up a cycle fakes growth of up to what a
    // collection gives back, so a run that has not grown by more than its
    // largest fall is too early to tell.
    if (cycles.fall > 0 && out.verdict == Verdict::Growing && !(out.growth > cycles.fall)) {
        out.verdict = Verdict::Inconclusive;
        out.doubt = Doubt::TooEarly;
    }
    // A last part that rises where neither the whole run nor its first two
    // thirds do: growth only where it (or the whole run's line) rose by more
    // than the run before it ever fell back within as long a stretch. A
    // wobble (a collector's cycles buried in noise, a walk, a daily load)
    // rises at times as far as it falls at others; a leak that starts late
    // rises from a level that only its noise moved.
    if (out.verdict == Verdict::Growing && !wholeUp && !earlier.up &&
        (decided == Decided::Recent || decided == Decided::Late)) {
        const double partSpan = (decided == Decided::Recent ? RecentShare : LateShare) * out.span;
        const std::vector<Point> earlierPoints = Part(finite, first, last - partSpan);
        if (!(std::max(evidence.growth, out.growth) > LargestFall(earlierPoints, partSpan))) {
            out.verdict = Verdict::Inconclusive;
            out.doubt = Doubt::TooEarly;
        }
    }
    // One step up, flat on either side of it (the levels explain the run):
    // a load, a buffer or a cache taken at once, not a rate. A line through a
    // step slopes up for as long as the step is in the part it is fitted to,
    // though nothing after the step rises. So growing needs the points after
    // the step to rise on their own (at the level of a part), as those of a
    // leak that starts late do, which levels cut in two where its noise hides
    // the ramp; a leak in steps shows a second one (and grows in steps from
    // the third). Until then, too early to tell.
    if (out.verdict == Verdict::Growing && decided != Decided::Steps && shifts.size() == 1 &&
        shifts.front().size > 0) {
        const Trend after = AnalyseTrend(Part(finite, shifts.front().t, last));
        if (!(after.samples >= MinimumTrendPoints &&
              after.slopePerSecond - zPart * after.standardError > 0)) {
            out.verdict = Verdict::Inconclusive;
            out.doubt = Doubt::TooEarly;
        }
    }
    // No fall seen yet: a collector's first cycle climbs as a leak does, up
    // to what its pacing lets the heap grow before it collects (not so for
    // counts of things; memory that climbs in whole pages, repeating its
    // values exactly between them, is memory still). Until the run is
    // FirstFallSpan long, growing only where its highest value is more than
    // twice its least: a prefix that has doubled stays doubled, so more
    // points never withdraw it.
    double least = HUGE_VAL, most = -HUGE_VAL;
    for (const Point& p : finite) {
        least = std::min(least, p.value);
        most = std::max(most, p.value);
    }
    if (cycles.fall == 0 && !bar.count && out.verdict == Verdict::Growing &&
        out.span < FirstFallSpan && !(most - least > std::fabs(least))) {
        out.verdict = Verdict::Inconclusive;
        out.doubt = Doubt::TooEarly;
        out.tooEarlyUntil = FirstFallSpan;
    }
    // The last minutes, judged on their own where they are shorter than the
    // last third: a fill that has ended is flat there long before its last
    // third is, and so is a heap that a collection brought back to its bound.
    // A collector seen over three whole cycles or more is judged by its
    // floors above; here its falls are too few for that, and its end is
    // judged as any run's. Over one and a half times the longest pause the
    // series has risen again after (the flat stretch between two steps of a
    // staircase is no end; one and a half, as for steps that keep coming).
    {
        const double window = std::max(EndMinutes * 60, 1.5 * LongestPause(reduced, medianStep));
        if (window < RecentShare * out.span) {
            const std::vector<Point> tail = Part(finite, last - window, last);
            const Trend trend = AnalyseTrend(tail);
            evidence.tailTested = trend.samples >= MinimumTrendPoints;
            evidence.tailUpper = trend.slopePerSecond + zPart * trend.standardError;
        }
    }
    // Steady so far: unless its last minutes rise, as long as they are
    // shorter than the last third (which the rule has tested), at the level
    // of a part. Not for a collector's climb, as above.
    if (out.verdict == Verdict::Steady && cycles.fall == 0)
        evidence.lastMinutesRise =
            LastMinutesRise(finite, RecentShare * out.span, evidence.steadyRate, further);
    evidence.proposed = out.verdict;
    const Verdict decidedVerdict = Decide(evidence);
    if (decidedVerdict != out.verdict) {
        // Steady by its interval, but not yet quiet for long enough to rule
        // out steps: where its steps up came to more than the floor and its
        // end rules out growth that matters, it grew, then stopped; else too
        // early to tell.
        const bool steady = out.verdict == Verdict::Steady;
        const bool growing = out.verdict == Verdict::Growing;
        const bool stepsOpen = steady && StepsOpen(evidence);
        out.verdict = decidedVerdict;
        if (stepsOpen && up.total > floor && !startingUp) {
            evidence.proposed = Verdict::Stopped;
            out.verdict = Decide(evidence);
        }
        if (out.verdict == Verdict::Inconclusive && out.doubt == Doubt::None)
            out.doubt = steady    ? WhyNotSteady(evidence)
                        : growing ? WhyNotGrowing(evidence)
                                  : Doubt::TooNoisy;
    }
    unlessItGrew(evidence, cycles.fall == 0);
    out.lowerPerHour = evidence.lower * 3600;
    out.upperPerHour = evidence.upper * 3600;
    out.materialPerHour = evidence.steadyRate * 3600;
    out.decisiveGrowth = evidence.growth;
    return out;
}

} // namespace

SeriesVerdict JudgeSeries(const std::vector<Point>& points, const Materiality& bar) {
    std::vector<Point> finite;
    finite.reserve(points.size());
    for (const Point& point : points) {
        if (std::isfinite(point.t) && std::isfinite(point.value)) finite.push_back(point);
    }
    const auto earlierTime = [](const Point& a, const Point& b) { return a.t < b.t; };
    // Points come in time order from every watch: sorting them again would
    // leave them as they are.
    if (!std::is_sorted(finite.begin(), finite.end(), earlierTime))
        std::stable_sort(finite.begin(), finite.end(), earlierTime);
    // The series reduced to TrendPoints spans, once for every test of the
    // whole run that looks at it so.
    std::vector<Point> reduced = ReduceToBuckets(finite, TrendPoints);
    if (bar.count) return JudgeRun(finite, reduced, bar);
    // A collector's deep collections that came back to its band are left
    // out (CollectorDips): what the heap keeps is the band.
    const std::vector<Dip> dips = CollectorDips(reduced);
    if (!dips.empty()) {
        std::vector<Point> kept;
        kept.reserve(finite.size());
        auto dip = dips.begin();
        for (const Point& p : finite) {
            while (dip != dips.end() && !(p.t < dip->to))
                ++dip;
            if (dip == dips.end() || !(p.t > dip->from)) kept.push_back(p);
        }
        finite = std::move(kept);
        reduced = ReduceToBuckets(finite, TrendPoints);
    }
    // A collected runtime's start (StartUpEnd) is not its run: where a
    // collector shows (a dip, or a fall of a collection), the run is judged
    // from the end of its start. A figure that never falls (the highest of
    // another, an allocator's heap that keeps what it takes) has no young
    // generation to size, and its jumps at the start are what it is.
    bool collected = !dips.empty();
    if (!collected && reduced.size() >= 4 * MinimumTrendPoints) {
        const double medianStep = MedianStep(reduced);
        const std::optional<Falls> falls =
            FallsIn(reduced, true, medianStep, PointNoise(reduced, medianStep));
        collected = falls && !falls->at.empty();
    }
    const double from = collected ? StartUpEnd(reduced) : -HUGE_VAL;
    if (finite.empty() || !(from > reduced.front().t)) return JudgeRun(finite, reduced, bar);
    const auto start = std::lower_bound(finite.begin(), finite.end(), from,
                                        [](const Point& p, double t) { return p.t < t; });
    const std::vector<Point> run(start, finite.end());
    SeriesVerdict out = JudgeRun(run, ReduceToBuckets(run, TrendPoints), bar);
    if (!run.empty()) out.leftOut = run.front().t - finite.front().t;
    return out;
}

double RecordMoreSeconds(const SeriesVerdict& result, const Materiality& bar) {
    if (result.verdict == Verdict::Inconclusive && result.doubt == Doubt::TooEarly) {
        double more = std::max(0.0, FirstLook - result.span);
        // The watch's span, the start left out included: its looks.
        const double whole = result.span + result.leftOut;
        // A climb too young to tell from a collector's first cycle: the rest
        // of that span, to the first look after (the quiet below is what
        // steady would need, and a climb is not near steady).
        if (result.tooEarlyUntil > result.span) {
            more = std::max(more, result.tooEarlyUntil - result.span);
            if (result.look >= 0) more = LookSpan(LookIndex(whole + more) + 1) - whole;
            return more;
        }
        // Quiet for too short a stretch to rule out steps: the rest of it,
        // to the first look after.
        if (result.quietNeeded > result.quiet) {
            more = std::max(more, result.quietNeeded - result.quiet);
            if (result.look >= 0) more = LookSpan(LookIndex(whole + more) + 1) - whole;
        }
        return more;
    }
    if (result.verdict != Verdict::Inconclusive || result.doubt != Doubt::TooNoisy ||
        !(result.span > 0))
        return 0;
    const double scale = std::fabs(result.median);
    const double slope = result.trend.slopePerSecond;
    const double power = result.trend.noise == NoiseKind::Stationary ? 1.5 : 0.5;
    // The interval at a later look: that look's alpha, where the run is
    // watched (a verdict made at a look), else the run's own.
    // Spans near one another in the search share a look, and so its
    // quantile: it is found again only where the alpha changes.
    double quantileAlpha = -1, quantile = 0;
    const auto reach = [&](double span) {
        const double alpha =
            result.look >= 0 ? LookAlpha(bar.alpha, LookIndex(span + result.leftOut)) : bar.alpha;
        if (alpha != quantileAlpha) {
            quantileAlpha = alpha;
            quantile = NormalTwoSidedQuantile(alpha);
        }
        return quantile * result.trend.standardError;
    };
    // Whether a recording of this span would decide: its interval shrunk to
    // the gap between the slope and the least slope that matters over that
    // span (at the least that slope), with room for the slope itself to move
    // by a half of the interval as it is measured again.
    const auto decides = [&](double span) {
        // Growing must clear the floor over the run; steady must rule out
        // the floor's worth over SteadySpan at least.
        const double rate = bar.minRatePercentPerDay / 100 * scale / 86400;
        const double material = slope > std::max(rate, bar.floor / span)
                                    ? std::max(rate, bar.floor / span)
                                    : std::max(rate, bar.floor / std::max(span, SteadySpan));
        // A slope within its own interval of zero says nothing of where the
        // slope will be: then the interval must shrink to half the bar.
        const double gap = std::fabs(slope) < reach(result.span)
                               ? material / 2
                               : std::max(std::fabs(slope - material), material) / 2;
        return reach(span) * std::pow(result.span / span, power) <= gap;
    };
    if (decides(result.span)) return 0;
    // A run its noise would not decide within a hundred times its span (an
    // interval a thousand times narrower for noise about a line, ten times
    // for a walk) and a week (longer than a run is recorded to decide one
    // figure) is not kept open by its noise: a line does not fit it (a step,
    // a staircase without noise). No estimate then.
    const double longest = std::max(100 * result.span, 7 * 86400.0);
    double low = result.span, high = 2 * result.span;
    while (!decides(high) && high < longest)
        high *= 2;
    if (!decides(high)) return 0;
    for (int i = 0; i < 40; ++i) {
        const double middle = std::sqrt(low * high);
        (decides(middle) ? high : low) = middle;
    }
    // A watched series is judged at its looks: the first look at or after
    // that span.
    if (result.look >= 0) high = LookSpan(LookIndex(high + result.leftOut) + 1) - result.leftOut;
    return high - result.span;
}

} // namespace Velkaro::Verdicts
