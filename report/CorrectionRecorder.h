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
#include "report/CorrectionReport.h"
#include "report/PointKey.h"
#include "report/SampleChecks.h"
#include "sensors/SensorExternBase.h"

namespace qkworld_detail {

// Counts of values at least 0 in bins of 1/16 octave from 2^-30 to 2^20 (about 1 ns
// to 12 days, 1 nm to 1000 km); smaller values in the first bin, larger in the last.
// A run of evenly spaced values goes in at once: each of its values counts in its own
// bin or a higher one, never more than one spacing higher, so that no quantile comes
// out below the values'. Counts are whole numbers of 2^-20 points, so that merging
// two histograms gives exactly the histogram of all their values.
class OctaveHistogram {
public:
    void add(double v) {
        counts_[binOf(v)] += kUnit;
        ++total_;
    }
    // n values spread evenly from lo to hi (lo <= hi; all at hi when n is 1), times
    // times over.
    void addRun(double lo, double hi, std::uint64_t n, std::uint64_t times = 1);
    // The upper edge of the bin that holds the q-th quantile (0 < q <= 1); 0 when empty.
    double quantileUpperEdge(double q) const;
    std::uint64_t total() const { return total_; }
    void merge(const OctaveHistogram& other);

private:
    static constexpr std::int64_t kLowKey = (1023 - 30) << 4;
    static constexpr std::int64_t kBins = 50 << 4;
    static constexpr std::int64_t kUnit = std::int64_t{1} << 20;
    static std::size_t binOf(double v) {
        std::uint64_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        // Exponent and the top four mantissa bits of a positive double grow with it.
        const std::int64_t key = static_cast<std::int64_t>(bits >> 48) - kLowKey;
        return static_cast<std::size_t>(key < 0 ? 0 : key >= kBins ? kBins - 1 : key);
    }
    // The smallest double of a bin (0 for the first, which takes everything below it).
    static double lowerEdge(std::int64_t bin);
    std::array<std::int64_t, kBins> counts_{};
    // Per-bin counts that run on over the bins above and double with each octave (the
    // bins of an octave are twice as wide as those below): evenly spread values.
    std::array<std::int64_t, kBins> rise_{};
    std::uint64_t total_ = 0;
};

// Points on lines the report names, counted line by line as they are worked out.
struct NamedLines {
    qkworld::PointLines counted;
    int lastLine = -1;
    NamedLines() { counted.ranges.reserve(qkworld::ContainerReport::kMaxRanges); }
    // n points of line (counted once however many stretches it holds).
    void note(int line, std::uint64_t n);
    // Those of lines that follow, read by another world.
    void append(const NamedLines& later);
    // The sum of several containers': points added, lines those of the one with the most.
    void addTo(qkworld::PointLines& sum) const;
};

class CorrectionRecorder {
public:
    // One set of figures for each container in sensors, in list order. lastRead: what
    // the reader found in the samples of the last container.
    CorrectionRecorder(const std::list<SensorExternBase*>& sensors, const ReadMarks& lastRead) {
        adopt(sensors, lastRead);
    }
    // Takes on containers appended since (a later ReadSensors); keeps the figures so far.
    void adopt(const std::list<SensorExternBase*>& sensors, const ReadMarks& lastRead);
    // The lines whose points the marked elements of container k placed.
    const SampleLines* sampleLines(std::size_t k) const { return k < count_ ? &figures_[k].sampleLines : nullptr; }

    // After container k evaluated the reader's current point, which entered its line's
    // times; px, py are the point as it reached the container.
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
            openStretch(f, st, s, at);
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
            openFirst(s, at);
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

    // The figures the report counts for pixel of line, of the first container s (its
    // open stretch is worked out when it holds the pixel): the point's time and its
    // estimated error; false (both NaN) when that stretch did not hold the pixel.
    bool pointFigures(const SensorExternBase& s, int line, int pixel, double& time, double& error);
    // What the figures of container k, which s is, take pixel of line to have got, as
    // pointFigures works it out: its time, its sample and the interval j..j + 1 it was
    // interpolated in (-1: none); false when that stretch did not hold the pixel or the
    // point had no time.
    bool pointSample(std::size_t k, const SensorExternBase& s, int line, int pixel, double& time, int& sample,
                     int& segment);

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
        // The line's time as the sync source gave it: pixel p evaluated at p * pixelTime +
        // lineTime + offset, its own time p * ownPixelTime + lineTime + offset (unknown
        // without ownTimes).
        bool timed = false, ownTimes = true;
        double pixelTime = 0.0, ownPixelTime = 0.0, lineTime = 0.0, offset = 0.0;
    };
    // A stretch once worked out: its pixels in the order of their times, with what
    // each point's figures need.
    struct Worked {
        int line = -1;
        int first = 0, step = 1;  // pixel of the earliest point, and the pixel step towards later ones
        std::uint64_t n = 0;
        bool timed = false, ownTimes = true;
        double pixelTime = 0.0, ownPixelTime = 0.0, lineTime = 0.0, offset = 0.0, arm = 0.0;
        // A point's bound: rate * its time distance (from its own time to the sample it
        // got), or interpolatedBound when it gets an interpolated pose; NaN without own times.
        double rate = 0.0, interpolatedBound = 0.0;
        int pixel(std::uint64_t u) const { return first + static_cast<int>(u) * step; }
        // The time the point path evaluated point u at, and the point's own time.
        double evaluatedTime(std::uint64_t u) const {
            return SyncDataTime::pixelValueOf(pixel(u), pixelTime, lineTime, offset);
        }
        double ownTime(std::uint64_t u) const {
            return SyncDataTime::pixelValueOf(pixel(u), ownPixelTime, lineTime, offset);
        }
    };
    // The motions of the intervals the last stretches looked at, one slot for each
    // interval modulo kSlots, each known by the two elements it was worked out from:
    // the stretches of neighbouring lines share intervals, each worked out once.
    class IntervalMotions {
    public:
        const IntervalMotion& of(const SensorExternBase& s, int j) {
            if (j < 0 || j + 1 >= s.count || s.samples == nullptr) {
                outside_ = s.motionOf(j);
                return outside_;
            }
            Slot& slot = slots_[static_cast<std::size_t>(j) % kSlots];
            const SensorDataBase* a = s.samples[j];
            const SensorDataBase* b = s.samples[j + 1];
            if (slot.interval != j || slot.a != a || slot.b != b) {
                slot.interval = j;
                slot.a = a;
                slot.b = b;
                slot.motion = s.motionOf(j);
            }
            return slot.motion;
        }

    private:
        static constexpr std::size_t kSlots = 32;
        struct Slot {
            int interval = -1;
            const SensorDataBase* a = nullptr;
            const SensorDataBase* b = nullptr;
            IntervalMotion motion;
        };
        std::array<Slot, kSlots> slots_{};
        IntervalMotion outside_;
    };
    struct Figures {
        const SensorExternBase* container = nullptr;  // compared only, to see a new container
        double spanStart = 0.0, spanEnd = 0.0;  // first and last finite sync value
        bool hasSpan = false;
        std::uint64_t points = 0, withoutTime = 0, withoutSample = 0, before = 0, after = 0, interpolated = 0;
        std::uint64_t linesOutside = 0, boundUnknown = 0;
        std::vector<qkworld::LineRange> ranges;  // capacity kMaxRanges, reserved when made
        int lastOutsideLine = -1;
        std::uint64_t noEstimate = 0;    // unknown bounds the samples' rates allow no estimate for
        std::uint64_t linesUnknown = 0;  // and the lines holding them, as for the lines outside
        std::vector<qkworld::LineRange> unknownRanges;
        int lastUnknownLine = -1;
        // Likewise for the lines whose samples turn or change speed faster than they follow.
        std::uint64_t unresolvedPoints = 0, linesUnresolved = 0;
        std::vector<qkworld::LineRange> unresolvedRanges;
        int lastUnresolvedLine = -1;
        // The lines whose points have no own times (a last line with no line before it).
        NamedLines timesUnknown;
        double maxTimeDistance = 0.0, maxBound = 0.0;
        int nearHint = 0;  // the sample nearest to the end of the last stretch, where the next one mostly starts
        int nearSpan = 0;  // the samples from its first point to its last, as the next one mostly spans
        IntervalMotions motions;  // of the intervals the last stretches looked at
        OctaveHistogram timeDistances, bounds;
        SampleLines sampleLines;
        Stretch stretch;  // of the containers after the first
        Worked last;      // the stretch worked out last
    };

    // Continues st with the point at, when st holds one point and at is another pixel of
    // its line, or closes it and opens one at at; sets st.next either way.
    void openStretch(Figures& f, Stretch& st, const SensorExternBase& s, std::uint64_t at);
    static bool takesStep(Stretch& st, std::uint64_t at);
    void openFirst(const SensorExternBase& s, std::uint64_t at);
    void closeStretch(Figures& f, Stretch& st, const SensorExternBase& s);
    // The time distances and bounds of a worked-out stretch's points into f.
    static void countFigures(Figures& f, Worked& w, const SensorExternBase& s);
    // The worked-out stretch of container k, which s is, that holds pixel of line (the
    // open one worked out first when it holds it); null when none does.
    const Worked* workedHolding(std::size_t k, const SensorExternBase& s, int line, int pixel);
    // A line across more samples than this counts its interpolated points at once.
    static constexpr int kWideSpan = 256;
    Stretch& stretchOf(std::size_t k) { return k == 0 ? first_ : figures_[k].stretch; }
    // Adds f's point counts, largest figures and histograms to sum's.
    static void addPointFigures(Figures& sum, const Figures& f);
    static void fillFigures(const Figures& f, qkworld::ContainerReport& report, const OctaveHistogram& times,
                            const OctaveHistogram& bounds);

    Stretch first_;  // the first container's
    std::vector<Figures> figures_;
    std::size_t count_ = 0;  // figures_.size()
};

}  // namespace qkworld_detail
