// The correction report: the configuration's own problems, what the combined
// containers hold, and the point figures the recorder gathered.

#include "report/CorrectionReport.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "common/Text.h"
#include "report/CorrectionRecorder.h"
#include "report/SampleChecks.h"
#include "sensors/SensorExternBase.h"
#include "sensors/SensorKinds.h"
#include "sensors/SyncDataTime.h"
#include "sensors/ValueText.h"
#include "sensors/config/ConfigFindings.h"
#include "report/ReportOf.h"

namespace {

using qkcli::counted;

using qkworld::ContainerReport;
using qkworld::CorrectionReport;
using qkworld::ProblemKind;

// A time or length for a person: six significant digits.
std::string number(double v) { return qkcli::significant(v, 6); }

// The separator depends on whether s is still empty, so no count is kept; an empty list gives an
// empty text.
std::string joined(const std::vector<std::string>& items) {
    std::string s;
    for (const std::string& i : items) s += (s.empty() ? "" : ", ") + i;
    return s;
}

// What the samples of a combined container say about themselves.
struct SampleFacts {
    // Spacings longer than three times the median spacing of the same container.
    std::int64_t gaps = 0;
    // gapAt is the sync value of the sample before the largest gap. Both stay 0 while gaps is 0,
    // so they mean something only beside a count above 0.
    double largestGap = 0.0, gapAt = 0.0;
};

// Goes over the samples twice, because a gap is judged against the median, which is known only
// once the spacings have been gathered. Count, time base, span and median go into report; the gaps
// are returned, since the caller adds them up over the containers for one problem text.
SampleFacts describeSamples(const SensorExternBase& s, ContainerReport& report) {
    SampleFacts facts;
    report.elements = s.count;
    report.hasTimeBase = s.syncSource != nullptr;
    std::vector<double> spacings;
    bool any = false;
    // NaN stands for "no usable sync value"; correctionReportOf tests for it when it widens the
    // total span.
    report.spanStart = report.spanEnd = std::nan("");
    for (int i = 0; s.samples != nullptr && i < s.count; ++i) {
        // A null element reads as NaN, which fails the comparisons below, so it adds neither to
        // the span nor a spacing.
        const double v = s.samples[i] != nullptr ? s.samples[i]->syncValue : std::nan("");
        // -1 is a sample without a sync value: no part of the span.
        if (std::isfinite(v) && v != -1.0) {
            // The first value has to be assigned: std::min and std::max with NaN as their first
            // argument give NaN back, and the span would never leave it.
            report.spanStart = any ? std::min(report.spanStart, v) : v;
            report.spanEnd = any ? std::max(report.spanEnd, v) : v;
            any = true;
        }
        // A spacing needs a sample on both sides; the first element, and one after a null element,
        // have none.
        if (i == 0 || s.samples[i - 1] == nullptr) continue;
        const double before = s.samples[i - 1]->syncValue;
        // Just rising steps count as spacings. Equal or falling sync values are left to the checks
        // of the samples, and would pull the median down here.
        if (v > before && std::isfinite(v - before) && before != -1.0) spacings.push_back(v - before);
    }
    // Without one rising step there is no median to compare with: medianSpacing keeps its initial
    // value and no gap is reported.
    if (spacings.empty()) return facts;
    std::vector<double> sorted = spacings;
    // A full sort is not needed, as only the middle place is read. For an even number it is the
    // upper of the two middle values: spacings 1, 1, 1, 10 give place 2 and a median of 1, while
    // 1, 10 give place 1 and a median of 10.
    std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(sorted.size() / 2), sorted.end());
    report.medianSpacing = sorted[sorted.size() / 2];
    // Leaves out the same pairs as the first pass, so that no gap is found in a step that had no
    // part in the median.
    for (int i = 1; s.samples != nullptr && i < s.count; ++i) {
        if (s.samples[i - 1] == nullptr || s.samples[i] == nullptr) continue;
        const double before = s.samples[i - 1]->syncValue;
        const double d = s.samples[i]->syncValue - before;
        // From a sample without a sync value (-1) there is no time to span.
        if (!(d > 0.0) || !std::isfinite(d) || before == -1.0) continue;
        // Strictly more than three times: with a median of 1 s a step of 3 s is no gap, one of 3.1
        // s is.
        if (d > 3.0 * report.medianSpacing) {
            ++facts.gaps;
            // Of equally long gaps the first is kept.
            if (d > facts.largestGap) {
                facts.largestGap = d;
                facts.gapAt = before;
            }
        }
    }
    return facts;
}

// The problem starts with no lines; a caller that knows the lines sets them on r.problems.back()
// straight afterwards.
void add(CorrectionReport& r, ProblemKind kind, std::int64_t count, std::string text) {
    r.problems.push_back({kind, count, std::move(text), 0, {}});
}

// Reads nothing but r.total, so the totals have to be complete before the call: after fillTotal in
// correctionReportOf, after the walk over the lines in coverageReportOf.
void addPointProblems(CorrectionReport& r) {
    if (r.total.withoutTime > 0)
        add(r, ProblemKind::pointsWithoutTime, static_cast<std::int64_t>(r.total.withoutTime),
            counted(r.total.withoutTime, "point has", "points have") +
                " no time (lines without a record, or no time base): not corrected");
    // A point is outside on one side or the other, so the sum counts it once; the text gives the
    // two sides apart.
    const std::uint64_t outside = r.total.before + r.total.after;
    // "N points on M lines (ranges) " and what follows, with the lines.
    const auto onLines = [&r](ProblemKind kind, std::uint64_t points, std::uint64_t lines,
                              const std::vector<qkworld::LineRange>& ranges, const std::string& what) {
        // points becomes the problem's count, while lines and ranges describe where they lie.
        // ranges may cover fewer lines than lines says, which rangesWords shows by dots.
        add(r, kind, static_cast<std::int64_t>(points),
            counted(points, "point") + " on " +
                counted(lines, "line") + " (" + qkworld::rangesWords(ranges, lines) + ") " +
                what);
        // add has just appended this problem, so back() is it; nothing may be appended in between.
        r.problems.back().lineCount = lines;
        r.problems.back().lines = ranges;
    };
    if (outside > 0)
        onLines(ProblemKind::pointsOutside, outside, r.total.linesOutside, r.total.outsideLines,
                "lie outside the samples' time span " + number(r.total.spanStart) + " to " + number(r.total.spanEnd) +
                    " s (" + std::to_string(r.total.before) + " before, " + std::to_string(r.total.after) +
                    " after): they take the first or last sample");
    if (r.total.boundNoEstimate > 0)
        onLines(ProblemKind::boundUnknown, r.total.boundNoEstimate, r.total.linesUnknown, r.total.unknownLines,
                "have no estimated error: the samples around them show no change of their rates (a single sample "
                "interval, or none beside it)");
    if (r.total.unresolvedPoints > 0)
        onLines(ProblemKind::motionUnresolved, r.total.unresolvedPoints, r.total.linesUnresolved,
                r.total.unresolvedLines,
                "lie between samples that turn by more than 5 degrees or change speed by more than a quarter: the "
                "samples do not follow the motion, and the estimated error may fall short");
    if (r.total.timesUnknown.points > 0)
        onLines(ProblemKind::lineTimesUnknown, r.total.timesUnknown.points, r.total.timesUnknown.lines,
                r.total.timesUnknown.ranges,
                "have no time of their own: their line has no following stamp and no line before it was read, so "
                "they all take the line's stamp and have no estimated error");
}

// "PosXYZ samples 5, 17-18; AngleZ sample 3", the first few runs.
std::string runsText(const std::vector<sensors_detail::ConfigFindings::SampleRun>& runs) {
    // The kind is written when it differs from that of the run before, so runs of one kind have to
    // follow each other for its name to appear once. A run of one sample is a single number, a
    // longer one first-last.
    std::string s;
    for (std::size_t i = 0; i < runs.size() && i < 8; ++i) {
        const auto& run = runs[i];
        const bool sameKind = i > 0 && runs[i - 1].kind == run.kind;
        s += sameKind ? ", " : (s.empty() ? "" : "; ") + run.kind + (run.first == run.last ? " sample " : " samples ");
        s += std::to_string(run.first);
        if (run.last != run.first) s += "-" + std::to_string(run.last);
    }
    // Eight runs at most are spelled out, to keep the problem text short; the dots tell that there
    // are more.
    if (runs.size() > 8) s += ", ...";
    return s;
}

// " on 4 lines (12-15)", or nothing where no line is known.
std::string onLines(std::uint64_t count, const std::vector<qkworld::LineRange>& ranges) {
    // The leading space lets the result be appended to a text as it is, and the empty result
    // leaves that text unchanged.
    if (count == 0) return "";
    return " on " + counted(count, "line") + " (" + qkworld::rangesWords(ranges, count) + ")";
}

// A figure for a person: three significant digits.
std::string rounded(double v) { return qkcli::significant(v, 3); }

std::string degrees(double radians) { return rounded(radians * 180.0 / 3.141592653589793); }

// The sensors of a known kind for which fault holds.
template <class Fault>
std::vector<const sensors_detail::SensorSeen*> sensorsWhere(const sensors_detail::ConfigFindings& found, Fault fault) {
    // The pointers lead into found.sensors: they hold as long as found lives and its sensors are
    // not changed. A sensor whose id names no known kind is passed over before fault is asked, so
    // fault can rely on a kind.
    std::vector<const sensors_detail::SensorSeen*> out;
    for (const sensors_detail::SensorSeen& seen : found.sensors) {
        const sensors_detail::SensorKind* kind = sensors_detail::kindNamed(seen.id.c_str());
        if (kind != nullptr && fault(seen, *kind)) out.push_back(&seen);
    }
    return out;
}

// The sensors in use whose unit word, given, is not one of the units of their kind.
std::vector<const sensors_detail::SensorSeen*> unitMismatches(const sensors_detail::ConfigFindings& found) {
    return sensorsWhere(found, [](const sensors_detail::SensorSeen& seen, const sensors_detail::SensorKind& kind) {
        // An empty unit word is taken as no unit given. The test is on the unit as read; the word
        // itself serves the problem text.
        return seen.inUse && seen.hasUnit && !seen.unitWord.empty() && !sensors_detail::unitFits(kind, seen.unit);
    });
}

// The sensors whose use text reads as no number ("true", "yes", ""): not in use.
std::vector<const sensors_detail::SensorSeen*> usesNotNumbers(const sensors_detail::ConfigFindings& found) {
    // The parsed value is dropped: what matters is whether the text reads as a whole number.
    // hasUse keeps out sensors that have no use text, whose useText would otherwise be judged too.
    return sensorsWhere(found, [](const sensors_detail::SensorSeen& seen, const sensors_detail::SensorKind&) {
        int v = 0;
        return seen.hasUse && !sensors_detail::wholeNumber(seen.useText.c_str(), v);
    });
}

// What of the time base of the combined container does not read as written (the sync
// time of the first sensor in use, or the pulse block's start when it gives the time
// base), for a problem text; empty when all of it does.
std::string timeBaseUnread(const sensors_detail::ConfigFindings& found) {
    // The pulse block goes first: when it is active and gives the time, the sensors' sync times
    // are not looked at, whatever they hold, because the points do not depend on them.
    const sensors_detail::PulseSeen& pulse = found.pulse;
    if (pulse.active && pulse.useTime)
        return pulse.startUnread.empty() ? std::string()
                                         : "the pulse block's sensor:start \"" + pulse.startUnread +
                                               "\" does not read as written, read as " + number(pulse.start);
    // The first sensor that fits ends the search, so the text names one sensor even if several
    // have a sync time that was not read in full.
    for (const sensors_detail::SensorSeen& v : found.sensors)
        if (v.fixesContainer && v.hasSync && v.syncType == "time" && !v.syncTimeUnread.empty())
            return "the sync time of " + v.id + " does not read as written: " + v.syncTimeUnread + ", read as h " +
                   std::to_string(v.hour) + ", m " + std::to_string(v.minute) + ", s " + number(v.second);
    return std::string();
}

// What the checks of each container found, and the lines of the points they placed
// (null where the points were not read).
struct ContainerChecks {
    // Counted over the whole list, null and unused containers included, so that it can index the
    // recorder's figures and the marks of coverageReportOf.
    std::size_t container = 0;  // its place in the world's list
    qkworld_detail::SampleChecks checks;
    // Not owned: it points into the recorder or into the marks of coverageReportOf, which must
    // outlive this.
    const qkworld_detail::SampleLines* lines = nullptr;
};

// The checks of each container in use; the values read as no number are those of the
// last ReadSensors, whose container is the last.
std::vector<ContainerChecks> checksOf(const std::list<SensorExternBase*>& sensors,
                                      const sensors_detail::ConfigFindings& found, bool sensorsRead,
                                      const qkworld_detail::CorrectionRecorder* recorder) {
    // Containers that are null or not in use get no entry, so a place in this vector is not a
    // place in sensors; ContainerChecks::container keeps the latter.
    std::vector<ContainerChecks> checks;
    const qkworld_detail::ReadMarks read = qkworld_detail::readMarks(found);
    std::size_t k = 0;
    for (const SensorExternBase* s : sensors) {
        if (s != nullptr && s->use) {
            // The findings describe the last read alone. Earlier containers get empty marks, or
            // they would be blamed for values of another container.
            const bool last = k + 1 == sensors.size() && sensorsRead;
            checks.push_back({k, qkworld_detail::checkSamples(*s, last ? read : qkworld_detail::ReadMarks()),
                              recorder != nullptr ? recorder->sampleLines(k) : nullptr});
        }
        // Advanced for skipped containers too: with a null, an unused and a used container, the
        // used one gets place 2, as in the list.
        ++k;
    }
    return checks;
}

// The problem of one check over all containers: its count of elements, the elements
// of the first container that has any, and the lines of the container with the most.
void addCheck(CorrectionReport& r, ProblemKind kind, qkworld_detail::SampleCheck check,
              const std::vector<ContainerChecks>& all, std::int64_t count, const std::string& subject,
              const std::string& consequence, bool namesElements = true) {
    // Callers hand over their count unconditionally; nothing found means no problem.
    if (count <= 0) return;
    const qkworld_detail::ElementRuns* elements = nullptr;
    const qkworld_detail::SampleLines* most = nullptr;
    for (const ContainerChecks& c : all) {
        // Element numbers count within one container, so the runs of several cannot be put into
        // one list; the first container with any gives them.
        if (elements == nullptr && !c.checks.of(check).empty()) elements = &c.checks.of(check);
        // Containers may have placed points of the same lines, and adding their counts would count
        // such lines twice. The largest count is taken instead, the first container winning a tie.
        if (c.lines != nullptr && (most == nullptr || c.lines->lines(check) > most->lines(check))) most = c.lines;
    }
    std::string text = subject;
    // namesElements is false where the subject already says what is concerned, such as runs by
    // kind or a whole sensor.
    if (elements != nullptr && namesElements)
        text += std::string(elements->elements == 1 ? ", at element " : ", at elements ") + elements->text();
    // The text is put in last, because its end depends on the lines found below.
    qkworld::ReportProblem p{kind, count, "", 0, {}};
    if (most != nullptr) {
        p.lineCount = most->lines(check);
        p.lines = most->ranges(check);
    }
    // onLines begins with a space, so the comma makes ", on 4 lines (12-15)".
    if (p.lineCount > 0) text += "," + onLines(p.lineCount, p.lines);
    p.text = text + ": " + consequence;
    r.problems.push_back(std::move(p));
}

// The problems of the samples themselves.
void addSampleProblems(CorrectionReport& r, const sensors_detail::ConfigFindings& found,
                       const std::vector<ContainerChecks>& all) {
    using qkworld_detail::SampleCheck;
    // Sums over the containers in use. The element totals also serve as the denominator of the
    // shares of time below.
    std::int64_t notFinite = 0, steps = 0, withoutPosition = 0, withoutAngle = 0, elements = 0, few = 0;
    std::int64_t notAscending = 0, sameSync = 0;
    double positionTime = 0.0, angleTime = 0.0;
    // The first container with an implausible step, whose figures the text quotes, while steps
    // counts those of all containers.
    const qkworld_detail::SampleChecks* worst = nullptr;
    for (const ContainerChecks& c : all) {
        const qkworld_detail::SampleChecks& k = c.checks;
        notFinite += k.of(SampleCheck::notFinite).elements;
        steps += k.implausibleSteps;
        notAscending += k.notAscending;
        sameSync += k.sameSync;
        if (k.implausibleSteps > 0 && worst == nullptr) worst = &k;
        withoutPosition += k.of(SampleCheck::withoutPosition).elements;
        withoutAngle += k.of(SampleCheck::withoutAngle).elements;
        // Each share is weighted by its container's elements and divided by the sum of elements in
        // share. A container of 100 elements with a share of 0.5 and one of 300 with 0.1 give 50 +
        // 30 = 80 of 400, which is 20%.
        positionTime += k.withoutPositionShare * k.elements;
        angleTime += k.withoutAngleShare * k.elements;
        elements += k.elements;
        // The larger count among containers of one or two elements, so few ends as 0, 1 or 2.
        // Containers without elements are left to addNoSamples.
        if (k.elements > 0 && k.elements < 3) few = std::max<std::int64_t>(few, k.elements);
    }
    // A share of the drive's time in percent; 100% only for all of it.
    const auto share = [&](double weighted, std::int64_t marked) {
        char buf[32];
        // Without elements there is nothing to divide by, and the share is 0.
        double p = elements > 0 ? 100.0 * weighted / static_cast<double>(elements) : 0.0;
        // While some element is unmarked the share stops at 99, so that 99.7 is not rounded to
        // "100%" and read as all of it.
        if (marked < elements) p = std::min(p, 99.0);
        // Two decimals below 1%, none from there on: 0.4 gives "0.40%", 12.4 gives "12%".
        std::snprintf(buf, sizeof buf, "%.*f%%", p < 1.0 ? 2 : 0, p);
        // A share this small would be printed as "0.00%", which reads as none.
        if (p > 0.0 && p < 0.005) return std::string("under 0.01%");
        return std::string(buf);
    };
    // "(12% of the drive's time)", or what places them in none of it.
    const auto timeShare = [&](double weighted, std::int64_t marked) {
        // Marked elements with no weight in time: a plain "0.00%" would suggest that they do not
        // matter, so the reason is given instead.
        if (!(weighted > 0.0) && marked > 0 && elements > 0)
            return std::string("(none of the drive's time: no sync value places them in it)");
        return "(" + share(weighted, marked) + " of the drive's time)";
    };
    // The order of the calls from here on does not show in the report, since sortProblems puts the
    // kinds in order afterwards.
    addCheck(r, ProblemKind::notAscending, SampleCheck::notAscending, all, notAscending,
             counted(notAscending, "element has", "elements have") + " a lower sync value than the one before",
             "the nearest sample may be the wrong one");
    addCheck(r, ProblemKind::duplicates, SampleCheck::sameSync, all, sameSync,
             counted(sameSync, "element has", "elements have") + " the same sync value as the one before",
             "a point near them may take the one whose time is wrong: its estimated error may fall short");
    // The count comes from the findings of the last read, not from the containers' checks. Its
    // runs are named by sensor kind and sample, so the element numbers are left out.
    if (found.notNumbers > 0)
        addCheck(r, ProblemKind::notNumbers, SampleCheck::notNumber, all, found.notNumbers,
                 counted(found.notNumbers, "value is", "values are") + " not a number (" +
                     runsText(found.notNumberRuns) + ")",
                 "read as 0 (a sync value or flag as not given)", false);
    addCheck(r, ProblemKind::notFinite, SampleCheck::notFinite, all, notFinite,
             counted(notFinite, "element holds", "elements hold") + " a value that is not finite (\"nan\", \"inf\")",
             "the points placed by them are not finite or not where they belong, and have no estimated error");
    // worst is set with the first implausible step, so it is null when there are none; the text
    // below reads through it.
    if (worst != nullptr) {
        // "a and b", "a" or "b" of the figures the elements give (not NaN).
        const auto both = [](double m, const std::string& mText, double rad, const std::string& radText) {
            // A figure that is NaN is left out with its unit: a distance of 12 m with no turn
            // gives "12 m" alone. If both are NaN the second text comes back, which is why the
            // medians are tested for that case first.
            if (std::isnan(m)) return radText;
            return std::isnan(rad) ? mText : mText + " and " + radText;
        };
        // Speed and turn rate have separate medians, since the samples may give positions without
        // angles or the reverse.
        const double ms = worst->medianSpeed, mt = worst->medianTurn;
        const std::string medians = std::isnan(ms) && std::isnan(mt)
                                        ? "no other step to compare it with"
                                        : "the drive's median " + both(ms, rounded(ms) + " m/s", mt, degrees(mt) + " degrees/s");
        addCheck(r, ProblemKind::implausibleSteps, SampleCheck::implausibleStep, all, steps,
                 counted(steps, "step") + " between elements far above the drive's own speed or turn rate",
                 "a sample there is likely wrong (the largest " +
                     both(worst->worstStepDistance, rounded(worst->worstStepDistance) + " m", worst->worstStepTurn,
                          degrees(worst->worstStepTurn) + " degrees") +
                     " in " + rounded(worst->worstStepSpan) + " s after sync " + number(worst->worstStepAt) + " s; " +
                     medians + ")");
    }
    addCheck(r, ProblemKind::withoutPosition, SampleCheck::withoutPosition, all, withoutPosition,
             std::to_string(withoutPosition) + " of " + std::to_string(elements) + " elements " +
                 timeShare(positionTime, withoutPosition) + " have no position",
             "their points lack the position of the pose");
    addCheck(r, ProblemKind::withoutAngle, SampleCheck::withoutAngle, all, withoutAngle,
             std::to_string(withoutAngle) + " of " + std::to_string(elements) + " elements " +
                 timeShare(angleTime, withoutAngle) + " have no angle",
             "their points lack the rotation of the pose");
    // The count of this problem is of sensors, not of elements.
    const std::vector<const sensors_detail::SensorSeen*> units = unitMismatches(found);
    if (!units.empty()) {
        std::string which;
        for (const sensors_detail::SensorSeen* seen : units) {
            // The look-up can be dereferenced: unitMismatches returns just sensors whose id gave a
            // kind.
            const sensors_detail::SensorKind& kind = *sensors_detail::kindNamed(seen->id.c_str());
            // The first entry opens with a quote, later ones with "; " before it, so the list
            // needs no joining afterwards. The semicolon separates sensors because unit lists may
            // hold commas.
            which += (which.empty() ? "\"" : "; \"") + seen->unitWord + "\" of " + seen->id + " (its units " +
                     sensors_detail::unitWordsOf(kind) + "; read as " + kind.unconverted + ")";
        }
        addCheck(r, ProblemKind::unitMismatch, SampleCheck::unitMismatch, all, static_cast<std::int64_t>(units.size()),
                 counted(units.size(), "sensor has a unit word that is",
                        "sensors have unit words that are") +
                     " no unit of its kind: " + which,
                 "the samples are read unconverted, which no figure of the report shows", false);
    }
    // Covers sensors that are out of use through their text, so unlike the unit mismatches it does
    // not ask for inUse.
    const std::vector<const sensors_detail::SensorSeen*> uses = usesNotNumbers(found);
    if (!uses.empty()) {
        std::string which;
        for (const sensors_detail::SensorSeen* seen : uses)
            which += (which.empty() ? "\"" : ", \"") + seen->useText + "\" of " + seen->id;
        const auto n = static_cast<std::int64_t>(uses.size());
        addCheck(r, ProblemKind::useNotNumber, SampleCheck::useNotNumber, all, n,
                 counted(n, "sensor's use text is", "sensors' use texts are") + " not a number: " + which,
                 "read as 0, as not in use: that part of every pose is missing", false);
    }
    // At most one text, as there is one time base; the count is therefore 1.
    const std::string unread = timeBaseUnread(found);
    if (!unread.empty())
        addCheck(r, ProblemKind::syncTimeUnread, SampleCheck::syncTimeUnread, all, 1, unread,
                 "every point's time may be off by what is not read, which no figure of the report shows", false);
    // With containers of one and of two elements the text says "only 2 elements", the larger
    // count.
    if (few > 0)
        addCheck(r, ProblemKind::fewSamples, SampleCheck::fewSamples, all, few, "only " + counted(few, "element"),
                 "too few samples to follow the motion between them", false);
}

// Sensors in use without samples (empty: containers in use without elements): with
// the lines of the elements that lack their part of the pose.
void addNoSamples(CorrectionReport& r, const sensors_detail::ConfigFindings& found, std::int64_t empty,
                  const std::vector<ContainerChecks>& all) {
    // Empty containers are reported here just when the configuration was read; otherwise the
    // reason they are empty belongs to the problems about the configuration. Sensors without
    // samples are reported either way.
    if (found.withoutSamples.empty() && !(empty > 0 && r.configurationRead)) return;
    // The larger count, not the sum, because an empty container and its sensors without samples
    // are the same lack seen twice: two such sensors and one empty container give 2.
    const std::int64_t n = std::max<std::int64_t>(static_cast<std::int64_t>(found.withoutSamples.size()), empty);
    // No sensor is named here, so the problem rests on the empty containers alone and has no
    // elements or lines to show.
    if (found.withoutSamples.empty())
        add(r, ProblemKind::noSamples, n, "no sensor in use has samples: no point is corrected");
    else
        addCheck(r, ProblemKind::noSamples, qkworld_detail::SampleCheck::withoutSamples, all, n,
                 "in use without samples: " + joined(found.withoutSamples), "its part of every pose is missing", false);
}

bool sampleProblem(ProblemKind kind) {
    // Has to list exactly the kinds that addNoSamples and addSampleProblems add. coverageReportOf
    // removes these and adds them again: a kind left out here would appear twice, and one listed
    // without being added again would vanish.
    return kind == ProblemKind::noSamples || kind == ProblemKind::notAscending || kind == ProblemKind::duplicates ||
           kind == ProblemKind::notNumbers || kind == ProblemKind::notFinite || kind == ProblemKind::implausibleSteps ||
           kind == ProblemKind::withoutPosition || kind == ProblemKind::withoutAngle || kind == ProblemKind::fewSamples ||
           kind == ProblemKind::unitMismatch || kind == ProblemKind::useNotNumber ||
           kind == ProblemKind::syncTimeUnread;
}

// Problems in ProblemKind order, however they were added.
void sortProblems(CorrectionReport& r) {
    // The order is that of the enumerators. The stable sort keeps problems of the same kind in the
    // order they were added.
    std::stable_sort(r.problems.begin(), r.problems.end(),
                     [](const qkworld::ReportProblem& a, const qkworld::ReportProblem& b) { return a.kind < b.kind; });
}

}  // namespace

namespace qkworld {

std::string rangesWords(const std::vector<LineRange>& ranges, std::uint64_t lines) {
    std::string s;
    std::uint64_t shown = 0;
    // Four ranges at most are written; further ones are left out of shown as well, so the dots
    // below cover them too.
    for (std::size_t i = 0; i < ranges.size() && i < 4; ++i) {
        const LineRange& r = ranges[i];
        s += (s.empty() ? "" : ", ") + std::to_string(r.first);
        if (r.last != r.first) s += "-" + std::to_string(r.last);
        // Both ends belong to the range, hence the 1 added.
        shown += static_cast<std::uint64_t>(r.last - r.first) + 1;
    }
    // Also reached with no ranges but a count above 0, where the dots stand alone.
    if (shown < lines) s += (s.empty() ? "" : ", ") + std::string("...");
    return s;
}

}  // namespace qkworld

const char* qkworld::problemName(ProblemKind kind) {
    // Some names differ from their enumerators (notNumbers is "not-a-number"), so they cannot be
    // derived from them. With no default case, a compiler can warn about an enumerator without a
    // name.
    switch (kind) {
        case ProblemKind::noConfiguration: return "no-configuration";
        case ProblemKind::xmlError: return "xml-error";
        case ProblemKind::readFailed: return "read-failed";
        case ProblemKind::noTimeBase: return "no-time-base";
        case ProblemKind::noSamples: return "no-samples";
        case ProblemKind::noSyncValue: return "no-sync-value";
        case ProblemKind::mergeDropped: return "merge-dropped";
        case ProblemKind::notAscending: return "not-ascending";
        case ProblemKind::duplicates: return "duplicates";
        case ProblemKind::gaps: return "gaps";
        case ProblemKind::pointsWithoutTime: return "points-without-time";
        case ProblemKind::pointsOutside: return "points-outside";
        case ProblemKind::boundUnknown: return "bound-unknown";
        case ProblemKind::motionUnresolved: return "motion-unresolved";
        case ProblemKind::notNumbers: return "not-a-number";
        case ProblemKind::notFinite: return "not-finite";
        case ProblemKind::implausibleSteps: return "implausible-steps";
        case ProblemKind::withoutPosition: return "without-position";
        case ProblemKind::withoutAngle: return "without-angle";
        case ProblemKind::fewSamples: return "few-samples";
        case ProblemKind::unitMismatch: return "unit-mismatch";
        case ProblemKind::useNotNumber: return "use-not-a-number";
        case ProblemKind::syncTimeUnread: return "sync-time-not-read";
        case ProblemKind::noPulse: return "no-pulse";
        case ProblemKind::lineTimesUnknown: return "line-times-unknown";
    }
    // Reached just by a value that has no case above.
    return "unknown";
}

qkworld_detail::ReadMarks qkworld_detail::readMarks(const sensors_detail::ConfigFindings& found) {
    // The kind of sensor is dropped: an element is marked whichever of its values was no number.
    std::vector<std::pair<int, int>> runs;
    for (const auto& run : found.notNumberRuns) runs.emplace_back(run.first, run.last);
    // Pairs sort by first sample, then by last. Runs of several sensors, such as 17-18 and then
    // 5-5, thus reach addRange as 5-5, 17-18; runs may still overlap.
    std::sort(runs.begin(), runs.end());
    qkworld_detail::ReadMarks marks;
    for (const auto& run : runs) marks.notNumbers.addRange(run.first, run.second);
    // The marks below come from the same functions as the problem texts, so a mark is set exactly
    // when addSampleProblems has that problem to report.
    marks.unitMismatch = !unitMismatches(found).empty();
    marks.withoutSamples = !found.withoutSamples.empty();
    marks.useNotNumber = !usesNotNumbers(found).empty();
    marks.syncTimeUnread = !timeBaseUnread(found).empty();
    return marks;
}

// Describes each container, lets the recorder add its point figures and sums them up, and turns
// findings and totals into problems afterwards. Making a report changes the recorder: fill works
// out the stretch still open, so the call belongs where no point is being noted.
CorrectionReport qkworld_detail::correctionReportOf(const ReportSources& from) {
    const std::list<SensorExternBase*>& sensors = from.sensors;
    const sensors_detail::ConfigFindings& found = from.found;
    CorrectionRecorder* const recorder = from.recorder;
    CorrectionReport r;
    r.configuration = found.path;
    r.configurationRead = from.sensorsRead && from.configurationLoaded;
    r.interpolation = from.interpolation;
    // Without a recorder the point figures are not counted, and this tells a reader of the report
    // that their zeros are no result.
    r.pointsCounted = recorder != nullptr;

    // NaN means no span yet, so the first container's span is taken over instead of being compared
    // with 0.
    r.total.spanStart = r.total.spanEnd = std::nan("");
    std::int64_t gaps = 0, empty = 0, timeless = 0, pulseless = 0;
    double largestGap = 0.0, gapAt = 0.0, median = 0.0;
    std::size_t k = 0;
    for (const SensorExternBase* s : sensors) {
        // A null container still gets an entry, with its initial values, so that r.containers has
        // the places of the list; coverageReportOf walks both side by side.
        ContainerReport c;
        if (s != nullptr) {
            const SampleFacts facts = describeSamples(*s, c);
            gaps += facts.gaps;
            if (facts.largestGap > largestGap) {
                largestGap = facts.largestGap;
                gapAt = facts.gapAt;
                // The median of the container with the longest gap, because the problem text
                // compares the two and medians of containers may differ.
                median = c.medianSpacing;
            }
            // An empty container counts here alone; the two tests below ask for elements, so it is
            // not also reported as lacking a time base or a pulse.
            if (s->use && s->count == 0) ++empty;
            if (s->use && s->count > 0 && s->syncSource == nullptr) ++timeless;
            if (s->use && s->count > 0 && s->timeBase() != nullptr && s->timeBase()->pulseMissing())
                ++pulseless;
        }
        // Called for a null container as well, with k as its place, so that fillTotal finds fill
        // done for each of them.
        if (recorder != nullptr) recorder->fill(k, s, c);
        r.total.elements += c.elements;
        r.total.hasTimeBase = r.total.hasTimeBase || c.hasTimeBase;
        // A container without a span has NaN here: it fails the comparison and leaves a known
        // total as it is, and a later container can still replace a NaN total.
        if (std::isnan(r.total.spanStart) || c.spanStart < r.total.spanStart) r.total.spanStart = c.spanStart;
        if (std::isnan(r.total.spanEnd) || c.spanEnd > r.total.spanEnd) r.total.spanEnd = c.spanEnd;
        // Medians of several containers cannot be added up; the total shows that of the first.
        if (k == 0) r.total.medianSpacing = c.medianSpacing;
        // c is moved from here, so whatever needs its figures has to come before.
        r.containers.push_back(std::move(c));
        ++k;
    }
    // Sums what the fill calls above worked out, so it cannot come earlier.
    if (recorder != nullptr) recorder->fillTotal(r.total);

    const std::string& path = found.path;
    // The first reason that holds is the one reported, so there is at most one problem from this
    // chain. Having no named configuration is no problem as long as there are containers.
    if (!found.named && sensors.empty())
        add(r, ProblemKind::noConfiguration, 1, "no sensor configuration was named: the points are not corrected");
    else if (found.cannotRead)
        add(r, ProblemKind::noConfiguration, 1,
            "no sensor configuration " + path + " (missing, or it cannot be read): the points are not corrected");
    else if (found.tooDeep)
        add(r, ProblemKind::noConfiguration, 1,
            path + " is nested too deep to be read: the points are not corrected");
    else if (found.tooManyAttributes)
        add(r, ProblemKind::noConfiguration, 1,
            path + " has an element with too many attributes to be read: the points are not corrected");
    else if (found.tooManySensors)
        add(r, ProblemKind::noConfiguration, 1,
            path + " has too many sensors merging samples to be read: the points are not corrected");
    // Apart from the chain above, because the content before an XML error is still used and the
    // other problems can apply to it.
    if (found.xmlError)
        add(r, ProblemKind::xmlError, 1,
            path + ": XML error: " + found.xmlErrorText + "; only what comes before it is used");
    if (found.readFailed) add(r, ProblemKind::readFailed, 1, "reading " + path + " failed: the points are not corrected");
    // The count is of containers, not of points; the points concerned appear under
    // pointsWithoutTime when they were counted.
    if (timeless > 0)
        add(r, ProblemKind::noTimeBase, timeless,
            "the samples have no time base (the first sensor in use has no sync element of type \"time\"): "
            "no point is corrected");
    if (pulseless > 0)
        add(r, ProblemKind::noPulse, pulseless,
            "the pulse block gives the time base, but no line's pulse counter changes (or the scanner type has "
            "none): no line gets the pulse's sync " + number(found.pulse.start) + ", line 0 is at sync 0");
    if (found.withoutSync > 0)
        add(r, ProblemKind::noSyncValue, found.withoutSync,
            counted(found.withoutSync, "sample has", "samples have") + " no sync value");
    // Two reasons for samples left out of the merge go into one count; droppedDetails tells them
    // apart in the text.
    if (found.mismatched + found.beyond > 0)
        add(r, ProblemKind::mergeDropped, found.mismatched + found.beyond,
            counted(found.mismatched + found.beyond, "sample") + " not merged (" +
                joined(found.droppedDetails) + ")");
    if (gaps > 0)
        add(r, ProblemKind::gaps, gaps,
            counted(gaps, "gap") + " longer than three times the median spacing of " + number(median) +
                " s (the longest " + number(largestGap) + " s after sync " + number(gapAt) + ")");
    // The totals are complete from here on, which this call needs.
    addPointProblems(r);
    // Made once and shared by the two calls below, so both speak of the same checks.
    const std::vector<ContainerChecks> checks = checksOf(sensors, found, from.sensorsRead, recorder);
    addNoSamples(r, found, empty, checks);
    addSampleProblems(r, found, checks);
    sortProblems(r);
    return r;
}

// Works out from the lines' times alone which points have a time and which lie outside the
// samples, for a reader whose points need not have been corrected. It starts from the plain
// report, takes out the problems that depend on lines, counts anew and adds them again. It moves
// the reader through its lines, once for each container in use.
CorrectionReport qkworld_detail::coverageReportOf(const ReportSources& from, QKSLinebyline* reader) {
    CorrectionReport r = correctionReportOf(from);
    // With no lines to walk, the plain report is the answer and its problems stay as they were
    // made.
    if (reader == nullptr) return r;
    // The report's problems about points, and the samples' problems with their lines,
    // are made again from the line figures below.
    r.problems.erase(std::remove_if(r.problems.begin(), r.problems.end(),
                                    [](const qkworld::ReportProblem& p) {
                                        // These are the kinds addPointProblems adds; together with
                                        // sampleProblem they have to match what is added again at
                                        // the end, or a problem would appear twice or be lost.
                                        return p.kind == ProblemKind::pointsWithoutTime ||
                                               p.kind == ProblemKind::pointsOutside || p.kind == ProblemKind::boundUnknown ||
                                               p.kind == ProblemKind::motionUnresolved ||
                                               p.kind == ProblemKind::lineTimesUnknown ||
                                               sampleProblem(p.kind);
                                    }),
                     r.problems.end());
    const std::list<SensorExternBase*>& sensors = from.sensors;
    // No recorder is passed: the lines come from the marks made below, not from points noted
    // earlier.
    std::vector<ContainerChecks> checks = checksOf(sensors, from.found, from.sensorsRead, nullptr);
    // Sized once for the whole list. The pointers in marksOf and checks lead into it, so it must
    // not grow afterwards.
    std::vector<qkworld_detail::SampleLines> marks(sensors.size());
    // Stays null for containers without checks, those that are null or not in use.
    std::vector<qkworld_detail::SampleLines*> marksOf(sensors.size(), nullptr);
    for (ContainerChecks& c : checks) {
        marks[c.container].reset(c.checks);
        marksOf[c.container] = &marks[c.container];
        c.lines = &marks[c.container];
    }
    const int pixels = reader->Pixel();
    const int lines = reader->Lines();
    // The plain report may hold the recorder's counts; the sums below must start from zero.
    r.total.points = r.total.withoutTime = r.total.before = r.total.after = r.total.linesOutside = 0;
    r.total.outsideLines.clear();
    r.total.timesUnknown = qkworld::PointLines();
    std::size_t k = 0;
    for (SensorExternBase* s : sensors) {
        // k already stands one further in the rest of the loop, which is why the current
        // container's marks are at k - 1.
        ContainerReport& c = r.containers[k++];
        c.points = c.withoutTime = c.before = c.after = c.linesOutside = 0;
        c.outsideLines.clear();
        c.timesUnknown = qkworld::PointLines();
        // These figures need the sample each point gets, which is not worked out here; NaN keeps
        // them from reading as a distance or error of 0.
        c.maxTimeDistance = c.p95TimeDistance = c.maxBound = c.p95Bound = std::nan("");
        // A container that places no points keeps the zeros just set.
        if (s == nullptr || !s->use || pixels <= 0) continue;
        const SyncDataTime* time = s->timeBase();
        // The negated comparison is also true for a span of NaN. With no samples to be outside of,
        // no point is counted as before or after.
        const bool empty = !(c.spanStart <= c.spanEnd) || c.elements == 0;
        // The lines' times as the time base gives them to points read in line order,
        // worked out without entering the lines: the points read next keep theirs.
        double previousTime = std::nan("");
        // Each container starts again at the first line, with no previous time. The walk ends when
        // the reader has no further line or reaches its line count.
        for (int line = reader->SkipTo(0, false); line != -1 && line < lines; line = reader->Skip(1)) {
            c.points += static_cast<std::uint64_t>(pixels);
            const SyncDataTime::LineTimes times =
                time != nullptr ? time->lineTimesOf(reader, previousTime) : SyncDataTime::LineTimes{};
            // Handed to the next line's calculation, and set before the lines without a time are
            // skipped: after such a line the next one gets NaN, not the time of an older line.
            previousTime = times.lineTime;
            // The test for a null time base also covers the uses of time-> further down, which are
            // not reached without one.
            if (time == nullptr || std::isnan(times.lineTime)) {
                c.withoutTime += static_cast<std::uint64_t>(pixels);
                continue;
            }
            // Such points still have the line's stamp as their time, so they go on to be counted
            // against the span as well.
            if (!times.ownTimes) {
                c.timesUnknown.points += static_cast<std::uint64_t>(pixels);
                qkworld_detail::CorrectionRecorder::addOutsideLine(c.timesUnknown.lines, c.timesUnknown.ranges, line);
            }
            int before = 0, after = 0;
            double earliest = std::nan(""), latest = std::nan("");
            for (int p = 0; p < pixels; ++p) {
                // The time the point path evaluates the point at; before and after the
                // samples by its own time, as the point figures count it.
                const double v = SyncDataTime::pixelValueOf(p, times.pixelTime, times.lineTime, time->timeOffset);
                // Differs from v just in the pixel time used. v decides which sample a point gets,
                // own whether it was taken outside the samples' span.
                const double own = SyncDataTime::pixelValueOf(p, times.ownPixelTime, times.lineTime, time->timeOffset);
                if (std::isnan(v)) {
                    ++c.withoutTime;
                    continue;
                }
                // The negated comparisons take the first value while earliest and latest are NaN.
                // Both ends are followed because the times need not rise with the pixel number.
                if (!(v >= earliest)) earliest = v;
                if (!(v <= latest)) latest = v;
                if (!empty) {
                    // Adds the comparison as 0 or 1. A point exactly at either end of the span is
                    // inside.
                    before += own < c.spanStart;
                    after += own > c.spanEnd;
                }
            }
            if (marksOf[k - 1] != nullptr && !std::isnan(earliest)) {
                // The elements the lookup gives the line's earliest and latest points.
                int lo = s->sampleFor(earliest, s->index), hi = s->sampleFor(latest, lo);
                // The rest treats lo..hi as a range, so its ends have to be in order.
                if (lo > hi) std::swap(lo, hi);
                // Out of order, the lookup may give any element, as the point figures take it.
                if (!s->ascending()) {
                    // The two ends of the line then say nothing about the elements between, so the
                    // whole container is taken.
                    lo = 0;
                    hi = s->count - 1;
                }
                qkworld_detail::placedElements(*s, earliest, latest, lo, hi);
                marksOf[k - 1]->note(lo, hi, line);
            }
            // A line wholly inside is not entered among the outside lines.
            if (before + after == 0) continue;
            c.before += static_cast<std::uint64_t>(before);
            c.after += static_cast<std::uint64_t>(after);
            // Entered once for the line however many of its points are outside, and in rising line
            // order, so that neighbouring lines join into one range.
            qkworld_detail::CorrectionRecorder::addOutsideLine(c.linesOutside, c.outsideLines, line);
        }
        // Points add up over the containers, each of which places its own.
        r.total.points += c.points;
        r.total.withoutTime += c.withoutTime;
        r.total.before += c.before;
        r.total.after += c.after;
        r.total.timesUnknown.points += c.timesUnknown.points;
        // The containers walk the same lines, so the total shows the lines of the one with the
        // most, count and ranges together: 40 and 60 lines give 60, not 100.
        if (c.timesUnknown.lines > r.total.timesUnknown.lines) {
            r.total.timesUnknown.lines = c.timesUnknown.lines;
            r.total.timesUnknown.ranges = c.timesUnknown.ranges;
        }
        if (c.linesOutside > r.total.linesOutside) {
            r.total.linesOutside = c.linesOutside;
            r.total.outsideLines = c.outsideLines;
        }
    }
    // As for the containers above: not worked out by this walk, hence unknown.
    r.total.maxTimeDistance = r.total.p95TimeDistance = r.total.maxBound = r.total.p95Bound = std::nan("");
    // The two flags tell a reader that the counts come from the lines' times, not from points that
    // were corrected.
    r.pointsCounted = false;
    r.linesCounted = true;
    addPointProblems(r);
    // Counted again, as addNoSamples needs it and its problem was removed with the others.
    std::int64_t empty = 0;
    for (const SensorExternBase* s : sensors) empty += s != nullptr && s->use && s->count == 0;
    addNoSamples(r, from.found, empty, checks);
    // checks now leads to the marks filled by the walk, so the problems name the lines their
    // elements would place.
    addSampleProblems(r, from.found, checks);
    // The problems added again stand behind those that were kept, so the order has to be restored.
    sortProblems(r);
    return r;
}
