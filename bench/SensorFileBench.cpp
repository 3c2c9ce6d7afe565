// Reading a sensor configuration with ReadSensors against TinyXML's own load of the
// same file: time and peak heap.

#include <tinyxml.h>

#include <map>

#include "BenchSupport.h"
#include "sensors/SensorExternBase.h"
#include "world/DynamicWorld.h"

namespace bench {
namespace {

struct ConfigCase {
    std::string path;
    std::shared_ptr<qks::ScanData> scan;
    QKSLinebyline* reader = nullptr;

    explicit ConfigCase(int n) {
        path = workDir() + "/config-" + std::to_string(n) + ".user.qkpos";
        writeMotionConfig(path, n);
        scan = makeScan(10, 10);
        reader = qks::OpenScan(scan, widen(workDir() + "/config-" + std::to_string(n) + ".qks"));
    }
    ~ConfigCase() {
        if (reader != nullptr) CloseLineByLine(reader);
    }
};

ConfigCase& configCase(int n) {
    static std::map<int, std::unique_ptr<ConfigCase>> cases;
    auto& c = cases[n];
    if (!c) c = std::make_unique<ConfigCase>(n);
    return *c;
}

void readSensors(benchmark::State& state, int n) {
    ConfigCase& c = configCase(n);
    if (c.reader == nullptr) {
        state.SkipWithError("the stand-in rejected the synthetic scan");
        return;
    }
    std::wstring name = widen(c.path);
    double peak = 0.0;
    for (auto _ : state) {
        state.PauseTiming();
        auto* world = new DynamicWorld(c.reader, false);
        state.ResumeTiming();
        PeakScope scope;
        const bool ok = world->ReadSensors(name, c.reader, 0);
        peak = std::max(peak, scope.mib());
        state.PauseTiming();
        const bool complete = ok && world->sensors.size() == 1 && world->sensors.front()->count == n;
        delete world;
        if (!complete) {
            state.SkipWithError("ReadSensors did not give one container of n elements");
            break;
        }
        state.ResumeTiming();
    }
    setItems(state, n);
    state.counters["peak_MiB"] = peak;
    state.counters["file_MiB"] = static_cast<double>(fileSize(c.path)) / (1024.0 * 1024.0);
}

void tinyXmlLoad(benchmark::State& state, int n) {
    ConfigCase& c = configCase(n);
    double peak = 0.0;
    for (auto _ : state) {
        PeakScope scope;
        bool ok;
        {
            TiXmlDocument doc(c.path.c_str());
            ok = doc.LoadFile();
            peak = std::max(peak, scope.mib());
        }
        if (!ok) {
            state.SkipWithError("TinyXML could not load the configuration");
            break;
        }
    }
    setItems(state, n);
    state.counters["peak_MiB"] = peak;
}

}  // namespace

void registerSensorFileBenchmarks() {
    for (int n : options().configSizes) {
        const std::string suffix = "/" + std::to_string(n);
        const std::string tiny = "config/TiXmlDocument_LoadFile" + suffix;
        const std::string ours = "config/ReadSensors" + suffix;
        benchmark::RegisterBenchmark(tiny.c_str(), [n](benchmark::State& st) { tinyXmlLoad(st, n); })
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(ours.c_str(), [n](benchmark::State& st) { readSensors(st, n); })
            ->Unit(benchmark::kMillisecond);
        const std::string label = "ReadSensors, " + std::to_string(n) + " samples x 2 sensors";
        addComparison({label + ": time", ours, tiny, "ms", false, 1.3, "<= 1.3"});
        addComparison({label + ": peak heap", ours, tiny, "MiB", false, 0.0, "", "peak_MiB"});
    }
}

}  // namespace bench
