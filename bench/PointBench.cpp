// Per point: every point of an in-memory scan read through the host loop, with the
// library installed and one combined container, against the reader alone and against
// a bare loop that applies the same two affine transforms to the same points; and the
// full path with interpolated poses and with the correction report collecting.

#include <filesystem>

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

struct PointScene {
    std::shared_ptr<qks::ScanData> scan;
    QKSLinebyline* plain = nullptr;      // no callbacks registered
    QKSLinebyline* installed = nullptr;  // installed, with the configuration beside the scan
    QKSLinebyline* noSensors = nullptr;  // installed, no configuration beside the scan
    QKSLinebyline* interpolated = nullptr;  // as installed, with poses interpolated between samples
    QKSLinebyline* reporting = nullptr;     // as installed, with the correction report collecting
    Affine world{};
    Affine element{};
    std::string error;

    PointScene() {
        const Options& o = options();
        const std::string dir = workDir() + "/points";
        std::filesystem::create_directories(dir + "/alone");
        scan = makeScan(o.lines, o.pixels);
        writeMotionConfig(dir + "/scan.user.qkpos", o.elements);

        plain = qks::OpenScan(scan, widen(dir + "/scan.qks"));
        installed = qks::OpenScan(scan, widen(dir + "/scan.qks"));
        noSensors = qks::OpenScan(scan, widen(dir + "/alone/scan.qks"));
        interpolated = qks::OpenScan(scan, widen(dir + "/scan.qks"));
        reporting = qks::OpenScan(scan, widen(dir + "/scan.qks"));
        if (plain == nullptr || installed == nullptr || noSensors == nullptr || interpolated == nullptr ||
            reporting == nullptr) {
            error = "the stand-in rejected the synthetic scan";
            return;
        }
        DynamicWorld* w = DynamicInstall(installed, false);
        DynamicWorld* bare = DynamicInstall(noSensors, false);
        DynamicWorld* wi = DynamicInstall(interpolated, false);
        DynamicWorld* wr = DynamicInstall(reporting, false);
        if (w == nullptr || bare == nullptr || wi == nullptr || wr == nullptr) {
            error = "DynamicInstall refused the scanner type";
            return;
        }
        if (w->sensors.size() != 1 || w->sensors.front()->count != o.elements) {
            error = "the configuration did not give one container of " + std::to_string(o.elements) + " elements";
            return;
        }
        if (!bare->sensors.empty()) {
            error = "a container was installed without a configuration";
            return;
        }
        wi->setInterpolation(true);
        wr->setReport(true);
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 4; ++c) world.m[4 * r + c] = scan->worldMatrix[static_cast<std::size_t>(4 * r + c)];
        SensorExternBase* sensor = w->sensors.front();
        element = affineOf(*sensor->samples[sensor->count / 2]);
    }
    ~PointScene() {
        for (QKSLinebyline* r : {plain, installed, noSensors, interpolated, reporting})
            if (r != nullptr) CloseLineByLine(r);
    }
};

PointScene& scene() {
    static PointScene s;
    return s;
}

// The host application's loop over every point of the scan.
void hostLoop(benchmark::State& state, QKSLinebyline* reader) {
    const PointScene& s = scene();
    if (!s.error.empty()) {
        state.SkipWithError(s.error.c_str());
        return;
    }
    double x = 0, y = 0, z = 0;
    QKrgb colour;
    for (auto _ : state) {
        for (int line = reader->SkipTo(0, false); line != -1; line = reader->Skip(1)) {
            const int pixels = reader->Pixel();
            for (int p = 0; p < pixels; ++p) {
                reader->ReadPoint(p, x, y, z, colour);
                benchmark::DoNotOptimize(x);
                benchmark::DoNotOptimize(y);
                benchmark::DoNotOptimize(z);
                benchmark::DoNotOptimize(colour);
            }
        }
    }
    setItems(state, static_cast<double>(s.scan->points.size()));
}

void bareLoop(benchmark::State& state) {
    const PointScene& s = scene();
    if (!s.error.empty()) {
        state.SkipWithError(s.error.c_str());
        return;
    }
    const Affine world = s.world;
    const Affine element = s.element;
    const qks::ScanPoint* points = s.scan->points.data();
    const std::size_t n = s.scan->points.size();
    for (auto _ : state) {
        for (std::size_t i = 0; i < n; ++i) {
            double x = points[i].x, y = points[i].y, z = points[i].z;
            world.apply(x, y, z);
            element.apply(x, y, z);
            benchmark::DoNotOptimize(x);
            benchmark::DoNotOptimize(y);
            benchmark::DoNotOptimize(z);
        }
    }
    setItems(state, static_cast<double>(n));
}

}  // namespace

void registerPointBenchmarks() {
    benchmark::RegisterBenchmark("points/bare_loop", bareLoop)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("points/reader_no_callbacks",
                                 [](benchmark::State& st) { hostLoop(st, scene().plain); })
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("points/installed_no_sensors",
                                 [](benchmark::State& st) { hostLoop(st, scene().noSensors); })
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("points/installed_full",
                                 [](benchmark::State& st) { hostLoop(st, scene().installed); })
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("points/installed_full_interpolated",
                                 [](benchmark::State& st) { hostLoop(st, scene().interpolated); })
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("points/installed_full_report",
                                 [](benchmark::State& st) { hostLoop(st, scene().reporting); })
        ->Unit(benchmark::kMillisecond);

    const std::string n = std::to_string(options().elements);
    addComparison({"per point: full path, 1 container of " + n + " vs bare loop", "points/installed_full",
                   "points/bare_loop", "ns/point", true, 4.0, "<= 4"});
    addComparison({"per point: reader, no callbacks vs bare loop", "points/reader_no_callbacks", "points/bare_loop",
                   "ns/point", true, 2.0, "<= 2"});
    addComparison({"per point: installed, no sensor file vs bare loop", "points/installed_no_sensors",
                   "points/bare_loop", "ns/point", true, 2.0, "<= 2"});
    addComparison({"per point: full path vs reader, no callbacks", "points/installed_full",
                   "points/reader_no_callbacks", "ns/point", true, 0.0, ""});
    addComparison({"per point: full path, interpolated vs nearest sample", "points/installed_full_interpolated",
                   "points/installed_full", "ns/point", true, 1.3, "<= 1.3"});
    addComparison({"per point: full path, report collecting vs not", "points/installed_full_report",
                   "points/installed_full", "ns/point", true, 1.05, "<= 1.05"});
}

}  // namespace bench
