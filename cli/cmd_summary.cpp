// qkworld summary: one row for each report transform --report wrote, and their total.
#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "cli/CliSupport.h"
#include "cli/Commands.h"
#include "cli/Usage.h"
#include "common/Text.h"
#include "formats/ReportOutput.h"
#include "formats/ReportSummary.h"

namespace qkcli {

namespace {

// A report is a small text; one far larger is no report, and is not read into memory.
constexpr std::size_t kMaxReportBytes = std::size_t{64} << 20;

// The row of the report at path, an "unreadable" one where it cannot be read.
SummaryRow rowOfFile(const std::string& path) {
    // The e in the mode sets close-on-exec, so a child process does not inherit the file.
    std::FILE* f = std::fopen(path.c_str(), "rbe");
    if (f == nullptr) return unreadableRow(path, "cannot be opened: " + errorText(errno));
    std::string text;
    char buf[65536];
    // The size is tested before each append, so text can pass the limit by at most one chunk of
    // 65536 bytes. That excess is what tells a file that is too large from one of exactly 64 MiB,
    // and the loop then stops however long the file is.
    std::size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0 && text.size() <= kMaxReportBytes) text.append(buf, n);
    // fread returns 0 at the end of the file and on an error alike; ferror tells them apart. errno
    // is saved here because fclose may change it.
    const int err = std::ferror(f) ? errno : 0;
    std::fclose(f);
    if (err != 0) return unreadableRow(path, "cannot be read: " + errorText(err));
    // A file of exactly 67108864 bytes still goes on to summaryRow; one byte more gives an
    // unreadable row.
    if (text.size() > kMaxReportBytes) return unreadableRow(path, "not a correction report (larger than 64 MiB)");
    return summaryRow(path, text);
}

}  // namespace

void addSummaryCommand(CLI::App& app, int& exitCode) {
    // CLI11 writes into these during the parse, when this function has already returned, so they
    // live on the heap and the callback shares them.
    auto reports = std::make_shared<std::vector<std::string>>();
    auto format = std::make_shared<std::string>("text");
    auto* cmd = app.add_subcommand("summary", "Sum up the correction reports of a batch: one row a scan, and a total");
    namesAFile(cmd->add_option("REPORT", *reports, "Reports that qkworld transform --report wrote")->required());
    cmd->add_option("--format", *format, "text, csv or json")->check(CLI::IsMember({"text", "csv", "json"}));
    setHelpEnd(cmd,
               "One row a report: the report, the scan, the output, its status (written; kept: it appeared while "
               "the scan was read; failed: --strict or --max-error refused it; unreadable: no report could be read; "
               "unknown: a report without the run's record), the points and lines read, the warnings with their "
               "kinds and counts (kind:count, points that are not finite as points-not-finite), the bound's max and "
               "p95 (m), the --strict verdict (pass: no warning) and the error. The last row is the total: the "
               "rows of each status, the sums, the largest bounds of the rows, pass only when every row passes.\n"
               "CSV columns: report,scan,output,status,points,lines,warnings,kinds,bound_max,bound_p95,strict,error "
               "(a field with a comma, a quote or a line break in quotes). JSON: {\"rows\": [...], \"total\": {...}}.\n"
               "Exit 1 when a report cannot be read or a row failed; the summary is printed all the same.\n",
               "qkworld summary scans/*/scan.json --format csv");
    cmd->callback([reports, format, &exitCode] {
        exitCode = runGuarded([&] {
            // Standard output and every report are registered before the first report is opened.
            RunFiles files;
            files.standardOutput();
            for (const std::string& r : *reports) files.input(r, "a report");
            std::vector<SummaryRow> rows;
            // A report that cannot be opened or read becomes a row like the others, so the ones
            // after it are still summed up. Rows keep the order of the command line.
            for (const std::string& r : *reports) rows.push_back(rowOfFile(r));
            if (*format == "csv")
                std::fputs(summaryCsv(rows).c_str(), stdout);
            else if (*format == "json")
                std::printf("%s\n", jsonText(summaryJson(rows)).c_str());
            else
                std::fputs(summaryText(rows).c_str(), stdout);
            // The status is settled after the printing: one failed row is enough for 1.
            for (const SummaryRow& r : rows)
                if (r.failed()) return 1;
            return 0;
        });
    });
}

}  // namespace qkcli
