#include "world/CorrectionRecorder.h"

#include <algorithm>
#include <limits>
#include <typeinfo>

#include "sensors/SensorDataMatrix.h"
#include "sensors/SyncDataTime.h"

namespace qkworld_detail {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

const SensorDataMatrix* poseElement(const SensorExternBase& s, int i) {
    if (s.samples == nullptr || i < 0 || i >= s.count || s.samples[i] == nullptr) return nullptr;
    SensorDataBase* e = s.samples[i];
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
    if (!(std::fabs(span) > 0.0) || !std::isfinite(span) || !poseChange(*ea, *eb, change)) return false;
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

void CorrectionRecorder::adopt(const std::list<SensorExternBase*>& sensors) {
    std::size_t k = 0;
    for (const SensorExternBase* s : sensors) {
        if (k < containers_.size() && containers_[k] == s) {
            ++k;
            continue;
        }
        // A new container (or one put in place of another): its figures start at zero.
        if (k >= containers_.size()) {
            containers_.push_back(s);
            figures_.emplace_back();
        } else {
            containers_[k] = s;
            figures_[k] = Figures();
        }
        Figures& f = figures_[k];
        f.ranges.reserve(qkworld::ContainerReport::kMaxRanges);
        for (int i = 0; s != nullptr && s->samples != nullptr && i < s->count; ++i) {
            const double v = s->samples[i] != nullptr ? s->samples[i]->syncValue : kNaN;
            if (!std::isfinite(v)) continue;
            if (f.spanStart > f.spanEnd) {
                f.spanStart = f.spanEnd = v;
            } else {
                f.spanStart = std::min(f.spanStart, v);
                f.spanEnd = std::max(f.spanEnd, v);
            }
        }
        // Without a finite sync value no point lies outside the samples.
        if (f.spanStart > f.spanEnd) {
            f.spanStart = -std::numeric_limits<double>::infinity();
            f.spanEnd = std::numeric_limits<double>::infinity();
        }
        ++k;
    }
    containers_.resize(k);
    figures_.resize(k);
}

void CorrectionRecorder::startRun(Figures& f, const SensorExternBase& s, int line, int index, int segment) {
    Run& r = f.run;
    fold(r, f.folded);
    if (line != r.line) {
        r.slack = 0.0;
        if (typeid(*s.syncSource) == typeid(SyncDataTime))
            r.slack = static_cast<const SyncDataTime*>(s.syncSource)->lineSlack();
    }
    r.line = line;
    r.index = index;
    r.segment = segment;
    r.points = 0;
    r.sync = s.samples[index]->syncValue;
    r.maxTime = r.maxArm2 = r.maxLever2 = 0.0;
    if (index != f.rateIndex) loadRates(f, s, index);
    if (segment < 0) {
        r.base = f.speed;
        r.perArm = f.turnRate;
    } else {
        if (segment != f.deviationStart) loadDeviation(f, s, segment);
        r.base = f.positionDeviation + f.speed * r.slack;
        r.perArm = f.angleDeviation + f.turnRate * r.slack;
    }
}

// The largest bound of a run is at most what its largest time and lever give.
void CorrectionRecorder::fold(const Run& r, Folded& into) {
    const std::uint64_t points = r.points;
    if (points == 0) return;
    into.maxTimeDistance = std::max(into.maxTimeDistance, r.maxTime);
    if (r.segment >= 0) into.interpolated += points;
    const double bound = r.segment >= 0 ? r.base + r.perArm * std::sqrt(r.maxArm2)
                                        : r.base * (r.maxTime + r.slack) + r.perArm * std::sqrt(r.maxLever2);
    if (std::isnan(bound))
        into.boundUnknown += points;
    else
        into.maxBound = std::max(into.maxBound, bound);
}

void CorrectionRecorder::sample(Figures& f, double dt, double late, double arm2) {
    const Run& r = f.run;
    f.timeDistances.add(dt);
    const double arm = std::sqrt(arm2);
    const double bound = r.segment >= 0 ? r.base + r.perArm * arm : late * (r.base + r.perArm * arm);
    if (!std::isnan(bound)) f.bounds.add(bound);
}

CorrectionRecorder::Folded CorrectionRecorder::foldedSoFar(const Figures& f) {
    Folded all = f.folded;
    fold(f.run, all);
    return all;
}

void CorrectionRecorder::noteOutside(Figures& f, double v, int line) {
    if (v < f.spanStart)
        ++f.before;
    else
        ++f.after;
    if (line == f.lastOutsideLine) return;
    f.lastOutsideLine = line;
    addOutsideLine(f.linesOutside, f.ranges, line);
}

void CorrectionRecorder::loadRates(Figures& f, const SensorExternBase& s, int i) {
    f.rateIndex = i;
    f.speed = f.turnRate = kNaN;
    Rate r;
    bool any = false;
    for (int a : {i - 1, i}) {
        if (!rateBetween(s, a, a + 1, r)) continue;
        f.speed = any ? std::max(f.speed, r.speed()) : r.speed();
        f.turnRate = any ? std::max(f.turnRate, std::fabs(r.turn)) : std::fabs(r.turn);
        any = true;
    }
}

// How far the interpolated pose may stray between elements j and j + 1: where the
// rate of change lies within [lo, hi] over the segment, the linear interpolation is
// off by at most span * (hi - lo) / 4. The rates of the segment and its neighbours
// stand in for the rates within it.
void CorrectionRecorder::loadDeviation(Figures& f, const SensorExternBase& s, int j) {
    f.deviationStart = j;
    f.positionDeviation = f.angleDeviation = kNaN;
    Rate lo, hi, r;
    bool any = false;
    for (int a : {j - 1, j, j + 1}) {
        if (!rateBetween(s, a, a + 1, r)) continue;
        if (!any) {
            lo = hi = r;
            any = true;
            continue;
        }
        lo.vx = std::min(lo.vx, r.vx), hi.vx = std::max(hi.vx, r.vx);
        lo.vy = std::min(lo.vy, r.vy), hi.vy = std::max(hi.vy, r.vy);
        lo.vz = std::min(lo.vz, r.vz), hi.vz = std::max(hi.vz, r.vz);
        lo.turn = std::min(lo.turn, r.turn), hi.turn = std::max(hi.turn, r.turn);
    }
    const SensorDataMatrix* a = poseElement(s, j);
    const SensorDataMatrix* b = poseElement(s, j + 1);
    if (!any || a == nullptr || b == nullptr) return;
    const double quarter = std::fabs(b->syncValue - a->syncValue) / 4.0;
    const Rate spread{hi.vx - lo.vx, hi.vy - lo.vy, hi.vz - lo.vz, hi.turn - lo.turn};
    f.positionDeviation = quarter * spread.speed();
    f.angleDeviation = quarter * spread.turn;
}

void CorrectionRecorder::fillFigures(const Figures& f, const Folded& folded, qkworld::ContainerReport& report,
                                     const OctaveHistogram& times, const OctaveHistogram& bounds) {
    report.points = f.points;
    report.withoutTime = f.withoutTime;
    report.withoutSample = f.withoutSample;
    report.before = f.before;
    report.after = f.after;
    report.interpolated = folded.interpolated;
    report.boundUnknown = folded.boundUnknown;
    const bool timed = times.total() > 0;
    report.maxTimeDistance = timed ? folded.maxTimeDistance : kNaN;
    report.p95TimeDistance = timed ? std::min(times.quantileUpperEdge(0.95), folded.maxTimeDistance) : kNaN;
    const bool bounded = bounds.total() > 0;
    report.maxBound = bounded ? folded.maxBound : kNaN;
    report.p95Bound = bounded ? std::min(bounds.quantileUpperEdge(0.95), folded.maxBound) : kNaN;
}

void CorrectionRecorder::fill(std::size_t k, qkworld::ContainerReport& report) const {
    if (k >= figures_.size()) return;
    const Figures& f = figures_[k];
    fillFigures(f, foldedSoFar(f), report, f.timeDistances, f.bounds);
    report.linesOutside = f.linesOutside;
    report.outsideLines = f.ranges;
}

void CorrectionRecorder::fillTotal(qkworld::ContainerReport& report) const {
    Figures sum;
    Folded all;
    OctaveHistogram times, bounds;
    for (const Figures& f : figures_) {
        sum.points += f.points;
        sum.withoutTime += f.withoutTime;
        sum.withoutSample += f.withoutSample;
        sum.before += f.before;
        sum.after += f.after;
        const Folded one = foldedSoFar(f);
        all.interpolated += one.interpolated;
        all.boundUnknown += one.boundUnknown;
        all.maxTimeDistance = std::max(all.maxTimeDistance, one.maxTimeDistance);
        all.maxBound = std::max(all.maxBound, one.maxBound);
        times.merge(f.timeDistances);
        bounds.merge(f.bounds);
    }
    fillFigures(sum, all, report, times, bounds);
    // Lines outside: those of the container with the most (with one container, its own).
    const Figures* most = nullptr;
    for (const Figures& f : figures_)
        if (most == nullptr || f.linesOutside > most->linesOutside) most = &f;
    report.linesOutside = most != nullptr ? most->linesOutside : 0;
    report.outsideLines = most != nullptr ? most->ranges : std::vector<qkworld::LineRange>();
}

}  // namespace qkworld_detail
