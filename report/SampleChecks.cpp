#include "report/SampleChecks.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "common/PoseUnset.h"
#include "report/CorrectionRecorder.h"
#include "sensors/SensorDataMatrix.h"
#include "sensors/SensorExternBase.h"

namespace qkworld_detail {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

const SensorDataMatrix* elementAt(const SensorExternBase& s, int i) {
    return s.poseAt(i);
}

bool finiteElement(const SensorDataMatrix& e) {
    if (!std::isfinite(e.syncValue)) return false;
    for (double v : e.matrix.m)
        if (!std::isfinite(v)) return false;
    return true;
}

// A sync value that places an element in time: finite and given (-1: none read).
bool timed(const SensorDataMatrix* e) { return e != nullptr && std::isfinite(e->syncValue) && e->syncValue != -1.0; }

double medianOf(std::vector<double>& v) {
    if (v.empty()) return kNaN;
    const auto mid = v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2);
    std::nth_element(v.begin(), mid, v.end());
    return *mid;
}

// The median of the known values (not NaN) of rates from..to, of every stride-th.
double knownMedian(const std::vector<double>& rates, std::size_t from, std::size_t to, std::vector<double>& scratch,
                   std::size_t stride = 1) {
    scratch.clear();
    for (std::size_t i = from; i < to; i += stride)
        if (!std::isnan(rates[i])) scratch.push_back(rates[i]);
    return medianOf(scratch);
}

// The drive's own median is a yardstick ten times below what is marked: of a long
// drive, that of some 8192 steps spread evenly over it is as good and far quicker.
constexpr std::size_t kDriveMedianSteps = 8192;

// How many times rate is above the larger of the two medians, when that makes it
// implausible; 0 otherwise.
double excess(double rate, double drive, double local, double floor) {
    if (!(rate > floor)) return 0.0;
    const double reference = std::max(std::isnan(drive) ? 0.0 : drive, std::isnan(local) ? 0.0 : local);
    if (!(rate > kImplausibleFactor * reference)) return 0.0;
    return reference > 0.0 ? rate / reference : std::numeric_limits<double>::infinity();
}

// The speed and turn rate of the step from a to b, both finite elements placed in
// time; NaN where the two do not give one. Estimates: a step so long that its square
// overflows is implausible all the same, and the turn needs no last bits.
void stepRates(const SensorDataMatrix& a, const SensorDataMatrix& b, double& speed, double& turn) {
    speed = turn = kNaN;
    const double span = b.syncValue - a.syncValue;
    if (!(span > 0.0) || !std::isfinite(span)) return;
    const double per = 1.0 / span;
    const double* ma = a.matrix.m;
    const double* mb = b.matrix.m;
    if (a.poseX != qkworld::kPoseUnset && b.poseX != qkworld::kPoseUnset) {
        const double dx = mb[3] - ma[3], dy = mb[7] - ma[7], dz = mb[11] - ma[11];
        speed = std::sqrt(dx * dx + dy * dy + dz * dz) * per;
    }
    PoseChange change;
    if (a.poseAngle != qkworld::kPoseUnset && b.poseAngle != qkworld::kPoseUnset && poseChange(a, b, change, true))
        turn = std::fabs(change.angle) * per;
}

// Marks the steps far above the drive's own and the local speed or turn rate; speeds
// and turns hold each step's from element i to i + 1.
void markImplausibleSteps(const SensorExternBase& s, const std::vector<double>& speeds,
                          const std::vector<double>& turns, SampleChecks& out) {
    std::vector<double> scratch;
    const std::size_t stride = std::max<std::size_t>(1, speeds.size() / kDriveMedianSteps);
    out.medianSpeed = knownMedian(speeds, 0, speeds.size(), scratch, stride);
    out.medianTurn = knownMedian(turns, 0, turns.size(), scratch, stride);
    double worst = 0.0;
    ElementRuns& marked = out.of(SampleCheck::implausibleStep);
    for (std::size_t i = 0; i < speeds.size(); ++i) {
        if (!(speeds[i] > kSpeedFloor) && !(turns[i] > kTurnFloor)) continue;
        // The seven steps around this one: a single wrong sample spoils two of them.
        const std::size_t from = i < 3 ? 0 : i - 3, to = std::min(speeds.size(), i + 4);
        // The local median only where the drive's own does not already clear the step.
        const auto byRate = [&](const std::vector<double>& rates, double drive, double floor) {
            const double rate = rates[i];
            if (excess(rate, drive, 0.0, floor) == 0.0) return 0.0;
            return excess(rate, drive, knownMedian(rates, from, to, scratch), floor);
        };
        const double bySpeed = byRate(speeds, out.medianSpeed, kSpeedFloor);
        const double byTurn = byRate(turns, out.medianTurn, kTurnFloor);
        if (bySpeed == 0.0 && byTurn == 0.0) continue;
        ++out.implausibleSteps;
        marked.addRange(static_cast<std::int32_t>(i), static_cast<std::int32_t>(i + 1));
        if (std::max(bySpeed, byTurn) > worst) {
            worst = std::max(bySpeed, byTurn);
            const SensorDataMatrix* a = elementAt(s, static_cast<int>(i));
            const SensorDataMatrix* b = elementAt(s, static_cast<int>(i + 1));
            out.worstStepAt = a->syncValue;
            out.worstStepSpan = b->syncValue - a->syncValue;
            out.worstStepDistance = speeds[i] * out.worstStepSpan;
            out.worstStepTurn = turns[i] * out.worstStepSpan;
        }
    }
}

// The share of the drive's time of the marked elements: each element stands for half
// the time to its neighbours on either side; by count where the elements span no time.
double shareOfTime(const SensorExternBase& s, const ElementRuns& marked, std::int64_t elements) {
    if (marked.empty()) return 0.0;
    std::vector<double> cell(static_cast<std::size_t>(s.count), 0.0);
    for (int i = 0; i + 1 < s.count; ++i) {
        const SensorDataMatrix* a = elementAt(s, i);
        const SensorDataMatrix* b = elementAt(s, i + 1);
        if (!timed(a) || !timed(b)) continue;
        const double gap = b->syncValue - a->syncValue;
        if (!(gap > 0.0) || !std::isfinite(gap)) continue;
        cell[static_cast<std::size_t>(i)] += gap / 2.0;
        cell[static_cast<std::size_t>(i + 1)] += gap / 2.0;
    }
    double all = 0.0, part = 0.0;
    for (double c : cell) all += c;
    for (const ElementRuns::Run& r : marked.runs)
        for (std::int32_t i = r.first; i <= r.last; ++i) part += cell[static_cast<std::size_t>(i)];
    if (!(all > 0.0) || !std::isfinite(all))
        return elements > 0 ? static_cast<double>(marked.elements) / static_cast<double>(elements) : 0.0;
    return part / all;
}

}  // namespace

bool ElementRuns::touches(std::int32_t lo, std::int32_t hi) const {
    const auto it =
        std::lower_bound(runs.begin(), runs.end(), lo, [](const Run& r, std::int32_t v) { return r.last < v; });
    return it != runs.end() && it->first <= hi;
}

std::string ElementRuns::text() const {
    std::string s;
    for (std::size_t i = 0; i < runs.size() && i < 8; ++i) {
        s += (s.empty() ? "" : ", ") + std::to_string(runs[i].first);
        if (runs[i].last != runs[i].first) s += "-" + std::to_string(runs[i].last);
    }
    if (runs.size() > 8) s += ", ...";
    return s;
}

SampleChecks checkSamples(const SensorExternBase& s, const ReadMarks& read) {
    SampleChecks out;
    const int n = s.samples != nullptr ? s.count : 0;
    out.elements = n;
    bool anyPosition = false, anyAngle = false;
    ElementRuns withoutPosition, withoutAngle;
    std::vector<double> speeds(static_cast<std::size_t>(std::max(n - 1, 0)), kNaN), turns(speeds);
    // One pass: the elements lie apart in memory, so each is looked at once, with the
    // step from the one before while that is still at hand.
    const SensorDataMatrix* before = nullptr;  // finite and placed in time, else null
    for (int i = 0; i < n; ++i) {
        if (const SensorDataBase* any = s.samples[i]) {
            const double v = any->syncValue;
            if (std::isfinite(v) && v != -1.0) {
                out.firstSync = out.hasSpan ? std::min(out.firstSync, v) : v;
                out.lastSync = out.hasSpan ? std::max(out.lastSync, v) : v;
                out.hasSpan = true;
            }
            // Out of order, or two at one time (a NaN is neither above nor equal): the
            // lookup may give a point either of the two, at a time not its own.
            if (i > 0 && s.samples[i - 1] != nullptr) {
                const double previous = s.samples[i - 1]->syncValue;
                if (v == previous) {
                    ++out.sameSync;
                    out.of(SampleCheck::sameSync).addRange(i - 1, i);
                } else if (!(v > previous)) {
                    ++out.notAscending;
                    out.of(SampleCheck::notAscending).addRange(i - 1, i);
                }
            }
        }
        const SensorDataMatrix* e = elementAt(s, i);
        const SensorDataMatrix* at = nullptr;
        if (e != nullptr) {
            if (finiteElement(*e))
                at = timed(e) ? e : nullptr;
            else
                out.of(SampleCheck::notFinite).add(i);
            if (e->poseX != qkworld::kPoseUnset)
                anyPosition = true;
            else
                withoutPosition.add(i);
            if (e->poseAngle != qkworld::kPoseUnset)
                anyAngle = true;
            else
                withoutAngle.add(i);
        }
        if (before != nullptr && at != nullptr)
            stepRates(*before, *at, speeds[static_cast<std::size_t>(i - 1)], turns[static_cast<std::size_t>(i - 1)]);
        before = at;
    }
    for (const ElementRuns::Run& r : read.notNumbers.runs)
        if (r.first < n) out.of(SampleCheck::notNumber).addRange(r.first, std::min(r.last, n - 1));
    if (read.unitMismatch && n > 0) out.of(SampleCheck::unitMismatch).addRange(0, n - 1);
    if (read.withoutSamples && n > 0) out.of(SampleCheck::withoutSamples).addRange(0, n - 1);
    if (read.useNotNumber && n > 0) out.of(SampleCheck::useNotNumber).addRange(0, n - 1);
    if (read.syncTimeUnread && n > 0) out.of(SampleCheck::syncTimeUnread).addRange(0, n - 1);
    markImplausibleSteps(s, speeds, turns, out);
    // A drive without any position (angle) has no sensor of it: nothing is missing then.
    if (anyPosition) {
        out.withoutPositionShare = shareOfTime(s, withoutPosition, n);
        out.of(SampleCheck::withoutPosition) = std::move(withoutPosition);
    }
    if (anyAngle) {
        out.withoutAngleShare = shareOfTime(s, withoutAngle, n);
        out.of(SampleCheck::withoutAngle) = std::move(withoutAngle);
    }
    // Every point such a container places lies where the motion is not followed.
    if (n > 0 && n < 3) out.of(SampleCheck::fewSamples).addRange(0, n - 1);
    return out;
}

void placedElements(const SensorExternBase& s, double tLo, double tHi, int& lo, int& hi) {
    if (!s.interpolation() || !s.heldAscending() || lo < 0 || hi >= s.count) return;
    lo -= lo > 0 && s.samples[lo]->syncValue > tLo;
    hi += hi + 1 < s.count && s.samples[hi]->syncValue < tHi;
}

void SampleLines::reset(const SampleChecks& checks) {
    *this = SampleLines();
    for (int c = 0; c < kSampleChecks; ++c) {
        marked_[c] = checks.marked[c];
        any_ = any_ || !marked_[c].empty();
        lines_[c].ranges.reserve(qkworld::ContainerReport::kMaxRanges);
    }
}

bool SampleLines::noteMarked(std::int32_t lo, std::int32_t hi, int line) {
    bool notFinite = false;
    for (int c = 0; c < kSampleChecks; ++c) {
        if (!marked_[c].touches(lo, hi)) continue;
        if (c == static_cast<int>(SampleCheck::notFinite)) notFinite = true;
        Lines& l = lines_[c];
        if (l.last == line) continue;
        l.last = line;
        CorrectionRecorder::addOutsideLine(l.count, l.ranges, line);
    }
    return notFinite;
}

}  // namespace qkworld_detail
