// `qkworld transform --threads N` on the 10-million-point scan file: the time of PLY with
// 1, 2, 4 and 8 threads in one run, of CSV and LAS with 1 and 8 (the command's own time
// for the points, and the whole program's), the peak memory, and whether the outputs
// are the same bytes in every format and on standard output; for each format the
// default count against 1, 2, 4, 8 and all cores, and the whole command at the default
// against the I/O floor (reading the scan, writing the same bytes).

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "BenchSupport.h"

namespace bench {
namespace {

constexpr int kThreadCounts[] = {1, 2, 4, 8};
constexpr int kRuns = 5;  // each count's figure is the fastest of these (a busy machine needs more than 3)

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
    const std::string count = threads > 0 ? " --threads " + std::to_string(threads) : "";  // 0: the default
    std::string command = quoted(options().cli) + " transform " + quoted(scan) + " --no-log -q --force" + count +
                          " --format " + format + " -o " + quoted(out);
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
    for (const char* format : {"ply", "csv", "las"}) {
        const std::string one = dir + "/threads-1.out", eight = dir + "/threads-8.out";
        const bool ran = transformTo(scan, 1, "-", format, one) && transformTo(scan, 8, "-", format, eight);
        if (!ran || bytesOf(one) != bytesOf(eight))
            differ += std::string(differ.empty() ? "" : ", ") + format + " to standard output";
        std::remove(one.c_str());
        std::remove(eight.c_str());
    }
    return differ;
}

// The time the command gives in its summary: reading and writing the points, without
// opening the scan and reading its sensor configuration; NaN when it gives none.
double summaryTime(const std::string& messages) {
    const std::size_t end = messages.find(" s, ");
    const std::size_t start = messages.rfind(", ", end);
    if (end == std::string::npos || start == std::string::npos) return std::nan("");
    return std::atof(messages.c_str() + start + 2);
}

std::string seconds(double s) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f s", s);
    return text;
}

std::string ratioText(double r) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", r);
    return text;
}

// The fastest run of each thread count for one format, the counts taken round by round
// so that every count sees the machine as busy as the others.
struct Timings {
    std::vector<double> points, whole, peak;
    std::string failed;  // empty when every run exited 0 with a summary
};

Timings timeCounts(const std::string& scan, const std::string& format, const std::vector<int>& counts) {
    const std::size_t n = counts.size();
    Timings t{std::vector<double>(n, INFINITY), std::vector<double>(n, INFINITY), std::vector<double>(n, 0.0), ""};
    const std::string out = workDir() + "/threads." + format, messages = workDir() + "/threads.txt";
    for (int run = 0; run < kRuns && t.failed.empty(); ++run) {
        for (std::size_t i = 0; i < n && t.failed.empty(); ++i) {
            // A count of 0 leaves the command its default.
            const std::string threads = counts[i] > 0 ? " --threads " + std::to_string(counts[i]) : "";
            const std::string command = "exec " + quoted(options().cli) + " transform " + quoted(scan) + " -o " +
                                        quoted(out) + " --no-log --force" + threads + " 2> " + quoted(messages);
            // Each run writes a new file, as the first run of a batch does: replacing the
            // last run's would add the freeing of its blocks to every count alike.
            std::remove(out.c_str());
            const Measured m = measure({"/bin/sh", "-c", command});
            const double own = summaryTime(bytesOf(messages));
            if (!m.ok || m.status != 0 || std::isnan(own)) {
                t.failed = !m.ok ? "cannot start the command" : "transform exited with " + std::to_string(m.status);
                break;
            }
            t.points[i] = std::min(t.points[i], own);
            t.whole[i] = std::min(t.whole[i], m.seconds);
            t.peak[i] = std::max(t.peak[i], m.peakBytes);
        }
    }
    std::remove(out.c_str());
    std::remove(messages.c_str());
    return t;
}

void defaultRows(const std::string& scan, const std::string& size);

void threadRows() {
    const std::string& cli = options().cli;
    const std::string size = std::to_string(static_cast<long long>(options().lines) * options().pixels);
    if (cli.empty() || access(cli.c_str(), X_OK) != 0) {
        addExtraRow({"qkworld transform --threads", "-", "-", "-", "-", "no figure: the qkworld command was not found"});
        return;
    }
    const std::string& scan = scanFilePath();
    const std::string config = scan.substr(0, scan.size() - 4) + ".user.qkpos";
    writeMotionConfig(config, options().elements);

    const std::vector<int> counts(std::begin(kThreadCounts), std::end(kThreadCounts));
    const std::size_t n = counts.size();
    const Timings ply = timeCounts(scan, "ply", counts);
    if (!ply.failed.empty()) {
        std::remove(config.c_str());
        addExtraRow({"qkworld transform --threads", "-", "-", "-", "-", "no figure: " + ply.failed});
        return;
    }
    // The 4x speed of 8 threads is asked of the whole command, the points' own time shown beside it.
    const auto rowOf = [&](const std::string& format, const std::string& what, const std::vector<double>& time,
                           std::size_t i, int threads) {
        const double ratio = time[i] / time[0];
        ExtraRow row{"transform " + format + ", " + size + " points, " + what + ": --threads " +
                         std::to_string(threads) + " vs 1",
                     seconds(time[i]), seconds(time[0]), ratioText(ratio), "-", ""};
        if (threads == 8) {
            row.target = "<= 0.25 (4x speed)";
            row.verdict = ratio <= 0.25 ? "met" : "MISSED by " + ratioText(ratio - 0.25);
        }
        addExtraRow(row);
    };
    for (std::size_t i = 1; i < n; ++i) rowOf("PLY", "the whole command", ply.whole, i, counts[i]);
    for (std::size_t i = 1; i < n; ++i) rowOf("PLY", "its own time", ply.points, i, counts[i]);
    // What no thread count divides: starting, opening the scan, reading the sensor
    // configuration, putting the file in place and ending.
    addExtraRow({"transform PLY, " + size + " points, the whole command less its own time: --threads 8 vs 1",
                 seconds(ply.whole[n - 1] - ply.points[n - 1]), seconds(ply.whole[0] - ply.points[0]),
                 ratioText((ply.whole[n - 1] - ply.points[n - 1]) / (ply.whole[0] - ply.points[0])), "-", ""});
    char mib[2][32];
    std::snprintf(mib[0], sizeof mib[0], "%.0f MiB", ply.peak[n - 1] / (1024.0 * 1024.0));
    std::snprintf(mib[1], sizeof mib[1], "%.0f MiB", ply.peak[0] / (1024.0 * 1024.0));
    addExtraRow({"transform PLY, " + size + " points: peak RSS, --threads 8 vs 1", mib[0], mib[1],
                 ratioText(ply.peak[n - 1] / ply.peak[0]), "-", ""});
    // The other formats, whose points cost more to write (CSV) or less (LAS) than PLY's.
    for (const char* format : {"csv", "las"}) {
        const Timings t = timeCounts(scan, format, {1, 8});
        std::string name = format;
        for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (!t.failed.empty()) {
            addExtraRow({"transform " + name + " --threads 8 vs 1", "-", "-", "-", "-", "no figure: " + t.failed});
            continue;
        }
        rowOf(name, "the whole command", t.whole, 1, 8);
        rowOf(name, "its own time", t.points, 1, 8);
    }
    defaultRows(scan, size);
    const std::string differ = differences(scan);
    std::remove(config.c_str());
    addExtraRow({"transform --threads 8 vs 1: the same bytes (PLY, CSV, LAS, standard output)", "-", "-", "-",
                 "identical", differ.empty() ? "met" : "MISSED: " + differ + " differ"});
}

std::string upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// The fastest of kRuns runs of a shell command; NaN when one fails.
double fastestShell(const std::string& command, const std::string& before = "") {
    double best = INFINITY;
    for (int run = 0; run < kRuns; ++run) {
        if (!before.empty() && std::system(before.c_str()) != 0) return std::nan("");
        const Measured m = measure({"/bin/sh", "-c", command});
        if (!m.ok || m.status != 0) return std::nan("");
        best = std::min(best, m.seconds);
    }
    return best;
}

// Reading the scan (cat) and writing bytes bytes into a new file (dd from /dev/zero, the
// better of one stream and four at once into quarters of the file): what no thread
// count of the command goes below.
double ioFloor(const std::string& scan, std::uintmax_t bytes) {
    const std::string file = quoted(workDir() + "/floor.out");
    const std::uintmax_t mib = (bytes + (1u << 20) - 1) >> 20, quarter = (mib + 3) / 4;
    const double read = fastestShell("cat " + quoted(scan) + " > /dev/null");
    const double one = fastestShell("exec dd if=/dev/zero of=" + file + " bs=1M count=" + std::to_string(mib) + " status=none",
                                    "rm -f " + file);
    std::string four;
    for (int q = 0; q < 4; ++q)
        four += "dd if=/dev/zero of=" + file + " bs=1M count=" + std::to_string(quarter) + " seek=" +
                std::to_string(q * quarter) + " conv=notrunc status=none & ";
    const double fourAtOnce = fastestShell(four + "wait", "rm -f " + file);
    std::system(("rm -f " + file).c_str());
    return read + std::min(one, fourAtOnce);
}

// For each format, the default thread count against 1, 2, 4, 8 and all cores, taken in
// the same rounds, and the whole command at the default against the I/O floor.
void defaultRows(const std::string& scan, const std::string& size) {
    const int cores = static_cast<int>(std::max(1L, sysconf(_SC_NPROCESSORS_ONLN)));
    std::vector<int> counts = {0, 1, 2, 4, 8};
    if (cores != 1 && cores != 2 && cores != 4 && cores != 8) counts.push_back(cores);
    struct Format {
        const char* name;
        double floorTarget;
    };
    for (const Format f : {Format{"las", 1.3}, Format{"ply", 1.3}, Format{"csv", 1.5}}) {
        const std::string name = upper(f.name);
        const Timings t = timeCounts(scan, f.name, counts);
        if (!t.failed.empty()) {
            addExtraRow({"transform " + name + " --threads default", "-", "-", "-", "-", "no figure: " + t.failed});
            continue;
        }
        std::size_t best = 1;
        std::string figures;
        for (std::size_t i = 1; i < counts.size(); ++i) {
            if (t.whole[i] < t.whole[best]) best = i;
            figures += (figures.empty() ? "" : ", ") + std::to_string(counts[i]) + ": " + seconds(t.whole[i]);
        }
        const double ratio = t.whole[0] / t.whole[best];
        addExtraRow({"transform " + name + ", " + size + " points, the whole command: --threads default vs the best of " +
                         figures,
                     seconds(t.whole[0]), seconds(t.whole[best]) + " (" + std::to_string(counts[best]) + ")",
                     ratioText(ratio), "<= 1.10", ratio <= 1.10 ? "met" : "MISSED by " + ratioText(ratio - 1.10)});

        // The bytes the default writes, then the floor for them.
        const std::string out = workDir() + "/floor." + std::string(f.name);
        std::remove(out.c_str());
        if (!transformTo(scan, 0, out, f.name)) continue;
        std::error_code error;
        const std::uintmax_t bytes = std::filesystem::file_size(out, error);
        std::remove(out.c_str());
        const double floor = error ? std::nan("") : ioFloor(scan, bytes);
        if (std::isnan(floor)) {
            addExtraRow({"transform " + name + " vs the I/O floor", "-", "-", "-", "-", "no figure: cat or dd failed"});
            continue;
        }
        const double vsFloor = t.whole[0] / floor;
        char target[32];
        std::snprintf(target, sizeof target, "<= %.1f", f.floorTarget);
        addExtraRow({"transform " + name + ", " + size + " points, the whole command at the default vs reading the scan "
                         "(cat) and writing its bytes (dd, 1 or 4 streams)",
                     seconds(t.whole[0]), seconds(floor), ratioText(vsFloor), target,
                     vsFloor <= f.floorTarget ? "met" : "MISSED by " + ratioText(vsFloor - f.floorTarget)});
    }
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
