#pragma once
// The point figures of the correction report, gathered on the per-point path while
// a host reads a scan: counters, two histograms and a few cached rates per combined
// container. Nothing here allocates, logs or locks once it is made.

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

// The point figures are kept per run of points that share a line, a sample and
// (interpolated) a segment: per point only a few maxima and counters change, and
// a run is folded into the container's figures when the next one starts. Each
// point of the first kExactPoints, and every 16th after them, also goes into the
// histograms of the 95th percentiles with its own bound.
class CorrectionRecorder {
public:
    static constexpr std::uint64_t kExactPoints = 4096;

    // One set of figures for each container in sensors, in list order.
    explicit CorrectionRecorder(const std::list<SensorExternBase*>& sensors) { adopt(sensors); }
    // Takes on containers appended since (a later ReadSensors); keeps the figures so far.
    void adopt(const std::list<SensorExternBase*>& sensors);

    // After container k evaluated the reader's current point; px, py are the point
    // as it reached the container, before the sample moved it.
    void note(std::size_t k, const SensorExternBase& s, QKSLinebyline* reader, double px, double py) {
        if (k >= figures_.size() || !s.use) return;
        Figures& f = figures_[k];
        ++f.points;
        const double v = s.currentSyncValue;
        if (s.syncSource == nullptr || std::isnan(v)) {
            ++f.withoutTime;
            return;
        }
        const int i = s.index;
        if (i < 0 || i >= s.count) {
            ++f.withoutSample;
            return;
        }
        const int line = reader->CurrentLine();
        const int segment = s.lastInterpolated() ? s.segmentStart() : -1;
        Run& r = f.run;
        if (line != r.line || i != r.index || segment != r.segment) startRun(f, s, line, i, segment);
        ++r.points;
        if (v < f.spanStart || v > f.spanEnd) noteOutside(f, v, line);
        const double dt = std::fabs(v - r.sync);
        const double late = dt + r.slack;
        const double arm2 = px * px + py * py;
        r.maxTime = std::max(r.maxTime, dt);
        r.maxArm2 = std::max(r.maxArm2, arm2);
        r.maxLever2 = std::max(r.maxLever2, late * late * arm2);
        if (f.points <= kExactPoints || (f.points & 15) == 0) sample(f, dt, late, arm2);
    }

    // The point figures of container k into report (the rest of it is left as it is).
    void fill(std::size_t k, qkworld::ContainerReport& report) const;
    // The sum over all containers.
    void fillTotal(qkworld::ContainerReport& report) const;
    std::size_t size() const { return figures_.size(); }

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
    // Points that share a line, a sample and a segment (-1: the nearest sample applied).
    // A point's bound is base + perArm * arm (interpolated) or late * (base + perArm * arm)
    // (nearest sample), with arm its lever arm and late its time distance plus the slack.
    struct Run {
        int line = -1, index = -1, segment = -1;
        std::uint64_t points = 0;
        double sync = 0.0;             // the sample's sync value
        double slack = 0.0;            // time uncertainty of the line's points
        double base = 0.0, perArm = 0.0;
        double maxTime = 0.0, maxArm2 = 0.0, maxLever2 = 0.0;  // largest dt, arm^2, (late * arm)^2
    };
    // What a finished run adds to the container's figures.
    struct Folded {
        double maxTimeDistance = 0.0, maxBound = 0.0;
        std::uint64_t interpolated = 0, boundUnknown = 0;
    };
    struct Figures {
        double spanStart = 0.0, spanEnd = -1.0;  // finite sync values; the whole line when none
        std::uint64_t points = 0, withoutTime = 0, withoutSample = 0, before = 0, after = 0;
        std::uint64_t linesOutside = 0;
        std::vector<qkworld::LineRange> ranges;  // capacity kMaxRanges, reserved when made
        int lastOutsideLine = -1;   // the last line counted in linesOutside
        Run run;
        Folded folded;              // the runs before run
        int rateIndex = -1;         // element whose rates speed and turnRate hold
        double speed = 0.0, turnRate = 0.0;  // m/s and rad/s of the samples around it
        int deviationStart = -1;    // segment whose deviations are held
        double positionDeviation = 0.0, angleDeviation = 0.0;
        OctaveHistogram timeDistances, bounds;
    };

    static void startRun(Figures& f, const SensorExternBase& s, int line, int index, int segment);
    static void fold(const Run& run, Folded& into);
    static void sample(Figures& f, double dt, double late, double arm2);
    static void noteOutside(Figures& f, double v, int line);
    static void loadRates(Figures& f, const SensorExternBase& s, int i);
    static void loadDeviation(Figures& f, const SensorExternBase& s, int j);
    static void fillFigures(const Figures& f, const Folded& folded, qkworld::ContainerReport& report,
                            const OctaveHistogram& times, const OctaveHistogram& bounds);
    // The runs of f with its open run folded in.
    static Folded foldedSoFar(const Figures& f);

    std::vector<const SensorExternBase*> containers_;
    std::vector<Figures> figures_;
};

}  // namespace qkworld_detail
