// `qkworld transform` with large sensor configurations: peak resident memory against the
// scan's size, and time. The command runs as the grandchild of a freshly started copy of
// this program, so that its peak counts none of the pages of this (large) process.

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <tinyxml.h>

#include "BenchSupport.h"

extern char** environ;

namespace bench {
namespace {

constexpr const char* kMeasureVariable = "QKWORLD_BENCH_MEASURE";

// In the copy started to measure: runs the command of its own arguments as a child,
// writes "peak-KiB seconds status" to its output and ends.
struct MeasureChild {
    MeasureChild() {
        if (std::getenv(kMeasureVariable) == nullptr) return;
        std::ifstream in("/proc/self/cmdline", std::ios::binary);
        std::vector<std::string> args;
        for (std::string a; std::getline(in, a, '\0');) args.push_back(a);
        if (args.size() < 2) _exit(126);
        std::vector<char*> argv;
        for (std::size_t i = 1; i < args.size(); ++i) argv.push_back(&args[i][0]);
        argv.push_back(nullptr);
        const auto start = std::chrono::steady_clock::now();
        const pid_t pid = fork();
        if (pid == 0) {
            const int devnull = ::open("/dev/null", O_WRONLY);
            if (devnull >= 0) {
                dup2(devnull, STDOUT_FILENO);
                dup2(devnull, STDERR_FILENO);
            }
            execv(argv[0], argv.data());
            _exit(127);
        }
        int status = 0;
        struct rusage usage {};
        if (pid < 0 || wait4(pid, &status, 0, &usage) != pid) _exit(126);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::printf("%ld %.3f %d\n", static_cast<long>(usage.ru_maxrss), seconds,
                    WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
        std::fflush(stdout);
        _exit(0);
    }
} measureChild;

}  // namespace

Measured measure(const std::vector<std::string>& args) {
    Measured m;
    int out[2];
    if (pipe(out) != 0) return m;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<std::string> env{std::string(kMeasureVariable) + "=1"};
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    std::vector<char*> envp, argv;
    for (std::string& e : env) envp.push_back(&e[0]);
    envp.push_back(nullptr);
    std::string self = "/proc/self/exe";
    std::vector<std::string> all{self};
    all.insert(all.end(), args.begin(), args.end());
    for (std::string& a : all) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, self.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    std::string text;
    char buf[256];
    for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
    close(out[0]);
    if (rc != 0) return m;
    int status = 0;
    waitpid(pid, &status, 0);
    long kib = 0;
    if (std::sscanf(text.c_str(), "%ld %lf %d", &kib, &m.seconds, &m.status) == 3) {
        m.ok = true;
        m.peakBytes = static_cast<double>(kib) * 1024.0;
    }
    return m;
}

namespace {

std::string mibText(double bytes) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.0f MiB", bytes / (1024.0 * 1024.0));
    return buf;
}

// One transform of the scan file with a configuration of n samples per sensor beside it.
void transformRows(int n, double allowanceMiB) {
    const std::string& cli = options().cli;
    const std::string title = "qkworld transform, " + std::to_string(n) + " elements";
    const std::string target = "<= size + " + std::to_string(static_cast<int>(allowanceMiB)) + " MiB";
    ExtraRow memory{title + ": peak RSS vs scan size", "-", "-", "-", target, ""};
    if (cli.empty() || access(cli.c_str(), X_OK) != 0) {
        memory.verdict = "no figure: the qkworld command was not found";
        addExtraRow(memory);
        return;
    }
    const std::string& scan = scanFilePath();
    const std::string config = scan.substr(0, scan.size() - 4) + ".user.qkpos";
    const std::string out = workDir() + "/transform-scale.ply";
    writeMotionConfig(config, n);
    // One thread: the configuration's cost alone, without the ranges of lines that
    // several threads keep in flight.
    const Measured m = measure({cli, "transform", scan, "-o", out, "--no-log", "--quiet", "--threads", "1"});
    std::remove(out.c_str());
    std::remove(config.c_str());
    if (!m.ok || m.status != 0) {
        memory.verdict = m.ok ? "no figure: transform exited with " + std::to_string(m.status)
                              : "no figure: cannot start the command";
        addExtraRow(memory);
        return;
    }
    const double size = static_cast<double>(fileSize(scan));
    const double excess = m.peakBytes - size;
    const double allowance = allowanceMiB * 1024.0 * 1024.0;
    memory.measured = mibText(m.peakBytes);
    memory.floor = mibText(size);
    char text[64];
    std::snprintf(text, sizeof text, "%.2f", m.peakBytes / size);
    memory.ratio = text;
    std::snprintf(text, sizeof text, " (size + %.0f MiB)", excess / (1024.0 * 1024.0));
    memory.verdict = (excess <= allowance ? "met" : "MISSED by " + mibText(excess - allowance)) + text;
    addExtraRow(memory);
    std::snprintf(text, sizeof text, "%.2f s", m.seconds);
    addExtraRow({title + ": time", text, "-", "-", "-", ""});
}

// The seconds TinyXML's LoadFile takes for path, the best of three.
double loadFileSeconds(const std::string& path) {
    double best = 1e300;
    for (int i = 0; i < 3; ++i) {
        const auto start = std::chrono::steady_clock::now();
        TiXmlDocument doc(path.c_str());
        doc.LoadFile();
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return best;
}

// One command on the scan with the configuration at config beside it: peak memory
// at most 3x the configuration's size, time at most TinyXML's LoadFile of it. Like
// LoadFile's, the time is the best of three runs; the peak is the largest. output, when
// given, is the file the command writes, removed before each run.
void configurationRows(const std::string& what, const std::vector<std::string>& args, const std::string& config,
                       double loadSeconds, const std::string& output = "") {
    const std::string title = what + ", " + mibText(static_cast<double>(fileSize(config))) + " configuration";
    ExtraRow memory{title + ": peak RSS vs configuration size", "-", "-", "-", "<= 3x", ""};
    Measured m;
    for (int run = 0; run < 3; ++run) {
        if (!output.empty()) std::remove(output.c_str());
        const Measured r = measure(args);
        if (!r.ok || r.status != 0) {
            memory.verdict = r.ok ? "no figure: exited with " + std::to_string(r.status) : "no figure: cannot start it";
            addExtraRow(memory);
            return;
        }
        if (run == 0 || r.seconds < m.seconds) m.seconds = r.seconds;
        m.peakBytes = std::max(m.peakBytes, r.peakBytes);
    }
    const double size = static_cast<double>(fileSize(config));
    char text[64];
    memory.measured = mibText(m.peakBytes);
    memory.floor = mibText(size);
    std::snprintf(text, sizeof text, "%.2f", m.peakBytes / size);
    memory.ratio = text;
    memory.verdict = m.peakBytes <= 3.0 * size ? "met" : "MISSED";
    addExtraRow(memory);
    ExtraRow time{title + ": time vs TinyXML LoadFile", "", "", "", "<= 1.0", ""};
    std::snprintf(text, sizeof text, "%.2f s", m.seconds);
    time.measured = text;
    std::snprintf(text, sizeof text, "%.2f s", loadSeconds);
    time.floor = text;
    std::snprintf(text, sizeof text, "%.2f", m.seconds / loadSeconds);
    time.ratio = text;
    time.verdict = m.seconds <= loadSeconds ? "met" : "MISSED";
    addExtraRow(time);
}

// qkworld sensors and transform on a configuration of n samples x 2 sensors, and both
// with a comment at the top of it (which exported files often carry).
void sensorsRows(int n) {
    const std::string& cli = options().cli;
    if (cli.empty() || access(cli.c_str(), X_OK) != 0) {
        addExtraRow({"qkworld sensors: peak RSS", "-", "-", "-", "-", "no figure: the qkworld command was not found"});
        return;
    }
    // A small scan, so that the figures are the configuration's.
    const std::string scan = workDir() + "/sensors.qks";
    std::string message;
    if (qks::WriteScanFile(scan, *makeScan(1000, 10), message) != qks::QKS_OK) {
        addExtraRow({"qkworld sensors: peak RSS", "-", "-", "-", "-", "no figure: " + message});
        return;
    }
    const std::string config = scan.substr(0, scan.size() - 4) + ".user.qkpos";
    const std::string out = workDir() + "/transform-configuration.ply";
    writeMotionConfig(config, n);
    const std::string elements = std::to_string(n) + " x 2 samples";
    const std::vector<std::string> transform{cli, "transform", scan, "-o", out, "--no-log", "--quiet", "--threads", "1"};
    const double plainLoad = loadFileSeconds(config);
    configurationRows("qkworld sensors, " + elements, {cli, "sensors", scan}, config, plainLoad);
    configurationRows("qkworld transform, " + elements, transform, config, plainLoad, out);
    {
        std::ifstream in(config, std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::ofstream(config, std::ios::binary) << "<!-- exported by a logger -->\n" << text;
    }
    const double load = loadFileSeconds(config);
    configurationRows("qkworld sensors, " + elements + ", commented", {cli, "sensors", scan}, config, load);
    configurationRows("qkworld transform, " + elements + ", commented", transform, config, load, out);
    std::remove(out.c_str());
    std::remove(config.c_str());
    std::remove(scan.c_str());
}

void transformAtScale(benchmark::State& state) {
    for (auto _ : state) {
    }
    // Google Benchmark may call this more than once (a warm-up first); one measurement.
    static bool measured = false;
    if (measured) return;
    measured = true;
    // The sizes a host meets: an hour-long drive at 100 000 and 1 000 000 samples; a
    // quick run takes the per-point figure's size only.
    if (options().elements < 100000) {
        transformRows(options().elements, 64.0);
        sensorsRows(options().elements);
        return;
    }
    transformRows(100000, 64.0);
    transformRows(1000000, 300.0);
    sensorsRows(1000000);
}

// Registered before the groups main registers, so that it runs first.
const int registered = [] {
    benchmark::RegisterBenchmark("transform/peak-memory-at-scale", transformAtScale)->Iterations(1);
    return 0;
}();

}  // namespace
}  // namespace bench
