// qkworld pps: the pulses of a PPS file as CSV.
#include <cstdio>
#include <memory>
#include <string>

#include <CLI/CLI.hpp>

#include "cli/CliSupport.h"
#include "cli/Commands.h"
#include "cli/Usage.h"
#include "formats/CsvWriter.h"
#include "pipeline/PpsInput.h"
#include "sync/SyncPPS.h"

namespace qkcli {

namespace {

struct PpsOptions {
    std::string file;
    std::string out;
    bool force = false;
    bool quiet = false;
};

int runPps(const PpsOptions& o) {
    const std::string target = o.out.empty() ? "-" : o.out;
    // Only messages use this name; the file is still opened by o.file, where "-" keeps its
    // meaning.
    const std::string shown = o.file == "-" ? "standard input" : o.file;
    RunFiles files;
    files.standardError();
    files.input(o.file, "the PPS file");
    files.output(target, "the output (-o)");
    OutputFile out(target, {o.force, false});
    qkworld::SyncPPS pps;
    // Fills pps.pulses, which is all that the rows below are made from. It runs before the first
    // text is put out, so a read that throws leaves no header line without rows.
    readPpsFile(o.file, shown, pps);

    TableRows rows(out);
    rows.text("index,time,latitude,longitude,extra");
    for (const qkworld::SyncPPSPuls& p : pps.pulses) rows.row(p.index, {p.time, p.latitude, p.longitude, p.extra});
    out.commit();
    // A file without pulses is no error: the CSV then holds just its header line, the run returns
    // 0, and this note tells the user why the table is empty. It goes to standard error, apart
    // from the CSV.
    if (pps.pulses.empty() && !o.quiet)
        std::fprintf(stderr, "qkworld: note: %s holds no pulse (no line with four fields)\n", shown.c_str());
    return 0;
}

}  // namespace

void addPpsCommand(CLI::App& app, int& exitCode) {
    auto o = std::make_shared<PpsOptions>();
    auto* cmd = app.add_subcommand(
        "pps", "Read a PPS file and list its pulses as CSV: index,time,latitude,longitude,extra");
    cmd->add_option("FILE", o->file, "PPS file, \"-\" for standard input")->required();
    namesAFile(cmd->add_option("-o,--output", o->out, "Output CSV file (default: standard output)"));
    cmd->add_flag("--force", o->force, kForceHelp);
    cmd->add_flag("-q,--quiet", o->quiet, "No note on standard error");
    setHelpEnd(cmd, "An existing output file is not overwritten unless --force is given.\n",
               "qkworld pps scan.pps -o pulses.csv");
    // Takes a share of the options by value, since the local pointer is gone by the time the
    // command is parsed and run.
    cmd->callback([o, &exitCode] { exitCode = runGuarded([&] { return runPps(*o); }); });
}

}  // namespace qkcli
