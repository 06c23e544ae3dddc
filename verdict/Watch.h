// One watched series: points are added as they come, and the verdict can be
// asked for after any of them, any number of times. The live chart windows,
// the exporter and the report all judge this way, so a live watch and a
// later report of the same log say the same.
//
// Valid at every look. A series is judged at fixed looks: the first at
// FirstLook seconds of span, then LooksPerOctave looks (or more, see
// MostBetweenLooks) evenly spaced in each doubling of the span. Between looks
// the verdict of the last look holds. The octaves share alpha as
// 1 / ((k + 1) (k + 2)) of it for octave k (a sum of 1 over all octaves), and
// the looks of an octave share its part equally: however many times and
// whenever a series is looked at, every verdict it is ever given comes from one of these looks, so
// by the union bound the chance that any of them is wrong is at most alpha, whatever the dependence
// between looks. Why this form: it reuses the tests that suit each kind of noise (the long-run
// variance, the random-walk guard, the collector and staircase shapes) as they are, and needs no
// model of how the looks depend on each other. Its price: each look tests at a smaller alpha (about
// 6e-6 an hour into a run for alpha 0.01, a z of 4.5 in place of 2.8; 1e-6 at 8 hours, a z of 4.9),
// so a leak takes longer to reach "growing", and the verdict can lag the data by up to one look's
// spacing (6 % of the span, five minutes at most).
#pragma once

#include "Verdict.h"

#include <vector>

namespace Velkaro::Verdicts {

// Looks to a doubling of the span, evenly spaced: dense enough that the last
// look of a finished run sees all but about 6 % of it; each octave's alpha is
// split among them, which costs little (the z for alpha / 16 is about 0.7
// above that for alpha).
constexpr int LooksPerOctave = 16;
// And never further apart than five minutes of data, so the verdict is never
// more than that behind: the exporter judges every five minutes, and a fill
// that has ended must not be called growing ten minutes later. Octaves of
// more than 80 minutes get more looks, each at a smaller share of alpha (at
// 8 hours 96 looks in place of 16: a z about 0.25 higher).
constexpr double MostBetweenLooks = 300;

// The longest span a look is made at: some 317 years, past any recording.
constexpr double LongestSpan = 1e10;
// Whether a time is a stamp a clock gives: finite, and within 1e12 seconds
// (some 31,700 years) of its origin. A stamp past it is a stray (a torn or
// corrupt field), whose differences from the others could overflow.
inline bool IsStamp(double t) {
    return t >= -1e12 && t <= 1e12;
}

// The look a series of this span (seconds from its first point) was last
// judged at, -1 before the first.
int LookIndex(double span);
// The span of look j.
double LookSpan(int look);
// The alpha look j tests at, of the alpha the run is allowed.
double LookAlpha(double alpha, int look);

// The verdict a watch of these points gives after the last: the verdict of
// its last look, on the points up to that look. Points in the order their
// clock stamped them, judged on their steady times (SteadyTimes).
SeriesVerdict VerdictAtLastLook(const std::vector<Point>& points, const Materiality& bar);

class SeriesWatch {
public:
    explicit SeriesWatch(Materiality bar) : bar_(bar) {}

    // The next point, at the time its clock gave (values and times that are
    // not finite are left out). Points are judged on their steady times
    // (SteadyTimes, read exactly): where a time goes back, or one leapt
    // ahead, the points after it still count.
    void Add(double t, double value);
    void Add(const std::vector<Point>& points) {
        for (const Point& p : points)
            Add(p.t, p.value);
    }
    // The verdict after the last point added: that of its last look.
    const SeriesVerdict& Current();
    // On their steady times.
    const std::vector<Point>& Points() const;

private:
    Materiality bar_;
    // Timed again from stamped_ when retime_ is set.
    mutable std::vector<Point> points_;
    // As added, once a time has not been later than the one before; empty
    // while every time has been.
    std::vector<Point> stamped_;
    mutable bool retime_ = false;
    SeriesVerdict current_;
    mutable bool judged_ = false;
    int look_ = -1;        // that current_ was made at
    std::size_t upTo_ = 0; // points judged at look_
};

} // namespace Velkaro::Verdicts
