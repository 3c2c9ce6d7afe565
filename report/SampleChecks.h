#pragma once
// What the elements of a combined container say about the samples behind them:
// values that are not finite, steps no vehicle makes, elements that lack a position
// or an angle, too few elements. The points stay as the samples give them; the
// correction report tells, and names the lines whose points those elements placed.

#include <cstdint>
#include <string>
#include <vector>

#include "report/CorrectionReport.h"

class SensorExternBase;

namespace qkworld_detail {

// Element indexes, as runs first..last in ascending order.
struct ElementRuns {
    struct Run {
        std::int32_t first = 0, last = 0;
    };
    std::vector<Run> runs;
    std::int64_t elements = 0;  // how many indexes the runs hold

    // Adds first..last; first must not lie before the first index of the last run.
    void addRange(std::int32_t first, std::int32_t last) {
        if (!runs.empty() && first <= runs.back().last + 1) {
            if (last > runs.back().last) {
                elements += last - runs.back().last;
                runs.back().last = last;
            }
            return;
        }
        runs.push_back({first, last});
        elements += static_cast<std::int64_t>(last) - first + 1;
    }
    void add(std::int32_t i) { addRange(i, i); }
    bool empty() const { return runs.empty(); }
    // Whether any index from lo to hi is held.
    bool touches(std::int32_t lo, std::int32_t hi) const;
    // "5, 17-18, ..." (the first few runs).
    std::string text() const;
};

// The checks, one set of marked elements each.
// fewSamples marks every element of a container with fewer than three; notAscending
// and sameSync mark an element whose sync value falls below (equals) the one before,
// with that one.
// unitMismatch marks every element of a container one of whose sensors' unit words
// measures another thing than its values, withoutSamples every element of one that a
// sensor in use gave no sample, useNotNumber every element of one beside which a sensor
// is left out for a use text that reads as no number, syncTimeUnread every element of
// one whose time base comes from a sync time that does not read as written.
enum class SampleCheck {
    notFinite,
    notNumber,
    implausibleStep,
    withoutPosition,
    withoutAngle,
    fewSamples,
    notAscending,
    sameSync,
    unitMismatch,
    withoutSamples,
    useNotNumber,
    syncTimeUnread
};
constexpr int kSampleChecks = 12;

struct SampleChecks {
    std::int32_t elements = 0;
    ElementRuns marked[kSampleChecks];
    // Implausible steps: how many, and the largest (at the sync value it starts from).
    std::int64_t implausibleSteps = 0;
    // Elements whose sync value is below (equal to) the one before.
    std::int64_t notAscending = 0, sameSync = 0;
    // Distance, turn and medians NaN where the elements give none (no position or angle).
    double worstStepAt = 0.0, worstStepSpan = 0.0, worstStepDistance = 0.0, worstStepTurn = 0.0;  // s, s, m, rad
    double medianSpeed = 0.0, medianTurn = 0.0;  // the drive's own, m/s and rad/s
    // Share of the drive's time (0..1) of the elements without a position or an angle.
    double withoutPositionShare = 0.0, withoutAngleShare = 0.0;
    // The smallest and largest sync value given (finite, not -1), of any kind of element.
    bool hasSpan = false;
    double firstSync = 0.0, lastSync = 0.0;  // s

    const ElementRuns& of(SampleCheck c) const { return marked[static_cast<int>(c)]; }
    ElementRuns& of(SampleCheck c) { return marked[static_cast<int>(c)]; }
};

// A step between neighbouring elements is implausible when its speed (turn rate) is
// more than this many times both the drive's median and the median of the seven
// steps around it, and above the floor below.
constexpr double kImplausibleFactor = 10.0;
constexpr double kSpeedFloor = 1.0;                     // m/s
constexpr double kTurnFloor = 5.0 * 3.141592653589793 / 180.0;  // rad/s

// What the reader found in the samples of the container it made: the elements holding
// values that read as no number (sample i merges into element i), and whether a sensor
// in use has a unit word that does not fit its kind, or no samples, and whether a
// sensor's use text reads as no number.
struct ReadMarks {
    ElementRuns notNumbers;
    bool unitMismatch = false;
    bool withoutSamples = false;
    bool useNotNumber = false;
    bool syncTimeUnread = false;
};

// The checks of container s, with what the reader found in its samples.
SampleChecks checkSamples(const SensorExternBase& s, const ReadMarks& read);

// The elements lo..hi of s that placed the points with times from tLo to tHi, given
// lo and hi nearest to those times: widened by the element on the far side of each
// end when s interpolates between ascending samples.
void placedElements(const SensorExternBase& s, double tLo, double tHi, int& lo, int& hi);

// The lines whose points the marked elements of one container placed, gathered
// while the points are read: one set of line ranges per check.
class SampleLines {
public:
    void reset(const SampleChecks& checks);
    // The stretch of line's points was placed by the elements lo..hi (some of them
    // perhaps outside the container); true when one of them is not finite.
    bool note(std::int32_t lo, std::int32_t hi, int line) {
        if (!any_) return false;
        return noteMarked(lo, hi, line);
    }
    const std::vector<qkworld::LineRange>& ranges(SampleCheck c) const { return lines_[static_cast<int>(c)].ranges; }
    // Adds the lines noted while the lines after these were read, by other figures of
    // the same container's elements.
    void append(const SampleLines& later);
    std::uint64_t lines(SampleCheck c) const { return lines_[static_cast<int>(c)].count; }

private:
    bool noteMarked(std::int32_t lo, std::int32_t hi, int line);
    struct Lines {
        std::vector<qkworld::LineRange> ranges;  // at most ContainerReport::kMaxRanges
        std::uint64_t count = 0;
        int last = -1;
    };
    bool any_ = false;
    ElementRuns marked_[kSampleChecks];
    Lines lines_[kSampleChecks];
};

}  // namespace qkworld_detail
