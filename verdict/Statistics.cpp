#include "Statistics.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <utility>

namespace Velkaro::Verdicts {

namespace {

double Median(std::vector<double>& values) {
    if (values.empty()) return 0;
    // The buckets of a series a little longer than TrendPoints hold one or
    // two points: their median without a partial sort is the same value.
    if (values.size() == 1) return values[0];
    if (values.size() == 2)
        return (std::min(values[0], values[1]) + std::max(values[0], values[1])) / 2;
    const std::size_t middle = values.size() / 2;
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(middle),
                     values.end());
    const double upper = values[middle];
    if (values.size() % 2 == 1) return upper;
    const double lower =
        *std::max_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(middle));
    return (lower + upper) / 2;
}

double Autocovariance(const std::vector<double>& x, std::size_t lag) {
    double sum = 0;
    for (std::size_t i = lag; i < x.size(); ++i)
        sum += x[i] * x[i - lag];
    return sum / static_cast<double>(x.size());
}

// The autocovariances of one series that does not change while this lives,
// each summed once however many tests ask for it (a trend's tests ask for
// the first lags of its residuals four or five times): the same sums, so the
// same values.
class Autocovariances {
public:
    explicit Autocovariances(const std::vector<double>& x) : x_(x) {}
    const std::vector<double>& Series() const { return x_; }
    double operator()(std::size_t lag) {
        if (lag >= known_.size()) {
            known_.resize(lag + 1, false);
            values_.resize(lag + 1);
        }
        if (!known_[lag]) {
            values_[lag] = Autocovariance(x_, lag);
            known_[lag] = true;
        }
        return values_[lag];
    }

private:
    const std::vector<double>& x_;
    std::vector<double> values_;
    std::vector<bool> known_;
};

double LongRunVarianceOf(Autocovariances& c, std::size_t bandwidth) {
    const std::vector<double>& x = c.Series();
    if (x.empty()) return 0;
    double variance = c(0);
    const std::size_t lags = std::min(bandwidth, x.size() - 1);
    for (std::size_t lag = 1; lag <= lags; ++lag) {
        const double weight = 1 - static_cast<double>(lag) / (static_cast<double>(bandwidth) + 1);
        variance += 2 * weight * c(lag);
    }
    return std::max(0.0, variance);
}

std::size_t AutomaticBandwidthOf(Autocovariances& c) {
    const std::size_t n = c.Series().size();
    if (n < 3) return 0;
    const double variance = c(0);
    if (!(variance > 0)) return 0;
    const double rho = std::clamp(c(1) / variance, -0.99, 0.99);
    const double alpha = 4 * rho * rho / ((1 - rho) * (1 - rho) * (1 + rho) * (1 + rho));
    const double bandwidth = 1.1447 * std::cbrt(alpha * static_cast<double>(n));
    return std::min(n / 2, static_cast<std::size_t>(bandwidth));
}

double KpssStatisticOf(Autocovariances& c, std::size_t bandwidth) {
    const double variance = LongRunVarianceOf(c, bandwidth);
    if (!(variance > 0)) return 0;
    double partial = 0, sum = 0;
    for (const double e : c.Series()) {
        partial += e;
        sum += partial * partial;
    }
    const auto n = static_cast<double>(c.Series().size());
    return sum / (n * n * variance);
}

// Whether residuals stay within bounds rather than wander: over a lag of an
// eighth of the series, the differences of a random walk spread as much as
// the lag's single steps together, those of a bounded series no more than the
// series itself. The ratio is about 1 for a walk; well under it, the series
// does not wander.
bool Bounded(const std::vector<double>& x) {
    const std::size_t n = x.size(), lag = n / 8;
    if (lag < 2) return false;
    double one = 0, far = 0;
    for (std::size_t i = 0; i + 1 < n; ++i)
        one += (x[i + 1] - x[i]) * (x[i + 1] - x[i]);
    for (std::size_t i = 0; i + lag < n; ++i)
        far += (x[i + lag] - x[i]) * (x[i + lag] - x[i]);
    one /= static_cast<double>(n - 1);
    far /= static_cast<double>(n - lag);
    constexpr double WanderRatio = 0.15;
    return one > 0 && far / (static_cast<double>(lag) * one) < WanderRatio;
}

// Whether residuals climb slowly and fall back at once, as a collector's
// heap does: their steps are small rises and a few large drops, so skewed far
// to the negative side. The steps of a random walk, with or without noise on
// it, are about symmetric.
bool CollectorDrops(const std::vector<double>& x) {
    const std::size_t n = x.size();
    if (n < 3) return false;
    double mean = 0;
    for (std::size_t i = 0; i + 1 < n; ++i)
        mean += x[i + 1] - x[i];
    mean /= static_cast<double>(n - 1);
    double m2 = 0, m3 = 0;
    for (std::size_t i = 0; i + 1 < n; ++i) {
        const double d = x[i + 1] - x[i] - mean;
        m2 += d * d;
        m3 += d * d * d;
    }
    m2 /= static_cast<double>(n - 1);
    m3 /= static_cast<double>(n - 1);
    return m2 > 0 && m3 / std::pow(m2, 1.5) < -CollectorSkew;
}

} // namespace

std::vector<Point> ReduceToBuckets(const std::vector<Point>& points, std::size_t maxPoints) {
    if (points.size() <= maxPoints || maxPoints == 0) return points;
    const double start = points.front().t;
    const double span = points.back().t - start;
    std::vector<double> times, values;
    if (!(span > 0)) {
        for (const Point& point : points)
            values.push_back(point.value);
        return {Point{start, Median(values)}};
    }
    std::vector<Point> reduced;
    reduced.reserve(maxPoints);
    std::size_t bucket = 0, begin = 0;
    // One pass to a point past the last, which closes the last span: the
    // points from `begin` up to the first of another span are one span's.
    for (std::size_t end = 0; end <= points.size(); ++end) {
        std::size_t at = bucket;
        if (end < points.size())
            at = std::min(maxPoints - 1,
                          static_cast<std::size_t>(std::max(0.0, (points[end].t - start) / span) *
                                                   static_cast<double>(maxPoints)));
        if (end < points.size() && at == bucket) continue;
        bucket = at;
        if (end == begin) continue;
        if (end - begin == 1) {
            reduced.push_back(points[begin]);
        } else if (end - begin == 2) {
            // Two points: their medians are at hand, the same values Median
            // gives.
            const Point& a = points[begin];
            const Point& b = points[end - 1];
            reduced.push_back(Point{(std::min(a.t, b.t) + std::max(a.t, b.t)) / 2,
                                    (std::min(a.value, b.value) + std::max(a.value, b.value)) / 2});
        } else {
            times.clear();
            values.clear();
            // Whether the times are in order, none of them zero or NaN: then
            // equal times are the same bits, and their median is at hand
            // where Median's partial sort would find it.
            bool ordered = true;
            for (std::size_t i = begin; i < end; ++i) {
                const double t = points[i].t;
                ordered = ordered && (t < 0 || t > 0) && (times.empty() || !(t < times.back()));
                times.push_back(t);
                values.push_back(points[i].value);
            }
            const std::size_t middle = times.size() / 2;
            const double time = !ordered                ? Median(times)
                                : times.size() % 2 == 1 ? times[middle]
                                                        : (times[middle - 1] + times[middle]) / 2;
            reduced.push_back(Point{time, Median(values)});
        }
        begin = end;
    }
    return reduced;
}

LineFit FitLine(const std::vector<Point>& points) {
    LineFit fit;
    if (points.empty()) return fit;
    const auto n = static_cast<double>(points.size());
    double tMean = 0, vMean = 0;
    for (const Point& p : points) {
        tMean += p.t;
        vMean += p.value;
    }
    tMean /= n;
    vMean /= n;
    double sxy = 0;
    for (const Point& p : points) {
        fit.sxx += (p.t - tMean) * (p.t - tMean);
        sxy += (p.t - tMean) * (p.value - vMean);
    }
    fit.slope = fit.sxx > 0 ? sxy / fit.sxx : 0;
    fit.intercept = vMean - fit.slope * tMean;
    return fit;
}

double LongRunVariance(const std::vector<double>& x, std::size_t bandwidth) {
    Autocovariances c(x);
    return LongRunVarianceOf(c, bandwidth);
}

std::size_t FixedBandwidth(std::size_t n) {
    return static_cast<std::size_t>(4 * std::pow(static_cast<double>(n) / 100, 0.25));
}

std::size_t AutomaticBandwidth(const std::vector<double>& x) {
    Autocovariances c(x);
    return AutomaticBandwidthOf(c);
}

double KpssStatistic(const std::vector<double>& residuals, std::size_t bandwidth) {
    Autocovariances c(residuals);
    return KpssStatisticOf(c, bandwidth);
}

namespace {

// The ends of a bisection before a step. A step is a function of the two
// ends alone, so one that leaves both as they were (the middle of two
// neighbouring doubles is one of them) leaves them so at every step after:
// the steps left can be skipped, and the answer is the same to the bit.
// Compared bit for bit, so that a zero's sign or a NaN counts as a change
// or not exactly as the steps after would see it.
class Ends {
public:
    Ends(double low, double high)
        : low_(std::bit_cast<std::uint64_t>(low)), high_(std::bit_cast<std::uint64_t>(high)) {}
    bool Same(double low, double high) const {
        return std::bit_cast<std::uint64_t>(low) == low_ &&
               std::bit_cast<std::uint64_t>(high) == high_;
    }

private:
    std::uint64_t low_, high_;
};

} // namespace

double NormalTwoSidedP(double z) {
    return std::erfc(std::fabs(z) / std::sqrt(2.0));
}

double NormalTwoSidedQuantile(double p) {
    double low = 0, high = 40;
    for (int i = 0; i < 100; ++i) {
        const double middle = (low + high) / 2;
        const Ends before(low, high);
        (NormalTwoSidedP(middle) > p ? low : high) = middle;
        if (before.Same(low, high)) break;
    }
    return (low + high) / 2;
}

namespace {

// The logarithm of 1 / B(a, b), ln Γ(a + b) - ln Γ(a) - ln Γ(b), summed in
// that order (`ab`) and with a and b swapped (`ba`): found once for a search
// that asks for I_x(a, b) at many x, on either side.
struct BetaLogs {
    double ab = 0, ba = 0;
};

BetaLogs BetaLogsOf(double a, double b) {
    const double both = std::lgamma(a + b), first = std::lgamma(a), second = std::lgamma(b);
    return {both - first - second, both - second - first};
}

// The regularized incomplete beta function I_x(a, b), by its continued
// fraction (modified Lentz), on the side where that converges quickly.
// `logs` is BetaLogsOf(a, b).
double IncompleteBeta(double x, double a, double b, const BetaLogs& logs) {
    if (!(x > 0)) return 0;
    if (!(x < 1)) return 1;
    if (x > (a + 1) / (a + b + 2)) return 1 - IncompleteBeta(1 - x, b, a, {logs.ba, logs.ab});
    const double front = std::exp(logs.ab + a * std::log(x) + b * std::log1p(-x));
    constexpr double Tiny = 1e-300;
    double c = 1, d = 1 - (a + b) * x / (a + 1);
    d = 1 / (std::fabs(d) < Tiny ? Tiny : d);
    double f = d;
    for (int m = 1; m <= 300; ++m) {
        const double even = m * (b - m) * x / ((a + 2 * m - 1) * (a + 2 * m));
        d = 1 + even * d;
        d = 1 / (std::fabs(d) < Tiny ? Tiny : d);
        c = 1 + even / c;
        c = std::fabs(c) < Tiny ? Tiny : c;
        f *= c * d;
        const double odd = -(a + m) * (a + b + m) * x / ((a + 2 * m) * (a + 2 * m + 1));
        d = 1 + odd * d;
        d = 1 / (std::fabs(d) < Tiny ? Tiny : d);
        c = 1 + odd / c;
        c = std::fabs(c) < Tiny ? Tiny : c;
        const double delta = c * d;
        f *= delta;
        if (std::fabs(delta - 1) < 1e-15) break;
    }
    return front * f / a;
}

// StudentTwoSidedP with `logs` BetaLogsOf(freedom / 2, 0.5).
double StudentP(double t, double freedom, const BetaLogs& logs) {
    if (!(freedom > 0)) return 1;
    return IncompleteBeta(freedom / (freedom + t * t), freedom / 2, 0.5, logs);
}

} // namespace

double StudentTwoSidedP(double t, double freedom) {
    return StudentP(t, freedom, BetaLogsOf(freedom / 2, 0.5));
}

double StudentTwoSidedQuantile(double p, double freedom) {
    // Bisection on the logarithm: the quantile for one degree of freedom and
    // a p of 1e-9 is above 1e8.
    double low = std::log(NormalTwoSidedQuantile(p)), high = low + 40;
    const BetaLogs logs = BetaLogsOf(freedom / 2, 0.5);
    for (int i = 0; i < 200; ++i) {
        const double middle = (low + high) / 2;
        const Ends before(low, high);
        (StudentP(std::exp(middle), freedom, logs) > p ? low : high) = middle;
        if (before.Same(low, high)) break;
    }
    return std::exp((low + high) / 2);
}

double WalkKpssFloor(std::size_t n) {
    return 0.0005 * static_cast<double>(n) / static_cast<double>(FixedBandwidth(n) + 1);
}

Trend AnalyseTrend(const std::vector<Point>& input, NoiseKind least) {
    std::vector<Point> points;
    points.reserve(input.size());
    for (const Point& p : input) {
        if (std::isfinite(p.t) && std::isfinite(p.value)) points.push_back(p);
    }
    if (!std::is_sorted(points.begin(), points.end(),
                        [](const Point& a, const Point& b) { return a.t < b.t; }))
        std::stable_sort(points.begin(), points.end(),
                         [](const Point& a, const Point& b) { return a.t < b.t; });
    if (points.size() > TrendPoints) points = ReduceToBuckets(points, TrendPoints);
    return AnalyseReducedTrend(std::move(points), least);
}

Trend AnalyseReducedTrend(std::vector<Point> points, NoiseKind least) {
    Trend trend;
    trend.samples = points.size();
    if (points.size() < MinimumTrendPoints) return trend;
    const double origin = points.front().t;
    for (Point& p : points)
        p.t -= origin;
    const double span = points.back().t;
    if (!(span > 0)) return trend;

    const LineFit fit = FitLine(points);
    std::vector<double> residuals(points.size());
    double squares = 0, largest = 0;
    for (std::size_t i = 0; i < points.size(); ++i) {
        residuals[i] = points[i].value - fit.intercept - fit.slope * points[i].t;
        squares += residuals[i] * residuals[i];
        largest = std::max(largest, std::fabs(points[i].value));
    }
    // Residuals of rounding alone: the points lie on the line.
    if (std::sqrt(squares / static_cast<double>(points.size())) <= 1e-12 * largest)
        std::fill(residuals.begin(), residuals.end(), 0.0);
    // The residuals stay as they are from here on.
    Autocovariances covariances(residuals);
    trend.kpss = KpssStatisticOf(covariances, FixedBandwidth(points.size()));

    // The drift test: the mean step against the steps' long-run variance.
    const auto drift = [&](double& estimate, double& variance, std::size_t& bandwidth) {
        std::vector<double> steps(points.size() - 1);
        for (std::size_t i = 0; i + 1 < points.size(); ++i)
            steps[i] = points[i + 1].value - points[i].value;
        const auto m = static_cast<double>(steps.size());
        const double mean = (points.back().value - points.front().value) / m;
        for (double& step : steps)
            step -= mean;
        Autocovariances stepCovariances(steps);
        bandwidth = std::max(FixedBandwidth(steps.size()), AutomaticBandwidthOf(stepCovariances));
        const double step = span / m; // mean time between points
        estimate = mean / step;
        variance = LongRunVarianceOf(stepCovariances, bandwidth) / m / (step * step);
    };
    const auto test = [](double estimate, double variance, double& z, double& p) {
        z = 0;
        p = 1;
        if (variance > 0) {
            z = estimate / std::sqrt(variance);
            p = NormalTwoSidedP(z);
        } else if (estimate != 0) { // a perfect line
            z = estimate > 0 ? HUGE_VAL : -HUGE_VAL;
            p = 0;
        }
    };

    const bool collector = CollectorDrops(residuals);
    double estimate = 0, variance = 0;
    if ((trend.kpss < KpssCritical || collector) && least != NoiseKind::RandomWalk) {
        trend.noise = NoiseKind::Stationary;
        trend.bandwidth = AutomaticBandwidthOf(covariances);
        // Residuals that stay within bounds (a collector's sawtooth, a
        // wobble) are persistent over a cycle and no longer: a bandwidth of
        // twice the lag where their autocorrelation first goes negative
        // spans that cycle, where Andrews' rule, from the lag-one
        // autocorrelation alone, takes them for a near walk.
        const bool bounded = least == NoiseKind::Stationary && (collector || Bounded(residuals));
        if (bounded) {
            std::size_t cycle = 1;
            while (cycle < residuals.size() / 4 && covariances(cycle) > 0)
                ++cycle;
            trend.bandwidth = std::min(trend.bandwidth, 2 * cycle);
        }
        estimate = fit.slope;
        // A bandwidth that is a fair share of the series makes the variance
        // itself uncertain, and the statistic's tails heavier than normal:
        // widen it by the factor that brings its 1 % point back to the
        // normal one (by simulation of white noise, bandwidths up to n / 2).
        const double share =
            static_cast<double>(trend.bandwidth) / static_cast<double>(points.size());
        const double widen = 1 + 2.5 * share + 2 * share * share;
        variance = LongRunVarianceOf(covariances, trend.bandwidth) / fit.sxx * widen * widen;
        test(estimate, variance, trend.z, trend.p);
        // Residuals this persistent may yet be a random walk that the KPSS
        // statistic let pass: then the drift test must agree. Not where the
        // statistic is so small that a walk would hardly ever show it.
        const double spread = covariances(0);
        if (least == NoiseKind::Persistent ||
            (!bounded && spread > 0 && covariances(1) / spread > PersistentCorrelation &&
             (points.size() < WalkKpssFloorPoints || trend.kpss >= WalkKpssFloor(points.size())))) {
            trend.noise = NoiseKind::Persistent;
            double driftEstimate = 0, driftVariance = 0, driftZ = 0, driftP = 1;
            std::size_t driftBandwidth = 0;
            drift(driftEstimate, driftVariance, driftBandwidth);
            test(driftEstimate, driftVariance, driftZ, driftP);
            // The interval shown is that of the test that decides: where
            // the drift test's p is taken, the line's slope over the
            // drift's z, so that the slope stands as many errors from zero
            // as the test says; where they disagree on the sign, no fewer
            // errors than the drift's own (its interval holds zero).
            if ((driftZ > 0) != (trend.z > 0)) {
                trend.p = 1;
                variance = std::max(variance, driftVariance + driftEstimate * driftEstimate +
                                                  estimate * estimate);
            } else if (driftP > trend.p) {
                trend.p = driftP;
                trend.z = driftZ;
                if (std::isfinite(driftZ) && driftZ != 0)
                    variance = std::max(variance, (estimate / driftZ) * (estimate / driftZ));
            }
        }
    } else {
        trend.noise = NoiseKind::RandomWalk;
        drift(estimate, variance, trend.bandwidth);
        test(estimate, variance, trend.z, trend.p);
    }
    trend.slopePerSecond = estimate;
    trend.standardError = std::sqrt(variance);
    return trend;
}

} // namespace Velkaro::Verdicts
