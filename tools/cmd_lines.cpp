// qkworld lines: the per-line GPS records of a scan as CSV.
#include <cstdio>
#include <memory>
#include <string>

#include <CLI/CLI.hpp>

#include "host/qks.h"
#include "sync/SyncPPS.h"
#include "tools/CliSupport.h"
#include "tools/Commands.h"
#include "tools/Usage.h"

namespace qkcli {

namespace {

struct LinesOptions {
    std::string scan;
    std::string out;
    bool force = false;
    bool quiet = false;
};

// The order matters: the record size is checked before the pass over the lines, rows go out only
// once Sync has filled pps.lines, and commit comes last, so an exception thrown on the way skips
// it.
int runLines(const LinesOptions& o) {
    const std::string target = o.out.empty() ? "-" : o.out;
    RunFiles files;
    files.input(o.scan, "the scan");
    files.output(target, "the output (-o)");
    OutputFile out(target, {o.force, false});
    ReaderPtr reader = openScan(o.scan);
    const int recordSize = reader->scanInfo.lineRecordSize;
    // Exactly 72 bytes is enough. A scan with 71 is refused here, before the header or a row has
    // been put.
    if (recordSize < 72)
        throw CliError(o.scan + ": line records are " + std::to_string(recordSize) +
                       " bytes, shorter than the 72 that hold a GPS position");

    Progress progress("lines", static_cast<std::uint64_t>(reader->Lines()), !o.quiet);
    // The reader gets a raw pointer to progress, a local of this function, so the callback is
    // cleared again as soon as Sync returns.
    reader->lineCallback = progressOnLine;
    reader->lineContext = &progress;
    qkworld::SyncPPS pps;
    pps.Sync(reader.get(), qkworld::SyncPPSParam());
    reader->lineCallback = nullptr;
    progress.finish();

    out.put("line,time,latitude,longitude,easting,northing\n");
    // One row per entry of pps.lines, which need not match the scan's line count; the summary
    // prints both numbers.
    for (const qkworld::SyncPPSPuls& p : pps.lines)
        out.putCsvRow(p.line, {p.time, p.latitude, p.longitude, p.easting, p.northing});
    out.commit();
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
    cmd->add_option("-o,--output", o->out, "Output CSV file (default: standard output)");
    cmd->add_flag("--force", o->force, kForceHelp);
    cmd->add_flag("-q,--quiet", o->quiet, "No progress bar and no summary");
    setHelpEnd(cmd,
               "easting and northing are the library's grid coordinates with central meridian 0, not standard "
               "UTM: the easting is 31 000 000 m at 0 degrees and grows eastwards, the northing has no false "
               "northing; see docs/formats.md.\n"
               "An existing output file is not overwritten unless --force is given.\n",
               "qkworld lines scan.qks -o lines.csv");
    // The options are captured as a shared_ptr copy and so outlive this function. exitCode is
    // captured by reference: the caller's variable must still exist when the command line is
    // parsed.
    cmd->callback([o, &exitCode] { exitCode = runGuarded([&] { return runLines(*o); }); });
}

}  // namespace qkcli
