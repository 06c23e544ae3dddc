// A window of six small charts of one watched process's figures since its row
// was added, sharing one time axis, each with what velkaro-report would say of
// it. It reads the row's history from the watch list at every refresh and
// paints the one chart layout with QPainter.
#pragma once

#include "ChartRules.h"
#include "watch/WatchList.h"

#include <QWidget>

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
    const std::vector<Report::Caption>& Captions() const { return captions_; }

    // While the row's name is followed, the charts also show the other
    // processes of the name, and mark where one ended and the next began.
    const std::vector<Report::Handover>& Handovers() const { return handovers_; }

    // The layout of the window at its present size, as it is painted.
    Report::Layout CurrentLayout() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    const WatchList& watch_;
    std::uint64_t key_;
    std::optional<Chart::ChartData> data_;
    std::vector<Report::Caption> captions_;
    std::vector<Report::Handover> handovers_;
};

// Paints a chart layout; the window's own painter, also drawn into pictures
// by the tests.
void PaintChart(QPainter& painter, const Report::Layout& layout, const QPalette& palette,
                const QFont& font);

} // namespace Velkaro
