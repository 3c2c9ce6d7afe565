#pragma once
// A simulation as simulate, demo and the Python module ask for it: the simulator's
// values with the words that name the path, the units, the fault and the model, and
// the steps from those to the files in a folder.

#include <functional>
#include <string>

#include "sim/Simulator.h"

namespace qksim {

struct SimulateOptions {
    std::string dir;
    std::string path = "s";
    std::string units = "m";
    std::string angleUnits = "deg";
    std::string fault = "none";
    std::string model = "profiler";
    bool force = false;
    bool quiet = false;
    SimOptions sim;
};

// Turns the words (path, units, angle units, fault, model) into the simulator's values.
void resolveWords(SimulateOptions& o);

// Simulates and writes the files; progress receives the fraction done (0..1) now and
// then. Throws Failure for options that cannot make a scan.
Simulation runSimulation(const SimulateOptions& o, const SimFiles& files,
                         const std::function<void(double)>& progress = {});

// The whole of simulate before its summary: resolves the words, refuses what would be
// overwritten, and puts the files into o.dir all together. Throws Failure.
Simulation simulateInto(SimulateOptions& o, const std::function<void(double)>& progress = {});

// "an arc" or "a gentle S".
const char* shapeText(PathShape shape);

}  // namespace qksim
