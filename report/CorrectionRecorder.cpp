#include "report/CorrectionRecorder.h"

#include <algorithm>
#include <limits>

#include "report/InterpolationBound.h"
#include "sensors/SensorDataMatrix.h"
#include "sensors/SyncDataTime.h"

namespace qkworld_detail {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

inline const SensorDataMatrix* poseElement(const SensorExternBase& s, int i) { return s.poseAt(i); }

}  // namespace

double OctaveHistogram::lowerEdge(std::int64_t bin) {
    if (bin <= 0) return 0.0;
    const std::uint64_t bits = static_cast<std::uint64_t>(bin + kLowKey) << 48;
    double edge;
    std::memcpy(&edge, &bits, sizeof edge);
    return edge;
}

void OctaveHistogram::addRun(double lo, double hi, std::uint64_t n, std::uint64_t times) {
    if (n == 0 || times == 0) return;
    total_ += n * times;
    const auto many = static_cast<std::int64_t>(times);
    const std::int64_t b0 = static_cast<std::int64_t>(binOf(lo)), b1 = static_cast<std::int64_t>(binOf(hi));
    const auto whole = static_cast<std::int64_t>(n) * kUnit;
    if (n == 1 || b0 >= b1 || !(hi > lo)) {
        counts_[static_cast<std::size_t>(b1)] += whole * many;
        return;
    }
    // The n - 1 spacings as an even spread of density s from lo to hi, each point put
    // at the top of its spacing, and the last point at hi: every count is rounded
    // down, and what is left goes into hi's bin.
    const double s = static_cast<double>(n - 1) / (hi - lo);
    const auto units = [](double points) {
        const double u = points * static_cast<double>(kUnit) * (1.0 - 1e-12);
        return u > 0.0 ? static_cast<std::int64_t>(u) : std::int64_t{0};
    };
    std::int64_t placed = 0;
    // The bins below an octave whose bins get less than 2^-10 points each hold less
    // than 2^-5 points in all: those points go to hi's bin as well.
    std::uint64_t sBits;
    std::memcpy(&sBits, &s, sizeof sBits);
    const std::int64_t octaveMin = -6 - (static_cast<std::int64_t>(sBits >> 52 & 0x7ff) - 1023);
    const std::int64_t firstUseful = ((octaveMin + 1023) << 4) - kLowKey;
    const std::int64_t from = std::max(b0 + 1, firstUseful);
    if (from == b0 + 1) {
        const std::int64_t part = units((lowerEdge(b0 + 1) - lo) * s);
        counts_[static_cast<std::size_t>(b0)] += part * many;
        placed += part;
    }
    if (from < b1) {
        // Every whole bin of from's octave gets q; each octave above twice as much.
        const std::int64_t q = units((lowerEdge(from + 1) - lowerEdge(from)) * s);
        const std::int64_t octaves = (b1 >> 4) - (from >> 4);
        rise_[static_cast<std::size_t>(from)] += q * many;
        rise_[static_cast<std::size_t>(b1)] -= (q << octaves) * many;
        // The bins from .. b1 - 1 in units of q.
        const std::int64_t lastOctaves = ((b1 - 1) >> 4) - (from >> 4);
        std::int64_t weight;
        if (lastOctaves == 0)
            weight = b1 - from;
        else
            weight = (16 - (from & 15)) + 16 * ((std::int64_t{1} << lastOctaves) - 2) +
                     (((b1 - 1) & 15) + 1) * (std::int64_t{1} << lastOctaves);
        placed += q * weight;
    }
    counts_[static_cast<std::size_t>(b1)] += (whole - placed) * many;
}

double OctaveHistogram::quantileUpperEdge(double q) const {
    if (total_ == 0) return 0.0;
    const auto wanted = static_cast<std::int64_t>(std::ceil(q * static_cast<double>(total_))) * kUnit;
    std::int64_t seen = 0, running = 0;
    for (std::int64_t bin = 0; bin < kBins; ++bin) {
        if (bin > 0 && (bin & 15) == 0) running *= 2;
        running += rise_[static_cast<std::size_t>(bin)];
        seen += counts_[static_cast<std::size_t>(bin)] + running;
        if (seen >= wanted && seen > 0) {
            if (bin == kBins - 1) return std::numeric_limits<double>::infinity();
            return lowerEdge(bin + 1);
        }
    }
    return std::numeric_limits<double>::infinity();
}

void OctaveHistogram::merge(const OctaveHistogram& other) {
    for (std::size_t i = 0; i < counts_.size(); ++i) {
        counts_[i] += other.counts_[i];
        rise_[i] += other.rise_[i];
    }
    total_ += other.total_;
}

void NamedLines::note(int line, std::uint64_t n) {
    counted.points += n;
    if (line == lastLine) return;
    lastLine = line;
    CorrectionRecorder::addOutsideLine(counted.lines, counted.ranges, line);
}

void NamedLines::addTo(qkworld::PointLines& sum) const {
    sum.points += counted.points;
    if (counted.lines > sum.lines) {
        sum.lines = counted.lines;
        sum.ranges = counted.ranges;
    }
}

void CorrectionRecorder::adopt(const std::list<SensorExternBase*>& sensors, const ReadMarks& lastRead) {
    std::size_t k = 0;
    for (const SensorExternBase* s : sensors) {
        if (k < figures_.size() && figures_[k].container == s) {
            ++k;
            continue;
        }
        // A new container (or one put in place of another): its figures start at zero.
        if (k >= figures_.size()) figures_.emplace_back();
        Figures& f = figures_[k];
        f = Figures();
        if (k == 0) first_ = Stretch();
        f.container = s;
        f.ranges.reserve(qkworld::ContainerReport::kMaxRanges);
        f.unknownRanges.reserve(qkworld::ContainerReport::kMaxRanges);
        f.unresolvedRanges.reserve(qkworld::ContainerReport::kMaxRanges);
        if (s != nullptr) {
            const SampleChecks checks = checkSamples(*s, k + 1 == sensors.size() ? lastRead : ReadMarks());
            f.hasSpan = checks.hasSpan;
            f.spanStart = checks.firstSync;
            f.spanEnd = checks.lastSync;
            f.sampleLines.reset(checks);
        }
        ++k;
    }
    figures_.resize(k);
    count_ = k;
    if (k == 0) first_ = Stretch();
}

namespace {

// How many of the pixels a..b give pred true, for a pred that is true on a prefix
// or on a suffix of them (a time that only rises or only falls along the line).
template <class Pred>
std::uint64_t countWhere(int a, int b, Pred pred) {
    const bool atA = pred(a), atB = pred(b);
    if (atA == atB) return atA ? static_cast<std::uint64_t>(b - a) + 1 : 0;
    int lo = a, hi = b;  // pred(lo) == atA, pred(hi) != atA
    while (hi - lo > 1) {
        const int mid = lo + (hi - lo) / 2;
        (pred(mid) == atA ? lo : hi) = mid;
    }
    return atA ? static_cast<std::uint64_t>(lo - a) + 1 : static_cast<std::uint64_t>(b - hi) + 1;
}

bool ascending(const SensorExternBase& s) { return s.heldAscending() && s.count > 0; }

double syncAt(const SensorExternBase& s, int k) { return s.samples[k]->syncValue; }

}  // namespace

void CorrectionRecorder::openFirst(const SensorExternBase& s, std::uint64_t at) {
    if (count_ == 0) {
        first_ = Stretch();
        first_.next = nextPixel(at);
        return;
    }
    openStretch(figures_[0], first_, s, at);
}

bool CorrectionRecorder::takesStep(Stretch& st, std::uint64_t at) {
    if (st.stepped || st.points() != 1) return false;
    const std::uint64_t only = st.lastKey();
    if (at == only || lineOfKey(at) != lineOfKey(only)) return false;
    st.step = at - only;
    st.stepped = true;
    return true;
}

void CorrectionRecorder::openStretch(Figures& f, Stretch& st, const SensorExternBase& s, std::uint64_t at) {
    if (takesStep(st, at)) {
        st.next = at + st.step;
        return;
    }
    closeStretch(f, st, s);
    const int pixel = pixelOfKey(at);
    st.next = nextPixel(at);
    st.step = 1;
    st.stepped = false;
    st.first = pixel;
    st.timed = false;
    st.ownTimes = true;
    st.counted = s.use;
    const SyncDataTime* t = s.use ? s.timeBase() : nullptr;
    if (t != nullptr) {
        // The line's times as the point's evaluation, just done, entered them.
        const SyncDataTime::LineTimes line = t->enteredLine();
        st.pixelTime = line.pixelTime;
        st.ownPixelTime = line.ownPixelTime;
        st.ownTimes = line.ownTimes;
        st.lineTime = line.lineTime;
        st.offset = t->timeOffset;
        st.timed = !std::isnan(SyncDataTime::pixelValueOf(pixel, st.pixelTime, st.lineTime, st.offset));
    }
}

namespace {

// Motion the samples do not follow within one interval: a turn above 5 degrees, or a
// speed that changes by more than a quarter from one interval to the next (above
// 0.1 m/s, squared as the speeds are compared).
constexpr double kUnresolvedTurn = 5.0 * 3.14159265358979323846 / 180.0;
constexpr double kSpeedRatio2 = 1.25 * 1.25;
constexpr double kSpeedFloor2 = 0.1 * 0.1;

}  // namespace

void CorrectionRecorder::countFigures(Figures& f, Worked& w, const SensorExternBase& s) {
    const std::uint64_t n = w.n;
    // Each point's own time; the point path evaluated it at w.evaluatedTime(u), which
    // differs only on a last line whose points all took the line's time.
    const auto time = [&w](std::uint64_t u) { return w.ownTime(u); };
    const double arm = w.arm;
    const bool asc = ascending(s);
    const double t0 = time(0), tn = time(n - 1);
    // The samples the earliest and the latest point got.
    // The latest is looked for as many samples after the earliest as the stretch before
    // spanned, where the lines of a steady scan find it at once.
    const int first = s.sampleFor(w.evaluatedTime(0), f.nearHint);
    const int last = s.sampleFor(w.evaluatedTime(n - 1), std::min(first + f.nearSpan, s.count - 1));
    f.nearHint = last;
    f.nearSpan = first >= 0 && last >= 0 ? last - first : 0;
    const int kLo = asc ? first : 0, kHi = asc ? last : s.count - 1;
    // The samples about the points' own times as well: the rates are those of the
    // intervals the scanner drove through while it took them.
    const int rLo = asc ? std::min(kLo, s.sampleFor(t0, first)) : kLo;
    const int rHi = asc ? std::max(kHi, s.sampleFor(tn, last)) : kHi;
    // The elements that placed the points: an interpolated point takes the element on
    // the far side of it as well. A point placed by one that is not finite has no bound.
    int placedLo = kLo, placedHi = kHi;
    if (asc && s.interpolation()) placedElements(s, t0, tn, placedLo, placedHi);
    // Lines the sample checks name already (marked elements placed their points) are
    // not named again as motion the samples do not follow.
    const auto marked = [&f] {
        std::uint64_t n = 0;
        for (int c = 0; c < kSampleChecks; ++c) n += f.sampleLines.lines(static_cast<SampleCheck>(c));
        return n;
    };
    const std::uint64_t markedBefore = asc && s.interpolation() ? marked() : 0;
    // Points without own times have no bound either, as those placed by an element that is not finite.
    const bool spoilt = f.sampleLines.note(placedLo, placedHi, w.line) || !w.ownTimes;

    // The intervals beside the samples the points take and their neighbours: the
    // largest speed and turn rate (a point's own interval may show little of a turn
    // that its neighbour shows: an S between two samples), the shortest and longest
    // interval between the samples taken, and, when interpolating, the largest bound
    // of an interpolated pose.
    double speed2 = 0.0, turn = 0.0, shortest = std::numeric_limits<double>::infinity(), longest = 0.0;
    double interpolatedBound = 0.0;
    bool moves = false, bounded = true, unresolved = false;
    double lastV2 = -1.0;
    const bool interpolating = asc && s.interpolation();
    {
        // Intervals kLo - 2 .. kHi + 1, each from sample j to j + 1, in one pass: each
        // sample is looked at once, and each interval needs one division. Those the
        // points lie in are kLo - 1 .. kHi.
        const int from = std::max(rLo - 1, 0), to = std::min(rHi, s.count - 2);
        const int wideFrom = std::max(rLo - 2, 0), wideTo = std::min(rHi + 1, s.count - 2);
        // Intervals j - 2 .. j + 2 around interval j, for the interpolated bound.
        IntervalMotion window[5];
        if (interpolating)
            for (int i = 0; i < 4; ++i) window[i + 1] = f.motions.of(s, from - 2 + i);
        for (int j = wideFrom; j <= wideTo; ++j) {
            const IntervalMotion& m = f.motions.of(s, j);
            if (m.known) {
                const double span = m.span;
                const double turned = std::fabs(m.angle);
                // The chord between the samples is shorter than the arc driven when the
                // heading turns with it: by sin(a/2) / (a/2) for a turn a, which the
                // series in h2 = (a/2)^2 stays above up to a turn of 2 rad.
                const double h2 = turned * turned / 4.0;
                const double arc = h2 <= 1.0 ? 1.0 + h2 * (1.0 / 6.0 + 0.022 * h2)
                                             : h2 < 9.0 ? std::sqrt(h2) / std::sin(std::sqrt(h2)) : 1.0;
                const double v2 = (m.vx * m.vx + m.vy * m.vy + m.vz * m.vz) * (arc * arc);
                const double w = std::fabs(m.turn);
                {
                    // Where interpolated points lie: an interval that turns more than
                    // kUnresolvedTurn, or whose speed differs by more than a quarter from
                    // the interval before within the same points. A turn that large beside
                    // them may begin or end within theirs, which shows it only in part.
                    const bool turnsBeside = j == placedLo - 1 || j == placedHi;
                    if (interpolating && turnsBeside) unresolved = unresolved || turned > kUnresolvedTurn;
                    if (interpolating && j >= placedLo && j < placedHi) {
                        unresolved = unresolved || turned > kUnresolvedTurn ||
                                     (v2 > kSpeedFloor2 && lastV2 > kSpeedFloor2 &&
                                      (v2 > kSpeedRatio2 * lastV2 || lastV2 > kSpeedRatio2 * v2));
                        lastV2 = v2;
                    }
                    moves = moves || (j >= from && j <= to);
                    speed2 = std::max(speed2, v2);
                    turn = std::max(turn, w);
                    if (j >= kLo && j < kHi) {
                        shortest = std::min(shortest, std::fabs(span));
                        longest = std::max(longest, std::fabs(span));
                    }
                }
            }
            if (interpolating && j >= from && j <= to) {
                std::copy(window + 1, window + 5, window);
                window[4] = f.motions.of(s, j + 2);
                if (s.interpolates(j)) {
                    const double ib = interpolationBound(window, arm);
                    if (std::isnan(ib))
                        bounded = false;
                    else
                        interpolatedBound = std::max(interpolatedBound, ib);
                }
            }
        }
    }
    const double speed = std::sqrt(speed2);
    const double rate = moves ? speed + turn * arm : kNaN;
    w.rate = spoilt ? kNaN : rate;
    w.interpolatedBound = bounded && !spoilt ? interpolatedBound : kNaN;

    const double eps = std::numeric_limits<double>::epsilon();
    const double spacing = n > 1 ? (tn - t0) / static_cast<double>(n - 1) : 0.0;
    const bool even = spacing > 0.0 && std::isfinite(spacing);
    // The first u in [from, to) where pred holds, for a pred false before it and true
    // from it on; guess is the time where it turns.
    const auto firstWhere = [&](std::uint64_t from, std::uint64_t to, double guess, auto pred) {
        if (from >= to) return to;
        if (!even) return pred(from) ? from : to;
        const double x = std::ceil((guess - t0) / spacing);
        std::uint64_t g = !(x > static_cast<double>(from)) ? from
                          : x >= static_cast<double>(to) ? to
                                                         : static_cast<std::uint64_t>(x);
        while (g > from && pred(g - 1)) --g;
        while (g < to && !pred(g)) ++g;
        return g;
    };
    double maxTime = 0.0;
    // Time distances v * (x + slop) of a run: into the histograms, the bound as well
    // unless interpolated points take theirs below.
    const auto deposit = [&](double lo, double hi, std::uint64_t count, std::uint64_t times) {
        const double slop = 4.0 * eps * (std::fabs(t0) + std::fabs(tn) + hi);
        f.timeDistances.addRun(lo + slop, hi + slop, count, times);
        if (interpolating || std::isnan(w.rate)) return;
        const double up = 1.0 + 4.0 * eps;
        f.bounds.addRun(rate * (lo + slop) * up, rate * (hi + slop) * up, count, times);
    };
    // Points u in [a, b) at distances from sync value sk that rise or fall along them.
    const auto exact = [&](std::uint64_t a, std::uint64_t b, double sk) {
        if (a >= b) return;
        const double da = std::fabs(time(a) - sk), db = std::fabs(time(b - 1) - sk);
        maxTime = std::max({maxTime, da, db});
        deposit(std::min(da, db), std::max(da, db), b - a, 1);
    };
    const auto firstAtOrAfter = [&](std::uint64_t from, double v) {
        return firstWhere(from, n, v, [&](std::uint64_t i) { return time(i) >= v; });
    };
    if (!asc) {
        // Samples out of order: each point looked up as the container does.
        for (std::uint64_t u = 0; u < n; ++u) {
            const double dt = std::fabs(time(u) - syncAt(s, s.sampleFor(w.evaluatedTime(u), 0)));
            maxTime = std::max(maxTime, dt);
            deposit(dt, dt, 1, 1);
        }
    } else {
        // The points before the first sample they take and after the last, one by one;
        // those between, a half interval for each side of each sample, as runs one
        // spacing apart that start within a spacing of their sample: each point at most
        // at the top of its spacing, each half at least as long as the shortest, and
        // what the longer ones hold more at half the longest interval.
        const double sFirst = syncAt(s, first), sLast = syncAt(s, last);
        // The first point nearer to sample k + 1 than to k (of two equally near, the later).
        const auto endOf = [&](std::uint64_t at, int k) {
            const double sk = syncAt(s, k), sn = syncAt(s, k + 1);
            return firstWhere(at, n, 0.5 * (sk + sn), [&](std::uint64_t i) {
                const double v = time(i);
                return !(v < sn) || std::fabs(v - sn) <= std::fabs(v - sk);
            });
        };
        std::uint64_t from = firstAtOrAfter(0, sFirst), to = n;
        std::uint64_t halves = 2 * static_cast<std::uint64_t>(last - first);
        if (last == first) {
            exact(0, from, sFirst);
            exact(from, n, sFirst);
            from = to = n;
        } else {
            // A half beside the first or last sample that the line cuts short, one by one.
            if (from == 0) {
                from = endOf(0, first);
                --halves;
            }
            exact(0, from, sFirst);
            to = firstAtOrAfter(from, sLast);
            if (to == n) {
                to = endOf(from, last - 1);
                --halves;
            }
            exact(to, n, sLast);
        }
        const std::uint64_t inner = to - from;
        if (inner > 0) {
            const double top = longest / 2.0;
            const double fits = even ? std::floor(shortest / 2.0 / spacing) - 1.0 : 0.0;
            std::uint64_t each = fits >= 1.0 ? static_cast<std::uint64_t>(std::min(fits, 1e15)) : 0;
            if (each * halves > inner) each = halves > 0 ? inner / halves : 0;
            if (each > 0) deposit(spacing, static_cast<double>(each) * spacing, each, halves);
            deposit(top, top, inner - each * halves, 1);
            maxTime = std::max(maxTime, top);
        }
    }
    f.maxTimeDistance = std::max(f.maxTimeDistance, maxTime);

    // Interpolated points, counted interval by interval.
    std::uint64_t interpolated = 0;
    if (interpolating) {
        int j = first > 0 && syncAt(s, first) > t0 ? first - 1 : first;
        if (last - j > kWideSpan) {
            // A line across very many samples: every point between the first and the last sample.
            interpolated = firstWhere(0, n, syncAt(s, s.count - 1), [&](std::uint64_t i) { return time(i) >= syncAt(s, s.count - 1); }) -
                           firstWhere(0, n, syncAt(s, 0), [&](std::uint64_t i) { return time(i) >= syncAt(s, 0); });
        } else {
            std::uint64_t from = firstWhere(0, n, syncAt(s, j), [&](std::uint64_t i) { return time(i) >= syncAt(s, j); });
            for (; j + 1 < s.count && from < n; ++j) {
                const double next = syncAt(s, j + 1);
                const std::uint64_t to = firstWhere(from, n, next, [&](std::uint64_t i) { return time(i) >= next; });
                if (s.interpolates(j)) interpolated += to - from;
                from = to;
            }
        }
    }
    f.interpolated += interpolated;
    const std::uint64_t unknownBefore = f.boundUnknown;
    if (spoilt) f.boundUnknown += n;

    // The bounds: (v + w r) dt for a point nearest to its sample, the
    // interpolated bound for an interpolated one; those of an interpolating line that
    // are not, at the line's largest.
    if (spoilt) {
        // counted unknown above
    } else if (interpolating) {
        const double nearest = rate * maxTime;
        for (const auto& part : {std::make_pair(w.interpolatedBound, interpolated),
                                 std::make_pair(nearest, n - interpolated)}) {
            if (part.second == 0) continue;
            if (std::isnan(part.first)) {
                f.boundUnknown += part.second;
                continue;
            }
            f.maxBound = std::max(f.maxBound, part.first);
            f.bounds.addRun(part.first, part.first, part.second);
        }
    } else if (std::isnan(rate)) {
        f.boundUnknown += n;
    } else {
        f.maxBound = std::max(f.maxBound, rate * maxTime);
    }
    if (unresolved && w.line != f.lastUnresolvedLine && marked() == markedBefore) {
        f.lastUnresolvedLine = w.line;
        f.unresolvedPoints += n;
        addOutsideLine(f.linesUnresolved, f.unresolvedRanges, w.line);
    }
    if (!w.ownTimes) f.timesUnknown.note(w.line, n);
    if (spoilt) return;
    f.noEstimate += f.boundUnknown - unknownBefore;
    if (f.boundUnknown > unknownBefore && w.line != f.lastUnknownLine) {
        f.lastUnknownLine = w.line;
        addOutsideLine(f.linesUnknown, f.unknownRanges, w.line);
    }
}

void CorrectionRecorder::closeStretch(Figures& f, Stretch& st, const SensorExternBase& s) {
    const int a = st.first, b = st.last(), step = st.pixelStep();
    const std::uint64_t n = st.points();
    const double maxArm2 = st.maxArm2;
    // The line goes on after the pixels worked out here.
    st.first = b + step;
    st.maxArm2 = 0.0;
    if (n == 0 || !st.counted) return;
    Worked& w = f.last;
    w.line = st.line();
    w.first = a;
    w.step = step;
    w.n = n;
    w.timed = st.timed;
    w.pixelTime = st.pixelTime, w.ownPixelTime = st.ownPixelTime, w.ownTimes = st.ownTimes;
    w.lineTime = st.lineTime, w.offset = st.offset;
    w.arm = std::sqrt(maxArm2);
    f.points += n;
    if (!st.timed) {
        f.withoutTime += n;
        return;
    }
    if (s.samples == nullptr || s.count <= 0) {
        f.withoutSample += n;
        w.timed = false;
        return;
    }
    // The points' own times (before and after the samples by those, in both lookups).
    const double pixelTime = st.ownPixelTime, lineTime = st.lineTime, offset = st.offset;
    const auto time = [&](int p) { return SyncDataTime::pixelValueOf(p, pixelTime, lineTime, offset); };
    // Earliest point first.
    const bool rising = time(b) >= time(a);
    w.first = rising ? a : b;
    w.step = rising ? step : -step;
    // How many of the stretch's points give pred true, for a pred true on a prefix or
    // a suffix of them.
    const int lastIndex = static_cast<int>(n - 1);
    const auto countPoints = [&](auto pred) {
        return countWhere(0, lastIndex, [&](int i) { return pred(a + i * step); });
    };
    if (f.hasSpan) {
        const std::uint64_t before = countPoints([&](int p) { return time(p) < f.spanStart; });
        const std::uint64_t after = countPoints([&](int p) { return time(p) > f.spanEnd; });
        f.before += before;
        f.after += after;
        if (before + after > 0 && st.line() != f.lastOutsideLine) {
            f.lastOutsideLine = st.line();
            addOutsideLine(f.linesOutside, f.ranges, st.line());
        }
    }
    countFigures(f, w, s);
}

const CorrectionRecorder::Worked* CorrectionRecorder::workedHolding(std::size_t k, const SensorExternBase& s, int line,
                                                                    int pixel) {
    if (k >= count_ || figures_[k].container != &s) return nullptr;
    Figures& f = figures_[k];
    Stretch& st = stretchOf(k);
    const int step = st.pixelStep();
    const auto holds = [pixel](int a, int b, int by) {
        return (pixel - a) % by == 0 && (by > 0 ? a <= pixel && pixel <= b : b <= pixel && pixel <= a);
    };
    // The line's open stretch is worked out when it holds the pixel.
    if (st.points() > 0 && st.line() == line && holds(st.first, st.last(), step)) closeStretch(f, st, s);
    const Worked& w = f.last;
    if (w.line != line || w.n == 0 || !holds(w.first, w.pixel(w.n - 1), w.step)) return nullptr;
    return &w;
}

bool CorrectionRecorder::pointSample(std::size_t k, const SensorExternBase& s, int line, int pixel, double& time,
                                     int& sample, int& segment) {
    time = kNaN;
    sample = segment = -1;
    const Worked* w = workedHolding(k, s, line, pixel);
    if (w == nullptr || !w->timed) return false;
    time = SyncDataTime::pixelValueOf(pixel, w->pixelTime, w->lineTime, w->offset);
    // The sample and interval the point path gives a point at that time.
    sample = s.sampleFor(time, figures_[k].nearHint);
    segment = s.segmentFor(time, sample);
    return true;
}

bool CorrectionRecorder::pointFigures(const SensorExternBase& s, int line, int pixel, double& time, double& error) {
    time = error = kNaN;
    int k, j;
    if (pointSample(0, s, line, pixel, time, k, j)) {
        const Worked& w = figures_[0].last;
        // The point's own time, and its distance to the sample it got.
        time = SyncDataTime::pixelValueOf(pixel, w.ownPixelTime, w.lineTime, w.offset);
        error = j >= 0 ? w.interpolatedBound : w.rate * std::fabs(time - syncAt(s, k));
        return true;
    }
    // A point counted without a time has figures of NaN.
    return workedHolding(0, s, line, pixel) != nullptr;
}

void CorrectionRecorder::fillFigures(const Figures& f, qkworld::ContainerReport& report,
                                     const OctaveHistogram& times, const OctaveHistogram& bounds) {
    report.points = f.points;
    report.withoutTime = f.withoutTime;
    report.withoutSample = f.withoutSample;
    report.before = f.before;
    report.after = f.after;
    report.interpolated = f.interpolated;
    report.boundUnknown = f.boundUnknown;
    report.boundNoEstimate = f.noEstimate;
    const bool timed = times.total() > 0;
    report.maxTimeDistance = timed ? f.maxTimeDistance : kNaN;
    report.p95TimeDistance = timed ? std::min(times.quantileUpperEdge(0.95), f.maxTimeDistance) : kNaN;
    const bool bounded = bounds.total() > 0 && f.points > f.boundUnknown;
    report.maxBound = bounded ? f.maxBound : kNaN;
    report.p95Bound = bounded ? std::min(bounds.quantileUpperEdge(0.95), f.maxBound) : kNaN;
}

void CorrectionRecorder::closeOpen(const std::list<SensorExternBase*>& sensors) {
    std::size_t k = 0;
    for (const SensorExternBase* s : sensors) {
        if (k >= count_) break;
        if (s != nullptr && figures_[k].container == s) {
            closeStretch(figures_[k], stretchOf(k), *s);
            // The next point opens a stretch of its own, with the line's times as the
            // sync source then gives them.
            stretchOf(k) = Stretch();
        }
        ++k;
    }
}

void CorrectionRecorder::fill(std::size_t k, const SensorExternBase* s, qkworld::ContainerReport& report) {
    if (k >= figures_.size()) return;
    Figures& f = figures_[k];
    if (s != nullptr) closeStretch(f, stretchOf(k), *s);
    fillFigures(f, report, f.timeDistances, f.bounds);
    report.linesOutside = f.linesOutside;
    report.outsideLines = f.ranges;
    report.linesUnknown = f.linesUnknown;
    report.unknownLines = f.unknownRanges;
    report.unresolvedPoints = f.unresolvedPoints;
    report.linesUnresolved = f.linesUnresolved;
    report.unresolvedLines = f.unresolvedRanges;
    report.timesUnknown = f.timesUnknown.counted;
}

void CorrectionRecorder::fillTotal(qkworld::ContainerReport& report) const {
    Figures sum;
    for (const Figures& f : figures_) addPointFigures(sum, f);
    fillFigures(sum, report, sum.timeDistances, sum.bounds);
    // Lines outside: those of the container with the most (with one container, its own).
    const Figures* most = nullptr;
    for (const Figures& f : figures_)
        if (most == nullptr || f.linesOutside > most->linesOutside) most = &f;
    report.linesOutside = most != nullptr ? most->linesOutside : 0;
    report.outsideLines = most != nullptr ? most->ranges : std::vector<qkworld::LineRange>();
    const Figures* unknown = nullptr;
    for (const Figures& f : figures_)
        if (unknown == nullptr || f.linesUnknown > unknown->linesUnknown) unknown = &f;
    report.linesUnknown = unknown != nullptr ? unknown->linesUnknown : 0;
    report.unknownLines = unknown != nullptr ? unknown->unknownRanges : std::vector<qkworld::LineRange>();
    const Figures* unresolved = nullptr;
    for (const Figures& f : figures_)
        if (unresolved == nullptr || f.linesUnresolved > unresolved->linesUnresolved) unresolved = &f;
    report.unresolvedPoints = 0;
    for (const Figures& f : figures_) report.unresolvedPoints += f.unresolvedPoints;
    report.linesUnresolved = unresolved != nullptr ? unresolved->linesUnresolved : 0;
    report.unresolvedLines = unresolved != nullptr ? unresolved->unresolvedRanges : std::vector<qkworld::LineRange>();
    report.timesUnknown = qkworld::PointLines();
    for (const Figures& f : figures_) {
        f.timesUnknown.addTo(report.timesUnknown);
    }
}

}  // namespace qkworld_detail
