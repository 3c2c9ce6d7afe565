// qkworld lines: the per-line GPS records of a scan as CSV.
#include <cstdio>
#include <memory>
#include <string>

#include <CLI/CLI.hpp>

#include "cli/CliSupport.h"
#include "cli/Commands.h"
#include "cli/Usage.h"
#include "formats/CsvWriter.h"
#include "host/qks.h"
#include "pipeline/UtmDomain.h"
#include "sync/SyncPPS.h"

namespace qkcli {

namespace {

struct LinesOptions {
    std::string scan;
    std::string out;
    bool force = false;
    bool quiet = false;
};

// The records convert on central meridian 0 whatever their position: a line that the
// series does not reach from there (utm refuses such a point) gets a warning, since its
// easting and northing look like any other.
void warnBeyondTheGrid(const std::string& scan, const qkworld::SyncPPS& pps) {
    std::size_t beyond = 0;
    std::string first;
    // The three checks stop at the first one that fails, which leaves its reason in why. The
    // longitude that seriesLongitude() computes is not used; only its success counts.
    for (const qkworld::SyncPPSPuls& p : pps.lines) {
        double longitude = 0.0;
        std::string why;
        if (withinRange(p.latitude, kLatitude, why) && withinRange(p.longitude, kLongitude, why) &&
            seriesLongitude(p.longitude, 0.0, longitude, why))
            continue;
        // Every line beyond the reach is counted, but only the first keeps its number and reason,
        // so the result is one warning however many lines are affected.
        if (beyond++ == 0) first = "line " + std::to_string(p.line) + ": " + why;
    }
    if (beyond == 0) return;
    std::fprintf(stderr,
                 "qkworld: warning: %s: %zu of %zu lines with a record lie beyond the reach of the grid on central "
                 "meridian 0: their easting and northing are off (1 m at 11.4 degrees from the meridian, 53 m at "
                 "20, 18 km at 45); the first, %s\n",
                 printable(scan).c_str(), beyond, pps.lines.size(), first.c_str());
}

int runLines(const LinesOptions& o) {
    const std::string target = o.out.empty() ? "-" : o.out;
    RunFiles files;
    files.standardError();
    files.input(o.scan, "the scan");
    files.output(target, "the output (-o)");
    OutputFile out(target, {o.force, false});
    ReaderPtr reader = openScan(o.scan);
    const int recordSize = reader->scanInfo.lineRecordSize;
    // Checked before Sync() goes through the records: a size of 71 ends the run here, 72 is
    // enough.
    if (recordSize < 72)
        throw Failure(o.scan + ": line records are " + std::to_string(recordSize) +
                       " bytes, shorter than the 72 that hold a GPS position");

    Progress progress("lines", static_cast<std::uint64_t>(reader->Lines()), !o.quiet);
    reader->lineCallback = progressOnLine;
    reader->lineContext = &progress;
    qkworld::SyncPPS pps;
    pps.Sync(reader.get(), qkworld::SyncPPSParam());
    // The reader holds a plain pointer to the local progress object, so the callback is taken off
    // before the bar is finished and no later line can report to it.
    reader->lineCallback = nullptr;
    progress.finish();

    TableRows rows(out);
    rows.text("line,time,latitude,longitude,easting,northing");
    // The values stand in the order of the header line above and must change together with it.
    // There is one row per entry of pps.lines, not per scan line, so p.line is what ties a row to
    // its line in the scan.
    for (const qkworld::SyncPPSPuls& p : pps.lines)
        rows.row(p.line, {p.time, p.latitude, p.longitude, p.easting, p.northing});
    out.commit();
    // Comes after commit(), so that the warning and the summary speak of an output that is
    // complete. Both go to standard error and stay out of a CSV written to standard output.
    // --quiet drops the summary but not the warning.
    warnBeyondTheGrid(o.scan, pps);
    if (!o.quiet)
        std::fprintf(stderr, "lines: %s, %zu with a line record, written to %s\n",
                     counted(reader->Lines(), "line").c_str(), pps.lines.size(), out.displayName().c_str());
    return 0;
}

}  // namespace

void addLinesCommand(CLI::App& app, int& exitCode) {
    auto o = std::make_shared<LinesOptions>();
    auto* cmd = app.add_subcommand(
        "lines", "List the per-line GPS records of a scan as CSV: line,time,latitude,longitude,easting,northing");
    cmd->add_option("SCAN", o->scan, "Scan file")->required();
    namesAFile(cmd->add_option("-o,--output", o->out, "Output CSV file (default: standard output)"));
    cmd->add_flag("--force", o->force, kForceHelp);
    cmd->add_flag("-q,--quiet", o->quiet, "No progress bar and no summary");
    setHelpEnd(cmd,
               "easting and northing are the library's grid coordinates with central meridian 0, not standard "
               "UTM: the easting is 31 000 000 m at 0 degrees and grows eastwards, the northing has no false "
               "northing; see docs/formats.md. Lines more than 10 degrees from that meridian (or beyond latitude 90) "
               "are warned of: their grid coordinates are off, by 1 m at 11.4 degrees and far more beyond.\n"
               "An existing output file is not overwritten unless --force is given.\n",
               "qkworld lines scan.qks -o lines.csv");
    // The callback shares ownership of the options, which the parser fills after this function has
    // returned; runGuarded() turns the outcome of the run into the exit code.
    cmd->callback([o, &exitCode] { exitCode = runGuarded([&] { return runLines(*o); }); });
}

}  // namespace qkcli
