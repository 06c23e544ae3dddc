// A window of six small charts of one watched process's figures since its row
// was added, sharing one time axis, each with what velkaro-report would say of
// it. It reads the row's history from the watch list at every refresh.
#pragma once

#include "ChartRules.h"
#include "watch/WatchList.h"

#include <QWidget>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace Velkaro {

class ChartWindow : public QWidget {
public:
    // The chart of the row with this key; a window of its own, owned by parent.
    ChartWindow(const WatchList& watch, std::uint64_t key, QWidget* parent);

    std::uint64_t Key() const { return key_; }

    // Reads the row's history again and redraws; false when the row has left
    // the list.
    bool Update();

    // What each chart says, top to bottom.
    const std::array<Chart::Caption, Chart::Charts.size()>& Captions() const { return captions_; }

    // While the row's name is followed, the charts also show the other
    // processes of the name, and mark where one ended and the next began.
    const std::vector<Chart::Handover>& Handovers() const { return handovers_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void ReportCaptions() const;

    const WatchList& watch_;
    std::uint64_t key_;
    std::array<std::vector<Report::Point>, Chart::Charts.size()> series_;
    // The other processes of a followed name, one series each.
    std::array<std::vector<std::vector<Report::Point>>, Chart::Charts.size()> others_;
    std::vector<Chart::Handover> handovers_;
    std::array<Chart::Caption, Chart::Charts.size()> captions_;
    std::optional<double> wentAt_;
    double start_ = 0, end_ = 0;
};

} // namespace Velkaro
