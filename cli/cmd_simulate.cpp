// qkworld simulate: a synthetic scan of a profiler on a moving vehicle, with its ground truth.
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "cli/CliSupport.h"
#include "cli/Commands.h"
#include "cli/SimulateCommand.h"
#include "cli/Usage.h"

namespace qkcli {

namespace {

std::string fileList(const std::vector<std::string>& paths) {
    std::string s;
    for (const std::string& p : paths) {
        const std::string name = std::filesystem::path(p).filename().string();
        s += s.empty() ? name : ", " + name;
    }
    return s;
}

int runSimulate(SimulateOptions& o) {
    const qksim::SimFiles files(o.dir);
    Progress bar("simulate", 1000, !o.quiet);
    const qksim::Simulation sim = qksim::simulateInto(o, simulationProgress(bar));
    if (!o.quiet) {
        std::fprintf(stderr,
                     "simulate: %s of %s (%zu), %s of %.6g m at %.6g m/s, %s at %.6g Hz, "
                     "%s; the nearest-sample lookup allows %.4g m%s%s\n"
                     "written to %s: %s\n",
                     counted(sim.lines.size(), "line").c_str(),
                     counted(o.sim.points, "point").c_str(), sim.points.size(), qksim::shapeText(o.sim.shape),
                     sim.path.length(), o.sim.speed, counted(sim.samples.size(), "sample").c_str(),
                     o.sim.sensorRate, counted(sim.pulses.size(), "pulse").c_str(),
                     sim.nearestSampleBound(),
                     o.sim.fault == qksim::SensorFault::None ? "" : " with a sound configuration; this one has the fault ",
                     o.sim.fault == qksim::SensorFault::None ? "" : qksim::faultWord(o.sim.fault), o.dir.c_str(),
                     fileList(files.all()).c_str());
    }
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
    simulate->callback([sim, &exitCode] { exitCode = runGuarded([&] { return runSimulate(*sim); }); });
}

}  // namespace qkcli
