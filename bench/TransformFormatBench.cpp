// `qkworld transform` of the 10-million-point scan file to LAS against PLY: LAS holds
// every point until the scale and offset are known from the bounds of all, PLY writes
// each as it comes. The fastest of several runs of each, alternating, on one thread and
// on eight.

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "BenchSupport.h"

namespace bench {
namespace {

constexpr int kRuns = 9;  // the two formats differ by less than a busy machine moves one run
constexpr double kMaxRatio = 1.25;

void lasAgainstPly(benchmark::State& state) {
    for (auto _ : state) {
    }
    static bool measured = false;
    if (measured) return;
    measured = true;
    const std::string& cli = options().cli;
    if (cli.empty() || access(cli.c_str(), X_OK) != 0) {
        addExtraRow({"qkworld transform, LAS vs PLY: time", "-", "-", "-", "<= 1.25x",
                     "no figure: the qkworld command was not found"});
        return;
    }
    const std::string& scan = scanFilePath();
    const std::string config = scan.substr(0, scan.size() - 4) + ".user.qkpos";
    writeMotionConfig(config, options().elements);
    for (const char* threads : {"1", "8"}) {
        ExtraRow row{std::string("qkworld transform, LAS vs PLY: time, --threads ") + threads, "-", "-", "-",
                     "<= 1.25x", ""};
        double best[2] = {1e300, 1e300};
        const char* const extensions[2] = {".las", ".ply"};
        for (int run = 0; run < kRuns && row.verdict.empty(); ++run) {
            for (int f = 0; f < 2; ++f) {
                const std::string out = workDir() + "/format-bench" + extensions[f];
                const Measured m = measure({cli, "transform", scan, "-o", out, "--no-log", "--quiet", "--threads", threads});
                std::remove(out.c_str());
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
            row.verdict = ratio <= kMaxRatio ? "met" : "MISSED";
        }
        addExtraRow(row);
    }
    std::remove(config.c_str());
}

const int registered = [] {
    benchmark::RegisterBenchmark("transform/las-against-ply", lasAgainstPly)->Iterations(1);
    return 0;
}();

}  // namespace
}  // namespace bench
