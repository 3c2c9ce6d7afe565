#pragma once
// A batch's summary: one row for each correction report transform --report wrote (or
// each run a caller knows of without one), and the total of the rows, as text, CSV or JSON.

#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace qkcli {

struct SummaryRow {
    std::string report;  // the report's file; empty for a row of no file
    std::string scan;
    std::string output;
    // "written", "kept", "failed", "unreadable" (no report could be read) or "unknown"
    // (a report without the run's record)
    std::string status;
    std::string error;     // why the run failed or the report cannot be read
    bool figures = false;  // points to strict come from a report
    std::uint64_t points = 0;
    std::uint64_t lines = 0;
    // Each warning's kind and how many items (points, samples, ...) it concerns, in the
    // report's order; points that are not finite as "points-not-finite".
    std::vector<std::pair<std::string, std::uint64_t>> warnings;
    double boundMax = std::numeric_limits<double>::quiet_NaN();
    double boundP95 = std::numeric_limits<double>::quiet_NaN();

    bool failed() const { return status == "failed" || status == "unreadable"; }
};

// The row of the report text read from the file name: an "unreadable" row, with the
// reason, for text that is no JSON or JSON that is no correction report.
SummaryRow summaryRow(const std::string& name, const std::string& text);
// The row of a report that could not be read at all.
SummaryRow unreadableRow(const std::string& name, const std::string& why);

// The rows and their total: text lines, CSV (header row, LF, the shortest reals that
// read back the same) or JSON ({"rows": [...], "total": {...}}).
std::string summaryText(const std::vector<SummaryRow>& rows);
std::string summaryCsv(const std::vector<SummaryRow>& rows);
nlohmann::ordered_json summaryJson(const std::vector<SummaryRow>& rows);

}  // namespace qkcli
