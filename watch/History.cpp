#include "History.h"

#include <algorithm>

namespace Velkaro {

History::History(std::size_t capacity) : capacity_(std::max<std::size_t>(capacity, 4)) {}

std::optional<History> History::Resume(std::size_t capacity, std::size_t stride,
                                       std::uint32_t samples, std::vector<HistoryPoint> points) {
    History history(capacity);
    if (points.empty() || points.size() > history.capacity_ || stride == 0 ||
        (stride & (stride - 1)) != 0)
        return std::nullopt;
    for (std::size_t i = 0; i < points.size(); ++i) {
        if (points[i].sequence >= samples ||
            (i > 0 && points[i].sequence <= points[i - 1].sequence))
            return std::nullopt;
    }
    history.stride_ = stride;
    history.samples_ = samples;
    history.points_ = std::move(points);
    return history;
}

void History::Add(HistoryPoint point) {
    point.sequence = samples_++;
    const std::size_t last = points_.size() - 1;
    // The last point stands in for the samples since the last kept one until
    // the stride is reached; a point where the process went or came back stays.
    const bool replace = !points_.empty() && !OnGrid(points_[last]) && !IsTurn(last) &&
                         points_[last].gone == point.gone;
    if (replace) {
        points_[last] = point;
        return;
    }
    // Grown by doubling, but never past the bound.
    if (points_.size() == points_.capacity())
        points_.reserve(std::min(std::max<std::size_t>(16, points_.size() * 2), capacity_ + 1));
    points_.push_back(point);
    if (points_.size() > capacity_) Thin();
}

void History::Thin() {
    stride_ *= 2;
    std::vector<HistoryPoint> kept;
    kept.reserve(points_.capacity());
    for (std::size_t i = 0; i < points_.size(); ++i) {
        if (OnGrid(points_[i]) || IsTurn(i) || i + 1 == points_.size()) kept.push_back(points_[i]);
    }
    // A history of nothing but turns still keeps its bound.
    if (kept.size() > capacity_)
        kept.erase(kept.begin() + 1, kept.begin() + static_cast<long>(kept.size() - capacity_ / 2));
    points_ = std::move(kept);
}

} // namespace Velkaro
