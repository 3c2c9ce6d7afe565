// qkworld demo: simulate, correct through the library, and show what the correction does.
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "cli/CliSupport.h"
#include "cli/Commands.h"
#include "cli/SimulateCommand.h"
#include "cli/Usage.h"
#include "host/qks.h"
#include "output/StagedSet.h"
#include "pipeline/TransformJob.h"
#include "report/CorrectionReport.h"
#include "sim/Cloud.h"
#include "sim/Picture.h"
#include "sim/Simulator.h"
#include "standin/ScanData.h"

namespace qkcli {

namespace {

constexpr const char* kDemoMarker = ".qkworld-demo";

struct DemoFiles {
    explicit DemoFiles(const std::string& dir)
        : sim(dir),
          corrected(dir + "/corrected.ply"),
          interpolated(dir + "/interpolated.ply"),
          uncorrected(dir + "/uncorrected.ply"),
          picture(dir + "/demo.png"),
          log(dir + "/scan.log"),
          marker(dir + "/" + kDemoMarker) {}
    qksim::SimFiles sim;
    std::string corrected, interpolated, uncorrected, picture, log, marker;
    // Every file a demo makes in its directory, the log and the marker included.
    std::vector<std::string> all() const {
        std::vector<std::string> v = sim.all();
        v.insert(v.end(), {corrected, interpolated, uncorrected, picture, log, marker});
        return v;
    }
};

// The demo replaces what an earlier demo wrote into its directory, and nothing else.
bool replaceable(const std::string& dir, const DemoFiles& files, bool force) {
    struct stat st;
    const bool ours = ::lstat(files.marker.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    if (ours || force) return true;
    for (const std::string& f : files.all())
        if (::lstat(f.c_str(), &st) == 0 && S_ISREG(st.st_mode))
            throw Failure(f + " exists and " + dir + " was not made by qkworld demo (use --force to overwrite it)");
    return false;
}

std::vector<std::string> namesOf(const DemoFiles& files) {
    std::vector<std::string> names;
    for (const std::string& f : files.all()) names.push_back(f.substr(f.rfind('/') + 1));
    return names;
}

void writeDemoMarker(const DemoFiles& files) {
    OutputFile marker(files.marker);
    marker.put("This directory was made by qkworld demo, which replaces its files on every run.\n");
    marker.commit();
}

// The scan read through the library, with the report collecting.
struct Corrected {
    qksim::Cloud cloud;
    qkworld::CorrectionReport report;
};
Corrected readCorrected(TransformJob& job, bool keepTpu = false) {
    Corrected c;
    c.cloud.pixels = job.pixels();
    c.cloud.keepTpu = keepTpu;
    qksim::CloudWriter writer(c.cloud);
    const TransformResult result = job.run(writer);
    c.cloud.seconds = result.seconds;
    c.report = result.report;
    return c;
}
Corrected readCorrected(const std::string& scan, bool interpolate, bool logging,
                        const std::optional<qkworld::AccuracyStatement>& accuracy = std::nullopt) {
    TransformSettings settings;
    settings.log = logging;
    settings.interpolate = interpolate;
    settings.accuracy = accuracy;
    TransformJob job(scan, settings);
    warnOfLog(job.world());
    return readCorrected(job, accuracy.has_value());  // closing the reader closes the processing log
}

// The accuracy statement of the demo's TPU view: an RTK GNSS/INS of 2 cm horizontal and
// 3 cm vertical, 0.05 degrees of heading, half a millisecond left between the clocks,
// the scanner's range noise and 5 mm of lever arm.
qkworld::AccuracyStatement demoAccuracy(double rangeNoise) {
    qkworld::AccuracyStatement s;
    s.positionH = 0.02;
    s.positionV = 0.03;
    s.headingDeg = 0.05;
    s.latency = 0.0005;
    s.range = rangeNoise;
    s.lever = 0.005;
    return s;
}

// "median 0.063 m, 95% 0.119 m, max 0.125 m" of the walls, poles and boxes.
std::string distanceNote(const qksim::DistanceStats& d) {
    char buf[128];
    std::snprintf(buf, sizeof buf, "median %.3f m, 95%% %.3f m, max %.3f m", d.median, d.p95, d.max);
    return buf;
}

// The library's estimate beside the measured distances, which also hold the range noise;
// the estimate rounded up to the millimetre, so that a small one does not read 0.
std::string motionNote(double bound, double noise) {
    char buf[128];
    std::snprintf(buf, sizeof buf, "at most %.3f m, plus range noise up to %.3f m", std::ceil(bound * 1000.0) / 1000.0,
                  qksim::kNoiseClamp * noise);
    return buf;
}

int runDemo(SimulateOptions& o) {
    qksim::resolveWords(o);
    // Refused before anything is made; the set is built apart and swapped in whole.
    widen(o.dir);  // the library reads the demo's scan by its wide name
    requireStandardOutput();  // where the demo's result goes
    const DemoFiles there(o.dir);
    StagedSet staged(o.dir, namesOf(there), replaceable(o.dir, there, o.force));
    const DemoFiles files(staged.path());
    writeDemoMarker(files);
    Progress bar("simulate", 1000, !o.quiet);
    qksim::Simulation sim = qksim::runSimulation(o, files.sim, simulationProgress(bar));

    // With sensors: the nearest sample (the library's default, with the processing log) and interpolated.
    const Corrected nearest = readCorrected(files.sim.scan, false, true);
    const Corrected between = readCorrected(files.sim.scan, true, false, demoAccuracy(o.sim.noise));
    const qksim::Cloud& corrected = nearest.cloud;
    const qksim::Cloud& interpolated = between.cloud;

    // Without sensors: the same scan in way mode, x = the way driven, beside a name with no configuration.
    qksim::makeStraight(sim.scan);
    auto straightScan = std::make_shared<const qks::ScanData>(std::move(sim.scan));
    const std::string straightName = o.dir + "/straight.qks";
    ReaderPtr straight(qks::OpenScan(straightScan, widen(straightName)));
    if (!straight) throw Failure("the stand-in refused the simulated scan in way mode");
    TransformSettings plain;
    plain.log = false;
    plain.report = false;
    std::optional<TransformJob> straightJob(std::in_place, std::move(straight), straightName, plain);
    const qksim::Cloud uncorrected = readCorrected(*straightJob).cloud;
    straightJob.reset();
    straightScan.reset();

    const std::size_t expected = sim.points.size();
    for (const qksim::Cloud* c : {&corrected, &interpolated, &uncorrected})
        if (c->points.size() != expected)
            throw Failure("the reader delivered " + std::to_string(c->points.size()) + " points of " +
                           std::to_string(expected));

    qksim::writeCloudPly(corrected, files.corrected,
                         "qkworld demo: corrected by the sensors, nearest sample (world coordinates)");
    qksim::writeCloudPly(interpolated, files.interpolated,
                         "qkworld demo: corrected by the sensors, interpolated between samples (world coordinates)");
    qksim::writeCloudPly(uncorrected, files.uncorrected, "qkworld demo: motion ignored (x = way driven)");

    // How far each cloud lies from the truth.
    const qksim::DistanceStats good = qksim::statsOf(qksim::surfaceDistances(sim, corrected));
    const qksim::DistanceStats best = qksim::statsOf(qksim::surfaceDistances(sim, interpolated));
    const qksim::DistanceStats bad = qksim::statsOf(qksim::surfaceDistances(sim, uncorrected));
    const qksim::DistanceStats goodUp = qksim::statsOf(qksim::surfaceDistances(sim, corrected, false));
    const qksim::DistanceStats bestUp = qksim::statsOf(qksim::surfaceDistances(sim, interpolated, false));
    const qksim::DistanceStats badUp = qksim::statsOf(qksim::surfaceDistances(sim, uncorrected, false));
    std::size_t beyond = 0, highlighted = 0;
    std::vector<unsigned char> ground(expected), window(expected);
    const std::size_t pixels = static_cast<std::size_t>(o.sim.points);
    for (std::size_t i = 0; i < expected; ++i) {
        const qksim::PointTruth& t = sim.points[i];
        const qksim::CloudPoint& p = corrected.points[i];
        window[i] = p.colour.red > 0 && p.colour.green == 0 && p.colour.blue == 0;
        highlighted += window[i];
        if (t.surface < 0) continue;
        ground[i] = sim.scene.surface(t.surface).kind == qksim::SurfaceKind::Floor;
        // Interpolated poses lie closer to the truth than the nearest sample's: the same bound holds.
        for (const qksim::CloudPoint* q : {&p, &interpolated.points[i]}) {
            const double d = std::hypot(q->x - t.world.x, q->y - t.world.y, q->z - t.world.z);
            if (!(d <= sim.pointBound(i / pixels, t.range))) ++beyond;
        }
    }
    const double bound = sim.nearestSampleBound();

    // The picture.
    qksim::PictureInput pic;
    pic.ground = std::move(ground);
    pic.highlighted = std::move(window);
    char buf[256];
    qksim::PicturePanel straightPanel, nearestPanel, interpolatedPanel;
    straightPanel.title = "without sensors";
    straightPanel.subtitle = "motion ignored: x = way driven, y, z as scanned";
    straightPanel.cloud = &uncorrected;
    straightPanel.path = {{0.0, 0.0}, {sim.path.length(), 0.0}};
    straightPanel.notes = {"walls, poles, boxes from the true surfaces:", distanceNote(badUp)};
    std::snprintf(buf, sizeof buf, "PosXYZ and AngleZ at %.4g Hz, nearest sample", o.sim.sensorRate);
    nearestPanel.title = "with sensors, nearest sample";
    nearestPanel.subtitle = buf;
    nearestPanel.cloud = &corrected;
    for (const qksim::LineTruth& l : sim.lines) nearestPanel.path.emplace_back(l.pose.x, l.pose.y);
    nearestPanel.notes = {"walls, poles, boxes from the true surfaces:", distanceNote(goodUp),
                          "error from motion between samples, by qkworld:",
                          motionNote(nearest.report.total.maxBound, o.sim.noise)};
    interpolatedPanel = nearestPanel;
    interpolatedPanel.title = "with sensors, interpolated";
    std::snprintf(buf, sizeof buf, "PosXYZ and AngleZ at %.4g Hz, between samples", o.sim.sensorRate);
    interpolatedPanel.subtitle = buf;
    interpolatedPanel.cloud = &interpolated;
    interpolatedPanel.notes = {"walls, poles, boxes from the true surfaces:", distanceNote(bestUp),
                               "error from motion between samples, by qkworld:",
                               motionNote(between.report.total.maxBound, o.sim.noise)};
    // The interpolated cloud again, each point coloured by its tpu under the demo's statement.
    std::vector<double> tpus;
    for (float t : between.cloud.tpu)
        if (t == t) tpus.push_back(t);
    const qksim::DistanceStats tpu = qksim::statsOf(tpus);
    qksim::PicturePanel tpuPanel = interpolatedPanel;
    tpuPanel.title = "tpu, interpolated";
    tpuPanel.subtitle = "stated: position 2/3 cm, heading 0.05 deg";
    tpuPanel.tpu = &between.cloud.tpu;
    const double least = tpus.empty() ? 0.0 : *std::min_element(tpus.begin(), tpus.end());
    tpuPanel.tpuLow = least;
    tpuPanel.tpuFull = tpu.max;
    std::snprintf(buf, sizeof buf, "green %.3f m to red %.3f m", least, tpu.max);
    tpuPanel.notes = {"total propagated uncertainty (95%) by qkworld:", buf};
    pic.panels = {straightPanel, nearestPanel, interpolatedPanel, tpuPanel};
    // The window in the drive's seconds, as the drive is told (the sensors' time adds the offset).
    const double windowFrom = sim.windowStart - sim.timeOffset, windowTo = sim.windowStop - sim.timeOffset;
    std::snprintf(buf, sizeof buf, "blue: path   red: window %.4g-%.4g s of the drive   grey: floor   dark: walls, poles, boxes",
                  windowFrom, windowTo);
    pic.legend = buf;
    qksim::drawPicture(pic, files.picture);
    staged.commit();

    // The report.
    const double pps = corrected.seconds > 0.0 ? static_cast<double>(expected) / corrected.seconds : 0.0;
    std::printf("qkworld demo: a profiler on a vehicle, %.4g s along %s of %.4g m at %.4g m/s\n", o.sim.duration,
                qksim::shapeText(o.sim.shape), sim.path.length(), o.sim.speed);
    std::printf("  scan       %s, %s of %d at %.4g lines/s; sensors at %.4g Hz (%s, %s and %s)\n",
                counted(expected, "point").c_str(), counted(sim.lines.size(), "line").c_str(), o.sim.points,
                o.sim.lineRate, o.sim.sensorRate, counted(sim.samples.size(), "sample").c_str(),
                qksim::lengthUnitWord(o.sim.units), qksim::angleUnitWord(o.sim.angleUnits));
    std::printf("  library    %s, %s in %.3f s, %.3g points/s\n", counted(corrected.lines, "line").c_str(),
                counted(corrected.points.size(), "point").c_str(), corrected.seconds, pps);
    const auto row = [](const char* name, const qksim::DistanceStats& d) {
        std::printf("    %-30s %-9.4f %-9.4f %.4f m\n", name, d.median, d.p95, d.max);
    };
    std::printf("  distance from the true surfaces  median    95%%       max\n");
    row("without sensors", bad);
    row("with sensors, nearest sample", good);
    row("with sensors, interpolated", best);
    std::printf("  the same for walls, poles and boxes only\n");
    row("without sensors", badUp);
    row("with sensors, nearest sample", goodUp);
    row("with sensors, interpolated", bestUp);
    std::printf("  error the motion between samples can cause, estimated by the library from the samples alone\n"
                "  (the correction report; range noise, sensor accuracy, clock latency and mounting not in it):\n");
    std::printf("    nearest sample               at most %.4g m (95%% %.4g m); %s\n", nearest.report.total.maxBound,
                nearest.report.total.p95Bound,
                nearest.report.problems.empty() ? "no warning" : nearest.report.problems.front().text.c_str());
    std::printf("    interpolated                 at most %.4g m (95%% %.4g m); %s\n", between.report.total.maxBound,
                between.report.total.p95Bound,
                between.report.problems.empty() ? "no warning" : between.report.problems.front().text.c_str());
    std::printf("  bound of the nearest-sample lookup: %.4f m (%.4g s at %.4g m/s, %.3g rad/s at %.3g m, "
                "noise %.3g m)\n",
                bound, 0.5 / o.sim.sensorRate, o.sim.speed, sim.maxTurnRate, sim.maxRange,
                qksim::kNoiseClamp * o.sim.noise);
    std::printf("  highlighted (red): %s of the samples %.4g s to %.4g s into the drive (sensor time %.4g s to %.4g s)\n",
                counted(highlighted, "point").c_str(), windowFrom, windowTo, sim.windowStart, sim.windowStop);
    std::printf("  total propagated uncertainty (95%%), interpolated, of a stated RTK GNSS/INS (position 2/3 cm,\n"
                "  heading 0.05 deg, latency 0.5 ms, lever 5 mm) and the range noise: median %.4f m, 95%% %.4f m, "
                "max %.4f m\n",
                tpu.median, tpu.p95, tpu.max);
    if (beyond == 0)
        std::printf("  every corrected point lies within the bound of where its beam hit\n");
    std::printf("files in %s:\n", o.dir.c_str());
    std::printf("  demo.png                       the three clouds from above, side by side, and the tpu view\n");
    std::printf("  uncorrected.ply                the cloud without sensors\n");
    std::printf("  corrected.ply, interpolated.ply  with sensors: nearest sample, interpolated\n");
    std::printf("  scan.qks, scan.user.qkpos      the scan and its sensor configuration\n");
    std::printf("  scan.pps, scan.log             the PPS file and the library's processing log\n");
    std::printf("  truth_*.csv, truth_points.ply, scene.csv   the ground truth\n");
    std::fflush(stdout);
    if (beyond != 0)
        throw Failure(std::to_string(beyond) + " corrected points lie beyond the bound of the nearest-sample lookup");
    return 0;
}

}  // namespace

void addDemoCommand(CLI::App& app, int& exitCode) {
    auto demo = std::make_shared<SimulateOptions>();
    demo->dir = "qkworld-demo";
    CLI::App* d = app.add_subcommand(
        "demo",
        "Simulate a scan, correct it through the library, and write both clouds and a picture into DIR "
        "(replaces an earlier demo there)");
    namesAFile(d->add_option("DIR", demo->dir, "Directory of the demo")->capture_default_str());
    addSimulationOptions(d, *demo, true);
    setHelpEnd(d, "", "qkworld demo /tmp/qkworld-demo");
    d->callback([demo, &exitCode] { exitCode = runGuarded([&] { return runDemo(*demo); }); });
}

}  // namespace qkcli
