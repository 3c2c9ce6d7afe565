// Per point: every point of an in-memory scan read through the host loop, with the
// library installed and one combined container, against the floors that bound it:
// a bare loop applying the same two affine transforms to the same points held in one
// array, the reader without callbacks, and callbacks that do only what any host
// callback must (the model's point, the reader's matrix and one element matrix).
//
// Times: all cases of a scene run one after the other in each round, in one process,
// and each figure is the fastest of its rounds, so that a floor and its measured case
// see the same machine. Instructions per point come from a child process of this
// program under callgrind, counting one pass of each case; they do not depend on how
// busy the machine is.

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <valgrind/callgrind.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>

#include "BenchSupport.h"
#include "sensors/SensorDataBase.h"
#include "sensors/SensorExternBase.h"
#include "world/DynamicWorld.h"

namespace bench {
namespace {

struct Affine {
    double m[12];  // rows of a 3x4 matrix
    void apply(double& x, double& y, double& z) const {
        const double nx = m[0] * x + m[1] * y + m[2] * z + m[3];
        const double ny = m[4] * x + m[5] * y + m[6] * z + m[7];
        const double nz = m[8] * x + m[9] * y + m[10] * z + m[11];
        x = nx;
        y = ny;
        z = nz;
    }
};

// The affine map a sample applies, recovered through its own apply on the unit points.
Affine affineOf(SensorDataBase& sample) {
    double o[3] = {0, 0, 0};
    sample.apply(o[0], o[1], o[2]);
    Affine a{};
    for (int c = 0; c < 3; ++c) {
        double p[3] = {0, 0, 0};
        p[c] = 1.0;
        sample.apply(p[0], p[1], p[2]);
        for (int r = 0; r < 3; ++r) a.m[4 * r + c] = p[r] - o[r];
    }
    for (int r = 0; r < 3; ++r) a.m[4 * r + 3] = o[r];
    return a;
}

// The host-structure floor: the model's point, the reader's matrix and one element
// matrix (the context), and a colour callback that does nothing.
bool floorPointCallback(QKSLinebyline* reader, const QKLineAccess* access, void* context, void*, int, double* x,
                        double* y, double* z) {
    reader->model->Point(access, *x, *y, *z);
    reader->worldMatrix.World(*x, *y, *z);
    static_cast<const QKTRMatrix*>(context)->World(*x, *y, *z);
    return true;
}
bool floorRgbCallback(QKSLinebyline*, void*, QKrgb*) { return true; }

// The cases of a scene, in the order of a round: the floors, then the library
// without sensors, with one container, with poses interpolated between samples and
// with the correction report collecting. The last is the one-container world itself
// with the report switched on just before its pass (and off after it), so that the
// two compare on the same reader, samples and objects: two worlds of their own would
// differ by where their data happen to lie as well, by a few percent either way
// from one process to the next.
enum Case { kBare, kReader, kHostFloor, kNoSensors, kFull, kInterpolated, kReporting, kCases };
const char* const kCaseNames[kCases] = {"bare", "reader", "host_floor", "no_sensors", "full", "interpolated",
                                        "report"};

struct PointScene {
    int lines, pixels, elements;
    std::vector<qks::ScanPoint> points;  // the bare loop's array
    QKSLinebyline* readers[kCases] = {};  // null for kBare and kReporting
    Affine world{};
    Affine element{};
    QKTRMatrix elementMatrix;
    std::string error;
    DynamicWorld* full = nullptr;  // the world of kFull, and of kReporting

    PointScene(const std::string& name, int lines, int pixels, int elements)
        : lines(lines), pixels(pixels), elements(elements) {
        const std::string dir = workDir() + "/" + name;
        std::filesystem::create_directories(dir);
        const std::string config = dir + "/scan.user.qkpos";
        const std::wstring path = widen(dir + "/scan.qks");
        {
            std::shared_ptr<qks::ScanData> scan = makeScan(lines, pixels);
            for (int r = 0; r < 3; ++r)
                for (int c = 0; c < 4; ++c)
                    world.m[4 * r + c] = scan->worldMatrix[static_cast<std::size_t>(4 * r + c)];
            readers[kReader] = qks::OpenScan(*scan, path);
            points = std::move(scan->points);
        }
        if (readers[kReader] == nullptr) {
            error = "the stand-in rejected the synthetic scan";
            return;
        }
        // The other readers share the first one's store, which outlives them.
        const std::shared_ptr<const qks::ScanStore> store(readers[kReader]->scanStore(), [](const qks::ScanStore*) {});
        for (Case c : {kHostFloor, kNoSensors, kFull, kInterpolated}) readers[c] = new QKSLinebyline(store);

        std::remove(config.c_str());
        DynamicWorld* bare = DynamicInstall(readers[kNoSensors], false);
        writeMotionConfig(config, elements);
        DynamicWorld* w = DynamicInstall(readers[kFull], false);
        DynamicWorld* wi = DynamicInstall(readers[kInterpolated], false);
        if (w == nullptr || bare == nullptr || wi == nullptr) {
            error = "DynamicInstall refused the scanner type";
            return;
        }
        if (w->sensors.size() != 1 || w->sensors.front()->count != elements) {
            error = "the configuration did not give one container of " + std::to_string(elements) + " elements";
            return;
        }
        if (!bare->sensors.empty()) {
            error = "a container was installed without a configuration";
            return;
        }
        wi->setInterpolation(true);
        full = w;
        SensorExternBase* sensor = w->sensors.front();
        element = affineOf(*sensor->samples[sensor->count / 2]);
        double m[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
        std::copy(element.m, element.m + 12, m);
        elementMatrix.SetTRMatrix4x4(m);
        QKSLinebyline* floor = readers[kHostFloor];
        floor->pointCallback = floorPointCallback;
        floor->pointContext = &elementMatrix;
        floor->rgbCallback = floorRgbCallback;
    }
    ~PointScene() {
        // The first reader owns the store: it goes last.
        for (int c = kCases - 1; c >= 0; --c)
            if (readers[c] != nullptr) CloseLineByLine(readers[c]);
    }
    double count() const { return static_cast<double>(points.size()); }

    // Before and after the pass of case c, outside its time: the report on for kReporting.
    void enter(Case c) const {
        if (c == kReporting) full->setReport(true);
    }
    void leave(Case c) const {
        if (c == kReporting) full->setReport(false);
    }

    // One pass of a case over every point of the scan.
    void pass(Case c) const {
        if (c == kBare) {
            const Affine w = world, e = element;
            for (const qks::ScanPoint& p : points) {
                double x = p.x, y = p.y, z = p.z;
                w.apply(x, y, z);
                e.apply(x, y, z);
                benchmark::DoNotOptimize(x);
                benchmark::DoNotOptimize(y);
                benchmark::DoNotOptimize(z);
            }
            return;
        }
        QKSLinebyline* reader = readers[c == kReporting ? kFull : c];
        double x = 0, y = 0, z = 0;
        QKrgb colour;
        for (int line = reader->SkipTo(0, false); line != -1; line = reader->Skip(1)) {
            const int n = reader->Pixel();
            for (int p = 0; p < n; ++p) {
                reader->ReadPoint(p, x, y, z, colour);
                benchmark::DoNotOptimize(x);
                benchmark::DoNotOptimize(y);
                benchmark::DoNotOptimize(z);
                benchmark::DoNotOptimize(colour);
            }
        }
    }
};

// The scenes of the time figures: the default scan and the shape a host meets.
PointScene& scene(bool host) {
    const Options& o = options();
    if (host) {
        static PointScene s("host", o.hostLines, o.hostPixels, o.hostElements);
        return s;
    }
    static PointScene s("points", o.lines, o.pixels, o.elements);
    return s;
}

// Each iteration is one round: every case once, starting one case later than the
// round before. The counters are the fastest round of each case, in ns per point.
void rounds(benchmark::State& state, bool host) {
    const PointScene& s = scene(host);
    if (!s.error.empty()) {
        state.SkipWithError(s.error.c_str());
        return;
    }
    double best[kCases];
    std::fill(best, best + kCases, std::numeric_limits<double>::infinity());
    int round = 0;
    for (auto _ : state) {
        for (int k = 0; k < kCases; ++k) {
            const Case c = static_cast<Case>((round + k) % kCases);
            s.enter(c);
            const auto start = std::chrono::steady_clock::now();
            s.pass(c);
            const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
            s.leave(c);
            best[c] = std::min(best[c], ns / s.count());
        }
        ++round;
    }
    for (int c = 0; c < kCases; ++c) state.counters[std::string(kCaseNames[c]) + "_ns"] = best[c];
    setItems(state, s.count() * kCases);
}

// ---- instructions per point, counted under callgrind ----

// Points of the scenes counted under callgrind: the same shapes with fewer lines.
int countedLines(int lines, int pixels) { return std::max(2, std::min(lines, 200000 / std::max(pixels, 1))); }

}  // namespace

// In the child under callgrind: one pass of each case of a scene, counted alone and
// dumped under the case's name, after one pass that is not counted.
int countInstructions(const std::string& which) {
    const Options& o = options();
    const bool host = which == "host";
    const int lines = host ? o.hostLines : o.lines;
    const int pixels = host ? o.hostPixels : o.pixels;
    PointScene s(which, countedLines(lines, pixels), pixels, host ? o.hostElements : o.elements);
    if (!s.error.empty()) {
        std::fprintf(stderr, "qkworld_bench: %s\n", s.error.c_str());
        return 1;
    }
    CALLGRIND_START_INSTRUMENTATION;
    for (int c = 0; c < kCases; ++c) {
        s.enter(static_cast<Case>(c));
        s.pass(static_cast<Case>(c));
        CALLGRIND_TOGGLE_COLLECT;
        s.pass(static_cast<Case>(c));
        CALLGRIND_TOGGLE_COLLECT;
        CALLGRIND_DUMP_STATS_AT(kCaseNames[c]);
        s.leave(static_cast<Case>(c));
    }
    std::printf("points %.0f\n", s.count());
    return 0;
}

namespace {

// Runs this program under callgrind on one scene; instructions per point of each case.
std::map<std::string, double> countedPerPoint(const std::string& which, std::string& why) {
    std::map<std::string, double> perPoint;
    const std::string dir = workDir() + "/callgrind-" + which;
    std::filesystem::create_directories(dir);
    const std::string out = dir + "/cg.out", log = dir + "/stdout";
    const Options& o = options();
    std::vector<std::string> args = {"valgrind",
                                     "--tool=callgrind",
                                     "--instr-atstart=no",
                                     "--collect-atstart=no",
                                     "--callgrind-out-file=" + out,
                                     o.self,
                                     "--count-instructions",
                                     which,
                                     "--lines",
                                     std::to_string(o.lines),
                                     "--pixels",
                                     std::to_string(o.pixels),
                                     "--elements",
                                     std::to_string(o.elements),
                                     "--host-shape",
                                     std::to_string(o.hostLines) + "x" + std::to_string(o.hostPixels) + "x" +
                                         std::to_string(o.hostElements)};
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int devnull = ::open("/dev/null", O_WRONLY);
        if (fd >= 0) dup2(fd, STDOUT_FILENO);
        if (devnull >= 0) dup2(devnull, STDERR_FILENO);
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) {
        why = "cannot start valgrind";
        return perPoint;
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        why = WIFEXITED(status) && WEXITSTATUS(status) == 127 ? "valgrind not found"
                                                               : "the callgrind run failed";
        return perPoint;
    }
    double points = 0;
    {
        std::ifstream in(log);
        std::string word;
        in >> word >> points;
    }
    // One dump per case: out.1, out.2, ... each naming its case in the trigger line.
    for (int i = 1; i <= kCases && points > 0; ++i) {
        std::ifstream in(out + "." + std::to_string(i));
        std::string line, name;
        double total = -1;
        while (std::getline(in, line)) {
            const std::string trigger = "desc: Trigger: Client Request: ";
            if (line.rfind(trigger, 0) == 0) name = line.substr(trigger.size());
            if (line.rfind("totals: ", 0) == 0) total = std::stod(line.substr(8));
        }
        if (!name.empty() && total >= 0) perPoint[name] = total / points;
    }
    if (perPoint.size() != kCases) why = "the callgrind output was incomplete";
    return perPoint;
}

std::string instructions(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f instr", v);
    return buf;
}

void addInstructionRows(const std::string& which, const std::string& scene) {
    std::string why;
    const std::map<std::string, double> n = countedPerPoint(which, why);
    struct Row {
        const char* title;
        Case measured, floor;
        double maxMeasured;  // 0: no target
    };
    const bool host = which == "host";
    const Row rows[] = {
        {"full path", kFull, kBare, host ? 0.0 : 300.0},
        {"full path vs host-structure callbacks", kFull, kHostFloor, 0.0},
        {"reader, no callbacks", kReader, kBare, 0.0},
        {"host-structure callbacks", kHostFloor, kBare, 0.0},
        {"installed, no sensor file", kNoSensors, kBare, 0.0},
        {"full path, interpolated vs nearest sample", kInterpolated, kFull, 0.0},
        {"full path, report collecting vs not", kReporting, kFull, 0.0},
    };
    for (const Row& r : rows) {
        ExtraRow row{"instructions per point, " + scene + ": " + r.title, "-", "-", "-", "-", ""};
        if (r.maxMeasured > 0) row.target = "<= " + instructions(r.maxMeasured);
        auto m = n.find(kCaseNames[r.measured]), f = n.find(kCaseNames[r.floor]);
        if (m == n.end() || f == n.end()) {
            row.verdict = "no figure: " + why;
        } else {
            row.measured = instructions(m->second);
            row.floor = instructions(f->second);
            char ratio[32];
            std::snprintf(ratio, sizeof ratio, "%.2f", m->second / f->second);
            row.ratio = ratio;
            if (r.maxMeasured > 0) row.verdict = m->second <= r.maxMeasured ? "met" : "MISSED";
        }
        addExtraRow(row);
    }
}

}  // namespace

void measureInstructions() {
    if (options().self.empty()) return;
    const Options& o = options();
    addInstructionRows("points", std::to_string(o.lines) + "x" + std::to_string(o.pixels));
    addInstructionRows("host", "host " + std::to_string(o.hostLines) + "x" + std::to_string(o.hostPixels));
}

void registerPointBenchmarks() {
    const Options& o = options();
    const int n = std::max(1, o.rounds);
    benchmark::RegisterBenchmark("points/rounds", [](benchmark::State& st) { rounds(st, false); })
        ->Iterations(n)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("points/host_rounds", [](benchmark::State& st) { rounds(st, true); })
        ->Iterations(n)
        ->Unit(benchmark::kMillisecond);

    auto pair = [](const std::string& title, const std::string& bench, const char* measured, const char* floor,
                   double maxRatio, const std::string& target) {
        addComparison({title, bench, bench, "ns/point", false, maxRatio, target, std::string(measured) + "_ns",
                       std::string(floor) + "_ns"});
    };
    const std::string shape = std::to_string(o.lines) + "x" + std::to_string(o.pixels) + ", " +
                              std::to_string(o.elements) + " elements";
    const std::string host = "host " + std::to_string(o.hostLines) + "x" + std::to_string(o.hostPixels) + ", " +
                             std::to_string(o.hostElements) + " elements";
    const char* rnd = "points/rounds";
    const char* hrnd = "points/host_rounds";
    pair("per point, " + shape + ": full path vs bare loop", rnd, "full", "bare", 5.0, "<= 5");
    pair("per point, " + shape + ": reader, no callbacks vs bare loop", rnd, "reader", "bare", 1.5, "<= 1.5");
    pair("per point, " + shape + ": host-structure callbacks vs bare loop", rnd, "host_floor", "bare", 0.0, "");
    pair("per point, " + shape + ": installed, no sensor file vs bare loop", rnd, "no_sensors", "bare", 2.0, "<= 2");
    pair("per point, " + shape + ": full path vs host-structure callbacks", rnd, "full", "host_floor", 0.0, "");
    pair("per point, " + shape + ": full path, interpolated vs nearest sample", rnd, "interpolated", "full", 1.3,
         "<= 1.3");
    pair("per point, " + shape + ": full path, report collecting vs not", rnd, "report", "full", 1.05, "<= 1.05");
    pair("per point, " + host + ": full path vs bare loop", hrnd, "full", "bare", 5.0, "<= 5");
    pair("per point, " + host + ": host-structure callbacks vs bare loop", hrnd, "host_floor", "bare", 0.0, "");
    pair("per point, " + host + ": full path vs host-structure callbacks", hrnd, "full", "host_floor", 0.0, "");
}

}  // namespace bench
