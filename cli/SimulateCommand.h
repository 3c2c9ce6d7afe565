#pragma once
// The options simulate and demo share, and their progress bar.

#include <functional>

#include "sim/SimulateOptions.h"

namespace CLI {
class App;
}

namespace qkcli {

using qksim::SimulateOptions;

// The options of the scene, path, speeds, sensors, units, noise and size; demo's
// --force and --quiet say what they mean there.
void addSimulationOptions(CLI::App* cmd, SimulateOptions& o, bool demo);

class Progress;

// Moves bar with a simulation's progress and clears it when the simulation is done.
std::function<void(double)> simulationProgress(Progress& bar);

}  // namespace qkcli
