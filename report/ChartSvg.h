// The SVG painter of a chart layout: the HTML report's charts.
#pragma once

#include "ChartLayout.h"

#include <string>
#include <vector>

namespace Velkaro::Report {

// One <svg class="chart"> for each panel of a separate layout, or one for
// the whole of a stacked one. Drawn to a viewBox, so a page scales each to
// the width it gives it.
std::vector<std::string> PaintSvg(const Layout& layout);

} // namespace Velkaro::Report
