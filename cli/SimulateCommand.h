#pragma once
// What simulate and demo share: their options and the simulation step.

#include <string>

#include "sim/Simulator.h"

namespace CLI {
class App;
}

namespace qkcli {

struct SimulateOptions {
    std::string dir;
    std::string path = "s";
    std::string units = "m";
    std::string angleUnits = "deg";
    std::string fault = "none";
    std::string model = "profiler";
    bool force = false;
    bool quiet = false;
    qksim::SimOptions sim;
};

// The options of the scene, path, speeds, sensors, units, noise and size; demo's
// --force and --quiet say what they mean there.
void addSimulationOptions(CLI::App* cmd, SimulateOptions& o, bool demo);

// Turns the option words (--path, --units, --angle-units) into the simulator's values.
void resolveWords(SimulateOptions& o);

// Simulates with a progress bar and writes the files; throws Failure for options that cannot make a scan.
qksim::Simulation runSimulation(const SimulateOptions& o, const qksim::SimFiles& files);

// The whole of simulate before its summary: resolves the option words, refuses what
// would be overwritten, and puts the files into o.dir all together. Throws Failure.
qksim::Simulation simulateInto(SimulateOptions& o);

// "an arc" or "a gentle S".
const char* shapeText(qksim::PathShape shape);

}  // namespace qkcli
