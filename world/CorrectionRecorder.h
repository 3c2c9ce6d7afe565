#pragma once
// The point figures of the correction report, gathered while a host reads a scan.
// Per point only the pixel and the largest lever arm are kept; the rest is worked
// out once per stretch of consecutive pixels of a line, from the line's time as the
// sync source turned it into point times. Nothing here allocates, logs or locks
// once it is made.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <list>
#include <vector>

#include "host/qks.h"
#include "sensors/SensorExternBase.h"
#include "world/CorrectionReport.h"
#include "world/PointKey.h"
#include "world/SampleChecks.h"

namespace qkworld_detail {

// Counts of positive values in bins of 1/16 octave from 2^-30 to 2^20 (about 1 ns
// to 12 days, 1 nm to 1000 km); smaller values in the first bin, larger in the last.
class OctaveHistogram {
public:
    void add(double v) {
        std::uint64_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        // Exponent and the top four mantissa bits of a positive double grow with it.
        const std::int64_t key = static_cast<std::int64_t>(bits >> 48) - kLowKey;
        const std::int64_t bin = key < 0 ? 0 : key >= kBins ? kBins - 1 : key;
        ++counts_[static_cast<std::size_t>(bin)];
        ++total_;
    }
    // The upper edge of the bin that holds the q-th quantile (0 < q <= 1); 0 when empty.
    double quantileUpperEdge(double q) const;
    std::uint64_t total() const { return total_; }
    void merge(const OctaveHistogram& other);

private:
    static constexpr std::int64_t kLowKey = (1023 - 30) << 4;
    static constexpr std::int64_t kBins = 50 << 4;
    std::array<std::uint64_t, kBins> counts_{};
    std::uint64_t total_ = 0;
};

class CorrectionRecorder {
public:
    // One point in each group of this many pixels goes into the percentiles.
    static constexpr int kSampleEvery = 128;

    // One set of figures for each container in sensors, in list order. lastNotNumbers:
    // the elements of the last container that hold values read as no number.
    CorrectionRecorder(const std::list<SensorExternBase*>& sensors, const ElementRuns& lastNotNumbers) {
        adopt(sensors, lastNotNumbers);
    }
    // Takes on containers appended since (a later ReadSensors); keeps the figures so far.
    void adopt(const std::list<SensorExternBase*>& sensors, const ElementRuns& lastNotNumbers);
    // The lines whose points the marked elements of container k placed.
    const SampleLines* sampleLines(std::size_t k) const { return k < count_ ? &figures_[k].sampleLines : nullptr; }

    // Before container k evaluates the reader's current point; px, py are the point
    // as it reaches the container.
    void note(std::size_t k, const SensorExternBase& s, QKSLinebyline* reader, double px, double py) {
        if (k == 0) {
            noteFirst(s, reader, px, py);
            return;
        }
        if (k >= count_) return;
        Figures& f = figures_[k];
        Stretch& st = f.stretch;
        const std::uint64_t at = pointKey(*reader);
        if (at == st.next)
            st.next += st.step;
        else
            openStretch(f, st, s, reader, at);
        st.maxArm2 = std::max(st.maxArm2, px * px + py * py);
    }
    // note for the first container, whose stretch is kept here so that it costs no
    // look-up (without figures for it, the stretch is followed and dropped).
    void noteFirst(const SensorExternBase& s, QKSLinebyline* reader, double px, double py) {
        Stretch& st = first_;
        const std::uint64_t at = pointKey(*reader);
        if (at == st.next)
            st.next += st.step;
        else
            openFirst(s, reader, at);
        st.maxArm2 = std::max(st.maxArm2, px * px + py * py);
    }

    // Works out the open stretch of every container in sensors (the list the figures
    // were made for) and ends it, so that a change of mode does not reach back to
    // points read before it.
    void closeOpen(const std::list<SensorExternBase*>& sensors);

    // The point figures of container k, which s now is, into report (the rest of it is
    // left as it is), with its open stretch worked out first.
    void fill(std::size_t k, const SensorExternBase* s, qkworld::ContainerReport& report);
    // The sum over all containers, after fill for each of them.
    void fillTotal(qkworld::ContainerReport& report) const;

    // Adds the figures of the lines that follow these, read by another world of the same
    // configuration, with every stretch closed in both; the result is what one recorder
    // gathers over both sets of lines.
    void append(const CorrectionRecorder& later);
    // Adds to lines and ranges (as addOutsideLine made them) the later lines' count and
    // ranges, as addOutsideLine would have gone on line by line.
    static void appendLines(std::uint64_t& lines, std::vector<qkworld::LineRange>& ranges, std::uint64_t laterLines,
                            const std::vector<qkworld::LineRange>& later);
    // Makes figures gathered with another world's containers those of sensors (the same
    // configuration), so that fill takes them as its own.
    void rebind(const std::list<SensorExternBase*>& sensors);

    // Counts line once more among the lines with points outside the samples and adds
    // it to ranges (extending the last range when it follows on; at most kMaxRanges).
    static void addOutsideLine(std::uint64_t& lines, std::vector<qkworld::LineRange>& ranges, int line) {
        ++lines;
        if (!ranges.empty() && ranges.back().last + 1 == line)
            ranges.back().last = line;
        else if (ranges.size() < qkworld::ContainerReport::kMaxRanges)
            ranges.push_back({line, line});
    }

private:
    // Pixels first, first + step, ... last of one line, evaluated by one container in
    // that order: consecutive pixels, or every step-th one (a host that reads every
    // other pixel, or a line backwards), so that such reading opens no stretch per point.
    struct Stretch {
        // The point that continues the stretch, one step after its last point (line -1,
        // pixel -1 with step 1: none yet).
        std::uint64_t next = pointKey(-1, -1);
        // The step between its points as a difference of keys; set by its second point.
        std::uint64_t step = 1;
        bool stepped = false;
        int first = 0;
        std::uint64_t lastKey() const { return next - step; }
        int line() const { return lineOfKey(lastKey()); }
        int last() const { return pixelOfKey(lastKey()); }
        int pixelStep() const { return static_cast<int>(static_cast<std::int64_t>(step)); }
        // Its points: none when last lies before first in the step's direction.
        std::uint64_t points() const {
            const long span = static_cast<long>(last()) - first;
            return span == 0 || (span > 0) == (pixelStep() > 0) ? static_cast<std::uint64_t>(span / pixelStep()) + 1 : 0;
        }
        double maxArm2 = 0.0;
        bool counted = false;  // the container was in use
        // The line's time as the sync source gave it: pixel p at p * pixelTime + lineTime + offset.
        bool timed = false;
        double pixelTime = 0.0, lineTime = 0.0, offset = 0.0, slack = 0.0;
    };
    // The rates of this many intervals are kept: more than a line of usual length spans.
    static constexpr int kRateCache = 64;
    // The rate of one interval between samples when interpolating, kept because the
    // next lines mostly ask again, and, once asked for, the deviation of an interpolated
    // pose from the rates of the interval and its two neighbours.
    struct IntervalRate {
        int interval = -1;
        bool known = false;
        double vx = 0.0, vy = 0.0, vz = 0.0, turn = 0.0;
        bool deviated = false;
        double deviation = 0.0, deviationPerArm = 0.0;
    };
    // What the intervals beside a run of samples give: the largest speed, turn rate and
    // half gap, and the largest deviation of an interpolated pose (deviation +
    // deviationPerArm * arm). NaN where the samples tell nothing.
    struct IntervalFigures {
        bool ready = false, withDeviation = false;
        double speed = std::nan(""), turn = std::nan("");
        double halfGap = 0.0;
        double deviation = std::nan(""), deviationPerArm = std::nan("");
    };
    struct Figures {
        const SensorExternBase* container = nullptr;  // compared only, to see a new container
        std::array<IntervalRate, kRateCache> rates;   // by interval modulo kRateCache
        IntervalFigures overall;                       // over all samples, made when first needed
        double spanStart = 0.0, spanEnd = 0.0;  // first and last finite sync value
        bool hasSpan = false;
        std::uint64_t points = 0, withoutTime = 0, withoutSample = 0, before = 0, after = 0, interpolated = 0;
        std::uint64_t linesOutside = 0, boundUnknown = 0;
        std::vector<qkworld::LineRange> ranges;  // capacity kMaxRanges, reserved when made
        int lastOutsideLine = -1;
        double maxTimeDistance = 0.0, maxBound = 0.0;
        int nearHint = 0;  // the sample nearest to the end of the last stretch, where the next one mostly starts
        OctaveHistogram timeDistances, bounds;
        SampleLines sampleLines;
        Stretch stretch;  // of the containers after the first
    };

    // Continues st with the point at, when st holds one point and at is another pixel of
    // its line, or closes it and opens one at at; sets st.next either way.
    void openStretch(Figures& f, Stretch& st, const SensorExternBase& s, QKSLinebyline* reader, std::uint64_t at);
    static bool takesStep(Stretch& st, std::uint64_t at);
    void openFirst(const SensorExternBase& s, QKSLinebyline* reader, std::uint64_t at);
    void closeStretch(Figures& f, Stretch& st, const SensorExternBase& s);
    Stretch& stretchOf(std::size_t k) { return k == 0 ? first_ : figures_[k].stretch; }
    static void scanIntervals(Figures& f, const SensorExternBase& s, int kLo, int kHi, IntervalFigures& out);
    // The speed, turn rate and half gap of scanIntervals, straight from the samples.
    static void scanRates(const SensorExternBase& s, int kLo, int kHi, IntervalFigures& out);
    // The interval from sample i to i + 1 in the cache, its rate worked out; and with a
    // known rate its deviation as well. The look-up is inline, the work out of line.
    static IntervalRate& rateAt(Figures& f, const SensorExternBase& s, int i) {
        IntervalRate& cached = f.rates[static_cast<std::size_t>(i) % kRateCache];
        if (cached.interval != i) workOutRate(cached, s, i);
        return cached;
    }
    static const IntervalRate& deviationAt(Figures& f, const SensorExternBase& s, int j) {
        IntervalRate& c = rateAt(f, s, j);
        if (c.known && !c.deviated) workOutDeviation(f, s, j, c);
        return c;
    }
    static void workOutRate(IntervalRate& c, const SensorExternBase& s, int i);
    static void workOutDeviation(Figures& f, const SensorExternBase& s, int j, IntervalRate& c);
    // A line across more samples than this takes the figures over all of them.
    static constexpr int kWideSpan = 256;
    static void fillFigures(const Figures& f, qkworld::ContainerReport& report, const OctaveHistogram& times,
                            const OctaveHistogram& bounds);

    Stretch first_;  // the first container's
    std::vector<Figures> figures_;
    std::size_t count_ = 0;  // figures_.size()
};

}  // namespace qkworld_detail
