// From a series of figures to a verdict a person can trust: growing,
// shrinking, steady, or inconclusive where the evidence is too thin to say.
// The verdict knows nothing of which figure a series is: it is given the
// bar that growth must clear (Materiality), and the report, the chart windows
// and the exporter say what that bar is for each figure.
#pragma once

#include "Statistics.h"

#include <cstddef>
#include <vector>

namespace Velkaro::Verdicts {

// What growth must be to matter, and how sure the verdict must be.
struct Materiality {
    double alpha = 0.01;              // significance of the trend
    double minRatePercentPerDay = 10; // growth per day, % of the median
    double floor = 0;                 // and more than this over the run
    // A count of things (handles, threads): it moves by ones, so a step of
    // one is the step it grows by unseen (see StepRateBound).
    bool count = false;
};

// In the order the report lists them. Stopped: the figure grew, and its last
// part shows it no longer does ("grew, then stopped"): not growing, and not
// steady either.
enum class Verdict { Growing, Shrinking, Stopped, Inconclusive, Steady };
const char* VerdictName(Verdict verdict);

// Why a series is inconclusive.
// UnderFloor: it grows at a rate that matters, but by less than the floor so
// far. Slowed: it grew, and its last third rules out the rate it grew at, but
// not growth that matters.
// TooEarly: watched for less than the first look's span.
// Slow: it grew beyond doubt by more than the floor, at a rate under what
// matters a day (a leak whose share of a median that it raises itself falls
// under the bar): not steady, and not growing by the bar either.
enum class Doubt { None, FewSamples, TooNoisy, EndMissing, UnderFloor, Slowed, TooEarly, Slow };
const char* DoubtText(Doubt doubt);

struct SeriesVerdict {
    Verdict verdict = Verdict::Inconclusive;
    Doubt doubt = Doubt::FewSamples;
    Trend trend;
    double median = 0;
    double span = 0;         // seconds from the first point to the last
    double growth = 0;       // slope times span
    double ratePerDay = 0;   // slope over a day, in % of the median (0 for a median of 0)
    double lowerPerHour = 0; // the least growth per hour the data leave possible
    double upperPerHour = 0; // the largest growth per hour the data leave possible
    // The least growth per hour that steady rules out.
    double materialPerHour = 0;
    // The growth the decisive estimate makes over its part of the run: what
    // growing must have beyond the floor.
    double decisiveGrowth = 0;
    // The look of a watched series this verdict was made at (SeriesWatch),
    // -1 before the first.
    int look = -1;
    // The last third of the run, tested on its own (samples 0 where it is too
    // short for a test).
    Trend recent;
    // Growth in steps that keep coming: level shifts, all upward, the last
    // one no longer ago than one and a half times their usual spacing (or
    // the last spacing, where steps come ever further apart).
    std::size_t steps = 0;
    bool growsInSteps = false;
    // Seconds since the last upward step (or the first point, where none was
    // seen), and how many the steady rule needs for steps not yet seen to be
    // ruled out (see StepRateBound).
    double quiet = 0, quietNeeded = 0;
    // Where a climb without a fall is "too early to tell" for its first
    // FirstFallSpan: the span from which it is judged as any run (0 else).
    double tooEarlyUntil = 0;
    // Seconds at the start of the series the verdict left out (a collected
    // runtime's start, StartUpEnd): `span` and the rest are of the run
    // after them.
    double leftOut = 0;
};

// The parts of a run the verdict looks at besides the whole: the first two
// thirds, the last third and the last tenth.
constexpr double EarlierShare = 2.0 / 3, RecentShare = 1.0 / 3, LateShare = 0.1;

// The verdict on one series of points in time order (any time origin). A
// trend is material at minRatePercentPerDay of the median per day and more
// than the figure's floor over the run. The whole run is tested, and its first
// two thirds, last third and last tenth on their own (alpha shared among the
// four looks: a half, a quarter, an eighth and an eighth):
// - growing: the last third or tenth grows; or the whole or its first two
//   thirds grow and the last third does not show it stopped; or the figure
//   grows in steps that keep coming;
// - grew, then stopped: the whole or its first two thirds grow, and in the
//   last third not even the upper end of the confidence interval is material
//   (or the last third shrinks), or the last third no longer rises and the
//   last tenth, of WalkKpssFloorPoints points or more, rules out growth that
//   matters; or the whole does not grow beyond doubt, the
//   last third rules out growth that matters and its level stands above that
//   of the first two thirds by more than growth that matters over the run;
// - shrinking: the whole shrinks;
// - steady: not even the upper end of the whole's interval is material; or
//   the whole does not grow beyond doubt and the last third rules out growth
//   that matters without standing that much higher (by the test for the noise
//   of the run before it, unless it has WalkKpssFloorPoints points or more and
//   shows plain noise about a line itself);
// - inconclusive otherwise: too few samples, a run too short for its noise,
//   or growth at a rate that matters but under the floor so far (a floor
//   never makes a significant growth steady).
// The first look at a watched series, at ten seconds of data: ten samples
// (MinimumTrendPoints) at the shortest usual interval, a second, so a short
// recording of a plain leak is still judged. Before it: "too early to tell".
constexpr double FirstLook = 10;

// A run shorter than this rules out growth that matters only where it rules
// out the floor's worth of growth over this span: steady is a promise about
// the run ahead, and a minute of data rules out nothing. An hour, because
// the floor is the growth worth a look over the runs people record and
// watch, which are an hour or more.
constexpr double SteadySpan = 3600;

// The last minutes a growing run must not show stopped: five, so that a fill
// that ended is no longer called growing ten minutes later, five minutes of
// flat data at the end and up to five (MostBetweenLooks) for the next look.
constexpr double EndMinutes = 5;

// Until a figure has been watched this long without a fall, a climb may be
// a collector's first cycle, which rises as a leak does until it falls:
// growing then only where the figure more than doubled (more than the usual
// pacing of collectors lets a heap grow between two collections), else "too
// early to tell". Ten minutes: the young generations and incremental marking
// of the runtimes people watch collect within minutes, so a climb without a
// fall for longer is more than one of their cycles; and it is two of the
// exporter's five-minute judgements. The price: a leak that does not double
// is called growing no sooner than ten minutes into its run.
constexpr double FirstFallSpan = 600;

// Growth that comes in steps, flat between them (an allocator's heap, a
// count that moves by ones), says nothing of itself between two steps: a
// stretch without one bounds only how often steps can come. A leak at a
// steady rate into an allocator's chunks of one size (or one thing at a
// time) steps at a regular spacing, the step over the rate, so whatever its
// phase its next step comes within one spacing: `quiet` seconds without a
// step rule out every such leak in steps of `step` or less whose rate is
// step / quiet or more, and no smaller. This needs no share of alpha: no
// look, however many, sees a longer stretch without a step than the
// spacing. (Steps at random times, a Poisson process, would need ln(1 / a)
// times as long at level a.) Infinite for no quiet stretch.
double StepRateBound(double quiet, double step);

// An upward step seen: when it came and how far it rose.
struct Step {
    double t = 0, size = 0;
};

// What the steps seen leave possible for steps not yet seen, over every step
// size up to `largest`: a leak in steps of size s is ruled out by the stretch
// since the last step of at least s (since `first` where none), and no
// other, so a small step lately (a page, one thread of a pool that settles)
// leaves the longer stretch since the last large one in force for large
// steps, while a leak in steps of that small size would have stepped again
// within its own shorter spacing. `upper` is the largest of s / stretch, the
// greatest rate of such a leak the stretches leave possible (infinite where
// a step of some size is not yet followed by any stretch); `quiet` and
// `needed` are the stretch and the length it needs for the size that asks
// for the most time more at `rate`. `ups` in time order; `seenUpTo` is the
// last point a step could be seen by.
struct StepQuiet {
    double upper = 0, quiet = 0, needed = 0;
};
StepQuiet QuietForSteps(const std::vector<Step>& ups, double first, double seenUpTo, double largest,
                        double rate);

// The step steady must rule out steps of, where none larger has been seen:
// for a count, one (its resolution: a count leaks by ones); for memory, the
// growth that matters within SteadySpan. Memory comes in steps of any size
// (Python's 1 MiB arenas, memcached's 1 MiB slab pages, 2 MiB huge pages, a
// buffer the program writes whole), so no size follows from the figure; a
// leak at the rate that matters whose steps are no larger than what matters
// in SteadySpan steps at least once in SteadySpan, so a memory figure is
// steady only after SteadySpan without a step up. A larger step seen widens
// it (JudgeSeries takes the larger): the spacing of a leak that matters in
// such steps is longer. `stepRate` is StepRateThatMatters.
double StepSteadyRulesOut(double stepRate, bool count);

// The least growth per second steady must rule out for steps not yet seen:
// the floor's worth within SteadySpan of the run ahead (the horizon a person
// watching acts on), or the rate that matters if that is larger. Not the
// floor over the whole run, as for the interval: a stretch of any length
// leaves one step of the floor in a span as long again possible, so that
// promise could never be made for steps.
double StepRateThatMatters(double materialRate, double floor);

// Whether the steps a figure is seen to take say it grew, whatever the quiet
// since (`ups` steps up that came to `rise`, `downs` steps down that came to
// `fall`): it stands higher than it began by more than the floor, or, for a
// count, it stepped up more than once and never down. Steady promises that
// growth that matters is ruled out, and a figure that grew in steps and has
// paused is described by "grew, then stopped"; a count that leaks by ones
// now and then pauses for longer than any quiet the steady rule can ask
// for. A count's step is a thing kept (CountSteps), and more than once: one
// alone is a level a program may settle at (a pool's last thread, a log file
// it keeps open), while a second with nothing given back is growth again.
// Not so for memory by itself: the running highest of a figure's noise (a
// peak figure) steps up only, by small steps that come ever more rarely.
bool StepsSayItGrew(std::size_t ups, double rise, std::size_t downs, double fall, double floor,
                    bool count);

// Whether the last minutes of a run (in time order) rise beyond doubt at more
// than `rate`: the last EndMinutes, and each stretch twice as long as the one
// before while it is shorter than `longest`, tested on its own for a slope
// whose interval lies above `rate`, the stretches sharing `alpha`. A leak
// that begins late in a long flat run leaves the whole run's interval, made
// mostly of the flat time, narrow about zero for a long while; in the
// stretch about as long as it has run, it stands out at once. Doubling: the
// stretch that fits a change best is then never more than twice as long as
// the change, nor shorter than half of it, and there are few stretches to
// share alpha (five in an 8-hour run's last third: 5, 10, 20, 40 and 80
// minutes).
bool LastMinutesRise(const std::vector<Point>& points, double longest, double rate, double alpha);

// A run that grew in some part of it, and no longer does, grew and stopped:
// never "steady", which would say the growth it showed was never there. So
// besides its first two thirds (EarlierShare), steady asks whether each
// prefix of the run of PrefixShare^k of it (k = 2, 3, ..., while the prefix
// spans FirstLook or more and has MinimumTrendPoints points) grows by the
// rule for a part: a fill, a pool filled at start or a warm-up that an
// earlier look saw grow fills a large share of one of them, however long the
// run has become since. Two thirds, as for the parts: successive prefixes
// then differ by half of the shorter, so a fill from the start that ended
// covers more than two thirds of the prefix that first holds it whole. The prefixes share a
// quarter of alpha (that of the first two thirds): a run without growth is
// kept from steady by them no more often than that. Each is tested for the
// noise it shows itself, not the whole run's: a fill and the flat run after
// it leave residuals about one line that look like a walk, so the whole
// run's kind would hide the very fill. A memory prefix shorter than
// FirstFallSpan counts only where it more than doubled, as growing asks of a
// run that short: the first minutes of a peak figure (the running highest of
// its noise) climb by a few of the noise's deviations, and a collector's
// first climb as a leak does.
constexpr double PrefixShare = 2.0 / 3;

// How many points at the very start of a series (in time order) are the
// program before it loaded: the start of fewer than ShortestLevel (five)
// points, each more than four times `noise` (the noise of one point) below
// the median of the five points after it, the first of which is not; 0 where
// the series starts with a level. A program holds less before it has loaded
// than after, and loading takes a sample or a few, not a level's worth: such
// a start is neither a level (too few points to be one) nor noise about the
// first level (it lies below that level's band), so the level shifts leave it
// out, as they would a gap. Four noises: the level's band of two standard
// deviations either way, as for a step; a start within it is of the level.
// Only below: a program does not give memory back as it loads, and a start
// above the first level is left to the levels' own tests.
std::size_t StartUpPoints(const std::vector<Point>& points, double noise);
// The mirror at the very end: how many of the last points are a step up not
// yet a level, fewer than five, each more than four times `noise` above the
// median of the five points before them, the last of which is not. Only up:
// a fall at the end is no step of a staircase.
std::size_t NewStepPoints(const std::vector<Point>& points, double noise);

// A deep collection that falls far below a collector's band and comes back
// to it: a heap whose young collections keep it in a band (a young
// generation swept every few seconds, pages of its old one taken one at a
// time) now and then collects deeply, gives pages back to the system, and
// takes them back as the program allocates again, its young generation's
// semi-spaces in whole chunks, within a minute or minutes. What the heap keeps
// is the band on either side, where the dip changed nothing: the points
// below the band say only where the collection happened to be sampled, and
// taking the dip's fall for a cycle's (whose floors a leak must rise across,
// and whose fall it must outgrow) hides a leak for hours behind the depth
// of one collection. So the dip's points are left out, as gap lines are.
// A dip: a fall (as a collector's, far beyond the spread of the other steps;
// for memory flat between its pages, beyond its values' resolution) after
// which, within DipShare of the time the band had lasted before the fall,
// the series is back within the band's width (TallStep noises of one point)
// of the band's level just before it (the median of its last ShortestLevel
// points), or else where the last jump of its return brought it, BackShare
// of the way back or more (the collection gave the rest back for good: the
// band goes on there); its return made of jumps (ChunkShare) for half of it
// or more, and a level's worth of points (ShortestLevel) seen after it.
// `from` and `to` are the last point before the fall and the point it is
// back at: the dip lies strictly between.
struct Dip {
    double from = 0, to = 0;
};
// Why a half: a collector's sawtooth climbs back to where it fell from at
// the rate it climbed before, so over about as long as the cycle before it
// took (a share of about one, and a heap whose deep collection gave back
// for good, a bounded one, comes back later still or never); a deep
// collection's pages come back in the chunks the program allocates next, a
// small share of the time between two deep collections. A half lies between,
// a factor of two from either.
constexpr double DipShare = 0.5;
// A jump of a dip's return: a rise as far beyond the spread of the other
// steps as a fall, and of at least this share of the depth the dip reached.
// Why a tenth: a young generation comes back in semi-spaces that double (1,
// 2, 4, 8, 16 MiB), and the chunks of a doubling that are a tenth of its
// total or more make up nine tenths of it, while the pages the band takes
// one at a time (a quarter of a MiB under a dip of tens) are far less.
constexpr double ChunkShare = 0.1;
// How far back a dip must come: what a deep collection gives back for good
// is the garbage the band had crept up by since the last, a small share of
// the dip's depth (the rest is the young generation and free pages, taken
// again); a return half way is a doubling not yet done. Three quarters lies
// between.
constexpr double BackShare = 0.75;
// The dips of a series (in time order, at most TrendPoints points: the
// reduction the verdict judges), in time order; none before a fall is back
// (until then it is a fall as any other). The verdict looks for them in
// memory only: a count's falls are things given back.
std::vector<Dip> CollectorDips(const std::vector<Point>& points);

// A runtime's start: its heap grows to the size it works at in jumps (the
// young generation's semi-spaces doubling, its first pages of the old one)
// within its first minutes, a climb no later part of the run repeats. A
// whole run judged with it may look like a walk (a few large steps, then a
// slow rise) and hide the growth after it from every test. The start ends
// at the last jump (a rise as far beyond the spread of the other steps as a
// collector's fall, and beyond every rise of the run after the start, in one
// step or two) within the first FirstFallSpan (the
// span by which the runtimes people watch have collected, so sized their
// young generation) and within the first StartUpShare of the run; the first
// point where there is none. Where a collector shows (a dip, or a fall),
// JudgeSeries judges the run from there; a figure that never falls keeps
// its start.
// Why a tenth: the shortest part of the run the verdict tests on its own
// (LateShare), so a start-up never spans a part's growth; a leak in large
// steps spaced a quarter of the run or more apart, or one big step after the
// start, is not taken for a start-up.
constexpr double StartUpShare = 0.1;
double StartUpEnd(const std::vector<Point>& points);

// What the verdict follows from: the decisive interval of the rate (per
// second, at the level the looks so far leave), the rates and the floor that
// matter, the growth the interval leaves over its part of the run, and the
// interval of the run's end on its own.
struct Evidence {
    double lower = 0, upper = 0;
    double material = 0;   // the least rate that matters over this run
    double steadyRate = 0; // the least rate steady must rule out
    double floor = 0;
    // The growth steps not yet seen may add (StepRateBound), and the rate
    // that steady must rule out for them (StepRateThatMatters).
    double stepUpper = 0, stepRate = 0;
    double growth = 0;
    // The span of the part of the run the interval is of: `lower` times it
    // is the least growth the interval leaves over that part.
    double span = 0;
    bool endTested = false;
    double endLower = 0, endUpper = 0;
    // The last minutes on their own (EndMinutes), where they are shorter than
    // the end above: the upper end of their rate. A run whose last minutes
    // rule out the least rate its interval claims is not still rising at it.
    bool tailTested = false;
    double tailUpper = 0;
    // The last minutes rise beyond doubt at more than the rate steady must
    // rule out (LastMinutesRise): a change that began within them, which the
    // whole run's interval, made mostly of the time before it, cannot yet
    // show.
    bool lastMinutesRise = false;
    // The least rate that matters by the share of the median a day alone
    // (`material` is at least this): an interval above zero whose middle
    // reaches it grows at a rate that matters, under the floor so far.
    double dailyRate = 0;
    // What the tests of the run's parts propose: the rule keeps it only where
    // the interval agrees, else says inconclusive.
    Verdict proposed = Verdict::Inconclusive;
};

// The one rule from the evidence to the verdict, shared by every caller:
// - growing: the lower end above zero, growth beyond the floor, the end not
//   ruling out growth that matters, and the last minutes not ruling out the
//   lower end;
// - grew, then stopped: the end's upper end below the rate that matters;
// - shrinking: the upper end below zero by a rate that matters;
// - steady: the upper end below the rate steady must rule out, the growth
//   that steps not yet seen may add below the rate that matters for them,
//   the interval not above zero with its middle at a rate that matters a
//   day (growth under the floor so far is never steady), the least growth
//   the interval leaves over its part not above the floor (a run that grew
//   beyond doubt by more than the floor is never steady, however slowly),
//   and the last minutes not rising beyond doubt;
// - inconclusive otherwise.
Verdict Decide(const Evidence& evidence);

SeriesVerdict JudgeSeries(const std::vector<Point>& points, const Materiality& bar);

// For a figure too short for its noise: about how many seconds more a
// recording would need, at the noise seen, for the interval of its slope to
// leave the least slope that matters (or the slope seen, where that is
// larger) on one side. The interval narrows as the span to the power 1.5 for
// noise about a line, and as its square root for a random walk. 0 for a
// figure that is not too short for its noise.
double RecordMoreSeconds(const SeriesVerdict& result, const Materiality& bar);

} // namespace Velkaro::Verdicts
