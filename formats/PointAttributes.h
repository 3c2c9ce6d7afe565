#pragma once
// transform's figures per point beyond the cloud itself: --attributes time,error and,
// with an accuracy statement (--accuracy), sigma_h,sigma_v,tpu; --max-error and
// --max-tpu, which keep a cloud whose points are not placed well enough from being put
// in place.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "formats/PointWriter.h"
#include "report/CorrectionReport.h"
#include "report/Uncertainty.h"

class DynamicWorld;
class SensorExternBase;

namespace qkcli {

// The attributes of "time,error,sigma_h,sigma_v,tpu" (any of them, in the order
// given); throws UsageError for any other word or one given twice, naming option
// ("--attributes").
std::vector<PointAttribute> parseAttributes(const std::string& list, const std::string& option = "--attributes");
// Whether the list holds sigma_h, sigma_v or tpu, which need an accuracy statement.
bool asksUncertainty(const std::vector<PointAttribute>& attributes);

// The statement of "position=H[/V],heading=DEG,latency=S,range=M[+PPM],lever=M" (any
// of them, each once; V is H where not given); throws UsageError, naming option, for
// another key or a value that is no finite number of 0 or more.
qkworld::AccuracyStatement parseAccuracy(const std::string& text, const std::string& option = "--accuracy");

// Each point of the line just read gets the estimated error the world's report
// counted for it (NaN where unknown).
void fillPointErrors(DynamicWorld& world, ScanPoint* row, int pixels);

// Each point of the line just read, its time and estimated error filled in, gets its
// propagated uncertainty from the statement: the scanner's origin, heading, velocity
// and turn rate taken from the pose elements of timed around the point's time (the
// sample it got and its neighbour). NaN for a point without a time or pose element.
void fillPointUncertainty(const SensorExternBase& timed, const qkworld::AccuracyStatement& accuracy,
                          ScanPoint* row, int pixels);


// Points counted line by line, and the lines that hold any.
class LineTally {
public:
    explicit LineTally(int lines) : perLine_(static_cast<std::size_t>(std::max(lines, 0))) {}
    // The count of line (each line from one thread).
    void set(int line, std::uint32_t points) {
        if (line >= 0 && static_cast<std::size_t>(line) < perLine_.size()) perLine_[static_cast<std::size_t>(line)] = points;
    }
    std::uint64_t points() const;
    // The lines holding such points, as ranges (at most ContainerReport::kMaxRanges),
    // and how many there are.
    std::vector<qkworld::LineRange> lines(std::uint64_t& count) const;

private:
    std::vector<std::uint32_t> perLine_;
};

// Whether limit is a limit of the estimated error: a finite number of metres, 0 or more.
bool isErrorLimit(double limit);

// The points above a limit of a figure, the estimated error or the tpu, or without one.
class ErrorLimit : public LineTally {
public:
    ErrorLimit(double limit, int lines) : LineTally(lines), limit_(limit) {}
    // A limit of the tpu (--max-tpu).
    static ErrorLimit ofTpu(double limit, int lines) {
        ErrorLimit l(limit, lines);
        l.figure_ = &ScanPoint::tpu;
        return l;
    }
    double limit() const { return limit_; }
    // Counts the points of line above the limit or unknown.
    void check(int line, const ScanPoint* row, int pixels);
    // "3 points on 2 lines (1-2) have an estimated error above 0.05 m or none"; empty when
    // no point is above the limit.
    std::string words() const;
    // The JSON report's "max_error" of what was checked.
    nlohmann::ordered_json json() const;

private:
    double limit_;
    double ScanPoint::*figure_ = &ScanPoint::error;
};

// The points' tpu as the report gives it: the largest, the 95th percentile and the
// median, these as the upper edge of a bin 1/16 of an octave wide (never below the
// points' own), and the points without one. Lines checked on several threads at once
// add in without a lock.
class TpuTally {
public:
    void check(int line, const ScanPoint* row, int pixels);
    struct Figures {
        std::uint64_t points = 0;   // with a tpu
        std::uint64_t unknown = 0;  // without one (NaN)
        double max = 0.0, p95 = 0.0, median = 0.0;
    };
    Figures figures() const;

private:
    static constexpr int kLowestOctave = -30, kOctaves = 50, kSteps = 16;
    static constexpr int kBins = kOctaves * kSteps;
    static int binOf(double tpu);
    static double upperEdge(int bin);
    std::atomic<std::uint64_t> bins_[kBins] = {};
    std::atomic<std::uint64_t> unknown_{0};
    std::atomic<double> max_{0.0};
};
// The JSON report's "tpu" of a tally: max, p95, median (m, null without a point) and
// unknown_points.
nlohmann::ordered_json tpuJson(const TpuTally::Figures& f);
// "tpu max 0.081 m (95% 0.075 m, median 0.07 m)", with the points without one.
std::string tpuSummary(const TpuTally::Figures& f);

// The points whose x, y or z is NaN or infinite.
class NotFinite : public LineTally {
public:
    using LineTally::LineTally;
    void check(int line, const ScanPoint* row, int pixels);
    // "3 points on 2 lines (1-2) are not finite (x, y or z NaN or infinite)"; empty when
    // there are none.
    std::string words() const;
    // transform's warning for them, words and what PLY and CSV do with them; empty when
    // there are none.
    std::string warning() const;
};

using qkworld::rangesWords;

// A writer that has check look at every line before writer writes it.
using LineCheck = std::function<void(int line, const ScanPoint* row, int pixels)>;
std::unique_ptr<PointWriter> checkingWriter(std::unique_ptr<PointWriter> writer, LineCheck check);

}  // namespace qkcli
