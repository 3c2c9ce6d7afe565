#include "world/CorrectionRecorder.h"

#include <algorithm>
#include <limits>
#include <typeinfo>

#include "sensors/SensorDataMatrix.h"
#include "sensors/SyncDataTime.h"

namespace qkworld_detail {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

inline const SensorDataMatrix* poseElement(const SensorExternBase& s, int i) {
    if (s.samples == nullptr || i < 0 || i >= s.count) return nullptr;
    SensorDataBase* e = s.samples[i];
    // The leading pose elements, as the container found them once complete, need no
    // test (a slot emptied since gives null as well).
    if (s.poseElement(i)) return static_cast<const SensorDataMatrix*>(e);
    if (e == nullptr) return nullptr;
    return typeid(*e) == typeid(SensorDataMatrix) ? static_cast<const SensorDataMatrix*>(e) : nullptr;
}

// Velocity (m/s) and turn rate (rad/s) from element a to element b; false when the
// two give no rate (not pose elements, no time between them, or not finite).
struct Rate {
    double vx = 0.0, vy = 0.0, vz = 0.0, turn = 0.0;
    double speed() const { return std::sqrt(vx * vx + vy * vy + vz * vz); }
};
bool rateBetween(const SensorExternBase& s, int a, int b, Rate& rate) {
    const SensorDataMatrix* ea = poseElement(s, a);
    const SensorDataMatrix* eb = poseElement(s, b);
    if (ea == nullptr || eb == nullptr) return false;
    const double span = eb->syncValue - ea->syncValue;
    PoseChange change;
    if (!(std::fabs(span) > 0.0) || !std::isfinite(span) || !poseChange(*ea, *eb, change, true)) return false;
    rate.vx = change.dx / span;
    rate.vy = change.dy / span;
    rate.vz = change.dz / span;
    rate.turn = change.angle / span;
    return std::isfinite(rate.vx) && std::isfinite(rate.vy) && std::isfinite(rate.vz) && std::isfinite(rate.turn);
}

}  // namespace

double OctaveHistogram::quantileUpperEdge(double q) const {
    if (total_ == 0) return 0.0;
    const auto wanted = static_cast<std::uint64_t>(std::ceil(q * static_cast<double>(total_)));
    std::uint64_t seen = 0;
    for (std::int64_t bin = 0; bin < kBins; ++bin) {
        seen += counts_[static_cast<std::size_t>(bin)];
        if (seen >= wanted && seen > 0) {
            if (bin == kBins - 1) return std::numeric_limits<double>::infinity();
            // The smallest double of the next bin.
            const std::uint64_t bits = static_cast<std::uint64_t>(bin + 1 + kLowKey) << 48;
            double edge;
            std::memcpy(&edge, &bits, sizeof edge);
            return edge;
        }
    }
    return std::numeric_limits<double>::infinity();
}

void OctaveHistogram::merge(const OctaveHistogram& other) {
    for (std::size_t i = 0; i < counts_.size(); ++i) counts_[i] += other.counts_[i];
    total_ += other.total_;
}

void CorrectionRecorder::adopt(const std::list<SensorExternBase*>& sensors, const ElementRuns& lastNotNumbers) {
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
        for (int i = 0; s != nullptr && s->samples != nullptr && i < s->count; ++i) {
            const double v = s->samples[i] != nullptr ? s->samples[i]->syncValue : kNaN;
            if (!std::isfinite(v) || v == -1.0) continue;  // -1: a sample without a sync value
            f.spanStart = f.hasSpan ? std::min(f.spanStart, v) : v;
            f.spanEnd = f.hasSpan ? std::max(f.spanEnd, v) : v;
            f.hasSpan = true;
        }
        if (s != nullptr) f.sampleLines.reset(checkSamples(*s, k + 1 == sensors.size() ? lastNotNumbers : ElementRuns()));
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

bool ascending(const SensorExternBase& s) { return s.ordered && s.orderedCount == s.count && s.count > 0; }

double syncAt(const SensorExternBase& s, int k) { return s.samples[k]->syncValue; }

// The sample nearest to v (of two equally near, the later): for ascending samples
// the first sample above v, or the one before it, looked for from hint outward; for
// others the lookup's own search.
int nearestSample(const SensorExternBase& s, double v, int hint) {
    const int n = s.count;
    if (!ascending(s)) return const_cast<SensorExternBase&>(s).findSample(v, n - 1, 0);
    const int k = hint < 0 ? 0 : hint >= n ? n - 1 : hint;
    if (std::isnan(v)) return k;
    // The search widens from k until it brackets that sample, then halves the bracket.
    int lo, hi;
    if (syncAt(s, k) <= v) {
        lo = k + 1, hi = k + 1;
        for (int step = 1; hi < n && syncAt(s, hi) <= v; step *= 2) {
            lo = hi + 1;
            hi = step < n - hi ? hi + step : n;
        }
    } else {
        lo = k, hi = k;
        for (int step = 1; lo > 0 && syncAt(s, lo - 1) > v; step *= 2) {
            hi = lo - 1;
            lo = step < hi ? hi - step : 0;
        }
    }
    while (lo < hi) {
        const int mid = lo + (hi - lo) / 2;
        if (syncAt(s, mid) <= v)
            lo = mid + 1;
        else
            hi = mid;
    }
    if (lo == n) return n - 1;
    if (lo == 0) return 0;
    return std::fabs(v - syncAt(s, lo)) <= std::fabs(v - syncAt(s, lo - 1)) ? lo : lo - 1;
}

// nearestSample for v at most a few samples after sample k, found without a search
// when the samples ascend (asc: ascending(s)); else by nearestSample from k.
inline int nearestFrom(const SensorExternBase& s, bool asc, double v, int k) {
    const int n = s.count;
    if (asc && k >= 0 && k + 4 < n && syncAt(s, k) <= v) {
        // The last of the next samples at or below v, without a branch on each.
        int j = k;
        j += syncAt(s, j + 1) <= v;
        j += syncAt(s, j + 1) <= v;
        j += syncAt(s, j + 1) <= v;
        if (syncAt(s, j + 1) > v) return std::fabs(v - syncAt(s, j + 1)) <= std::fabs(v - syncAt(s, j)) ? j + 1 : j;
    }
    return nearestSample(s, v, k);
}

// Whether a point at v between the samples gets an interpolated pose: the interval
// j..j+1 around it, or -1.
int intervalOf(const SensorExternBase& s, double v, int nearest) {
    if (!s.interpolation() || !ascending(s)) return -1;
    const int j = v >= syncAt(s, nearest) ? nearest : nearest - 1;
    return j >= 0 && j + 1 < s.count && syncAt(s, j) <= v && v < syncAt(s, j + 1) ? j : -1;
}

}  // namespace

void CorrectionRecorder::openFirst(const SensorExternBase& s, QKSLinebyline* reader, std::uint64_t at) {
    if (count_ == 0) {
        first_ = Stretch();
        first_.next = nextPixel(at);
        return;
    }
    openStretch(figures_[0], first_, s, reader, at);
}

bool CorrectionRecorder::takesStep(Stretch& st, std::uint64_t at) {
    if (st.stepped || st.points() != 1) return false;
    const std::uint64_t only = st.lastKey();
    if (at == only || lineOfKey(at) != lineOfKey(only)) return false;
    st.step = at - only;
    st.stepped = true;
    return true;
}

void CorrectionRecorder::openStretch(Figures& f, Stretch& st, const SensorExternBase& s, QKSLinebyline* reader,
                                     std::uint64_t at) {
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
    st.slack = 0.0;
    st.counted = s.use;
    if (s.use && s.syncSource != nullptr && typeid(*s.syncSource) == typeid(SyncDataTime)) {
        // The time source enters the line here rather than at the point's evaluation.
        auto* t = static_cast<SyncDataTime*>(s.syncSource);
        t->followLine(reader);
        st.pixelTime = t->pixelTime;
        st.lineTime = t->lineTime;
        st.offset = t->timeOffset;
        st.slack = t->lineSlack();
        st.timed = !std::isnan(t->pixelValue(pixel));
    }
}

void CorrectionRecorder::workOutRate(IntervalRate& c, const SensorExternBase& s, int i) {
    Rate r;
    c.interval = i;
    c.known = rateBetween(s, i, i + 1, r);
    c.vx = r.vx, c.vy = r.vy, c.vz = r.vz, c.turn = r.turn;
    c.deviated = false;
}

void CorrectionRecorder::workOutDeviation(Figures& f, const SensorExternBase& s, int j, IntervalRate& c) {
    // Three slots apart from each other: neither lookup moves c out of the cache.
    const IntervalRate& before = rateAt(f, s, j - 1);
    const IntervalRate& after = rateAt(f, s, j + 1);
    Rate lo{c.vx, c.vy, c.vz, c.turn}, hi = lo;
    for (const IntervalRate* w : {&before, &after}) {
        if (!w->known) continue;
        lo.vx = std::min(lo.vx, w->vx), hi.vx = std::max(hi.vx, w->vx);
        lo.vy = std::min(lo.vy, w->vy), hi.vy = std::max(hi.vy, w->vy);
        lo.vz = std::min(lo.vz, w->vz), hi.vz = std::max(hi.vz, w->vz);
        lo.turn = std::min(lo.turn, w->turn), hi.turn = std::max(hi.turn, w->turn);
    }
    const double gap = std::fabs(syncAt(s, j + 1) - syncAt(s, j));
    const Rate spread{hi.vx - lo.vx, hi.vy - lo.vy, hi.vz - lo.vz, hi.turn - lo.turn};
    c.deviation = gap / 4.0 * spread.speed();
    c.deviationPerArm = gap / 4.0 * spread.turn;
    c.deviated = true;
}

void CorrectionRecorder::scanIntervals(Figures& f, const SensorExternBase& s, int kLo, int kHi,
                                       IntervalFigures& out) {
    out = IntervalFigures();
    scanRates(s, kLo, kHi, out);
    // The deviations count only where points are interpolated; they need each
    // interval's rate beside its neighbours', which the cache keeps.
    if (!s.interpolation()) return;
    bool known = false;
    double worst = 0.0, worstPerArm = 0.0;
    for (int j = kLo - 1; j <= kHi; ++j) {
        const IntervalRate& r = deviationAt(f, s, j);
        if (!r.known) continue;
        known = true;
        worst = std::max(worst, r.deviation);
        worstPerArm = std::max(worstPerArm, r.deviationPerArm);
    }
    if (!known) return;
    out.deviation = worst;
    out.deviationPerArm = worstPerArm;
}

void CorrectionRecorder::scanRates(const SensorExternBase& s, int kLo, int kHi, IntervalFigures& out) {
    // Intervals kLo - 1 .. kHi, each from sample j to j + 1, worked out in one pass:
    // each sample is looked at once, and each interval needs one division.
    const int from = std::max(kLo - 1, 0), to = std::min(kHi, s.count - 2);
    bool known = false;
    double speed2 = 0.0, turn = 0.0, halfGap = 0.0;
    const SensorDataMatrix* a = from <= to ? poseElement(s, from) : nullptr;
    bool aTurns = a != nullptr && turnsAboutZ(*a);
    for (int j = from; j <= to; ++j) {
        const SensorDataMatrix* b = poseElement(s, j + 1);
        const bool bTurns = b != nullptr && turnsAboutZ(*b);
        if (aTurns && bTurns) {
            const double span = b->syncValue - a->syncValue;
            const double per = 1.0 / span;
            const PoseChange change = poseChangeOfTurns(*a, *b, true);
            const double v2 = (change.dx * change.dx + change.dy * change.dy + change.dz * change.dz) * (per * per);
            const double w = std::fabs(change.angle * per);
            // Both are at least 0 unless NaN, so their sum is finite when both are; a
            // span of 0 or NaN leaves neither finite, an infinite one both 0.
            if (std::isfinite(v2 + w) && std::isfinite(span)) {
                known = true;
                speed2 = std::max(speed2, v2);
                turn = std::max(turn, w);
                if (j >= kLo && j < kHi) halfGap = std::max(halfGap, std::fabs(span) / 2.0);
            }
        }
        a = b;
        aTurns = bTurns;
    }
    out.halfGap = halfGap;
    if (!known) return;
    out.speed = std::sqrt(speed2);
    out.turn = turn;
}

void CorrectionRecorder::closeStretch(Figures& f, Stretch& st, const SensorExternBase& s) {
    const int a = st.first, b = st.last(), step = st.pixelStep();
    const std::uint64_t n = st.points();
    const double maxArm2 = st.maxArm2;
    // The line goes on after the pixels worked out here.
    st.first = b + step;
    st.maxArm2 = 0.0;
    if (n == 0 || !st.counted) return;
    f.points += n;
    if (!st.timed) {
        f.withoutTime += n;
        return;
    }
    if (s.samples == nullptr || s.count <= 0) {
        f.withoutSample += n;
        return;
    }
    const double pixelTime = st.pixelTime, lineTime = st.lineTime, offset = st.offset;
    const auto time = [&](int p) { return SyncDataTime::pixelValueOf(p, pixelTime, lineTime, offset); };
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
    // Points with from <= time < to: both counts are of a prefix or a suffix of the points.
    const auto countBetween = [&](double from, double to) {
        return countPoints([&](int p) { return time(p) >= from; }) - countPoints([&](int p) { return time(p) >= to; });
    };
    // Points between two elements that interpolate, counted interval by interval.
    std::uint64_t interpolated = 0;
    if (s.interpolation() && ascending(s)) {
        const double lo = std::min(time(a), time(b)), hi = std::max(time(a), time(b));
        int j = nearestSample(s, lo, s.index);
        if (j > 0 && syncAt(s, j) > lo) --j;
        const int last = nearestSample(s, hi, j);
        if (last - j > kWideSpan) {
            // A line across very many samples (stamps far apart): every point between the
            // first and the last sample counts.
            interpolated = countBetween(syncAt(s, 0), syncAt(s, s.count - 1));
        } else {
            for (; j + 1 < s.count && syncAt(s, j) <= hi; ++j) {
                if (!s.interpolates(j)) continue;
                interpolated += countBetween(syncAt(s, j), syncAt(s, j + 1));
            }
        }
    }
    f.interpolated += interpolated;

    // The samples the stretch's points were given, from the earliest point's to the latest's.
    const double lo = std::min(time(a), time(b)), hi = std::max(time(a), time(b));
    // The container's index is still where the stretch's last point took it.
    const bool asc = ascending(s);
    const int first = nearestFrom(s, asc, lo, f.nearHint - 1), last = nearestFrom(s, asc, hi, s.index - 1);
    f.nearHint = last;
    const int kLo = std::min(first, last), kHi = std::max(first, last);
    // The elements that placed the points: an interpolated point takes the element on
    // the far side of it as well. A point placed by one that is not finite has no bound.
    int placedLo = kLo, placedHi = kHi;
    if (interpolated > 0) placedElements(s, lo, hi, placedLo, placedHi);
    const bool notFinite = f.sampleLines.note(placedLo, placedHi, st.line());
    const double arm = std::sqrt(maxArm2);
    double maxTime = std::max(std::fabs(lo - syncAt(s, first)), std::fabs(hi - syncAt(s, last)));
    // The largest speed and turn rate of the intervals beside those samples, and (when
    // interpolating) the largest deviation within them; over all samples for a line
    // across very many of them.
    IntervalFigures around;
    if (kHi - kLo > kWideSpan) {
        if (!f.overall.ready || (s.interpolation() && !f.overall.withDeviation)) {
            scanIntervals(f, s, 0, s.count - 1, f.overall);
            f.overall.ready = true;
            f.overall.withDeviation = s.interpolation();
        }
        around = f.overall;
    } else {
        scanIntervals(f, s, kLo, kHi, around);
    }
    const double speed = around.speed, turn = around.turn;
    maxTime = std::max(maxTime, around.halfGap);
    const double worstDeviation = interpolated > 0 ? around.deviation + around.deviationPerArm * arm : kNaN;
    if (!asc) maxTime = kNaN;  // worked out from the sampled points below
    const double nearestBound = (speed + turn * arm) * (maxTime + st.slack);
    const double interpolatedBound = worstDeviation + (speed + turn * arm) * st.slack;

    // One point of each group of points into the percentiles, with its own time and
    // the stretch's rates and largest lever arm.
    double sampledTime = 0.0;
    int k = first;
    for (int i = std::min(kSampleEvery - 1, lastIndex);; i = std::min(i + kSampleEvery, lastIndex)) {
        const double v = time(a + i * step);
        k = nearestFrom(s, asc, v, k);
        const double dt = std::fabs(v - syncAt(s, k));
        sampledTime = std::max(sampledTime, dt);
        f.timeDistances.add(dt);
        const double bound = intervalOf(s, v, k) >= 0 ? interpolatedBound : (speed + turn * arm) * (dt + st.slack);
        if (!std::isnan(bound) && !notFinite) f.bounds.add(bound);
        if (i == lastIndex) break;
    }
    if (std::isnan(maxTime)) maxTime = sampledTime;
    f.maxTimeDistance = std::max(f.maxTimeDistance, maxTime);

    double bound = interpolated == n ? interpolatedBound : interpolated == 0 ? nearestBound
                                                                              : std::max(nearestBound, interpolatedBound);
    if (interpolated > 0 && interpolated < n && (std::isnan(nearestBound) || std::isnan(interpolatedBound))) bound = kNaN;
    if (notFinite) bound = kNaN;
    if (std::isnan(bound))
        f.boundUnknown += n;
    else
        f.maxBound = std::max(f.maxBound, bound);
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
}

void CorrectionRecorder::fillTotal(qkworld::ContainerReport& report) const {
    Figures sum;
    OctaveHistogram times, bounds;
    for (const Figures& f : figures_) {
        sum.points += f.points;
        sum.withoutTime += f.withoutTime;
        sum.withoutSample += f.withoutSample;
        sum.before += f.before;
        sum.after += f.after;
        sum.interpolated += f.interpolated;
        sum.boundUnknown += f.boundUnknown;
        sum.maxTimeDistance = std::max(sum.maxTimeDistance, f.maxTimeDistance);
        sum.maxBound = std::max(sum.maxBound, f.maxBound);
        times.merge(f.timeDistances);
        bounds.merge(f.bounds);
    }
    fillFigures(sum, report, times, bounds);
    // Lines outside: those of the container with the most (with one container, its own).
    const Figures* most = nullptr;
    for (const Figures& f : figures_)
        if (most == nullptr || f.linesOutside > most->linesOutside) most = &f;
    report.linesOutside = most != nullptr ? most->linesOutside : 0;
    report.outsideLines = most != nullptr ? most->ranges : std::vector<qkworld::LineRange>();
}

}  // namespace qkworld_detail
