// The times a series is judged on, from the stamps its points came with, in
// the order they came. A wall clock can step: set back (the repeated hour in
// autumn, a clock corrected), forward and back again (a wrong time for a
// moment, a stray line), or forward for good. Taken as they are, stamps that
// go back would put points before those already judged, and one stamp far
// ahead would put all later points behind it. The rule, the same for the
// report, both chart windows and the exporter:
//
// - Stamps in order are kept as they are.
// - Where a stamp goes back, the times carry on one usual step after the last
//   time, and keep that offset from the stamps: nothing is lost and no time
//   is counted twice.
// - Where stamps leapt forward (more than twice the usual step) and a later
//   step back takes them back, the lines from the leap to that step were
//   ahead: they move back by as much as the step back undoes, so a stray
//   stamp leaves no gap of its size.
// - A leap forward that nothing takes back stays: the stamps cannot tell it
//   from a pause in the recording, which is time that passed. A leap pays
//   back first what an earlier step back left owing (the clock caught up).
// - A leap from a gap line (the process was not there) is time that passed,
//   and nothing later takes it back.
// - Repeated stamps are spread over their grain (a stamp to the second
//   stands for any time in that second), before the next time.
#pragma once

#include <span>
#include <vector>

namespace Velkaro::Verdicts {

struct Stamp {
    double at = 0;    // as the clock gave it
    bool gap = false; // a line where the process was not there
};

// The times of these stamps, one for each, never going back, and later than
// the one before except where the grain is 0 and the stamp repeats. grain:
// the stamps' resolution (1 for stamps to the second), 0 for a clock read
// exactly.
std::vector<double> SteadyTimes(std::span<const Stamp> stamps, double grain);

// Whether each stamp is later than the one before: then SteadyTimes gives
// them back as they are.
bool InOrder(std::span<const Stamp> stamps);

} // namespace Velkaro::Verdicts
