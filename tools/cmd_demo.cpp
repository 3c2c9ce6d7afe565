// qkworld demo: simulate, correct through the library, and show what the correction does.
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "host/qks.h"
#include "standin/ScanData.h"
#include "tools/CliSupport.h"
#include "tools/Commands.h"
#include "tools/SimulateCommand.h"
#include "tools/StagedSet.h"
#include "tools/sim/Cloud.h"
#include "tools/sim/Picture.h"
#include "tools/sim/Simulator.h"
#include "world/DynamicWorld.h"

namespace qkcli {

namespace {

// A directory holding a file of this name counts as an earlier demo's, so its files may be
// replaced without --force.
constexpr const char* kDemoMarker = ".qkworld-demo";

// The paths all derive from one directory, so the same type names the files in DIR for the check
// and in the staging directory for the writing.
struct DemoFiles {
    explicit DemoFiles(const std::string& dir)
        : sim(dir),
          corrected(dir + "/corrected.ply"),
          uncorrected(dir + "/uncorrected.ply"),
          picture(dir + "/demo.png"),
          log(dir + "/scan.log"),
          marker(dir + "/" + kDemoMarker) {}
    qksim::SimFiles sim;
    std::string corrected, uncorrected, picture, log, marker;
    // The names checked in a directory without a marker; the log and the marker itself are not
    // added here.
    std::vector<std::string> all() const {
        std::vector<std::string> v = sim.all();
        v.insert(v.end(), {corrected, uncorrected, picture});
        return v;
    }
};

// The demo replaces what an earlier demo wrote into its directory, and nothing else.
void checkDemoDirectory(const std::string& dir, const DemoFiles& files, bool force) {
    checkDirectory(dir);
    struct stat st;
    // Only the presence of the marker counts, not what it holds.
    const bool ours = ::stat(files.marker.c_str(), &st) == 0;
    if (!ours) {
        // lstat also sees a dangling link at one of the names, which stat would report as missing.
        for (const std::string& f : files.all()) {
            if (!force && ::lstat(f.c_str(), &st) == 0)
                throw CliError(f + " exists and " + dir +
                               " was not made by qkworld demo (use --force to overwrite it)");
        }
    }
}

// The marker is written into the staging directory like the rest of the set, so it reaches DIR
// only through the commit of the set.
void writeDemoMarker(const DemoFiles& files) {
    OutputFile marker(files.marker);
    marker.put("This directory was made by qkworld demo, which replaces its files on every run.\n");
    marker.commit();
}

// Simulates once, reads the scan back twice (with the sensor configuration, then in way mode) and
// measures both clouds against the simulation's truth. The files are written to the staging
// directory; an exception before staged.commit() means that the set never reaches DIR, and the
// destructor of staged clears away what was built.
int runDemo(SimulateOptions& o) {
    resolveWords(o);
    // Refused before anything is made; the set is built beside DIR and swapped in whole.
    checkDemoDirectory(o.dir, DemoFiles(o.dir), o.force);
    StagedSet staged(o.dir);
    const DemoFiles files(staged.path());
    writeDemoMarker(files);
    qksim::Simulation sim = runSimulation(o, files.sim);

    // With sensors: the scan file through the library, as a host program reads it.
    ReaderPtr reader = openScan(files.sim.scan);
    DynamicWorld* world = DynamicInstall(reader.get(), true);
    if (world == nullptr) throw CliError(files.sim.scan + ": the library refused to install into the scan");
    const qksim::Cloud corrected = qksim::readCloud(reader.get());
    reader.reset();  // closes the processing log

    // Without sensors: the same scan in way mode, x = the way driven, beside a name with no configuration.
    qksim::makeStraight(sim.scan);
    // sim.scan is moved from here and must not be read again; the points, lines, path and scene of
    // sim are still needed for the measuring below.
    auto straightScan = std::make_shared<const qks::ScanData>(std::move(sim.scan));
    ReaderPtr straight(qks::OpenScan(straightScan, widen(o.dir + "/straight.qks")));
    if (!straight) throw CliError("the stand-in refused the simulated scan in way mode");
    if (DynamicInstall(straight.get(), false) == nullptr)
        throw CliError("the library refused to install into the simulated scan");
    const qksim::Cloud uncorrected = qksim::readCloud(straight.get());
    straight.reset();
    straightScan.reset();

    // The loop below uses one index for sim.points and corrected.points, so a cloud with another
    // number of points has to stop here.
    const std::size_t expected = sim.points.size();
    if (corrected.points.size() != expected || uncorrected.points.size() != expected)
        throw CliError("the reader delivered " + std::to_string(corrected.points.size()) + " and " +
                       std::to_string(uncorrected.points.size()) + " points of " + std::to_string(expected));

    qksim::writeCloudPly(corrected, files.corrected, "qkworld demo: corrected by the sensors (world coordinates)");
    qksim::writeCloudPly(uncorrected, files.uncorrected, "qkworld demo: motion ignored (x = way driven)");

    // How far each cloud lies from the truth.
    const qksim::DistanceStats good = qksim::statsOf(qksim::surfaceDistances(sim, corrected));
    const qksim::DistanceStats bad = qksim::statsOf(qksim::surfaceDistances(sim, uncorrected));
    // With false the floor is left out: these are the figures shown for walls, poles and boxes
    // only.
    const qksim::DistanceStats goodUp = qksim::statsOf(qksim::surfaceDistances(sim, corrected, false));
    const qksim::DistanceStats badUp = qksim::statsOf(qksim::surfaceDistances(sim, uncorrected, false));
    std::size_t beyond = 0, highlighted = 0;
    // Both start as zeros, so a point the loop passes over stays unmarked.
    std::vector<unsigned char> ground(expected), window(expected);
    const std::size_t pixels = static_cast<std::size_t>(o.sim.points);
    for (std::size_t i = 0; i < expected; ++i) {
        const qksim::PointTruth& t = sim.points[i];
        const qksim::CloudPoint& p = corrected.points[i];
        // A point counts as highlighted only when it is pure red, with green and blue both 0; the
        // 1 or 0 stored here is also what the count adds up.
        window[i] = p.colour.red > 0 && p.colour.green == 0 && p.colour.blue == 0;
        highlighted += window[i];
        // A negative surface means there is no true surface to compare with: the point keeps
        // ground 0 and skips the bound check, but its highlight has already been counted.
        if (t.surface < 0) continue;
        ground[i] = sim.scene.surface(t.surface).kind == qksim::SurfaceKind::Floor;
        const double d = std::hypot(p.x - t.world.x, p.y - t.world.y, p.z - t.world.z);
        // Written as a negation so that a NaN distance counts as beyond too; d > bound would be
        // false for it.
        if (!(d <= sim.pointBound(i / pixels, t.range))) ++beyond;
    }
    // One figure for the whole scan, shown in the picture and the report; the loop above used a
    // bound for each point's own line and range.
    const double bound = sim.nearestSampleBound();

    // The picture.
    qksim::PictureInput pic;
    // Both arrays are moved into the picture, so the report further down relies on the count in
    // highlighted instead.
    pic.ground = std::move(ground);
    pic.highlighted = std::move(window);
    // One buffer serves the texts in turn; snprintf cuts a text at 255 characters.
    char buf[256];
    pic.left.title = "without sensors";
    pic.left.subtitle = "motion ignored: x = way driven, y, z as scanned";
    // The picture gets only the addresses of the clouds, so both must stay alive and unchanged
    // until drawPicture returns.
    pic.left.cloud = &uncorrected;
    // In this cloud x is the way driven, so its path is a straight line from 0 to the path's
    // length, whatever shape was really driven.
    pic.left.path = {{0.0, 0.0}, {sim.path.length(), 0.0}};
    std::snprintf(buf, sizeof buf, "walls, poles, boxes from the true surfaces:");
    pic.left.notes.push_back(buf);
    std::snprintf(buf, sizeof buf, "median %.3f m, 95%% %.3f m, max %.3f m", badUp.median, badUp.p95, badUp.max);
    pic.left.notes.push_back(buf);
    pic.right.title = "with sensors (qkworld)";
    std::snprintf(buf, sizeof buf, "PosXYZ and AngleZ at %.4g Hz, nearest sample", o.sim.sensorRate);
    pic.right.subtitle = buf;
    pic.right.cloud = &corrected;
    // The path drawn on the right comes from the true poses of the lines, not from the corrected
    // cloud.
    for (const qksim::LineTruth& l : sim.lines) pic.right.path.emplace_back(l.pose.x, l.pose.y);
    std::snprintf(buf, sizeof buf, "walls, poles, boxes from the true surfaces:");
    pic.right.notes.push_back(buf);
    std::snprintf(buf, sizeof buf, "median %.3f m, 95%% %.3f m, max %.3f m", goodUp.median, goodUp.p95, goodUp.max);
    pic.right.notes.push_back(buf);
    std::snprintf(buf, sizeof buf, "nearest-sample bound %.3f m", bound);
    pic.right.notes.push_back(buf);
    std::snprintf(buf, sizeof buf, "blue: path   red: window %.4g-%.4g s   grey: floor   dark: walls, poles, boxes",
                  sim.windowStart, sim.windowStop);
    pic.legend = buf;
    qksim::drawPicture(pic, files.picture);
    // The picture is the last file of the set. From here on the files stand in DIR, so an error
    // thrown later does not take them away.
    staged.commit();

    // The report.
    const double pps = corrected.seconds > 0.0 ? static_cast<double>(expected) / corrected.seconds : 0.0;
    std::printf("qkworld demo: a profiler on a vehicle, %.4g s along %s of %.4g m at %.4g m/s\n", o.sim.duration,
                shapeText(o.sim.shape), sim.path.length(), o.sim.speed);
    std::printf("  scan       %zu points, %zu lines of %d at %.4g lines/s; sensors at %.4g Hz (%zu samples, %s and %s)\n",
                expected, sim.lines.size(), o.sim.points, o.sim.lineRate, o.sim.sensorRate, sim.samples.size(),
                qksim::lengthUnitWord(o.sim.units), qksim::angleUnitWord(o.sim.angleUnits));
    std::printf("  library    %d lines, %zu points in %.3f s, %.3g points/s\n", corrected.lines,
                corrected.points.size(), corrected.seconds, pps);
    std::printf("  distance from the true surfaces  median    95%%       max\n");
    std::printf("    with sensors                   %-9.4f %-9.4f %.4f m\n", good.median, good.p95, good.max);
    std::printf("    without sensors                %-9.4f %-9.4f %.4f m\n", bad.median, bad.p95, bad.max);
    std::printf("  the same for walls, poles and boxes only\n");
    std::printf("    with sensors                   %-9.4f %-9.4f %.4f m\n", goodUp.median, goodUp.p95, goodUp.max);
    std::printf("    without sensors                %-9.4f %-9.4f %.4f m\n", badUp.median, badUp.p95, badUp.max);
    // The nearest sample is at most half a sample period away, hence 0.5 / sensorRate: at 100 Hz
    // that is 0.005 s, which at 2 m/s is 0.01 m of way.
    std::printf("  bound of the nearest-sample lookup: %.4f m (%.4g s at %.4g m/s, %.3g rad/s at %.3g m, "
                "noise %.3g m)\n",
                bound, 0.5 / o.sim.sensorRate, o.sim.speed, sim.maxTurnRate, sim.maxRange,
                qksim::kNoiseClamp * o.sim.noise);
    std::printf("  highlighted (red): %zu points of the samples %.4g s to %.4g s\n", highlighted, sim.windowStart,
                sim.windowStop);
    if (beyond == 0)
        std::printf("  every corrected point lies within the bound of where its beam hit\n");
    std::printf("files in %s:\n", o.dir.c_str());
    std::printf("  demo.png                       both clouds from above, side by side\n");
    std::printf("  corrected.ply, uncorrected.ply the clouds with and without sensors\n");
    std::printf("  scan.qks, scan.user.qkpos      the scan and its sensor configuration\n");
    std::printf("  scan.pps, scan.log             the PPS file and the library's processing log\n");
    std::printf("  truth_*.csv, truth_points.ply, scene.csv   the ground truth\n");
    // Pushes the buffered report out before the check below can leave the function with an error.
    std::fflush(stdout);
    // Points beyond the bound make the command fail even though the report is printed and the
    // files are in place, where they can be looked at.
    if (beyond != 0)
        throw CliError(std::to_string(beyond) + " corrected points lie beyond the bound of the nearest-sample lookup");
    return 0;
}

}  // namespace

// Parsing fills the options after this function has returned, so they live in a shared_ptr that
// the callback holds by value. exitCode is held by reference and must outlive the parsing.
void addDemoCommand(CLI::App& app, int& exitCode) {
    auto demo = std::make_shared<SimulateOptions>();
    demo->dir = "qkworld-demo";
    CLI::App* d = app.add_subcommand(
        "demo",
        "Simulate a scan, correct it through the library, and write both clouds and a picture into DIR "
        "(replaces an earlier demo there)");
    // capture_default_str takes the default from the variable at this moment, so dir has to be set
    // before.
    d->add_option("DIR", demo->dir, "Directory of the demo")->capture_default_str();
    addSimulationOptions(d, *demo, true);
    d->callback([demo, &exitCode] { exitCode = runGuarded([&] { return runDemo(*demo); }); });
}

}  // namespace qkcli
