// Trend statistics for long, autocorrelated series. Memory figures show two
// kinds of noise: a level that wobbles around a line (stationary noise), and a
// level that wanders with no line to return to (a random walk). A test valid
// for one is wrong for the other, so the series is first asked which kind it
// is (the KPSS statistic of its residuals about a line), then tested with the
// test that suits it:
// - stationary: the least-squares slope against its long-run (Bartlett)
//   variance, which allows for the residuals' autocorrelation;
// - random walk: the mean of the increments (the drift) against their
//   long-run variance.
#pragma once

#include <cstddef>
#include <vector>

namespace Velkaro::Verdicts {

struct Point {
    double t; // seconds
    double value;
};

// At most maxPoints points: the series cut into equal spans of time, each
// given by the median of its time and of its values (empty spans dropped). A
// series with no more points is returned as it is.
std::vector<Point> ReduceToBuckets(const std::vector<Point>& points, std::size_t maxPoints);

struct LineFit {
    double intercept = 0, slope = 0;
    double sxx = 0; // sum of squared deviations of the times from their mean
};
LineFit FitLine(const std::vector<Point>& points);

// The long-run variance of a series with mean zero: its variance plus twice
// its autocovariances, weighted down linearly to nothing at lag bandwidth + 1.
double LongRunVariance(const std::vector<double>& x, std::size_t bandwidth);

// The bandwidth that does not depend on the data, floor(4 (n / 100)^(1/4)):
// small, so a random walk stands out in the KPSS statistic.
std::size_t FixedBandwidth(std::size_t n);
// Andrews' bandwidth for the Bartlett weights, from the lag-one
// autocorrelation of x: wider the more x is autocorrelated, so the variance
// of a slope is not understated. At most n / 2.
std::size_t AutomaticBandwidth(const std::vector<double>& x);

// KPSS statistic of residuals about a line: the squared partial sums over n^2
// and the long-run variance. Small for stationary residuals; for those of a
// random walk it grows with n.
double KpssStatistic(const std::vector<double>& residuals, std::size_t bandwidth);
// Its critical value for residuals about a line at about 0.1 % (by simulation;
// 0.216 is the usual 1 %): a noisy leak is seldom taken for a random walk,
// while a true random walk exceeds it by far.
constexpr double KpssCritical = 0.30;

double NormalTwoSidedP(double z);
// z with NormalTwoSidedP(z) == p, for 0 < p < 1.
double NormalTwoSidedQuantile(double p);
// The same for Student's t with `freedom` degrees of freedom: the quantile a
// slope fitted to few points (the floors of a few collector cycles) needs, far
// wider than the normal one for small numbers of them.
double StudentTwoSidedP(double t, double freedom);
double StudentTwoSidedQuantile(double p, double freedom);

// Persistent: stationary by the KPSS statistic, but with a lag-one
// autocorrelation above PersistentCorrelation, where a random walk may hide:
// the slope counts only where the drift test agrees. Not where the KPSS
// statistic is below WalkKpssFloor: a random walk is then ruled out.
enum class NoiseKind { Stationary, Persistent, RandomWalk };
constexpr double PersistentCorrelation = 0.9;

// The KPSS statistic (bandwidth FixedBandwidth(n)) of the residuals of n
// points of a driftless random walk about a line is below this in fewer than
// one walk in a thousand (by simulation, with and without white noise on the
// walk, 200 to 1000 points, and with room for a heavier tail than simulated):
// for a walk it grows as n over the bandwidth, while for noise about a line,
// however persistent over a short cycle (a collector's sawtooth seen over
// several cycles), it stays small.
double WalkKpssFloor(std::size_t n);
// Fewer points than this are too few for the floor to rule a walk out.
constexpr std::size_t WalkKpssFloorPoints = 200;

// Residuals whose steps are skewed below -CollectorSkew (small rises, a few
// large drops: a collector's sawtooth) are taken to stay within bounds, however
// few its cycles: a random walk's steps are about symmetric.
// Why 3: the steps of a clean sawtooth of m points a cycle (m - 1 equal rises,
// one drop) have a skewness of -(m - 2) / sqrt(m - 1), below -3 from about 12
// points a cycle (a minute's cycle at 5 s); the skewness of symmetric steps
// (a walk, white noise) has a standard error of sqrt(6 / n), under 0.25 from
// 100 steps, so -3 is more than ten of them away.
constexpr double CollectorSkew = 3;

struct Trend {
    std::size_t samples = 0; // points tested, after the reduction
    double slopePerSecond = 0;
    double standardError = 0; // of the slope
    double z = 0;
    double p = 1; // two-sided
    double kpss = 0;
    NoiseKind noise = NoiseKind::Stationary;
    std::size_t bandwidth = 0; // of the long-run variance the test used
};

// The most points a trend is computed on; longer series are reduced to this
// many equal spans of time first, so the cost is bounded.
constexpr std::size_t TrendPoints = 1000;
// Fewer points than this give no test.
constexpr std::size_t MinimumTrendPoints = 10;

// The trend of a series in time order. Points that are not finite are left out.
// A part of a longer series may be given the kind of noise the whole showed
// as the least it is taken for: a part too short to show a random walk is
// then still tested as one.
Trend AnalyseTrend(const std::vector<Point>& points, NoiseKind least = NoiseKind::Stationary);
// The same for points already finite, in time order and reduced (no more than
// TrendPoints, as ReduceToBuckets leaves them): for a caller that tests one
// series more than once, or has reduced it for its own use, so the reduction
// is done once.
Trend AnalyseReducedTrend(std::vector<Point> points, NoiseKind least = NoiseKind::Stationary);

} // namespace Velkaro::Verdicts
