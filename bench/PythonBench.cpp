// qkworld.transform from Python against the command writing PLY on one thread, on the
// 10-million-point scan: the time of the call and of the whole command, and the memory
// the arrays take per point.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "BenchSupport.h"

namespace bench {
namespace {

constexpr const char* kPython = "/usr/bin/python3";

// The fastest of a few runs of each program, taken in turn so that both see the same
// machine: the time a program needs, not the machine's hiccups.
std::vector<Measured> fastest(const std::vector<std::vector<std::string>>& programs, int runs) {
    std::vector<Measured> best(programs.size());
    for (int i = 0; i < runs; ++i) {
        for (std::size_t k = 0; k < programs.size(); ++k) {
            const Measured m = measure(programs[k]);
            if (!m.ok || m.status != 0) return {};
            Measured& b = best[k];
            if (!b.ok || m.seconds < b.seconds) b.seconds = m.seconds;
            if (!b.ok || m.peakBytes < b.peakBytes) b.peakBytes = m.peakBytes;
            b.ok = true;
        }
    }
    return best;
}

std::string text(const char* format, double value) {
    char buf[64];
    std::snprintf(buf, sizeof buf, format, value);
    return buf;
}

void pythonRows() {
    const std::string& cli = options().cli;
    const std::filesystem::path module = std::filesystem::path(cli).parent_path().parent_path() / "python";
    ExtraRow time{"qkworld.transform call vs the command writing PLY, 1 thread: time", "-", "-", "-", "<= 1.30", ""};
    ExtraRow memory{"qkworld.transform: memory of the arrays per point", "-", "-", "-", "35 B (xyz, rgb, line, pixel)", ""};
    ExtraRow attributed{"... with attributes time,error", "-", "-", "-", "47 B (+ time 8, error 4)", ""};
    if (cli.empty() || !std::filesystem::exists(module / "qkworld" / "__init__.py") || access(kPython, X_OK) != 0) {
        time.verdict = memory.verdict = attributed.verdict =
            "no figure: the command, the Python module or " + std::string(kPython) + " was not found";
        addExtraRow(time);
        addExtraRow(memory);
        addExtraRow(attributed);
        return;
    }
    ::setenv("PYTHONPATH", module.c_str(), 1);
    const std::string& scan = scanFilePath();
    const std::string config = scan.substr(0, scan.size() - 4) + ".user.qkpos";
    const std::string out = workDir() + "/python-floor.ply";
    writeMotionConfig(config, options().elements);
    const int runs = options().rounds >= 5 ? 5 : 1;
    // One thread, as the module reads the scan.
    const std::vector<Measured> m = fastest(
        {{cli, "transform", scan, "-o", out, "--no-log", "--quiet", "--force", "--threads", "1"},
         {kPython, "-c", "import qkworld"},
         {kPython, "-c", "import sys, qkworld; qkworld.transform(sys.argv[1], log=False)", scan},
         {kPython, "-c", "import sys, qkworld; qkworld.transform(sys.argv[1], log=False, attributes='time,error')",
          scan}},
        runs);
    std::remove(out.c_str());
    std::remove(config.c_str());
    if (m.empty()) {
        time.verdict = memory.verdict = attributed.verdict = "no figure: a run failed";
        addExtraRow(time);
        addExtraRow(memory);
        addExtraRow(attributed);
        return;
    }
    const Measured& floor = m[0];
    const Measured& imported = m[1];
    const Measured& ours = m[2];
    // The call: the Python program less the same program that only imports the module
    // (the interpreter's start and numpy's import), against the whole command.
    const double call = ours.seconds - imported.seconds;
    const double ratio = call / floor.seconds;
    time.measured = text("%.2f s", call);
    time.floor = text("%.2f s", floor.seconds);
    time.ratio = text("%.2f", ratio);
    time.verdict = ratio <= 1.30 ? "met" : "MISSED";
    addExtraRow(time);
    // Beyond the interpreter with the module imported and the scan the stand-in holds.
    const double points = static_cast<double>(options().lines) * static_cast<double>(options().pixels);
    const auto perPoint = [&](const Measured& run) {
        return (run.peakBytes - imported.peakBytes - static_cast<double>(fileSize(scan))) / points;
    };
    memory.measured = text("%.1f B", perPoint(ours));
    memory.verdict = perPoint(ours) <= 35.0 * 1.1 ? "met" : "MISSED";
    addExtraRow(memory);
    attributed.measured = text("%.1f B", perPoint(m[3]));
    attributed.verdict = perPoint(m[3]) <= 47.0 * 1.1 ? "met" : "MISSED";
    addExtraRow(attributed);
}

void pythonTransform(benchmark::State& state) {
    for (auto _ : state) {
    }
    // Google Benchmark may call this more than once (a warm-up first); one measurement.
    static bool measured = false;
    if (measured) return;
    measured = true;
    pythonRows();
}

const int registered = [] {
    benchmark::RegisterBenchmark("transform/python-module", pythonTransform)->Iterations(1);
    return 0;
}();

}  // namespace
}  // namespace bench
