#pragma once
// The point figures of the correction report, gathered on the per-point path while
// a host reads a scan: counters, two histograms and a few cached rates per combined
// container. Nothing here allocates, logs or locks once it is made.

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

class CorrectionRecorder {
public:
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
        if (line != f.line) enterLine(f, s, line);
        if ((v < f.spanStart || v > f.spanEnd) && f.spanStart <= f.spanEnd) noteOutside(f, v, line);

        const double dt = std::fabs(v - s.samples[i]->syncValue);
        if (i != f.rateIndex) loadRates(f, s, i);
        const double arm = std::sqrt(px * px + py * py);
        double bound;
        if (s.lastInterpolated()) {
            if (s.segmentStart() != f.deviationStart) loadDeviation(f, s, s.segmentStart());
            bound = f.positionDeviation + f.angleDeviation * arm + (f.speed + f.turnRate * arm) * f.slack;
            ++f.interpolated;
        } else {
            bound = (f.speed + f.turnRate * arm) * (dt + f.slack);
        }
        if (dt > f.maxTimeDistance) f.maxTimeDistance = dt;
        f.timeDistances.add(dt);
        if (std::isnan(bound)) {
            ++f.boundUnknown;
        } else {
            if (bound > f.maxBound) f.maxBound = bound;
            f.bounds.add(bound);
        }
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
    struct Figures {
        double spanStart = 0.0, spanEnd = -1.0;  // finite sync values; empty when start > end
        std::uint64_t points = 0, withoutTime = 0, withoutSample = 0, before = 0, after = 0, interpolated = 0;
        std::uint64_t linesOutside = 0;
        std::vector<qkworld::LineRange> ranges;  // capacity kMaxRanges, reserved when made
        int line = -1;              // the line of the last point
        int lastOutsideLine = -1;   // the last line counted in linesOutside
        double slack = 0.0;         // time uncertainty of the line's points
        int rateIndex = -1;         // element whose rates speed and turnRate hold
        double speed = 0.0;         // m/s and rad/s of the samples around it
        double turnRate = 0.0;
        int deviationStart = -1;    // segment whose deviations are held
        double positionDeviation = 0.0, angleDeviation = 0.0;
        double maxTimeDistance = 0.0, maxBound = 0.0;
        std::uint64_t boundUnknown = 0;
        OctaveHistogram timeDistances, bounds;
    };

    static void enterLine(Figures& f, const SensorExternBase& s, int line);
    static void noteOutside(Figures& f, double v, int line);
    static void loadRates(Figures& f, const SensorExternBase& s, int i);
    static void loadDeviation(Figures& f, const SensorExternBase& s, int j);
    static void fillFigures(const Figures& f, qkworld::ContainerReport& report, const OctaveHistogram& times,
                            const OctaveHistogram& bounds);

    std::vector<const SensorExternBase*> containers_;
    std::vector<Figures> figures_;
};

}  // namespace qkworld_detail
