// A simulation as simulate, demo and the Python module ask for it.
#include "sim/SimulateOptions.h"

#include <filesystem>
#include <string>
#include <vector>

#include "common/Errors.h"
#include "output/StagedSet.h"

namespace qksim {

void resolveWords(SimulateOptions& o) {
    o.sim.shape = o.path == "arc" ? PathShape::Arc : PathShape::S;
    o.sim.units = o.units == "mm"   ? LengthUnit::Millimetre
                  : o.units == "cm" ? LengthUnit::Centimetre
                                    : LengthUnit::Metre;
    o.sim.angleUnits = o.angleUnits == "rad" ? AngleUnit::Radian : AngleUnit::Degree;
    o.sim.fault = o.fault == "cut"     ? SensorFault::Cut
                  : o.fault == "clock" ? SensorFault::Clock
                  : o.fault == "gap"   ? SensorFault::Gap
                                       : SensorFault::None;
    o.sim.encoderModel = o.model == "encoder";
}

Simulation runSimulation(const SimulateOptions& o, const SimFiles& files, const std::function<void(double)>& progress) {
    const std::string problem = checkOptions(o.sim);
    if (!problem.empty()) throw qkcli::Failure(problem);
    Simulation sim = simulate(o.sim, progress);
    writeSimulation(sim, files);
    return sim;
}

const char* shapeText(PathShape shape) { return shape == PathShape::Arc ? "an arc" : "a gentle S"; }

Simulation simulateInto(SimulateOptions& o, const std::function<void(double)>& progress) {
    resolveWords(o);
    const SimFiles files(o.dir);
    // Refused before anything is made; the set is built apart and swapped in whole.
    std::vector<std::string> names;
    for (const std::string& f : files.all()) names.push_back(std::filesystem::path(f).filename().string());
    qkcli::StagedSet staged(o.dir, names, o.force);
    Simulation sim = runSimulation(o, SimFiles(staged.path()), progress);
    staged.commit();
    return sim;
}

}  // namespace qksim
