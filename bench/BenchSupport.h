#pragma once
// Shared pieces of the benchmark program: sizes, the scratch directory, synthetic
// inputs, the heap counter and the table of figures against their floors.

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "standin/ScanData.h"

namespace bench {

// Sizes of every input; the defaults are the figures the table is quoted for.
struct Options {
    int lines = 10000;           // per-point scan and scan file: lines
    int pixels = 1000;           // ... and points per line
    int elements = 100000;       // samples per sensor in the per-point configuration
    int hostLines = 2000;        // the scan of the shape a host meets: lines,
    int hostPixels = 5000;       // ... points per line
    int hostElements = 100000;   // ... and samples per sensor
    int rounds = 15;             // rounds of the per-point cases; each figure is the fastest
    bool instructions = true;    // count instructions per point under callgrind
    std::vector<int> lookupSizes{1000, 100000, 1000000};
    std::vector<int> configSizes{10000, 100000, 1000000};
    std::vector<int> shapeMiB{1, 100};  // sizes of the hostile configuration shapes
    int sensorsOverOneBlock = 16000;     // sensors, and samples of their one block
    int geoPoints = 1000000;
    int ppsLines = 1000000;
    int encLines = 1000000;
    std::string cli;   // the qkworld command, for the transform peak-memory figure
    std::string self;  // this program, run again under callgrind for the instruction counts
};
const Options& options();
void setOptions(const Options& o);

// A scratch directory for the whole run, removed at exit.
const std::string& workDir();
void removeWorkDir();

// Line spacing of the synthetic scans and sample spacing of the configurations, in seconds.
constexpr double kLinePeriod = 0.010;
constexpr double kSamplePeriod = 0.001;

// A scanner of type 16 with 72-byte line records stamped every kLinePeriod, a header whose
// start time is 10:00:00, a rotated and shifted world matrix and a ring-shaped profile.
std::shared_ptr<qks::ScanData> makeScan(int lines, int pixels, const std::string& modelName = "bench scanner");

// Position and heading of a scanner driving along x, one sample every kSamplePeriod from 0:
// a PosXYZ and an AngleZ sensor with n samples each, sync "time" at 10:00:00.
void writeMotionConfig(const std::string& path, int n);

// n pulses, one per line: time in ms, latitude, longitude, a fourth value.
void writePpsFile(const std::string& path, int n);

std::wstring widen(const std::string& s);
std::uint64_t fileSize(const std::string& path);

// Live and peak bytes of the global operator new of this program.
namespace heap {
std::int64_t live();
void resetPeak();  // peak := live
std::int64_t peak();
}  // namespace heap

// Measures peak heap growth over a scope: peak() - live at construction.
class PeakScope {
public:
    PeakScope() : base_(heap::live()) { heap::resetPeak(); }
    double mib() const { return static_cast<double>(heap::peak() - base_) / (1024.0 * 1024.0); }

private:
    std::int64_t base_;
};

// Counters every benchmark sets after its loop: items per iteration (points, queries,
// lines, ...), which the table divides the time by.
void setItems(benchmark::State& state, double itemsPerIteration);

// One row of the final table: a measured benchmark against its floor.
struct Comparison {
    Comparison(std::string title, std::string measured, std::string floor, std::string unit, bool perItem,
               double maxRatio = 0.0, std::string target = "", std::string counter = "", std::string floorCounter = "")
        : title(std::move(title)), measured(std::move(measured)), floor(std::move(floor)), unit(std::move(unit)),
          perItem(perItem), maxRatio(maxRatio), target(std::move(target)), counter(std::move(counter)),
          floorCounter(floorCounter.empty() ? this->counter : std::move(floorCounter)) {}

    std::string title;
    std::string measured;  // benchmark names
    std::string floor;
    std::string unit;      // "ns/point", "ms", ...: per item when perItem, else per iteration
    bool perItem;
    double maxRatio;       // measured/floor must not exceed it; 0: no target
    std::string target;    // how the target reads in the table
    std::string counter;   // when set: compare this counter instead of the time (e.g. "peak_MiB")
    std::string floorCounter;  // the floor's counter; counter unless given
};
void addComparison(const Comparison& c);

// A figure measured outside Google Benchmark (a child process), printed with the table.
struct ExtraRow {
    std::string title;
    std::string measured;
    std::string floor;
    std::string ratio;
    std::string target;
    std::string verdict;
};
void addExtraRow(const ExtraRow& row);

// A program's peak resident memory and time, run as the grandchild of a fresh copy of
// this program so that its peak counts none of this process's pages.
struct Measured {
    bool ok = false;  // it ran and was measured
    double peakBytes = 0.0;
    double seconds = 0.0;
    int status = 0;  // its exit status
};
Measured measure(const std::vector<std::string>& args);

// Console output as usual, plus the results kept for the table.
class TableReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override;
};
void printTable();

// Registration of each group.
void registerPointBenchmarks();
void registerLookupBenchmarks();
void registerSensorFileBenchmarks();
void registerGeoBenchmarks();
void registerFileBenchmarks();

// The 10-million-point scan file shared by the scan-open figure and the transform figure.
const std::string& scanFilePath();

// Instructions per point of the per-point cases, from this program run under callgrind.
void measureInstructions();
// The child's side of it: counts the cases of scene "points" or "host"; the exit code.
int countInstructions(const std::string& scene);

}  // namespace bench
