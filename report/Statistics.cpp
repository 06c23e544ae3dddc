#include "Statistics.h"

#include <algorithm>
#include <cmath>
#include <map>

namespace Velkaro::Report {

namespace {

// Counts pairs i < j with values[i] > values[j] while sorting values.
std::int64_t SortCountingInversions(std::vector<double>& values, std::vector<double>& scratch,
                                    std::size_t begin, std::size_t end) {
    if (end - begin < 2) return 0;
    const std::size_t middle = begin + (end - begin) / 2;
    std::int64_t inversions = SortCountingInversions(values, scratch, begin, middle) +
                              SortCountingInversions(values, scratch, middle, end);
    std::size_t left = begin, right = middle, out = begin;
    while (left < middle && right < end) {
        if (values[right] < values[left]) {
            inversions += static_cast<std::int64_t>(middle - left);
            scratch[out++] = values[right++];
        } else {
            scratch[out++] = values[left++];
        }
    }
    while (left < middle)
        scratch[out++] = values[left++];
    while (right < end)
        scratch[out++] = values[right++];
    std::copy(scratch.begin() + static_cast<std::ptrdiff_t>(begin),
              scratch.begin() + static_cast<std::ptrdiff_t>(end),
              values.begin() + static_cast<std::ptrdiff_t>(begin));
    return inversions;
}

// Sizes of the groups of equal values.
std::vector<std::int64_t> TieGroups(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    std::vector<std::int64_t> groups;
    for (std::size_t i = 0; i < values.size();) {
        std::size_t j = i;
        while (j < values.size() && values[j] == values[i])
            ++j;
        if (j - i > 1) groups.push_back(static_cast<std::int64_t>(j - i));
        i = j;
    }
    return groups;
}

double Median(std::vector<double> values) {
    if (values.empty()) return 0;
    const std::size_t middle = values.size() / 2;
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(middle),
                     values.end());
    const double upper = values[middle];
    if (values.size() % 2 == 1) return upper;
    const double lower =
        *std::max_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(middle));
    return (lower + upper) / 2;
}

// Ranks 1..n, ties given their mean rank.
std::vector<double> Ranks(const std::vector<double>& values) {
    std::vector<std::size_t> order(values.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::sort(order.begin(), order.end(),
              [&](std::size_t a, std::size_t b) { return values[a] < values[b]; });
    std::vector<double> ranks(values.size());
    for (std::size_t i = 0; i < order.size();) {
        std::size_t j = i;
        while (j < order.size() && values[order[j]] == values[order[i]])
            ++j;
        const double rank = (static_cast<double>(i + 1) + static_cast<double>(j)) / 2;
        for (std::size_t k = i; k < j; ++k)
            ranks[order[k]] = rank;
        i = j;
    }
    return ranks;
}

} // namespace

std::int64_t KendallS(const std::vector<double>& values) {
    const auto n = static_cast<std::int64_t>(values.size());
    std::vector<double> sorted = values, scratch(values.size());
    const std::int64_t discordant = SortCountingInversions(sorted, scratch, 0, sorted.size());
    std::int64_t tied = 0;
    for (const std::int64_t t : TieGroups(values))
        tied += t * (t - 1) / 2;
    const std::int64_t concordant = n * (n - 1) / 2 - discordant - tied;
    return concordant - discordant;
}

std::int64_t KendallSAllPairs(const std::vector<double>& values) {
    std::int64_t s = 0;
    for (std::size_t i = 0; i < values.size(); ++i) {
        for (std::size_t j = i + 1; j < values.size(); ++j)
            s += (values[j] > values[i]) - (values[j] < values[i]);
    }
    return s;
}

double KendallVariance(const std::vector<double>& values) {
    const auto n = static_cast<double>(values.size());
    double variance = n * (n - 1) * (2 * n + 5);
    for (const std::int64_t group : TieGroups(values)) {
        const auto t = static_cast<double>(group);
        variance -= t * (t - 1) * (2 * t + 5);
    }
    return variance / 18;
}

double TheilSenSlope(const std::vector<Point>& points) {
    std::vector<double> slopes;
    slopes.reserve(points.size() * (points.size() - (points.empty() ? 0 : 1)) / 2);
    for (std::size_t i = 0; i < points.size(); ++i) {
        for (std::size_t j = i + 1; j < points.size(); ++j) {
            const double dt = points[j].t - points[i].t;
            if (dt != 0) slopes.push_back((points[j].value - points[i].value) / dt);
        }
    }
    return Median(std::move(slopes));
}

std::vector<Point> ReduceToBuckets(const std::vector<Point>& points, std::size_t maxPoints) {
    if (points.size() <= maxPoints || maxPoints == 0) return points;
    const double start = points.front().t;
    const double span = points.back().t - start;
    if (span <= 0)
        return {Point{start, Median([&] {
                          std::vector<double> v;
                          for (const auto& p : points)
                              v.push_back(p.value);
                          return v;
                      }())}};
    std::vector<Point> reduced;
    std::vector<double> times, values;
    std::size_t bucket = 0;
    const auto flush = [&] {
        if (!values.empty()) reduced.push_back(Point{Median(times), Median(values)});
        times.clear();
        values.clear();
    };
    for (const Point& point : points) {
        const auto at =
            std::min(maxPoints - 1, static_cast<std::size_t>((point.t - start) / span *
                                                             static_cast<double>(maxPoints)));
        if (at != bucket) {
            flush();
            bucket = at;
        }
        times.push_back(point.t);
        values.push_back(point.value);
    }
    flush();
    return reduced;
}

double HamedRaoFactor(const std::vector<Point>& points, double slope) {
    const std::size_t n = points.size();
    if (n < 4) return 1;
    std::vector<double> detrended(n);
    for (std::size_t i = 0; i < n; ++i)
        detrended[i] = points[i].value - slope * points[i].t;
    std::vector<double> ranks = Ranks(detrended);
    double mean = 0;
    for (const double r : ranks)
        mean += r;
    mean /= static_cast<double>(n);
    double denominator = 0;
    for (double& r : ranks) {
        r -= mean;
        denominator += r * r;
    }
    if (denominator == 0) return 1;
    const double bound = 1.96 / std::sqrt(static_cast<double>(n));
    const auto nd = static_cast<double>(n);
    double sum = 0;
    for (std::size_t lag = 1; lag < n - 2; ++lag) {
        double numerator = 0;
        for (std::size_t i = 0; i + lag < n; ++i)
            numerator += ranks[i] * ranks[i + lag];
        const double rho = numerator / denominator;
        if (std::fabs(rho) <= bound) continue;
        const auto k = static_cast<double>(lag);
        sum += (nd - k) * (nd - k - 1) * (nd - k - 2) * rho;
    }
    const double factor = 1 + 2 * sum / (nd * (nd - 1) * (nd - 2));
    return std::max(1.0, factor);
}

double NormalTwoSidedP(double z) {
    return std::erfc(std::fabs(z) / std::sqrt(2.0));
}

Trend AnalyseTrend(const std::vector<Point>& points) {
    Trend trend;
    const std::vector<Point> reduced = ReduceToBuckets(points, TrendPoints);
    trend.samples = reduced.size();
    if (reduced.size() < 3) return trend;
    trend.slopePerSecond = TheilSenSlope(reduced);
    std::vector<double> values;
    values.reserve(reduced.size());
    for (const Point& point : reduced)
        values.push_back(point.value);
    trend.s = KendallS(values);
    trend.correction = HamedRaoFactor(reduced, trend.slopePerSecond);
    trend.variance = KendallVariance(values) * trend.correction;
    if (trend.variance <= 0) return trend;
    const double s = static_cast<double>(trend.s);
    trend.z = s > 0   ? (s - 1) / std::sqrt(trend.variance)
              : s < 0 ? (s + 1) / std::sqrt(trend.variance)
                      : 0;
    trend.p = NormalTwoSidedP(trend.z);
    return trend;
}

} // namespace Velkaro::Report
