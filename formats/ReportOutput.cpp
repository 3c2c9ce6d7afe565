/*
 * Turns a finished correction report into what a user or a script sees: warnings on standard
 * error, a one-line summary, a text block on standard output, and JSON. The summary and the text
 * block share covered and percent, so both give the same share for the same report, while the JSON
 * carries the raw counts instead. The functions keep no state between calls.
 * formats/ReportSummary.cpp reads some of the JSON keys back by name, so renaming one of those has
 * to happen in both places.
 */
#include "formats/ReportOutput.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "common/Text.h"

namespace qkcli {

namespace {

using qkworld::ContainerReport;
using qkworld::CorrectionReport;

std::uint64_t outside(const ContainerReport& c) { return c.before + c.after; }

// A point is covered when it is in none of the four missed groups: 100 points with 5 without time,
// 3 without a sample, 1 before and 1 after leave 90. The counts are unsigned, so the comparison is
// needed: a missed sum above points would wrap to a huge number instead of giving 0.
std::uint64_t covered(const ContainerReport& c) {
    const std::uint64_t missed = c.withoutTime + c.withoutSample + outside(c);
    return c.points > missed ? c.points - missed : 0;
}

std::string percent(std::uint64_t part, std::uint64_t whole) {
    // This test has to come first: 0 of 0 would also match part == whole below and read as 100%,
    // and the division would be by zero.
    if (whole == 0) return "0%";
    char buf[32];
    // A partial share is held between 0.1 and 99.9, because rounding to one decimal would hide the
    // rest: 99999 of 100000 gives 99.9%, and 1 of 100000 gives 0.1%.
    const double p = 100.0 * static_cast<double>(part) / static_cast<double>(whole);
    // 100% only when every point is covered, 0% only when none is.
    std::snprintf(buf, sizeof buf, "%.*f%%", part == whole || part == 0 ? 0 : 1,
                  part == whole ? 100.0 : part == 0 ? 0.0 : std::min(std::max(p, 0.1), 99.9));
    return buf;
}

// JSON has no number for NaN or infinity, so such a value becomes null.
nlohmann::ordered_json real(double v) { return std::isfinite(v) ? nlohmann::ordered_json(v) : nlohmann::ordered_json(nullptr); }

// Without counted the time distances and the bounds are null, so that a reader can tell "not
// measured" from a real 0. The plain counts are written either way.
nlohmann::ordered_json containerJson(const ContainerReport& c, bool counted) {
    nlohmann::ordered_json j;
    j["elements"] = c.elements;
    j["time_base"] = c.hasTimeBase;
    j["span"] = c.elements > 0 && c.spanStart <= c.spanEnd ? nlohmann::ordered_json::array({c.spanStart, c.spanEnd})
                                                            : nlohmann::ordered_json(nullptr);
    j["median_spacing"] = real(c.medianSpacing);
    j["points"] = c.points;
    j["without_time"] = c.withoutTime;
    j["without_sample"] = c.withoutSample;
    j["before"] = c.before;
    j["after"] = c.after;
    j["interpolated"] = c.interpolated;
    j["lines_outside"] = c.linesOutside;
    // Starting from array() keeps the value at [] rather than null when there are no ranges. A
    // range from 4 to 9 goes in as [4, 9].
    nlohmann::ordered_json ranges = nlohmann::ordered_json::array();
    for (const qkworld::LineRange& r : c.outsideLines) ranges.push_back({r.first, r.last});
    j["outside_lines"] = ranges;
    j["time_distance"] = {{"max", counted ? real(c.maxTimeDistance) : nullptr},
                          {"p95", counted ? real(c.p95TimeDistance) : nullptr}};
    nlohmann::ordered_json unknown = nlohmann::ordered_json::array();
    for (const qkworld::LineRange& r : c.unknownLines) unknown.push_back({r.first, r.last});
    j["bound"] = {{"max", counted ? real(c.maxBound) : nullptr},
                  {"p95", counted ? real(c.p95Bound) : nullptr},
                  {"unknown_points", c.boundUnknown},
                  {"unknown_lines", unknown}};
    return j;
}

}  // namespace

void printWarnings(const CorrectionReport& report) {
    for (const qkworld::ReportProblem& p : report.problems)
        std::fprintf(stderr, "qkworld: warning: %s\n", printable(p.text).c_str());  // texts quote the configuration
}

// Adds each part only where the report has the figure for it; without containers there is no
// coverage to state and the sentence ends there.
std::string coverageSummary(const CorrectionReport& report) {
    const ContainerReport& t = report.total;
    if (report.containers.empty()) return "no sensor correction";
    std::string s = percent(covered(t), t.points) + " of the points within the samples' time span";
    // The largest bound alone decides whether the pair of bounds is shown.
    if (report.pointsCounted && std::isfinite(t.maxBound))
        s += ", error from motion between samples at most " + significant(t.maxBound, 4) + " m (95% " +
             significant(t.p95Bound, 4) + " m)";
    if (report.pointsCounted && t.boundUnknown > 0)
        s += ", " + counted(t.boundUnknown, "point") + " without an estimate";
    if (report.interpolation) s += ", interpolated";
    return s;
}

nlohmann::ordered_json reportJson(const CorrectionReport& report) {
    nlohmann::ordered_json j;
    j["configuration"] = report.configuration;
    j["configuration_read"] = report.configurationRead;
    j["interpolation"] = report.interpolation;
    // Points take precedence when both flags are set; "configuration" means that neither points
    // nor lines were counted.
    j["source"] = report.pointsCounted ? "points" : report.linesCounted ? "lines" : "configuration";
    // What the bound figures are, and what they are not.
    j["bound_covers"] = "the error the motion between samples can cause, m";
    j["bound_leaves_out"] = {"range noise", "sensor accuracy", "a fixed latency between the clocks",
                             "lever arm and mounting calibration"};
    const bool counted = report.pointsCounted;
    j["total"] = containerJson(report.total, counted);
    nlohmann::ordered_json containers = nlohmann::ordered_json::array();
    for (const ContainerReport& c : report.containers) containers.push_back(containerJson(c, counted));
    j["containers"] = containers;
    nlohmann::ordered_json problems = nlohmann::ordered_json::array();
    // The text goes in without printable, since control characters are escaped when the JSON is
    // dumped.
    for (const qkworld::ReportProblem& p : report.problems) {
        nlohmann::ordered_json lines = nlohmann::ordered_json::array();
        for (const qkworld::LineRange& r : p.lines) lines.push_back({r.first, r.last});
        problems.push_back({{"kind", qkworld::problemName(p.kind)},
                            {"count", p.count},
                            {"text", p.text},
                            {"line_count", p.lineCount},
                            {"lines", lines}});
    }
    j["problems"] = problems;
    return j;
}

// summaryRow reads these keys back. An empty error is written as null, which its wordAt turns into
// an empty string again.
nlohmann::ordered_json runJson(const RunRecord& run) {
    nlohmann::ordered_json j;
    j["scan"] = run.scan;
    j["output"] = run.output;
    j["status"] = run.status;
    j["error"] = run.error.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(run.error);
    j["points"] = run.points;
    j["lines"] = run.lines;
    j["points_not_finite"] = run.notFinite;
    return j;
}

void printReportText(const CorrectionReport& report) {
    const ContainerReport& t = report.total;
    std::printf("coverage%s:\n", report.linesCounted ? " (from the lines' times)" : "");
    if (report.containers.empty()) {
        std::printf("  none: no combined container\n");
    } else {
        // Points without a sample lower this percentage but get no line of their own in the block,
        // so the figures shown need not add up to the total.
        std::printf("  points:      %llu, %s within the samples' time span", static_cast<unsigned long long>(t.points),
                    percent(covered(t), t.points).c_str());
        // The same condition as for "span" in containerJson: without elements, or with the start
        // after the end, there is no span to print.
        if (t.elements > 0 && t.spanStart <= t.spanEnd)
            std::printf(" (%s to %s s)", realText(t.spanStart).c_str(), realText(t.spanEnd).c_str());
        std::printf("\n  outside:     %llu before, %llu after, on %s\n", static_cast<unsigned long long>(t.before),
                    static_cast<unsigned long long>(t.after), counted(t.linesOutside, "line").c_str());
        std::printf("  no time:     %s\n", counted(t.withoutTime, "point").c_str());
    }
    std::printf("problems:\n");
    if (report.problems.empty()) std::printf("  none\n");
    for (const qkworld::ReportProblem& p : report.problems) std::printf("  %s\n", printable(p.text).c_str());
}

}  // namespace qkcli
