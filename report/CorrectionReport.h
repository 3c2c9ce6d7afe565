#pragma once
// How well the sensors corrected a scan: what a host can show its user without any
// ground truth. DynamicWorld::correctionReport() fills it.

#include <cstdint>
#include <string>
#include <vector>

#include "common/qkworld_api.h"

namespace qkworld {

// What is wrong with a sensor configuration or with the points it corrected, one kind each.
enum class ProblemKind {
    noConfiguration,   // no sensor configuration beside the scan, or one that cannot be read
    xmlError,          // the configuration does not parse; what parsed is used
    readFailed,        // reading the configuration failed part way; no sensors
    noTimeBase,        // the combined container has no sync source: it corrects no point
    noSamples,         // a sensor in use has no samples
    noSyncValue,       // samples without a sync value
    mergeDropped,      // samples of a later sensor not merged (another sync value, or beyond the first's count)
    notAscending,      // sync values that fall from one element to the next
    duplicates,        // elements at the same sync value as the one before
    gaps,              // spacings longer than three times the median spacing
    pointsWithoutTime, // points on lines without a record
    pointsOutside,     // points whose time lies before the first or after the last sample
    boundUnknown,      // points whose estimated error the samples do not allow
    motionUnresolved,  // points whose samples turn or change speed too fast to follow between them
    notNumbers,        // sample values whose text reads as no number: they keep 0 (-1 for a sync value or flag)
    notFinite,         // elements whose sync value or pose is not finite ("nan", "inf"): their points count unknown
    implausibleSteps,  // steps between elements far above the drive's own speed or turn rate
    withoutPosition,   // elements without a position (a later position sensor's samples not merged, or too few)
    withoutAngle,      // elements without an angle, likewise
    fewSamples,        // fewer than three elements: the motion between samples is not followed
    unitMismatch,      // a sensor in use whose unit word is no unit of its kind ("grad" for an angle): read unconverted
    useNotNumber,      // a sensor whose use text reads as no number ("true"): not in use
    syncTimeUnread,    // the time base's h, m, s or pulse start not read as written (s="0,5" reads as 0)
    noPulse,           // a pulse time base on a scan whose pulse counter never changes: line 0 at sync 0
    lineTimesUnknown,  // points of a last line with no line before it read: no time of their own, no estimate
};

// Stable word for a kind, as in the JSON report: "no-configuration", "points-outside", ...
QKWORLD_API const char* problemName(ProblemKind kind);

// Lines first..last (reader indices).
struct LineRange {
    std::int32_t first = 0;
    std::int32_t last = 0;
};

// "3, 7-9, ..." for a message: the first few ranges of lines lines.
std::string rangesWords(const std::vector<LineRange>& ranges, std::uint64_t lines);

struct ReportProblem {
    ProblemKind kind;
    std::int64_t count = 0;  // how many items (samples, elements, points, ...) it concerns
    std::string text;        // one line for a user
    // The scan lines it concerns, as ranges (at most ContainerReport::kMaxRanges; lineCount
    // counts them all): from the points read, or (coverageReport) from the lines' times;
    // none where neither was looked at or it concerns no line of its own.
    std::uint64_t lineCount = 0;
    std::vector<LineRange> lines;
};

// Points on some lines, with those lines as ranges (at most ContainerReport::kMaxRanges;
// lines counts them all).
struct PointLines {
    std::uint64_t points = 0;
    std::uint64_t lines = 0;
    std::vector<LineRange> ranges;
};

// What one combined container did with the points, or the sum over all of them (total).
struct ContainerReport {
    // The samples.
    std::int32_t elements = 0;
    bool hasTimeBase = false;
    double spanStart = 0.0, spanEnd = 0.0;  // first and last sync value given (finite ones); NaN when none
    double medianSpacing = 0.0;             // s between neighbouring elements; 0 with fewer than two

    // The points; all zero until points were read with the report collecting.
    std::uint64_t points = 0;          // points evaluated while the container was in use
    std::uint64_t withoutTime = 0;     // on lines without a record, or without a time base
    std::uint64_t withoutSample = 0;   // a time, but no sample to correct by
    std::uint64_t before = 0;          // time before the first sample
    std::uint64_t after = 0;           // time after the last sample
    std::uint64_t interpolated = 0;    // corrected by an interpolated pose
    std::uint64_t linesOutside = 0;    // lines holding points before or after the samples
    std::vector<LineRange> outsideLines;  // those lines, as ranges (at most kMaxRanges; see linesOutside)
    // Time from each point to the sample it was given, s; NaN without points.
    double maxTimeDistance = 0.0;
    double p95TimeDistance = 0.0;
    // Estimated distance of a corrected point from where it belongs, m, from what
    // the samples move and turn within that time at the point's lever arm; NaN
    // without points. boundUnknown counts points for which the samples tell nothing
    // (a single sample, or only samples at one time).
    double maxBound = 0.0;
    double p95Bound = 0.0;
    std::uint64_t boundUnknown = 0;
    std::uint64_t boundNoEstimate = 0;    // of those, points whose samples' rates allow no estimate (not-finite ones aside)
    std::uint64_t linesUnknown = 0;       // lines holding such points
    std::vector<LineRange> unknownLines;  // those lines, as ranges (at most kMaxRanges)
    // Points on lines whose samples turn by more than 5 degrees, or change speed by more
    // than a quarter, from one sample to the next: their bound may fall short.
    std::uint64_t unresolvedPoints = 0;
    std::uint64_t linesUnresolved = 0;
    std::vector<LineRange> unresolvedLines;
    // Points on the last line with no line before it: their times are unknown (each
    // takes the line's stamp) and they count in boundUnknown.
    PointLines timesUnknown;

    static constexpr std::size_t kMaxRanges = 32;
};

struct CorrectionReport {
    std::string configuration;  // the sensor configuration's path; empty when none was named
    bool configurationRead = false;
    bool interpolation = false;  // points were corrected by interpolated poses
    bool pointsCounted = false;  // the point figures come from the points read (setReport)
    bool linesCounted = false;   // coverage comes from the lines' times (coverageReport)
    std::vector<ContainerReport> containers;
    ContainerReport total;
    std::vector<ReportProblem> problems;  // in ProblemKind order; empty: nothing to warn about
};

}  // namespace qkworld
