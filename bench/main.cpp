// qkworld's benchmark program: every figure against its floor in the same run, then a
// table of both with their ratio. Sizes are options; other options go to Google Benchmark.

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <vector>

#include "BenchSupport.h"

namespace bench {

namespace {

void usage() {
    std::fprintf(stderr,
                 "usage: qkworld_bench [--lines N] [--pixels N] [--elements N] [--lookup-sizes A,B,..]\n"
                 "                     [--config-sizes A,B,..] [--shape-mib A,B,..] [--sensors-over-one-block N]\n"
                 "                     [--geo-points N] [--pps-lines N] [--enc-lines N]\n"
                 "                     [--cli PATH] [--quick] [--benchmark_... options]\n"
                 "  --quick   small sizes, for a smoke run\n");
}

std::vector<int> parseList(const std::string& text) {
    std::vector<int> out;
    std::stringstream in(text);
    std::string item;
    while (std::getline(in, item, ','))
        if (!item.empty()) out.push_back(std::stoi(item));
    return out;
}

// Takes our own options out of argv and leaves the rest for Google Benchmark.
bool parseOptions(int& argc, char** argv, Options& o) {
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&](const char* name) -> const char* {
            if (arg != name) return nullptr;
            if (i + 1 >= argc) throw std::invalid_argument(std::string(name) + " needs a value");
            return argv[++i];
        };
        try {
            if (const char* v = value("--lines")) o.lines = std::stoi(v);
            else if (const char* v = value("--pixels")) o.pixels = std::stoi(v);
            else if (const char* v = value("--elements")) o.elements = std::stoi(v);
            else if (const char* v = value("--lookup-sizes")) o.lookupSizes = parseList(v);
            else if (const char* v = value("--config-sizes")) o.configSizes = parseList(v);
            else if (const char* v = value("--shape-mib")) o.shapeMiB = parseList(v);
            else if (const char* v = value("--sensors-over-one-block")) o.sensorsOverOneBlock = std::stoi(v);
            else if (const char* v = value("--geo-points")) o.geoPoints = std::stoi(v);
            else if (const char* v = value("--pps-lines")) o.ppsLines = std::stoi(v);
            else if (const char* v = value("--enc-lines")) o.encLines = std::stoi(v);
            else if (const char* v = value("--cli")) o.cli = v;
            else if (arg == "--quick") {
                o.lines = 1000;
                o.pixels = 200;
                o.elements = 10000;
                o.lookupSizes = {1000, 100000};
                o.configSizes = {10000};
                o.shapeMiB = {1, 4};
                o.sensorsOverOneBlock = 2000;
                o.geoPoints = 100000;
                o.ppsLines = 100000;
                o.encLines = 100000;
            } else if (arg == "--help" || arg == "-h") {
                usage();
                return false;
            } else {
                argv[kept++] = argv[i];
            }
        } catch (const std::exception& e) {
            std::fprintf(stderr, "qkworld_bench: %s: %s\n", arg.c_str(), e.what());
            usage();
            return false;
        }
    }
    argc = kept;
    argv[argc] = nullptr;
    if (o.lines < 1 || o.pixels < 1 || o.elements < 1 || o.geoPoints < 1 || o.ppsLines < 1 || o.encLines < 1 ||
        o.sensorsOverOneBlock < 1) {
        std::fprintf(stderr, "qkworld_bench: sizes must be positive\n");
        return false;
    }
    return true;
}

// Resident bytes of this process now.
double residentBytes() {
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE));
}

std::string mib(double bytes) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.0f MiB", bytes / (1024.0 * 1024.0));
    return buf;
}

}  // namespace

namespace {

// One run of `qkworld transform` on the scan file; its peak RSS against the file's size.
void transformOnce(const std::string& title) {
    const std::string& cli = options().cli;
    ExtraRow row{title, "-", "-", "-", "<= size + 64 MiB", ""};
    if (access(cli.c_str(), X_OK) != 0) {
        row.verdict = "no figure: " + cli + " not found";
        addExtraRow(row);
        return;
    }
    const std::string& scan = scanFilePath();
    const std::string out = workDir() + "/transform-out.ply";
    const double size = static_cast<double>(fileSize(scan));

    const double inherited = residentBytes();
    std::fflush(nullptr);
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        const int devnull = ::open("/dev/null", O_WRONLY);
        if (devnull >= 0) {
            dup2(devnull, STDOUT_FILENO);
            dup2(devnull, STDERR_FILENO);
        }
        execl(cli.c_str(), cli.c_str(), "transform", scan.c_str(), "-o", out.c_str(), "--no-log", "--quiet",
              static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    struct rusage usage {};
    if (pid < 0 || wait4(pid, &status, 0, &usage) != pid) {
        row.verdict = "no figure: cannot start the command";
        addExtraRow(row);
        return;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::remove(out.c_str());
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        row.verdict = "no figure: transform exited with " +
                      std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
        addExtraRow(row);
        return;
    }
    const double peak = static_cast<double>(usage.ru_maxrss) * 1024.0;  // ru_maxrss is in KiB
    const double excess = peak - size;
    row.measured = mib(peak);
    row.floor = mib(size);
    char ratio[32];
    std::snprintf(ratio, sizeof ratio, "%.2f", peak / size);
    row.ratio = ratio;
    row.verdict = excess <= 64.0 * 1024 * 1024 ? "met" : "MISSED by " + mib(excess - 64.0 * 1024 * 1024);
    char took[96];
    std::snprintf(took, sizeof took, " (%.1f s; includes up to %.0f MiB inherited at fork)", seconds,
                  inherited / (1024.0 * 1024.0));
    row.verdict += took;
    addExtraRow(row);
}

}  // namespace

void measureTransformMemory() {
    if (options().cli.empty()) return;
    const std::string& scan = scanFilePath();
    const std::string config = scan.substr(0, scan.size() - 4) + ".user.qkpos";
    std::remove(config.c_str());
    transformOnce("qkworld transform, no sensors: peak RSS vs scan size");
    writeMotionConfig(config, options().elements);
    transformOnce("qkworld transform, " + std::to_string(options().elements) + " elements: peak RSS vs scan size");
    std::remove(config.c_str());
}

}  // namespace bench

int main(int argc, char** argv) {
    bench::Options o;
    if (!bench::parseOptions(argc, argv, o)) return 2;
    bench::setOptions(o);

    bench::registerPointBenchmarks();
    bench::registerLookupBenchmarks();
    bench::registerSensorFileBenchmarks();
    bench::registerGeoBenchmarks();
    bench::registerFileBenchmarks();

    // Each benchmark first runs a moment untimed, so that first-touch page faults and a
    // cold page cache do not land on whichever of a pair happens to run first.
    std::vector<char*> args(argv, argv + argc);
    char warmUp[] = "--benchmark_min_warmup_time=0.2";
    args.insert(args.begin() + 1, warmUp);
    int count = static_cast<int>(args.size());
    args.push_back(nullptr);
    benchmark::Initialize(&count, args.data());
    argc = count;
    argv = args.data();
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
    int rc = 0;
    try {
        bench::TableReporter reporter;
        // First, while this process is small: a child starts with the parent's resident
        // pages counted in its peak.
        bench::measureTransformMemory();
        benchmark::RunSpecifiedBenchmarks(&reporter);
        bench::printTable();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "qkworld_bench: %s\n", e.what());
        rc = 1;
    }
    benchmark::Shutdown();
    bench::removeWorkDir();
    return rc;
}
