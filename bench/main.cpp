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
                 "usage: qkworld_bench [--lines N] [--pixels N] [--elements N] [--host-shape LINESxPIXELSxELEMENTS]\n"
                 "                     [--rounds N] [--no-instructions]\n"
                 "                     [--lookup-sizes A,B,..] [--config-sizes A,B,..] [--shape-mib A,B,..]\n"
                 "                     [--sensors-over-one-block N] [--geo-points N] [--pps-lines N] [--enc-lines N]\n"
                 "                     [--cli PATH] [--quick] [--benchmark_... options]\n"
                 "  --quick            small sizes, for a smoke run\n"
                 "  --no-instructions  no instruction counts (they run this program under callgrind)\n");
}

// Empty items are dropped: "1000,,5" gives 1000 and 5, and an empty text an empty list. std::stoi
// throws on an item with no leading number, which parseOptions catches and reports.
std::vector<int> parseList(const std::string& text) {
    std::vector<int> out;
    std::stringstream in(text);
    std::string item;
    while (std::getline(in, item, ','))
        if (!item.empty()) out.push_back(std::stoi(item));
    return out;
}

// "LINESxPIXELSxELEMENTS".
void parseShape(const std::string& text, Options& o) {
    int l = 0, p = 0, e = 0;
    char x1 = 0, x2 = 0;
    std::stringstream in(text);
    // Reading the last number reaches the end of the text only when nothing follows it, so
    // in.eof() turns away trailing characters: "100x5000x10000" passes, "100x5000x10000k" throws.
    // o is written only after the whole text has passed.
    if (!(in >> l >> x1 >> p >> x2 >> e) || x1 != 'x' || x2 != 'x' || !in.eof())
        throw std::invalid_argument("expected LINESxPIXELSxELEMENTS");
    o.hostLines = l;
    o.hostPixels = p;
    o.hostElements = e;
}

// Takes our own options out of argv and leaves the rest for Google Benchmark.
// countScene is set by the hidden --count-instructions SCENE of the callgrind child.
bool parseOptions(int& argc, char** argv, Options& o, std::string& countScene) {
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
            else if (const char* v = value("--host-shape")) parseShape(v, o);
            else if (const char* v = value("--rounds")) o.rounds = std::stoi(v);
            else if (const char* v = value("--count-instructions")) countScene = v;
            else if (arg == "--no-instructions") o.instructions = false;
            else if (arg == "--quick") {
                o.lines = 1000;
                o.pixels = 200;
                o.elements = 10000;
                o.hostLines = 100;
                o.hostPixels = 5000;
                o.hostElements = 10000;
                o.rounds = 3;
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
                // kept never runs ahead of i, so this packs argv in place without overwriting an
                // argument still to be read.
                argv[kept++] = argv[i];
            }
        } catch (const std::exception& e) {
            std::fprintf(stderr, "qkworld_bench: %s: %s\n", arg.c_str(), e.what());
            usage();
            return false;
        }
    }
    argc = kept;
    // argv keeps its closing null at the shortened length; kept is at most the old argc, so the
    // slot exists.
    argv[argc] = nullptr;
    if (o.lines < 1 || o.pixels < 1 || o.elements < 1 || o.hostLines < 1 || o.hostPixels < 1 || o.hostElements < 1 ||
        o.rounds < 1 || o.geoPoints < 1 || o.ppsLines < 1 || o.encLines < 1 || o.sensorsOverOneBlock < 1) {
        std::fprintf(stderr, "qkworld_bench: sizes must be positive\n");
        return false;
    }
    return true;
}

}  // namespace

}  // namespace bench

// Our own options come out first; then either one scene is counted for a callgrind parent, or the
// benchmarks are registered, run and printed. Returns 2 when the command line is unusable or asks
// for help, 1 when the run throws, and the result of countInstructions in the counting child.
int main(int argc, char** argv) {
    bench::Options o;
    std::string countScene;
    if (!bench::parseOptions(argc, argv, o, countScene)) return 2;
    char self[4096];
    // readlink writes no closing null and gives -1 on failure, so n serves below both as the
    // length and as the test for success.
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    // The counts belong to the per-point figures: not taken when a filter leaves those out.
    bool pointsFiltered = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--benchmark_filter=", 0) == 0 && arg.find("points") == std::string::npos) pointsFiltered = true;
    }
    if (n > 0 && o.instructions && !pointsFiltered) o.self.assign(self, static_cast<std::size_t>(n));
    bench::setOptions(o);
    // The child does one scene and leaves before any benchmark is registered, so it removes the
    // work directory on its own path.
    if (!countScene.empty()) {
        const int rc = bench::countInstructions(countScene);
        bench::removeWorkDir();
        return rc;
    }

    bench::registerPointBenchmarks();
    bench::registerLookupBenchmarks();
    bench::registerSensorFileBenchmarks();
    bench::registerGeoBenchmarks();
    bench::registerFileBenchmarks();

    // Each benchmark first runs a moment untimed, so that first-touch page faults and a
    // cold page cache do not land on whichever of a pair happens to run first.
    std::vector<char*> args(argv, argv + argc);
    char warmUp[] = "--benchmark_min_warmup_time=0.2";
    // Placed right behind the program name, ahead of the user's options, so that a warm-up time
    // given on the command line is parsed later and wins.
    args.insert(args.begin() + 1, warmUp);
    // Counted before the closing null is added, so the null is not taken for an argument.
    int count = static_cast<int>(args.size());
    args.push_back(nullptr);
    benchmark::Initialize(&count, args.data());
    // Initialize has taken out the flags it knows and lowered count; whatever is left was known to
    // neither parser. argv now points into args, which has to outlive its use.
    argc = count;
    argv = args.data();
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
    int rc = 0;
    try {
        bench::TableReporter reporter;
        // Inside the try together with the run, so that an exception from either still reaches the
        // shutdown and the removal of the work directory below.
        bench::measureInstructions();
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
