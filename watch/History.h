// The figures a watched process has shown since its row was added, for a chart
// of the whole watch. The history holds at most a fixed number of points: when
// it is full, every second point is dropped and from then on only every second
// sample is kept, so the points stay evenly spread over the watch however long
// it runs. The newest sample is always the last point, and the point where the
// process went (or came back) is never dropped.
#pragma once

#include "procinfo/ProcessSample.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace Velkaro {

struct HistoryPoint {
    double time = 0.0;          // seconds since the epoch
    std::uint32_t sequence = 0; // the sample's number since the row was added
    PriorityClass priority = PriorityClass::Normal;
    bool gone = false; // the row showed "---": no figures
    ProcessFigures figures{};
};

class History {
public:
    // A day of samples at one a minute, or the last 24 minutes at one a
    // second, before thinning starts.
    static constexpr std::size_t DefaultCapacity = 1440;

    explicit History(std::size_t capacity = DefaultCapacity);
    // A history as it was kept (Stride, the samples added so far, Points), as
    // when it is read back from a file: nothing when the parts cannot be one
    // History's (more points than the capacity, a stride that is not a power
    // of two, sequences out of order or past the samples).
    static std::optional<History> Resume(std::size_t capacity, std::size_t stride,
                                         std::uint32_t samples, std::vector<HistoryPoint> points);

    // Adds the next sample; its sequence number is given here.
    void Add(HistoryPoint point);

    const std::vector<HistoryPoint>& Points() const { return points_; }
    // How many samples lie between two kept points: 1 until the first thinning.
    std::size_t Stride() const { return stride_; }
    // The samples added so far, kept or not.
    std::uint32_t Samples() const { return samples_; }
    std::size_t Capacity() const { return capacity_; }

private:
    bool OnGrid(const HistoryPoint& point) const { return point.sequence % stride_ == 0; }
    bool IsTurn(std::size_t i) const { return i > 0 && points_[i].gone != points_[i - 1].gone; }
    void Thin();

    std::size_t capacity_;
    std::size_t stride_ = 1;
    std::uint32_t samples_ = 0;
    std::vector<HistoryPoint> points_;
};

} // namespace Velkaro
