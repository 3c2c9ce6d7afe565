// `qkworld transform --threads N` on the 10-million-point scan file: the time with 1, 2, 4
// and 8 threads in one run, and whether the outputs are the same bytes in every format
// and on standard output.

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "BenchSupport.h"

namespace bench {
namespace {

constexpr int kThreadCounts[] = {1, 2, 4, 8};
constexpr int kRuns = 3;  // each count's figure is the fastest of these

std::string bytesOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string quoted(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// transform of the scan with threads threads into out ("-": standard output into the
// file stdoutFile); true when it exited 0.
bool transformTo(const std::string& scan, int threads, const std::string& out, const std::string& format,
                 const std::string& stdoutFile = "") {
    std::string command = quoted(options().cli) + " transform " + quoted(scan) + " --no-log -q --force --threads " +
                          std::to_string(threads) + " --format " + format + " -o " + quoted(out);
    if (!stdoutFile.empty()) command += " > " + quoted(stdoutFile);
    return std::system(command.c_str()) == 0;
}

// Which of the outputs of 8 threads differ from those of 1 thread; empty when none.
std::string differences(const std::string& scan) {
    std::string differ;
    const std::string dir = workDir();
    for (const char* format : {"ply", "csv", "las"}) {
        const std::string one = dir + "/threads-1." + format, eight = dir + "/threads-8." + format;
        const bool ran = transformTo(scan, 1, one, format) && transformTo(scan, 8, eight, format);
        if (!ran || bytesOf(one) != bytesOf(eight)) differ += std::string(differ.empty() ? "" : ", ") + format;
        std::remove(one.c_str());
        std::remove(eight.c_str());
    }
    const std::string one = dir + "/threads-1.out", eight = dir + "/threads-8.out";
    const bool ran = transformTo(scan, 1, "-", "ply", one) && transformTo(scan, 8, "-", "ply", eight);
    if (!ran || bytesOf(one) != bytesOf(eight)) differ += std::string(differ.empty() ? "" : ", ") + "standard output";
    std::remove(one.c_str());
    std::remove(eight.c_str());
    return differ;
}

void threadRows() {
    const std::string& cli = options().cli;
    const std::string points = std::to_string(static_cast<long long>(options().lines) * options().pixels);
    if (cli.empty() || access(cli.c_str(), X_OK) != 0) {
        addExtraRow({"qkworld transform --threads", "-", "-", "-", "-", "no figure: the qkworld command was not found"});
        return;
    }
    const std::string& scan = scanFilePath();
    const std::string config = scan.substr(0, scan.size() - 4) + ".user.qkpos";
    writeMotionConfig(config, options().elements);
    const std::string out = workDir() + "/threads.ply";

    // Round by round, so that every count sees the machine as busy as the others.
    std::vector<double> best(std::size(kThreadCounts), std::numeric_limits<double>::infinity());
    std::string failed;
    for (int run = 0; run < kRuns && failed.empty(); ++run) {
        for (std::size_t i = 0; i < std::size(kThreadCounts); ++i) {
            const Measured m = measure({cli, "transform", scan, "-o", out, "--no-log", "--quiet", "--force",
                                        "--threads", std::to_string(kThreadCounts[i])});
            if (!m.ok || m.status != 0) {
                failed = m.ok ? "transform exited with " + std::to_string(m.status) : "cannot start the command";
                break;
            }
            best[i] = std::min(best[i], m.seconds);
        }
    }
    std::remove(out.c_str());
    if (!failed.empty()) {
        std::remove(config.c_str());
        addExtraRow({"qkworld transform --threads", "-", "-", "-", "-", "no figure: " + failed});
        return;
    }
    char text[64];
    for (std::size_t i = 0; i < std::size(kThreadCounts); ++i) {
        const int n = kThreadCounts[i];
        ExtraRow row{"transform PLY, " + points + " points: --threads " + std::to_string(n) + " vs 1", "", "", "", "-",
                     ""};
        std::snprintf(text, sizeof text, "%.3f s", best[i]);
        row.measured = text;
        std::snprintf(text, sizeof text, "%.3f s", best[0]);
        row.floor = text;
        const double ratio = best[i] / best[0];
        std::snprintf(text, sizeof text, "%.2f", ratio);
        row.ratio = text;
        if (n == 8) {
            row.target = "<= 0.25 (4x speed)";
            std::snprintf(text, sizeof text, "MISSED by %.2f", ratio - 0.25);
            row.verdict = ratio <= 0.25 ? "met" : text;
        }
        addExtraRow(row);
    }
    const std::string differ = differences(scan);
    std::remove(config.c_str());
    addExtraRow({"transform --threads 8 vs 1: the same bytes (PLY, CSV, LAS, standard output)", "-", "-", "-",
                 "identical", differ.empty() ? "met" : "MISSED: " + differ + " differ"});
}

void transformThreads(benchmark::State& state) {
    for (auto _ : state) {
    }
    // Google Benchmark may call this more than once (a warm-up first); one measurement.
    static bool measured = false;
    if (measured) return;
    measured = true;
    threadRows();
}

const int registered = [] {
    benchmark::RegisterBenchmark("transform/threads", transformThreads)->Iterations(1);
    return 0;
}();

}  // namespace
}  // namespace bench
