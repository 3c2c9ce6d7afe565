// A simulation as simulate, demo and the Python module ask for it.
#include "sim/SimulateOptions.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/Errors.h"
#include "common/Text.h"
#include "output/StagedSet.h"

namespace qksim {

// Built on the first call and kept for the life of the program, so references handed out by
// realSetting stay valid. Both limits are inclusive here, while checkOptions refuses zero for
// speed, sensor-rate and duration; their small positive minima stand in for "above zero". Keep
// each range inside the one checkOptions accepts.
const std::vector<RealSetting>& realSettings() {
    static const std::vector<RealSetting> settings = {
        {"speed", 1e-6, 100.0, &SimOptions::speed},
        {"curvature", -1.0, 1.0, &SimOptions::curvature},
        {"line-rate", 1.0, 1000.0, &SimOptions::lineRate},
        {"sensor-rate", 1e-3, 1000.0, &SimOptions::sensorRate},
        {"noise", 0.0, 1.0, &SimOptions::noise},
        {"duration", 1e-3, 3600.0, &SimOptions::duration},
        {"heading-sigma", 0.0, 10.0, &SimOptions::headingSigma},
        {"latency", 0.0, 1.0, &SimOptions::latency},
    };
    return settings;
}

// The first word of each list is also the default in SimulateOptions. Each further word needs its
// own branch in resolveWords, since a word unknown there silently gets the default value.
const std::vector<WordSetting>& wordSettings() {
    static const std::vector<WordSetting> settings = {
        {"path", {"s", "arc"}, &SimulateOptions::path},
        {"units", {"m", "mm", "cm"}, &SimulateOptions::units},
        {"angle-units", {"deg", "rad"}, &SimulateOptions::angleUnits},
        {"model", {"profiler", "encoder"}, &SimulateOptions::model},
        {"fault", {"none", "cut", "clock", "gap"}, &SimulateOptions::fault},
    };
    return settings;
}

namespace {

// A linear search shared by both lists. An unknown key throws logic_error, not Failure, because
// keys come from the program's own code and not from user input.
template <class Setting>
const Setting& settingOf(const std::vector<Setting>& settings, const std::string& key) {
    for (const Setting& s : settings)
        if (key == s.key) return s;
    throw std::logic_error("no simulation setting " + key);
}

}  // namespace

const RealSetting& realSetting(const std::string& key) { return settingOf(realSettings(), key); }

// Reads both parts before touching o, so a refused text leaves the old sigmas in place.
// "0.02/0.05" gives H 0.02 and V 0.05, and "0.02" gives 0.02 for both. In "1/2/3" the second part
// is "2/3", where the number stops short of the end, so it is refused.
std::string readPositionSigma(const std::string& text, SimOptions& o) {
    const std::size_t slash = text.find('/');
    const auto read = [](const std::string& t, double& v) {
        // strtod skips leading blanks, and on an empty text its end pointer would equal the end of
        // the text, so both cases must be refused beforehand.
        if (t.empty() || std::isspace(static_cast<unsigned char>(t[0]))) return false;
        char* end = nullptr;
        v = std::strtod(t.c_str(), &end);
        // The end test refuses trailing characters, as in "1m". NaN fails the comparisons and
        // infinity exceeds the maximum.
        return end == t.c_str() + t.size() && v >= 0.0 && v <= kMaxPositionSigma;
    };
    double h = 0.0, v = 0.0;
    const bool ok = slash == std::string::npos ? read(text, h) && read(text, v)
                                               : read(text.substr(0, slash), h) && read(text.substr(slash + 1), v);
    if (!ok) return "\"" + text + "\" is not H or H/V, metres from 0 to " + qkcli::realText(kMaxPositionSigma);
    o.positionSigmaH = h;
    o.positionSigmaV = v;
    return std::string();
}
const WordSetting& wordSetting(const std::string& key) { return settingOf(wordSettings(), key); }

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

// Checks here with o.naming, so that a refusal names the settings the way the caller wrote them;
// simulate checks again with its default naming.
Simulation runSimulation(const SimulateOptions& o, const SimFiles& files, const std::function<void(double)>& progress) {
    const std::string problem = checkOptions(o.sim, o.naming);
    if (!problem.empty()) throw qkcli::Failure(problem);
    Simulation sim = simulate(o.sim, progress);
    writeSimulation(sim, files);
    return sim;
}

const char* shapeText(PathShape shape) { return shape == PathShape::Arc ? "an arc" : "a gentle S"; }

// Changes o, as the words are resolved in place. If the simulation or a write throws, commit is
// not reached and the staged files are not swapped in.
Simulation simulateInto(SimulateOptions& o, const std::function<void(double)>& progress) {
    resolveWords(o);
    const SimFiles files(o.dir);
    // Refused before anything is made; the set is built apart and swapped in whole.
    std::vector<std::string> names;
    // The staged set takes bare file names, because the same names are used under its own folder
    // and under o.dir.
    for (const std::string& f : files.all()) names.push_back(std::filesystem::path(f).filename().string());
    qkcli::StagedSet staged(o.dir, names, o.force, o.naming == Naming::Option ? "--force" : "force=True");
    Simulation sim = runSimulation(o, SimFiles(staged.path()), progress);
    staged.commit();
    return sim;
}

namespace {

std::string fileList(const std::vector<std::string>& paths) {
    std::string s;
    for (const std::string& p : paths) {
        const std::string name = std::filesystem::path(p).filename().string();
        s += s.empty() ? name : ", " + name;
    }
    return s;
}

}  // namespace

// Builds the file names from o.dir, not from the folder the files were staged in.
std::string summaryText(const SimulateOptions& o, const Simulation& sim) {
    using qkcli::counted;
    const SimFiles files(o.dir);
    const bool faulty = o.sim.fault != SensorFault::None;
    const char* const format =
        "simulate: %s of %s (%zu), %s of %.6g m at %.6g m/s, %s at %.6g Hz, "
        "%s; the nearest-sample lookup allows %.4g m%s%s\n"
        "written to %s: %s";
    // Called twice with the same arguments: with a null buffer snprintf only returns the length,
    // then the text is written into a buffer of that size.
    const auto print = [&](char* buf, std::size_t size) {
        return std::snprintf(buf, size, format, counted(sim.lines.size(), "line").c_str(),
                             counted(o.sim.points, "point").c_str(), sim.points.size(), shapeText(o.sim.shape),
                             sim.path.length(), o.sim.speed, counted(sim.samples.size(), "sample").c_str(),
                             o.sim.sensorRate, counted(sim.pulses.size(), "pulse").c_str(), sim.nearestSampleBound(),
                             faulty ? " with a sound configuration; this one has the fault " : "",
                             faulty ? faultWord(o.sim.fault) : "", o.dir.c_str(), fileList(files.all()).c_str());
    };
    const int n = print(nullptr, 0);
    if (n <= 0) return std::string();
    // One more character than the text for snprintf's closing null, which the resize below drops
    // again.
    std::string text(static_cast<std::size_t>(n) + 1, '\0');
    print(&text[0], text.size());
    text.resize(static_cast<std::size_t>(n));
    return text;
}

}  // namespace qksim
