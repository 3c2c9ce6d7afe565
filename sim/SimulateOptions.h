#pragma once
// A simulation as simulate, demo and the Python module ask for it: the simulator's
// values with the words that name the path, the units, the fault and the model, and
// the steps from those to the files in a folder.

#include <functional>
#include <string>
#include <vector>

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
    Naming naming = Naming::Option;  // how refusals name the settings
    std::string positionSigma;       // --position-sigma as given; read into sim as it is given
    SimOptions sim;
};

// The settings given as numbers or words, each under its option's name without the
// dashes ("line-rate"), with what it may take: the one list the command's options and
// the Python keywords are made from.
struct RealSetting {
    const char* key;
    double low, high;
    double SimOptions::*value;
};
const std::vector<RealSetting>& realSettings();
constexpr int kMinLinePoints = 2, kMaxLinePoints = 100000;  // the range of points
struct WordSetting {
    const char* key;
    std::vector<std::string> words;
    std::string SimulateOptions::*value;
};
const std::vector<WordSetting>& wordSettings();
// The setting of that key; the key is one of the lists'.
const RealSetting& realSetting(const std::string& key);
// position-sigma "H" or "H/V" (m, 0 to kMaxPositionSigma; V is H where not given) into
// o; the refusal's words, or an empty text when it reads.
constexpr double kMaxPositionSigma = 10.0;
std::string readPositionSigma(const std::string& text, SimOptions& o);
const WordSetting& wordSetting(const std::string& key);

// Turns the words (path, units, angle units, fault, model) into the simulator's values.
void resolveWords(SimulateOptions& o);

// Simulates and writes the files; progress receives the fraction done (0..1) now and
// then. Throws Failure for options that cannot make a scan.
Simulation runSimulation(const SimulateOptions& o, const SimFiles& files,
                         const std::function<void(double)>& progress = {});

// The whole of simulate before its summary: resolves the words, refuses what would be
// overwritten, and puts the files into o.dir all together. Throws Failure.
Simulation simulateInto(SimulateOptions& o, const std::function<void(double)>& progress = {});

// What simulate says of sim, the simulation o made: "simulate: 75 lines of 40 points
// (3000), ...", then "written to DIR: FILES" on a second line (no line break at its end).
std::string summaryText(const SimulateOptions& o, const Simulation& sim);

// "an arc" or "a gentle S".
const char* shapeText(PathShape shape);

}  // namespace qksim
