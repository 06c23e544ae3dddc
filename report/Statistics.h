// Trend statistics for long, autocorrelated series: Kendall's S by counting
// inversions, the Theil-Sen slope, and the Mann-Kendall test with Hamed and
// Rao's correction of the variance for autocorrelation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Velkaro::Report {

struct Point {
    double t; // seconds since the first sample
    double value;
};

// Kendall's S over a series in time order: concordant less discordant pairs,
// ties counting as neither. O(n log n), by counting inversions in a merge sort.
std::int64_t KendallS(const std::vector<double>& values);
// The same by visiting every pair, for the tests.
std::int64_t KendallSAllPairs(const std::vector<double>& values);

// The variance of S under no trend, with the correction for tied values.
double KendallVariance(const std::vector<double>& values);

// The median of the slopes between every two points of different times.
double TheilSenSlope(const std::vector<Point>& points);

// At most maxPoints points: the series cut into equal spans of time, each
// given by the median of its time and of its values (empty spans dropped). A
// series with no more points is returned as it is.
std::vector<Point> ReduceToBuckets(const std::vector<Point>& points, std::size_t maxPoints);

// Hamed and Rao's factor n / n*: how much autocorrelation of the detrended
// series' ranks widens the variance of S. Only lags whose autocorrelation is
// significant at 5 % count. At least 1.
double HamedRaoFactor(const std::vector<Point>& points, double slope);

struct Trend {
    std::size_t samples = 0; // points after the reduction
    double slopePerSecond = 0;
    std::int64_t s = 0;
    double variance = 0;   // corrected
    double correction = 1; // Hamed and Rao's n / n*
    double z = 0;
    double p = 1; // two-sided
};

// The most points the trend is computed on; longer series are reduced to
// this many equal spans of time first.
constexpr std::size_t TrendPoints = 1000;

Trend AnalyseTrend(const std::vector<Point>& points);

double NormalTwoSidedP(double z);

} // namespace Velkaro::Report
