/*
 * Reads correction reports back from their JSON text into rows, and writes a list of rows with its
 * total as text, CSV or JSON. Input that does not parse or lacks the expected shape becomes an
 * "unreadable" row instead of an exception, so one bad report does not stop a batch. Each of the
 * three writers calls totalOf on the rows it is given, so the total is never stored or passed in.
 * The flag figures separates a row whose numbers come from a report from one that has just a name,
 * a status and an error.
 */
#include "formats/ReportSummary.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "common/Text.h"

namespace qkcli {

namespace {

using Json = nlohmann::json;

// The number at j[key] as a double, NaN for null or what is no number.
double realAt(const Json& j, const char* key) {
    // find copes with a missing key, whereas operator[] on a const object requires the key to be
    // there.
    const auto it = j.find(key);
    return it != j.end() && it->is_number() ? it->get<double>() : std::nan("");
}

// The parser stores non-negative integers as unsigned, so -3, 2.5 and "12" all count as 0 here,
// just like a missing key.
std::uint64_t countAt(const Json& j, const char* key) {
    const auto it = j.find(key);
    return it != j.end() && it->is_number_unsigned() ? it->get<std::uint64_t>() : 0;
}

std::string wordAt(const Json& j, const char* key) {
    const auto it = j.find(key);
    return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Why j is no correction report; empty when it is one.
std::string notAReport(const Json& j) {
    // The order matters: an object first, then the keys, then their types, since the lookups by
    // operator[] further down rely on the earlier checks. "run" may be absent, but if present,
    // even as null, it has to be an object, because summaryRow reads fields from it.
    if (!j.is_object()) return "not a correction report (no JSON object)";
    for (const char* key : {"total", "problems"})
        if (!j.contains(key)) return std::string("not a correction report (no \"") + key + "\")";
    if (!j["problems"].is_array() || !j["total"].is_object()) return "not a correction report (\"total\" or \"problems\" of another type)";
    if (j.contains("run") && !j["run"].is_object()) return "not a correction report (\"run\" is no object)";
    return std::string();
}

// The total of the rows: the sums, the largest bounds, and the rows of each status.
struct Total {
    std::uint64_t points = 0, lines = 0;
    // Adds up the number of warnings of each row, while the list below merges equal kinds: rows
    // with gaps:2 and gaps:3 make a count of 2 and one entry gaps:5.
    std::size_t warningCount = 0;
    std::vector<std::pair<std::string, std::uint64_t>> warnings;  // kinds in the order first met
    std::vector<std::pair<std::string, std::uint64_t>> statuses;
    // NaN means that no row had a bound yet. The total's p95 is the largest p95 among the rows,
    // not a percentile over the points of the whole batch.
    double boundMax = std::nan(""), boundP95 = std::nan("");
    // Starts as true and can only be cleared, so an empty list of rows passes.
    bool strictPass = true;
    bool failed = false;
};

// A linear search instead of a map keeps the kinds in the order they were first met; the lists are
// expected to be short.
void addTo(std::vector<std::pair<std::string, std::uint64_t>>& counts, const std::string& key, std::uint64_t n) {
    for (auto& c : counts)
        if (c.first == key) {
            c.second += n;
            return;
        }
    counts.emplace_back(key, n);
}

// NaN gives way to the other value. A bare std::max(a, b) with a NaN first returns that NaN, so a
// total that starts as NaN would never change.
double larger(double a, double b) { return std::isnan(a) ? b : std::isnan(b) ? a : std::max(a, b); }

Total totalOf(const std::vector<SummaryRow>& rows) {
    Total t;
    for (const SummaryRow& r : rows) {
        addTo(t.statuses, r.status, 1);
        t.failed = t.failed || r.failed();
        // A row without figures adds its status and nothing else to the sums. Having no warnings
        // to judge, it clears the strict verdict only when it failed: "unreadable" does, "kept"
        // does not.
        if (!r.figures) {
            t.strictPass = t.strictPass && !r.failed();
            continue;
        }
        t.points += r.points;
        t.lines += r.lines;
        t.warningCount += r.warnings.size();
        for (const auto& w : r.warnings) addTo(t.warnings, w.first, w.second);
        t.strictPass = t.strictPass && r.warnings.empty();
        t.boundMax = larger(t.boundMax, r.boundMax);
        t.boundP95 = larger(t.boundP95, r.boundP95);
    }
    return t;
}

// "points-outside:340 gaps:2": no comma, so that a CSV field needs no quotes for it.
std::string countsText(const std::vector<std::pair<std::string, std::uint64_t>>& counts) {
    std::string s;
    for (const auto& c : counts) s += (s.empty() ? "" : " ") + c.first + ":" + std::to_string(c.second);
    return s;
}

nlohmann::ordered_json countsJson(const std::vector<std::pair<std::string, std::uint64_t>>& counts) {
    // Starting from object() makes an empty list {} rather than null.
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    for (const auto& c : counts) j[c.first] = c.second;
    return j;
}

nlohmann::ordered_json realJson(double v) { return std::isnan(v) ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(v); }

// An unknown bound leaves its CSV field empty, where the JSON has null.
std::string realField(double v) { return std::isnan(v) ? std::string() : realText(v); }

std::string verdict(bool pass) { return pass ? "pass" : "fail"; }

// A CSV field: quoted, its quotes doubled, where it holds a comma, a quote or a line break.
std::string csvField(const std::string& s) {
    if (s.find_first_of(",\"\r\n") == std::string::npos) return s;
    std::string q = "\"";
    // For example, a"b,c becomes "a""b,c".
    for (char c : s) q += c == '"' ? std::string("\"\"") : std::string(1, c);
    return q + "\"";
}

}  // namespace

// figures keeps its default of false, so the writers leave the number columns empty or null
// instead of showing zeros that look measured.
SummaryRow unreadableRow(const std::string& name, const std::string& why) {
    SummaryRow r;
    r.report = name;
    r.status = "unreadable";
    r.error = why;
    return r;
}

SummaryRow summaryRow(const std::string& name, const std::string& text) {
    // The false turns exceptions off: a syntax error gives a discarded value, which the next line
    // tests.
    const Json j = Json::parse(text, nullptr, false);
    if (j.is_discarded()) return unreadableRow(name, "not JSON");
    const std::string why = notAReport(j);
    if (!why.empty()) return unreadableRow(name, why);
    SummaryRow r;
    r.report = name;
    r.figures = true;
    const Json& total = j["total"];
    r.points = countAt(total, "points");
    // Without a "bound" object both values stay NaN.
    if (const auto bound = total.find("bound"); bound != total.end() && bound->is_object()) {
        r.boundMax = realAt(*bound, "max");
        r.boundP95 = realAt(*bound, "p95");
    }
    // An entry that is no object is skipped, but one without a kind or count still becomes a
    // warning, with an empty kind or 0, and so still fails strict.
    for (const Json& p : j["problems"]) {
        if (!p.is_object()) continue;
        r.warnings.emplace_back(wordAt(p, "kind"), countAt(p, "count"));
    }
    // Stands when the report has no "run"; otherwise the run's own status replaces it.
    r.status = "unknown";
    if (const auto run = j.find("run"); run != j.end()) {
        r.scan = wordAt(*run, "scan");
        r.output = wordAt(*run, "output");
        r.status = wordAt(*run, "status");
        r.error = wordAt(*run, "error");
        // The run's count replaces the one taken from "total" above. The line count comes from the
        // run alone and stays 0 without one.
        r.points = countAt(*run, "points");
        r.lines = countAt(*run, "lines");
        // Appended after the report's own problems and only when above 0, as its mere presence
        // makes the row fail strict.
        if (const std::uint64_t n = countAt(*run, "points_not_finite")) r.warnings.emplace_back("points-not-finite", n);
    }
    return r;
}

std::string summaryText(const std::vector<SummaryRow>& rows) {
    std::string s;
    // Shared by the rows and the total line, so both read alike. An unknown largest bound drops
    // the whole bound part.
    const auto figures = [](std::uint64_t points, std::uint64_t lines, const auto& warnings, double max, double p95,
                            bool pass) {
        std::string f = ", " + counted(points, "point") + ", " + counted(lines, "line") + ", " +
                        counted(warnings.size(), "warning");
        if (!warnings.empty()) f += " (" + countsText(warnings) + ")";
        if (!std::isnan(max)) f += ", bound at most " + significant(max, 4) + " m (95% " + significant(p95, 4) + " m)";
        return f + ", strict " + verdict(pass);
    };
    for (const SummaryRow& r : rows) {
        // A row without a report file goes by the name of its scan.
        std::string line = printable(r.report.empty() ? r.scan : r.report) + ": " + r.status;
        if (!r.scan.empty() || !r.output.empty()) line += ", " + printable(r.scan) + " -> " + printable(r.output);
        if (r.figures) line += figures(r.points, r.lines, r.warnings, r.boundMax, r.boundP95, r.warnings.empty());
        // Keeps the first line of the error so that a row stays on one line; without a line break
        // find gives npos and substr takes the whole text.
        if (!r.error.empty()) line += ": " + printable(r.error.substr(0, r.error.find('\n')));
        s += line + "\n";
    }
    const Total t = totalOf(rows);
    s += "total: " + counted(rows.size(), "row") + " (" + countsText(t.statuses) + ")" +
         figures(t.points, t.lines, t.warnings, t.boundMax, t.boundP95, t.strictPass) + "\n";
    return s;
}

std::string summaryCsv(const std::vector<SummaryRow>& rows) {
    std::string s = "report,scan,output,status,points,lines,warnings,kinds,bound_max,bound_p95,strict,error\n";
    for (const SummaryRow& r : rows) {
        // The fields follow the header's column order, with indexes 4 to 10, points to strict,
        // filled in only for a row with figures. A new column has to be added to the header, here,
        // to the indexes below and to the total row.
        std::string fields[] = {csvField(r.report), csvField(r.scan), csvField(r.output), csvField(r.status),
                                "", "", "", "", "", "", "", csvField(r.error)};
        if (r.figures) {
            fields[4] = std::to_string(r.points);
            fields[5] = std::to_string(r.lines);
            fields[6] = std::to_string(r.warnings.size());
            fields[7] = countsText(r.warnings);
            fields[8] = realField(r.boundMax);
            fields[9] = realField(r.boundP95);
            fields[10] = verdict(r.warnings.empty());
        }
        for (std::size_t i = 0; i < std::size(fields); ++i) s += (i == 0 ? "" : ",") + fields[i];
        s += "\n";
    }
    const Total t = totalOf(rows);
    // The total fills the same twelve columns: scan and output are empty after the name, and the
    // closing comma leaves error empty.
    s += "total,,," + countsText(t.statuses) + "," + std::to_string(t.points) + "," + std::to_string(t.lines) + "," +
         std::to_string(t.warningCount) + "," + countsText(t.warnings) + "," + realField(t.boundMax) + "," +
         realField(t.boundP95) + "," + verdict(t.strictPass) + ",\n";
    return s;
}

nlohmann::ordered_json summaryJson(const std::vector<SummaryRow>& rows) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const SummaryRow& r : rows) {
        nlohmann::ordered_json j;
        j["report"] = r.report;
        j["scan"] = r.scan;
        j["output"] = r.output;
        j["status"] = r.status;
        // null says that no report gave the number, while 0 is a count that was read.
        j["points"] = r.figures ? nlohmann::ordered_json(r.points) : nlohmann::ordered_json(nullptr);
        j["lines"] = r.figures ? nlohmann::ordered_json(r.lines) : nlohmann::ordered_json(nullptr);
        j["warnings"] = r.figures ? nlohmann::ordered_json(r.warnings.size()) : nlohmann::ordered_json(nullptr);
        j["kinds"] = countsJson(r.warnings);
        j["bound_max"] = realJson(r.boundMax);
        j["bound_p95"] = realJson(r.boundP95);
        j["strict"] = r.figures ? nlohmann::ordered_json(verdict(r.warnings.empty())) : nlohmann::ordered_json(nullptr);
        j["error"] = r.error.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(r.error);
        list.push_back(j);
    }
    const Total t = totalOf(rows);
    nlohmann::ordered_json total;
    total["rows"] = rows.size();
    total["status"] = countsJson(t.statuses);
    total["points"] = t.points;
    total["lines"] = t.lines;
    total["warnings"] = t.warningCount;
    total["kinds"] = countsJson(t.warnings);
    total["bound_max"] = realJson(t.boundMax);
    total["bound_p95"] = realJson(t.boundP95);
    total["strict"] = verdict(t.strictPass);
    // Kept apart from strict, since a batch can fail strict through warnings alone without a
    // failed run.
    total["failed"] = t.failed;
    // Each inner pair starts with a string, so the JSON library builds an object from the list,
    // not an array.
    return {{"rows", list}, {"total", total}};
}

}  // namespace qkcli
