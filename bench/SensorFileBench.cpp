// Reading a sensor configuration with ReadSensors against TinyXML's own load of the
// same file: time and peak heap.

#include <tinyxml.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <stdexcept>

#include "BenchSupport.h"
#include "sensors/SensorExternBase.h"
#include "world/DynamicWorld.h"

namespace bench {
namespace {

// The configuration file of n elements and a reader on a small 10 x 10 scan, both made once and
// reused. The scan is held beside the reader; the destructor's body runs before the members are
// destroyed, so the reader is closed while this case still holds the scan.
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

// Builds the case for n on the first call and keeps it until the program ends, so both benchmarks
// of one size read the same file and a repeated call does not write it again. The map owns each
// case through a pointer, and the returned reference stays valid as other sizes are added.
ConfigCase& configCase(int n) {
    static std::map<int, std::unique_ptr<ConfigCase>> cases;
    auto& c = cases[n];
    if (!c) c = std::make_unique<ConfigCase>(n);
    return *c;
}

// Times ReadSensors alone: each iteration gets a fresh world, built and deleted while the timer is
// paused, so nothing read in one iteration is present in the next.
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
        // Opened after the world is built and read before it is deleted; the largest value of all
        // iterations is the one reported.
        PeakScope scope;
        const bool ok = world->ReadSensors(name, c.reader, 0);
        peak = std::max(peak, scope.mib());
        state.PauseTiming();
        // An incomplete read could look fast, so anything but one container of exactly n elements
        // gives an error instead of a figure. The size is tested first because front() needs a
        // container that is not empty.
        const bool complete = ok && world->sensors.size() == 1 && world->sensors.front()->count == n;
        delete world;
        if (!complete) {
            state.SkipWithError("ReadSensors did not give one container of n elements");
            // SkipWithError does not leave a range-for loop by itself, so the break is needed.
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
            // The inner block ends the document's life within the iteration, so its destruction is
            // timed too. The peak is taken before that, while the whole tree is still in memory.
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

// Configurations that once took time quadratic in their size.
enum class Shape {
    attributes,       // one element with as many attributes as the size allows: refused
    manyAttributes,   // elements of 64 attributes each, the most that is read, filling the size
    blocks,           // as many sensors of one kind as data blocks of one sample
};

// Goes into both the benchmark's name and the file's name, so each shape needs its own text, with
// no slash in it.
const char* shapeName(Shape shape) {
    return shape == Shape::attributes ? "attributes" : shape == Shape::manyAttributes ? "attributes-64" : "blocks";
}

const char* shapeTitle(Shape shape) {
    return shape == Shape::attributes       ? "one element of many attributes (refused)"
           : shape == Shape::manyAttributes ? "elements of 64 attributes"
                                            : "as many sensors as blocks";
}

// The id matches the one in the data blocks written below. The text is repeated unchanged for
// every sensor, and its length enters the size estimate for the blocks shape.
constexpr const char* kSensor =
    "<sensor><sensor_id>PosXYZ</sensor_id><sensor_use>1</sensor_use>"
    "<sensor_sync h=\"10\" m=\"0\" s=\"0\">time</sensor_sync></sensor>\n";

// Writes a configuration of about mib MiB in the shape; returns how many sensors are in use.
int writeShape(const std::string& path, Shape shape, int mib) {
    FILE* f = std::fopen(path.c_str(), "w");
    if (f == nullptr) throw std::runtime_error("cannot write " + path);
    // Shifting by 20 turns MiB into bytes: 1 becomes 1048576. The loops below stop at the first
    // position at or past this, so the file ends slightly over it.
    const long target = static_cast<long>(mib) << 20;
    int sensors = 1;
    if (shape == Shape::attributes) {
        std::fprintf(f, "<qk><sensors>%s</sensors><datas><d id=\"PosXYZ\"><s><data_sync value=\"0\"/></s></d>"
                        "</datas>\n<m", kSensor);
        // The running number keeps the attribute names distinct, as XML requires within one
        // element.
        for (long i = 0; std::ftell(f) < target; ++i) std::fprintf(f, " a%ld=\"1\"", i);
        std::fputs("/></qk>\n", f);
    } else if (shape == Shape::manyAttributes) {
        std::fprintf(f, "<qk><sensors>%s</sensors><datas><d id=\"PosXYZ\"><s><data_sync value=\"0\"/></s></d>"
                        "</datas>\n", kSensor);
        while (std::ftell(f) < target) {
            std::fputs("<m", f);
            // Names start again at a0 in each element, since they need to differ only within one.
            for (int i = 0; i < 64; ++i) std::fprintf(f, " a%d=\"1\"", i);
            std::fputs("/>\n", f);
        }
        std::fputs("</qk>\n", f);
    } else {
        // The 64 is an estimate, as the digits of the sync value vary. With 123 characters in
        // kSensor a pair is 187 bytes, so 1 MiB gives 1048576 / 187 = 5607 sensors.
        const long pair = static_cast<long>(std::strlen(kSensor)) + 64;  // a sensor and its block
        sensors = static_cast<int>(std::max(1L, target / pair));
        std::fputs("<qk><sensors>\n", f);
        for (int i = 0; i < sensors; ++i) std::fputs(kSensor, f);
        std::fputs("</sensors><datas>\n", f);
        for (int i = 0; i < sensors; ++i)
            std::fprintf(f, "<d id=\"PosXYZ\"><s><data_sync value=\"%d\"/><data_x value=\"1\"/></s></d>\n", i);
        std::fputs("</datas></qk>\n", f);
    }
    // The last buffered bytes are written only on closing, so a failure to write them shows here.
    if (std::fclose(f) != 0) throw std::runtime_error("cannot write " + path);
    return sensors;
}

// sensors PosXYZ sensors in use over one block of as many samples.
void writeSensorsOverOneBlock(const std::string& path, int sensors) {
    FILE* f = std::fopen(path.c_str(), "w");
    if (f == nullptr) throw std::runtime_error("cannot write " + path);
    std::fputs("<qk><sensors>\n", f);
    // The file grows linearly with sensors, but going through the block again for each one would
    // mean sensors times sensors samples: 256 million at 16000.
    for (int i = 0; i < sensors; ++i) std::fputs(kSensor, f);
    std::fputs("</sensors><datas><d id=\"PosXYZ\">\n", f);
    for (int i = 0; i < sensors; ++i)
        std::fprintf(f, "<s><data_sync value=\"%d\"/><data_x value=\"%d\"/></s>\n", i, i % 7);
    std::fputs("</d></datas></qk>\n", f);
    if (std::fclose(f) != 0) throw std::runtime_error("cannot write " + path);
}

// One ReadSensors of the file at path on a fresh world, per iteration; items are MiB of file.
void readFile(benchmark::State& state, const std::string& path) {
    std::shared_ptr<qks::ScanData> scan = makeScan(10, 10);
    QKSLinebyline* reader = qks::OpenScan(scan, widen(workDir() + "/shape.qks"));
    if (reader == nullptr) {
        state.SkipWithError("the stand-in rejected the synthetic scan");
        return;
    }
    std::wstring name = widen(path);
    for (auto _ : state) {
        state.PauseTiming();
        auto* world = new DynamicWorld(reader, false);
        state.ResumeTiming();
        // The result is not checked, because the attributes shape is meant to be refused and its
        // refusal is what is timed.
        world->ReadSensors(name, reader, 0);
        state.PauseTiming();
        delete world;
        state.ResumeTiming();
    }
    CloseLineByLine(reader);
    // The size must be taken here, while the file exists: the callers remove it once this returns.
    setItems(state, static_cast<double>(fileSize(path)) / (1024.0 * 1024.0));
}

// Used both to register a run and to name it in a comparison, so the two agree. The comparison
// adds the iterations suffix, as in config/shape/blocks/50MiB/iterations:1.
std::string shapeBenchmark(Shape shape, int mib) {
    return std::string("config/shape/") + shapeName(shape) + "/" + std::to_string(mib) + "MiB";
}
int shapeIterations(int mib) { return mib >= 50 ? 1 : 5; }
// Google Benchmark names a run with fixed iterations after them.
std::string iterationsSuffix(int n) { return "/iterations:" + std::to_string(n); }

// Writing and removing the file happen outside the benchmark loop, so neither is timed.
void readShape(benchmark::State& state, Shape shape, int mib) {
    const std::string path = workDir() + "/shape-" + shapeName(shape) + "-" + std::to_string(mib) + ".user.qkpos";
    writeShape(path, shape, mib);
    readFile(state, path);
    std::remove(path.c_str());
}

}  // namespace

// Only registers runs and comparisons; the files are written when a benchmark runs. Comparisons
// refer to runs by name, so a changed name or iteration count must change in both places.
void registerSensorFileBenchmarks() {
    const std::vector<int>& sizes = options().shapeMiB;
    for (Shape shape : {Shape::attributes, Shape::manyAttributes, Shape::blocks}) {
        for (int mib : sizes) {
            benchmark::RegisterBenchmark(shapeBenchmark(shape, mib).c_str(),
                                         [shape, mib](benchmark::State& st) { readShape(st, shape, mib); })
                ->Unit(benchmark::kMillisecond)
                ->Iterations(shapeIterations(mib));
        }
        // Two sizes are needed for a ratio. Between 1 and 50 MiB, linear time keeps the time per
        // MiB about equal, while quadratic time would raise it about 50 times.
        if (sizes.size() >= 2) {
            addComparison({std::string("ReadSensors, ") + shapeTitle(shape) + ": time per MiB at " + std::to_string(sizes.back()) + " MiB vs " +
                               std::to_string(sizes.front()) + " MiB",
                           shapeBenchmark(shape, sizes.back()) + iterationsSuffix(shapeIterations(sizes.back())),
                           shapeBenchmark(shape, sizes.front()) + iterationsSuffix(shapeIterations(sizes.front())),
                           "ms/MiB", true, shape == Shape::attributes ? 0.0 : 1.5,
                           // Refused after a read and one scan: memory-bound, so the 1 MiB file
                           // read from the cache is faster per MiB; no ratio is promised.
                           shape == Shape::attributes ? "linear" : "<= 1.5"});
        }
    }
    {
        const int n = options().sensorsOverOneBlock;
        const std::string name = "config/sensors-over-one-block/" + std::to_string(n);
        benchmark::RegisterBenchmark(name.c_str(), [n](benchmark::State& st) {
            const std::string path = workDir() + "/one-block.user.qkpos";
            writeSensorsOverOneBlock(path, n);
            readFile(st, path);
            // Set after readFile, which has called setItems with the file's MiB: this row is the
            // time of the whole read.
            st.counters["n"] = 1;
            std::remove(path.c_str());
        })->Unit(benchmark::kMillisecond)->Iterations(1);
        // There is no second run to compare with. The limit is a fifth of the 86 s in the title,
        // 17200 ms, and is given only at 16000 because that time belongs to that size.
        addComparison({"ReadSensors, " + std::to_string(n) + " sensors over one block of " + std::to_string(n) +
                           " samples (86 s at 16000 before one read per block)",
                       name + iterationsSuffix(1), "", "ms", false, 0.0, n == 16000 ? "< 17200 ms" : ""});
    }

    for (int n : options().configSizes) {
        const std::string suffix = "/" + std::to_string(n);
        const std::string tiny = "config/TiXmlDocument_LoadFile" + suffix;
        const std::string ours = "config/ReadSensors" + suffix;
        // The lambdas run after this loop has ended, so they capture n by value.
        benchmark::RegisterBenchmark(tiny.c_str(), [n](benchmark::State& st) { tinyXmlLoad(st, n); })
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(ours.c_str(), [n](benchmark::State& st) { readSensors(st, n); })
            ->Unit(benchmark::kMillisecond);
        const std::string label = "ReadSensors, " + std::to_string(n) + " samples x 2 sensors";
        addComparison({label + ": time", ours, tiny, "ms", false, 1.0, "<= 1.0"});
        // Compares the peak_MiB counter that both benchmarks set, and carries no limit, unlike the
        // time above.
        addComparison({label + ": peak heap", ours, tiny, "MiB", false, 0.0, "", "peak_MiB"});
    }
}

}  // namespace bench
