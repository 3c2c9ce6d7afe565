// qkworld simulate: a synthetic scan of a profiler on a moving vehicle, with its ground truth.
#include <cstdio>
#include <memory>

#include <CLI/CLI.hpp>

#include "cli/CliSupport.h"
#include "cli/Commands.h"
#include "cli/SimulateCommand.h"
#include "cli/Usage.h"

namespace qkcli {

namespace {

// Writes a synthetic scan with its ground truth: the options CLI11 has filled in go to
// simulateInto, which reports progress to a bar of 1000 steps, and a summary follows on standard
// error unless o.quiet is set.
int runSimulate(SimulateOptions& o) {
    Progress bar("simulate", 1000, !o.quiet);
    const qksim::Simulation sim = qksim::simulateInto(o, simulationProgress(bar));
    if (!o.quiet) std::fprintf(stderr, "%s\n", qksim::summaryText(o, sim).c_str());
    return 0;
}

}  // namespace

void addSimulateCommand(CLI::App& app, int& exitCode) {
    auto sim = std::make_shared<SimulateOptions>();
    CLI::App* simulate = app.add_subcommand(
        "simulate", "Write a synthetic scan of a moving profiler, its sensors, PPS file and ground truth into DIR");
    namesAFile(simulate->add_option("DIR", sim->dir, "Directory to write into (made when missing)")->required());
    addSimulationOptions(simulate, *sim, false);
    setHelpEnd(simulate, "Files: scan.qks, scan.user.qkpos, scan.pps, truth_lines.csv, truth_samples.csv, "
                         "truth_points.ply, scene.csv.\n",
               "qkworld simulate /tmp/sim --duration 5 --model encoder");
    // CLI11 runs the callback during the parse, after this function has returned, so the lambda
    // holds its own share of the options. exitCode is held by reference and must outlive the
    // parse.
    simulate->callback([sim, &exitCode] { exitCode = runGuarded([&] { return runSimulate(*sim); }); });
}

}  // namespace qkcli
