#include "sensors/SensorExternBase.h"

#include <cmath>
#include <typeinfo>

#include "sensors/NearestInterval.h"
#include "sensors/SensorDataBase.h"
#include "sensors/SyncDataTime.h"

SensorExternBase::~SensorExternBase() {
    clearSamples();
    delete syncSource;
}

void SensorExternBase::allocate(int n) {
    clearSamples();
    if (n <= 0) return;
    samples = new SensorDataBase*[static_cast<std::size_t>(n)]();
    capacity = n;
}

void SensorExternBase::clearSamples() {
    if (!borrowedSamples) {
        for (std::int32_t i = 0; i < count; ++i) delete samples[i];
        delete[] samples;
    }
    borrowedSamples = false;
    samples = nullptr;
    capacity = 0;
    count = 0;
    // The old index would point into the freed array.
    index = -1;
    lastSyncValue = -1.0;
    orderedCount_ = -1;
    poseCount_ = 0;
    syncStore_.reset();
    syncData_ = nullptr;
    syncSize_ = 0;
    segment_ = Segment();
    interpolated_ = false;
    forgetNearInterval();
}

void SensorExternBase::forgetNearInterval() {
    nearLo_ = 1.0;
    nearHi_ = 0.0;
    nearIndex_ = -2;  // no index
    nearCount_ = -1;
    nearSamples_ = nullptr;
}

void SensorExternBase::moveIndex(double v) {
    // Mostly v has just left the interval of index for that of the next sample on its
    // side; within that one the sample is the one lookup gives.
    if (nearIntervalCurrent()) {
        const int next = v > nearHi_ ? index + 1 : v < nearLo_ ? index - 1 : -1;
        double lo, hi;
        if (next >= 0 && nearIntervalOf(next, lo, hi) && v >= lo && v <= hi) {
            index = next;
            nearIndex_ = next;
            nearLo_ = lo;
            nearHi_ = hi;
            return;
        }
    }
    if (!stillNearest(v)) index = lookup(v);
    if (!nearIntervalCurrent()) setNearInterval();
}

bool SensorExternBase::nearIntervalOf(int i, double& lo, double& hi) const {
    const std::size_t n = syncSize_;
    if (n == 0 || n != static_cast<std::size_t>(count) || samples == nullptr || i < 0) return false;
    return nearestInterval(syncData_, n, static_cast<std::size_t>(i), lo, hi);
}

void SensorExternBase::setNearInterval() {
    forgetNearInterval();
    nearIndex_ = index;
    nearCount_ = count;
    nearSamples_ = samples;
    double lo, hi;
    if (nearIntervalOf(index, lo, hi)) {
        nearLo_ = lo;
        nearHi_ = hi;
    }
}

void SensorExternBase::prepare() {
    segment_ = Segment();
    forgetNearInterval();
    poseCount_ = 0;
    while (poseCount_ < count && samples[poseCount_] != nullptr &&
           typeid(*samples[poseCount_]) == typeid(SensorDataMatrix))
        ++poseCount_;
    syncStore_.reset();
    syncData_ = nullptr;
    syncSize_ = 0;
    if (count <= 0 || !samples) return;
    markOrder();
    if (!ordered_) return;
    auto values = std::make_shared<std::vector<double>>();
    values->reserve(static_cast<std::size_t>(count));
    for (std::int32_t i = 0; i < count; ++i) values->push_back(samples[i]->syncValue);
    syncData_ = values->data();
    syncSize_ = values->size();
    syncStore_ = std::move(values);
}

void SensorExternBase::prepareLike(const SensorExternBase& model) {
    // Only what model's reading never changes is read here: model may be reading points
    // on its own thread meanwhile. Its sync values exist only where its prepare found
    // its samples ascending.
    if (samples != model.samples || count != model.count || model.syncStore_ == nullptr ||
        model.syncSize_ != static_cast<std::size_t>(count)) {
        prepare();
        return;
    }
    segment_ = Segment();
    forgetNearInterval();
    poseCount_ = model.poseCount_;
    ordered_ = true;
    orderedCount_ = count;
    syncStore_ = model.syncStore_;
    syncData_ = model.syncData_;
    syncSize_ = model.syncSize_;
}

void SensorExternBase::markOrder() {
    ordered_ = ascends();
    orderedCount_ = count;
}

bool SensorExternBase::ascends() const {
    for (int i = 0; i < count; ++i) {
        const double s = samples[i]->syncValue;
        if (!std::isfinite(s) || (i > 0 && s < samples[i - 1]->syncValue)) return false;
    }
    return true;
}

void SensorExternBase::setInterpolation(bool on) {
    interpolate_ = on;
    interpolated_ = false;
    if (SyncDataTime* time = timeBase()) time->usePreviousPeriod(on);
}

void SensorExternBase::loadSegment(int j) { segment_ = segmentAt(j); }

bool SensorExternBase::interpolates(int j) const {
    return syncSize_ == static_cast<std::size_t>(count) && j >= 0 && j + 1 < poseCount_ &&
           segmentAt(j).usable;
}

SensorExternBase::Segment SensorExternBase::segmentAt(int j) const {
    Segment segment;
    segment.first = j;
    const auto& a = *static_cast<const SensorDataMatrix*>(samples[j]);
    const auto& b = *static_cast<const SensorDataMatrix*>(samples[j + 1]);
    const double* s = syncData_;
    // Neither end shares its sync value with a neighbour: there the samples disagree on the pose.
    if ((j > 0 && s[j - 1] == s[j]) || (j + 2 < count && s[j + 2] == s[j + 1]) || !(s[j + 1] > s[j]))
        return segment;
    // Both ends give the same pose values: an unset value stays unset.
    const auto unset = [](float v) { return v == SensorDataMatrix::kPoseUnset; };
    if (unset(a.poseX) != unset(b.poseX) || unset(a.poseY) != unset(b.poseY) || unset(a.poseZ) != unset(b.poseZ) ||
        unset(a.poseAngle) != unset(b.poseAngle))
        return segment;
    const IntervalMotion m = motionOf(j);
    if (!m.known) return segment;
    segment.start = s[j];
    segment.end = s[j + 1];
    segment.turnRate = m.turn;
    segment.smallTurn = std::fabs(m.angle) < 1e-3;
    segment.vx = m.vx;
    segment.vy = m.vy;
    segment.vz = m.vz;
    segment.usable = true;
    return segment;
}

IntervalMotion SensorExternBase::motionOf(int j) const {
    IntervalMotion m;
    const SensorDataMatrix* a = poseAt(j);
    const SensorDataMatrix* b = poseAt(j + 1);
    PoseChange change;
    if (a == nullptr || b == nullptr || !poseChange(*a, *b, change)) return m;
    const double span = b->syncValue - a->syncValue;
    m.span = span;
    m.angle = change.angle;
    m.turn = change.angle / span;
    m.vx = change.dx / span;
    m.vy = change.dy / span;
    m.vz = change.dz / span;
    m.known = std::isfinite(span) && std::isfinite(m.turn) && std::isfinite(m.vx) && std::isfinite(m.vy) &&
              std::isfinite(m.vz);
    return m;
}

void SensorExternBase::createSync(const std::string& type, QKSLinebyline* reader, int hour, int minute,
                                  double second, bool pulseMode) {
    if (type != "time") return;
    SyncDataBase* made = new SyncDataTime(reader, hour, minute, second, pulseMode);
    delete syncSource;
    syncSource = made;
}

void SensorExternBase::setSync(const std::string& type, QKSLinebyline* reader, int hour, int minute,
                               double second, bool pulseMode) {
    syncType = type;
    syncHour = hour;
    syncMinute = minute;
    syncSecond = second;
    createSync(type, reader, hour, minute, second, pulseMode);
    syncOffset = syncSource ? syncSource->getOffset() : 0.0;
}

int SensorExternBase::findSample(double v, int last, int first) const {
    if (!samples || first < 0 || last < first || last >= count) return -1;
    // The halving of the range, written as a loop; both halves keep mid.
    for (;;) {
        const int mid = first + (last - first) / 2;
        const double atMid = samples[mid]->syncValue;
        if (atMid == v) return mid;
        if (last - first < 20) break;
        if (atMid > v)
            last = mid;
        else
            first = mid;
    }
    double d = std::fabs(v - samples[first]->syncValue);
    for (int i = first + 1; i <= last; ++i) {
        const double e = std::fabs(v - samples[i]->syncValue);
        if (e > d) return i - 1;
        d = e;
    }
    return last;
}

namespace {

inline double distance(SensorDataBase* const* s, int i, double v) { return std::fabs(v - s[i]->syncValue); }

}  // namespace

int SensorExternBase::sampleFor(double v, int near) const {
    if (count <= 0 || !samples) return -1;
    const int n = count;
    if (!heldAscending() || !std::isfinite(v)) return findSample(v, n - 1, 0);

    // Still at sample near: it is strictly nearer than both neighbours, so it is the
    // single nearest sample (with ascending values the distances fall, then rise).
    SensorDataBase* const* s = samples;
    if (near >= 0 && near < n) {
        const double d = distance(s, near, v);
        if ((near == 0 || distance(s, near - 1, v) > d) && (near == n - 1 || distance(s, near + 1, v) > d))
            return near;
    }

    // With ascending values the distances fall up to the last sample at or below
    // v (lo) and rise from the one after it (hi). A single nearest sample is what
    // the halving search finds too, and so is the later of two equally near ones
    // (below); longer runs of equal distances go to it.
    // Bracket v between lo (<= v, or -1) and hiBound (> v, or n) with two steps
    // out from sample near, which the points of a scan follow closely.
    const int start = (near >= 0 && near < n) ? near : 0;
    int lo, hiBound;
    if (s[start]->syncValue <= v) {
        lo = start;
        hiBound = n;
        for (int step = 1, tries = 0; tries < 2; step *= 2, ++tries) {
            const int probe = lo + step;
            if (probe >= n) break;
            if (s[probe]->syncValue > v) {
                hiBound = probe;
                break;
            }
            lo = probe;
        }
    } else {
        lo = -1;
        hiBound = start;
        for (int step = 1, tries = 0; tries < 2; step *= 2, ++tries) {
            const int probe = hiBound - step;
            if (probe < 0) break;
            if (s[probe]->syncValue <= v) {
                lo = probe;
                break;
            }
            hiBound = probe;
        }
    }
    // A far jump: the halving search itself is the quickest way there (its first
    // split points stay in the cache from one jump to the next).
    if (hiBound - lo > 4) return findSample(v, n - 1, 0);
    while (hiBound - lo > 1) {
        const int m = lo + (hiBound - lo) / 2;
        if (s[m]->syncValue <= v)
            lo = m;
        else
            hiBound = m;
    }
    const int hi = lo + 1;
    int best;
    if (lo < 0) {
        best = 0;
        if (n > 1 && !(distance(s, 1, v) > distance(s, 0, v))) return findSample(v, n - 1, 0);
    } else if (hi >= n) {
        best = lo;
        if (lo > 0 && !(distance(s, lo - 1, v) > distance(s, lo, v))) return findSample(v, n - 1, 0);
    } else {
        const double dl = distance(s, lo, v);
        const double dh = distance(s, hi, v);
        if (dl < dh) {
            best = lo;
            if (lo > 0 && !(distance(s, lo - 1, v) > dl)) return findSample(v, n - 1, 0);
        } else {
            // Of two equally near, the halving search keeps both in its range (a split
            // below v takes its first, one above v its last) and its scan goes on past
            // lo to hi, which it returns where the distance then rises.
            best = hi;
            if (hi + 1 < n && !(distance(s, hi + 1, v) > dh)) return findSample(v, n - 1, 0);
        }
    }
    return best;
}
