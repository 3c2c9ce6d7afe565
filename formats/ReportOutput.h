#pragma once
// The library's correction report as the commands show it: warning lines, the
// summary's coverage and bound, a text block and JSON.

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "report/CorrectionReport.h"

namespace qkcli {

// Prints one "qkworld: warning: ..." line on standard error per problem of the report.
void printWarnings(const qkworld::CorrectionReport& report);

// "100% of the points within the samples' time span, error from motion between samples
// at most 0.14 m (95% 0.12 m)"; for a report without points, what is known.
std::string coverageSummary(const qkworld::CorrectionReport& report);

// The report as JSON, with stable keys (see docs/correction-report.md).
nlohmann::ordered_json reportJson(const qkworld::CorrectionReport& report);

// What a transform run did with its cloud: the report's "run", which a batch summary reads.
struct RunRecord {
    std::string scan;
    std::string output;             // as named; "-" for standard output
    std::string status;             // "written", "kept" (an output that appeared meanwhile) or "failed"
    std::string error;              // why it failed; empty otherwise
    std::uint64_t points = 0;       // read
    int lines = 0;                  // read
    std::uint64_t notFinite = 0;    // points whose x, y or z is NaN or infinite
};

nlohmann::ordered_json runJson(const RunRecord& run);

// j as indented JSON text; bytes of a text that are not valid UTF-8 (a name as a scan file
// gives it) are written as U+FFFD, since JSON text is UTF-8.
template <class Json>
std::string jsonText(const Json& j) {
    return j.dump(2, ' ', false, Json::error_handler_t::replace);
}

// The coverage and problems as indented text lines for the sensors command.
void printReportText(const qkworld::CorrectionReport& report);

}  // namespace qkcli
