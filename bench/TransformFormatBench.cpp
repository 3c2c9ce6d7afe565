// `qkworld transform` of the 10-million-point scan file to LAS against PLY: LAS holds
// every point until the scale and offset are known from the bounds of all, PLY writes
// each as it comes. The fastest of several runs of each, alternating, on one thread and
// on eight. And the cost of --attributes tpu against the same run without it.

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "BenchSupport.h"

namespace bench {
namespace {

constexpr int kRuns = 9;  // the two runs differ by less than a busy machine moves one run

// The fastest of kRuns runs of the command with each of two argument lists, alternating,
// as a row: the first against the second, met when at most maxRatio times as long.
void compareRuns(const std::string& name, const std::vector<std::vector<std::string>>& runs, double maxRatio,
                 const char* goal) {
    const std::string& cli = options().cli;
    if (cli.empty() || access(cli.c_str(), X_OK) != 0) {
        addExtraRow({name, "-", "-", "-", goal, "no figure: the qkworld command was not found"});
        return;
    }
    ExtraRow row{name, "-", "-", "-", goal, ""};
    double best[2] = {1e300, 1e300};
    for (int run = 0; run < kRuns && row.verdict.empty(); ++run) {
        for (int f = 0; f < 2; ++f) {
            std::vector<std::string> args{cli};
            args.insert(args.end(), runs[static_cast<std::size_t>(f)].begin(), runs[static_cast<std::size_t>(f)].end());
            const Measured m = measure(args);
            if (!m.ok || m.status != 0) {
                row.verdict = m.ok ? "no figure: transform exited with " + std::to_string(m.status)
                                   : "no figure: cannot start the command";
                break;
            }
            best[f] = std::min(best[f], m.seconds);
        }
    }
    if (row.verdict.empty()) {
        char text[64];
        std::snprintf(text, sizeof text, "%.3f s", best[0]);
        row.measured = text;
        std::snprintf(text, sizeof text, "%.3f s", best[1]);
        row.floor = text;
        const double ratio = best[0] / best[1];
        std::snprintf(text, sizeof text, "%.2f", ratio);
        row.ratio = text;
        row.verdict = ratio <= maxRatio ? "met" : "MISSED";
    }
    addExtraRow(row);
}

// The bench's scan file with its configuration of motion beside it, for body; removed after.
void withMotionScan(const std::function<void(const std::string& scan)>& body) {
    const std::string& scan = scanFilePath();
    const std::string config = scan.substr(0, scan.size() - 4) + ".user.qkpos";
    writeMotionConfig(config, options().elements);
    body(scan);
    std::remove(config.c_str());
}

void lasAgainstPly(benchmark::State& state) {
    for (auto _ : state) {
    }
    static bool measured = false;
    if (measured) return;
    measured = true;
    withMotionScan([](const std::string& scan) {
        for (const char* threads : {"1", "8"}) {
            const std::string las = workDir() + "/format-bench.las", ply = workDir() + "/format-bench.ply";
            compareRuns(std::string("qkworld transform, LAS vs PLY: time, --threads ") + threads,
                        {{"transform", scan, "-o", las, "--no-log", "--quiet", "--force", "--threads", threads},
                         {"transform", scan, "-o", ply, "--no-log", "--quiet", "--force", "--threads", threads}},
                        1.25, "<= 1.25x");
            std::remove(las.c_str());
            std::remove(ply.c_str());
        }
    });
}

// The cost of each point's tpu: --attributes tpu with a statement against the same run
// without it, one thread, to PLY. The point path without it is some 36 ns a point on
// the bench's scan; the tpu adds each point's covariance, its 95% radius and the motion
// bound's figure for the point (some 50 ns), so the run may take 2.5 times as long.
void tpuAgainstNone(benchmark::State& state) {
    for (auto _ : state) {
    }
    static bool measured = false;
    if (measured) return;
    measured = true;
    withMotionScan([](const std::string& scan) {
        const std::string out = workDir() + "/tpu-bench.ply";
        compareRuns("qkworld transform --attributes tpu vs without: time, --threads 1",
                    {{"transform", scan, "-o", out, "--no-log", "--quiet", "--force", "--threads", "1", "--accuracy",
                      "position=0.02/0.03,heading=0.05,latency=0.001,range=0.005,lever=0.005", "--attributes", "tpu"},
                     {"transform", scan, "-o", out, "--no-log", "--quiet", "--force", "--threads", "1"}},
                    2.5, "<= 2.5x");
        std::remove(out.c_str());
    });
}

const int registered = [] {
    benchmark::RegisterBenchmark("transform/las-against-ply", lasAgainstPly)->Iterations(1);
    benchmark::RegisterBenchmark("transform/tpu-against-none", tpuAgainstNone)->Iterations(1);
    return 0;
}();

}  // namespace
}  // namespace bench
