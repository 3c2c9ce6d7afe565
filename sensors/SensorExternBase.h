#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "sensors/SensorDataMatrix.h"
#include "sensors/SensorKinds.h"
#include "sensors/SyncDataTime.h"

class QKSLinebyline;

// What the samples drive and turn over one interval between two neighbouring pose
// elements, as the container answers it (SensorExternBase::motionOf).
struct IntervalMotion {
    bool known = false;                   // both are pose elements a finite rate can be had from
    double span = 0.0;                    // s from the first sample to the second
    double angle = 0.0;                   // rad turned about the vertical axis, the shorter way
    double vx = 0.0, vy = 0.0, vz = 0.0;  // m/s
    double turn = 0.0;                    // rad/s about the vertical axis
    double speed() const { return std::sqrt(vx * vx + vy * vy + vz * vz); }
};

// The samples of one sensor (or the combined pose elements) with their time base.
class SensorExternBase {
public:
    SensorExternBase() = default;
    SensorExternBase(const SensorExternBase&) = delete;
    SensorExternBase& operator=(const SensorExternBase&) = delete;
    ~SensorExternBase();

    void allocate(int n);
    void clearSamples();
    void createSync(const std::string& type, QKSLinebyline* reader, int hour, int minute, double second,
                    bool pulseMode);
    void setSync(const std::string& type, QKSLinebyline* reader, int hour, int minute, double second,
                 bool pulseMode);
    void updateIndex(double v) {
        // Where index is strictly the nearest sample, a lookup would keep it.
        if (!inNearInterval(v)) {
            if (v == lastSyncValue) return;
            moveIndex(v);
        }
        lastSyncValue = v;
    }
    bool evaluate(QKSLinebyline* reader, double& x, double& y, double& z) {
        evaluatePoint(reader, x, y, z);
        return true;
    }
    // The sample a point is on once evaluated: samples[index] when the point had a sync
    // value and index is a held sample, else null; pose when it is called directly.
    struct PointSample {
        SensorDataBase* sample;
        bool pose;
    };
    // evaluate, telling which sample the point is now on. Inlined where it is called:
    // it runs for every point.
    __attribute__((always_inline)) PointSample evaluatePoint(QKSLinebyline* reader, double& x, double& y, double& z) {
        if (!use || !syncSource) return {nullptr, false};
        const double v = syncValue(reader);
        currentSyncValue = v;
        SensorDataBase* held;
        if (inNearInterval(v)) {
            // updateIndex keeps index, which the interval holds only for a sample of
            // samples[0..count); a NaN is never within it.
            lastSyncValue = v;
            held = samples[index];
        } else {
            // A point without a time keeps its place and the lookup state stays.
            if (std::isnan(v)) return {nullptr, false};
            updateIndex(v);
            // No sample (index -1), or an index set from outside that holds none.
            if (index < 0 || samples == nullptr || index >= count || samples[index] == nullptr)
                return {nullptr, false};
            held = samples[index];
        }
        const bool pose = poseElement(index);
        if (!(interpolate_ && applyInterpolated(v, x, y, z))) apply(*held, pose, x, y, z);
        return {held, pose};
    }
    // syncSource->value(reader), which must not be null; a SyncDataTime (final) is
    // called directly. Its type is checked on every call, so that a source replaced
    // from outside, even at the address of the old one, is never mistaken for it.
    double syncValue(QKSLinebyline* reader) const {
        if (&typeid(*syncSource) == &typeid(SyncDataTime))
            return static_cast<SyncDataTime*>(syncSource)->timeValue(reader);
        return syncSource->value(reader);
    }
    // The sync source when it is the time base of the scan's line stamps, else null.
    SyncDataTime* timeBase() const {
        return syncSource != nullptr && typeid(*syncSource) == typeid(SyncDataTime)
                   ? static_cast<SyncDataTime*>(syncSource)
                   : nullptr;
    }
    // samples[i] when it is a pose element (a SensorDataMatrix), else null, as for an i
    // outside the samples. The leading pose elements prepare found need no test (a slot
    // emptied since gives null as well).
    const SensorDataMatrix* poseAt(int i) const {
        if (samples == nullptr || i < 0 || i >= count) return nullptr;
        SensorDataBase* e = samples[i];
        if (poseElement(i)) return static_cast<const SensorDataMatrix*>(e);
        return e != nullptr && typeid(*e) == typeid(SensorDataMatrix) ? static_cast<const SensorDataMatrix*>(e)
                                                                        : nullptr;
    }
    // samples[i]->apply and ->applyRGB; pose elements known to prepare are called directly.
    void applySample(int i, double& x, double& y, double& z) const { apply(*samples[i], poseElement(i), x, y, z); }
    // Whether applySample and applySampleRGB call sample i as a pose element directly.
    bool poseElement(int i) const { return i < poseCount_; }
    void applySampleRGB(int i, QKrgb& colour) const {
        if (i < poseCount_)
            static_cast<SensorDataMatrix*>(samples[i])->SensorDataMatrix::applyRGB(colour);
        else
            samples[i]->applyRGB(colour);
    }
    // Once the samples are complete: notes the leading run of pose elements, so that
    // they are applied without the virtual call, and copies the sync values of
    // ascending samples into one array for the lookup. clearSamples forgets both.
    void prepare();
    // prepare for a copy that holds model's samples (borrowed): what model's prepare
    // found, its sync values shared rather than gathered again; prepare itself where
    // the samples are not model's or model holds no sync values for them.
    void prepareLike(const SensorExternBase& model);
    int findSample(double v, int last, int first) const;

    // Opt-in: evaluate gives a point between two pose elements the pose interpolated
    // linearly in time between them (the position component by component, the angle
    // the shorter way round) and the sync source gives the points of a line without
    // a following stamp the period of the line before. Outside the samples, at a
    // duplicate sync value, between elements that do not give the same pose values,
    // or with samples out of order, the nearest sample is applied as without it.
    void setInterpolation(bool on);
    bool interpolation() const { return interpolate_; }
    // Whether the point last evaluated got an interpolated pose, and between which
    // elements (segmentStart() and the one after it).
    bool lastInterpolated() const { return interpolated_; }
    int segmentStart() const { return segment_.first; }
    // What the samples drive and turn from element j to j + 1: unknown outside the
    // samples, between elements that are not poses turning about z, or without a
    // finite rate. The interpolated pose and the report's figures both take it.
    IntervalMotion motionOf(int j) const;
    // Whether a point between elements j and j + 1 gets an interpolated pose.
    bool interpolates(int j) const;
    // The index findSample(v, count - 1, 0) gives, -1 when empty. When the samples
    // ascend it searches outward from index instead of from the whole range.
    int lookup(double v) {
        if (count <= 0 || !samples) return -1;
        if (orderedCount_ != count) markOrder();
        return sampleFor(v, index);
    }
    // The sample a point at sync value v gets, as the point path looks it up (lookup):
    // findSample(v, count - 1, 0), -1 when empty. Where the samples were last found
    // ascending it searches outward from sample near, where most points find theirs.
    int sampleFor(double v, int near) const;
    // The interval j..j + 1 whose pose a point at sync value v that got sample nearest
    // is interpolated by, -1 where it gets the nearest sample's pose.
    int segmentFor(double v, int nearest) const {
        if (!interpolate_) return -1;
        const int j = segmentAround(v, nearest);
        return j >= 0 && segmentAt(j).usable ? j : -1;
    }

    SyncDataBase* syncSource = nullptr;
    double lastSyncValue = -1.0;
    std::int32_t index = -1;
    std::int32_t unit = unitNone;
    std::string id;
    // unusedText1, unusedText2 and unusedTexts are the design's, kept in its layout;
    // no operation uses them.
    std::string unusedText1;
    std::string unusedText2;
    std::string resolution;
    std::vector<std::string> unusedTexts;
    bool use = true;
    SensorDataBase** samples = nullptr;
    std::int32_t capacity = 0;
    std::int32_t count = 0;
    std::string syncType;
    std::int32_t syncHour = 0;
    std::int32_t syncMinute = 0;
    double syncSecond = 0.0;
    double syncOffset = 0.0;
    double currentSyncValue = 0.0;

    // The members above are the design's, in its order; those below are this
    // container's own.

    // samples, the array and every sample in it, belong to another container that
    // outlives this one (a copy for another thread): clearSamples forgets them only.
    bool borrowedSamples = false;

    // Whether the count samples held, as last looked up or prepared, ascend by
    // syncValue with finite values.
    bool heldAscending() const { return ordered_ && orderedCount_ == count; }
    // Whether the count samples held ascend by syncValue with finite values, as lookup
    // finds it.
    bool ascending() const { return orderedCount_ == count ? ordered_ : ascends(); }

private:
    // Whether samples[0..orderedCount_) ascend by syncValue with finite values;
    // worked out again whenever count changes (clearSamples forgets it). Samples
    // are not expected to change their syncValue once the container is in use.
    bool ordered_ = false;
    std::int32_t orderedCount_ = -1;

    // sample.apply, called directly for a pose element.
    __attribute__((always_inline)) static void apply(SensorDataBase& sample, bool pose, double& x, double& y,
                                                     double& z) {
        if (pose)
            static_cast<SensorDataMatrix&>(sample).SensorDataMatrix::apply(x, y, z);
        else
            sample.apply(x, y, z);
    }

    // The pose change from element first to first + 1, worked out once for each
    // segment a point falls into.
    struct Segment {
        int first = -1;  // -1: none worked out
        bool usable = false;
        bool smallTurn = false;  // the whole turn is below 1e-3 rad
        double start = 0.0;      // sync value of element first
        double end = 0.0;        // sync value of element first + 1; start == end: none
        double turnRate = 0.0;   // rad/s about z from first to first + 1, the shorter way
        double vx = 0.0, vy = 0.0, vz = 0.0;  // m/s from first to first + 1
    };

    // Applies the interpolated pose; false when the nearest sample is to be applied.
    __attribute__((always_inline)) bool applyInterpolated(double v, double& x, double& y, double& z) {
        // Most points fall into the segment of the point before.
        if (!(v >= segment_.start && v < segment_.end && segment_.usable) && !findSegment(v)) {
            interpolated_ = false;
            return false;
        }
        const int j = segment_.first;
        // Turned by the part of the turn up to v, then placed by element j and moved on.
        const double u = v - segment_.start;
        const double a = u * segment_.turnRate;
        double c, sn;
        if (segment_.smallTurn)
            smallTurn(a, c, sn);
        else
            turnBy(a, c, sn);
        const double px = x, py = y;
        x = c * px - sn * py;
        y = sn * px + c * py;
        static_cast<SensorDataMatrix*>(samples[j])->matrix.World(x, y, z);
        x += u * segment_.vx;
        y += u * segment_.vy;
        z += u * segment_.vz;
        interpolated_ = true;
        return true;
    }
    // Makes segment_ the segment j..j+1 with s[j] <= v < s[j+1], looked for at most two
    // steps from the nearest sample (more only among duplicates, which fall back
    // anyway); false when the nearest sample is to be applied.
    bool findSegment(double v) {
        const int j = segmentAround(v, index);
        if (j < 0) return false;
        if (j != segment_.first) loadSegment(j);
        return segment_.usable;
    }
    // The pose elements j, j + 1 with s[j] <= v < s[j+1], looked for at most two steps
    // from sample nearest; -1 when there are none or they hold no sync values.
    __attribute__((always_inline)) int segmentAround(double v, int nearest) const {
        const int n = count;
        if (syncSize_ != static_cast<std::size_t>(n) || nearest < 0 || nearest >= n) return -1;
        const double* s = syncData_;
        int j = nearest;
        if (v >= s[j]) {
            if (j + 1 < n && s[j + 1] <= v && (++j + 1 >= n || s[j + 1] <= v)) return -1;
        } else {
            --j;
            if (j >= 0 && s[j] > v && (--j < 0 || s[j] > v)) return -1;
        }
        if (j < 0 || j + 1 >= poseCount_) return -1;
        return j;
    }
    // Cosine and sine of a turn below 1e-3 rad: the first terms left out are below 1e-17.
    static void smallTurn(double a, double& c, double& s) {
        const double a2 = a * a;
        s = a - a * a2 * (1.0 / 6.0);
        c = 1.0 + a2 * (a2 * (1.0 / 24.0) - 0.5);
    }
    // Cosine and sine of a; a series below 0.0625 rad (terms left out below 1e-19).
    static void turnBy(double a, double& c, double& s) {
        if (std::fabs(a) < 0.0625) {
            const double a2 = a * a;
            s = a + a * a2 * (-1.0 / 6.0 + a2 * (1.0 / 120.0 + a2 * (-1.0 / 5040.0 + a2 * (1.0 / 362880.0))));
            c = 1.0 + a2 * (-0.5 + a2 * (1.0 / 24.0 + a2 * (-1.0 / 720.0 + a2 * (1.0 / 40320.0))));
        } else {
            s = std::sin(a);
            c = std::cos(a);
        }
    }
    void loadSegment(int j);
    Segment segmentAt(int j) const;

    // Works out ordered_ for the count samples held.
    void markOrder();
    bool ascends() const;
    // What lookup(v) returns when the samples were prepared ascending and index is
    // strictly nearer to v than both neighbours: index itself.
    bool stillNearest(double v) const {
        const std::size_t n = syncSize_;
        if (n == 0 || n != static_cast<std::size_t>(count) || samples == nullptr || index < 0 ||
            static_cast<std::size_t>(index) >= n || !std::isfinite(v))
            return false;
        const double* s = syncData_ + index;
        const double d = std::fabs(v - s[0]);
        return (index == 0 || std::fabs(v - s[-1]) > d) &&
               (static_cast<std::size_t>(index) + 1 == n || std::fabs(v - s[1]) > d);
    }

    // Whether v lies where index is strictly the nearest sample, worked out once for
    // each index (a NaN never does); within it stillNearest(v) holds.
    bool inNearInterval(double v) const { return v >= nearLo_ && v <= nearHi_ && nearIntervalCurrent(); }
    // Whether the interval was worked out for index, count and samples as they are.
    bool nearIntervalCurrent() const { return index == nearIndex_ && count == nearCount_ && samples == nearSamples_; }
    // The sync values at which sample i is strictly the nearest; false when the samples
    // were not prepared ascending or i holds no sample.
    bool nearIntervalOf(int i, double& lo, double& hi) const;
    // Outside the interval: index for v as lookup gives it, and the interval for it.
    void moveIndex(double v);
    // Works out the interval for index, count and samples as they are; empty when the
    // samples were not prepared ascending.
    void setNearInterval();
    void forgetNearInterval();

    // syncValue of each sample, filled by prepare when they ascend with finite values
    // (shared with copies that borrow the samples); used only while it holds count
    // values. syncData_ and syncSize_ are its data and size, or null and 0.
    std::shared_ptr<const std::vector<double>> syncStore_;
    const double* syncData_ = nullptr;
    std::size_t syncSize_ = 0;
    // samples[0..poseCount_) are SensorDataMatrix.
    std::int32_t poseCount_ = 0;
    bool interpolate_ = false;
    bool interpolated_ = false;
    Segment segment_;
    // The sync values [nearLo_, nearHi_] at which sample nearIndex_ is strictly the
    // nearest, for the count and samples array they were worked out for.
    double nearLo_ = 1.0;
    double nearHi_ = 0.0;
    std::int32_t nearIndex_ = -2;
    std::int32_t nearCount_ = -1;
    SensorDataBase** nearSamples_ = nullptr;
};
