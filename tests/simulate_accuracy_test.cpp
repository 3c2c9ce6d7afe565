// The simulated scan, corrected through the library, against the truth it was made from.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/Errors.h"
#include "common/Text.h"
#include "host/qks.h"
#include "pipeline/ScanOpen.h"
#include "report/CorrectionReport.h"
#include "sim/Cloud.h"
#include "sim/Simulator.h"
#include "standin/ScanData.h"
#include "support/TempDir.h"
#include "sync/SyncPPS.h"
#include "world/DynamicWorld.h"

namespace {

using qksim::SimOptions;
using testsupport::TempDir;

// A small drive: 3 s, 40 lines/s of 90 points, sensors at 10 Hz.
SimOptions smallDrive() {
    // Tests start from this drive and change single fields, so its numbers are tied together. 3 s
    // at 8 m/s is 24 m of path, and a curvature of 0.02 turns an Arc by 0.48 rad, about 28
    // degrees. At 10 Hz the samples lie some 0.8 m apart, so the nearest sample can be about 0.4 m
    // off along the path, far more than the 2 mm of noise.
    SimOptions o;
    o.duration = 3.0;
    o.lineRate = 40.0;
    o.points = 90;
    o.sensorRate = 10.0;
    o.speed = 8.0;
    o.curvature = 0.02;
    o.noise = 0.002;
    return o;
}

// One run's truth and result. Points are matched by index alone: cloud.points[i], sim.points[i]
// and sim.scan.points[i] belong to the same beam. Where no world could be installed, cloud and
// report stay as constructed, so compare the sizes before indexing.
struct Corrected {
    qksim::Simulation sim;
    qksim::Cloud cloud;
    qkworld::CorrectionReport report;
};

// How a line's pose is found between samples. simulateAndCorrect turns it into the flag for
// setInterpolation.
enum class Lookup { Nearest, Interpolated };

// Every point of every line, read as a host program reads a scan.
qksim::Cloud readAsHost(QKSLinebyline* r) {
    qksim::Cloud cloud;
    cloud.pixels = r->Pixel();
    qksim::CloudPoint p;
    // ReadPoint reads from the line the reader stands on, so the whole line is taken before
    // Skip(1) moves on. The count goes up after each line read, and -1 from either call ends the
    // loop; a scan without lines gives an empty cloud.
    for (int line = r->SkipTo(0, false); line != -1; line = r->Skip(1), ++cloud.lines)
        for (int i = 0; i < cloud.pixels; ++i) {
            r->ReadPoint(i, p.x, p.y, p.z, p.colour);
            cloud.points.push_back(p);
        }
    return cloud;
}

// Simulates into dir and reads the scan file through the library, as a host program
// does, with the correction report collecting.
Corrected simulateAndCorrect(const SimOptions& o, const TempDir& dir, Lookup lookup = Lookup::Nearest) {
    Corrected c;
    // The order matters: the files must be on disk before the scan is opened, and the lookup and
    // the report must be set before the points are read, because the report collects while
    // readAsHost runs. It is fetched last, when every point has been counted.
    c.sim = qksim::simulate(o);
    const qksim::SimFiles files(dir.path());
    qksim::writeSimulation(c.sim, files);
    qkcli::ReaderPtr reader = qkcli::openScan(files.scan);
    DynamicWorld* world = DynamicInstall(reader.get(), false);
    // EXPECT and an explicit return, as gtest's ASSERT macros can't be used in a function that
    // returns a value. The test itself then stops at its own check of the sizes.
    EXPECT_NE(world, nullptr);
    if (world == nullptr) return c;
    EXPECT_EQ(world->sensors.size(), 1u);
    world->setInterpolation(lookup == Lookup::Interpolated);
    world->setReport(true);
    c.cloud = readAsHost(reader.get());
    c.report = world->correctionReport();
    return c;
}

// Distance of each corrected point from where its beam truly hit, less the range
// noise of its measurement; points without an echo get -1.
std::vector<double> errorsBeyondNoise(const Corrected& c) {
    // The -1 stays below what a hit gives as long as the noise is under a metre, so a maximum over
    // the list is not disturbed by beams without an echo.
    std::vector<double> e(c.sim.points.size(), -1.0);
    for (std::size_t i = 0; i < e.size(); ++i) {
        const qksim::PointTruth& t = c.sim.points[i];
        if (t.surface < 0) continue;
        const qksim::CloudPoint& p = c.cloud.points[i];
        const qks::ScanPoint& measured = c.sim.scan.points[i];
        // Noise along the beam moves a point by no more than its own size, so what remains is at
        // most the error of the pose. A range measured as 10.003 m for a true 10.000 m has 0.003 m
        // of noise; a point 0.050 m from its truth then counts as 0.047 m. The result may be
        // slightly negative.
        const double noise = std::fabs(std::hypot(measured.x, measured.y, measured.z) - t.range);
        e[i] = std::hypot(p.x - t.world.x, p.y - t.world.y, p.z - t.world.z) - noise;
    }
    return e;
}

// The same scan in way mode without a sensor configuration: the straight picture.
qksim::Cloud straightCloud(const qksim::Simulation& sim, const TempDir& dir) {
    // A copy, because makeStraight changes the scan while the caller still compares against the
    // untouched simulation.
    auto scan = std::make_shared<qks::ScanData>(sim.scan);
    qksim::makeStraight(*scan);
    qkcli::ReaderPtr reader(qks::OpenScan(std::shared_ptr<const qks::ScanData>(scan),
                                          qkcli::widen(dir.file("straight.qks"))));
    EXPECT_TRUE(reader);
    // An empty cloud makes the caller's comparison of sizes fail, so no point of it is ever
    // indexed.
    if (!reader || DynamicInstall(reader.get(), false) == nullptr) return {};
    return readAsHost(reader.get());
}

// The name also becomes the ending of the gtest test name, so it must be unique and hold only
// letters, digits and underscores.
struct DriveCase {
    const char* name;
    qksim::PathShape shape;
    double curvature;
    double sensorRate;
};

// Printed by name: gtest would otherwise print the raw bytes, padding included.
void PrintTo(const DriveCase& c, std::ostream* os) { *os << c.name; }

class CorrectionBound : public ::testing::TestWithParam<DriveCase> {};

// Two measures are used. The corrected points are held against the spot their own beam hit, each
// with its own bound; then both clouds are held against the scene's surfaces, with one bound for
// the whole drive.
TEST_P(CorrectionBound, EveryCorrectedPointLiesWithinTheNearestSampleBoundAndTheStraightCloudDoesNot) {
    SimOptions o = smallDrive();
    o.shape = GetParam().shape;
    o.curvature = GetParam().curvature;
    o.sensorRate = GetParam().sensorRate;
    TempDir dir;
    const Corrected c = simulateAndCorrect(o, dir);
    ASSERT_EQ(c.cloud.points.size(), c.sim.points.size());
    ASSERT_EQ(c.cloud.lines, static_cast<int>(c.sim.lines.size()));

    const std::size_t pixels = static_cast<std::size_t>(o.points);
    std::size_t hits = 0, beyond = 0;
    double worst = 0.0;
    for (std::size_t i = 0; i < c.sim.points.size(); ++i) {
        const qksim::PointTruth& t = c.sim.points[i];
        if (t.surface < 0) continue;
        ++hits;
        const qksim::CloudPoint& p = c.cloud.points[i];
        const double d = std::hypot(p.x - t.world.x, p.y - t.world.y, p.z - t.world.z);
        const double bound = c.sim.pointBound(i / pixels, t.range);
        // Written as a negation so that a NaN distance counts as beyond the bound; d > bound would
        // let it pass. Only the first five are printed, but all are counted.
        if (!(d <= bound)) {
            if (beyond++ < 5) ADD_FAILURE() << "point " << i << " lies " << d << " m from its truth, bound " << bound;
        }
        worst = std::max(worst, d);
    }
    // Points without a surface are skipped above, so without this check a scene that is missed
    // entirely would pass.
    EXPECT_EQ(hits, c.sim.points.size()) << "every beam of the scene hits a surface";
    EXPECT_EQ(beyond, 0u);

    const qksim::Cloud straight = straightCloud(c.sim, dir);
    ASSERT_EQ(straight.points.size(), c.sim.points.size());
    const qksim::DistanceStats bad = qksim::statsOf(qksim::surfaceDistances(c.sim, straight));
    const qksim::DistanceStats good = qksim::statsOf(qksim::surfaceDistances(c.sim, c.cloud));
    EXPECT_LE(good.max, c.sim.nearestSampleBound());
    // The factor of 3 keeps the two clouds clearly apart: were the bound 0.5 m, the straight
    // cloud's 95th percentile would have to exceed 1.5 m. This shows that the correction does the
    // work and the drive isn't simply too gentle to matter.
    EXPECT_GT(bad.p95, 3.0 * c.sim.nearestSampleBound()) << "the straight cloud is bent";
}

// The report's bound comes from the samples alone; the truth checks it, in both lookups.
TEST_P(CorrectionBound, TheReportsEstimatedBoundCoversEveryPointBeyondItsRangeNoise) {
    SimOptions o = smallDrive();
    o.shape = GetParam().shape;
    o.curvature = GetParam().curvature;
    o.sensorRate = GetParam().sensorRate;
    double nearestBound = 0.0;
    // Nearest must run first: it sets nearestBound, which the interpolated pass has to undercut.
    for (Lookup lookup : {Lookup::Nearest, Lookup::Interpolated}) {
        SCOPED_TRACE(lookup == Lookup::Nearest ? "nearest" : "interpolated");
        TempDir dir;
        const Corrected c = simulateAndCorrect(o, dir, lookup);
        ASSERT_EQ(c.cloud.points.size(), c.sim.points.size());
        const qkworld::ContainerReport& total = c.report.total;
        EXPECT_EQ(total.points, c.sim.points.size());
        EXPECT_EQ(total.before + total.after + total.withoutTime + total.boundUnknown, 0u);
        // The streamed text is evaluated only when the expectation fails, that is when there is a
        // problem to take from the front.
        EXPECT_TRUE(c.report.problems.empty()) << c.report.problems.front().text;
        EXPECT_NEAR(total.maxTimeDistance, 0.5 / o.sensorRate, 1e-9);
        const std::vector<double> e = errorsBeyondNoise(c);
        const double worst = *std::max_element(e.begin(), e.end());
        EXPECT_GE(total.maxBound, worst);
        EXPECT_GT(total.p95Bound, 0.0);
        EXPECT_LE(total.p95Bound, total.maxBound);
        // Covering the error is not enough, since a huge bound would cover anything. The nearest
        // lookup therefore also gets an upper limit: with a worst error of 0.4 m the bound must
        // stay under 0.602 m.
        if (lookup == Lookup::Nearest) {
            // The nearest sample's error is what the samples move and turn: the bound is close.
            EXPECT_LT(total.maxBound, 1.5 * worst + 0.002);
            EXPECT_EQ(total.interpolated, 0u);
            nearestBound = total.maxBound;
        } else {
            EXPECT_EQ(total.interpolated, c.sim.points.size());
            EXPECT_LT(total.maxBound, nearestBound);
        }
    }
}

// The negative curvature turns the other way, by 24 m * 0.035 = 0.84 rad or about 48 degrees, and
// 5 Hz doubles the time to the nearest sample.
INSTANTIATE_TEST_SUITE_P(Drives, CorrectionBound,
                         ::testing::Values(DriveCase{"S", qksim::PathShape::S, 0.02, 10.0},
                                           DriveCase{"Arc", qksim::PathShape::Arc, 0.02, 10.0},
                                           DriveCase{"RightArcSlowSensors", qksim::PathShape::Arc, -0.035, 5.0}),
                         [](const auto& info) { return std::string(info.param.name); });

// The demo's drive: interpolated poses leave every point within 3 cm of the truth of
// its beam and most within the range noise; the nearest sample does not.
TEST(SimulateCorrection, InterpolatedPosesBringTheDemoScanToTheRangeNoise) {
    const SimOptions o;  // the demo's defaults
    TempDir dir;
    const Corrected nearest = simulateAndCorrect(o, dir, Lookup::Nearest);
    TempDir dir2;
    const Corrected interpolated = simulateAndCorrect(o, dir2, Lookup::Interpolated);
    // Unlike errorsBeyondNoise this leaves the range noise in, so the limits below apply to noise
    // and pose error together.
    auto beamDistances = [](const Corrected& c) {
        std::vector<double> d;
        for (std::size_t i = 0; i < c.sim.points.size(); ++i) {
            const qksim::PointTruth& t = c.sim.points[i];
            if (t.surface < 0) continue;
            const qksim::CloudPoint& p = c.cloud.points[i];
            d.push_back(std::hypot(p.x - t.world.x, p.y - t.world.y, p.z - t.world.z));
        }
        return qksim::statsOf(d);
    };
    const qksim::DistanceStats n = beamDistances(nearest);
    const qksim::DistanceStats i = beamDistances(interpolated);
    EXPECT_LE(i.max, 0.03);
    EXPECT_LE(i.p95, 0.015);
    // Without this lower limit the test would also pass on a drive so gentle that the choice of
    // lookup makes no difference.
    EXPECT_GT(n.p95, 0.1) << "the nearest sample is off by up to half a sample period of driving";
    EXPECT_TRUE(interpolated.report.problems.empty());
}

TEST(SimulateCorrection, PointsOfThePulseWindowAreRedAndOthersKeepTheirGrey) {
    const SimOptions o = smallDrive();
    TempDir dir;
    const Corrected c = simulateAndCorrect(o, dir);
    ASSERT_EQ(c.cloud.points.size(), c.sim.points.size());
    // Lines within one margin of a window edge match neither branch and go unchecked. For a window
    // from 1.0 to 2.0 s at 10 Hz, lines between 1.1 and 1.9 s must be red, and those before 0.9 or
    // after 2.1 s grey.
    const double margin = 1.0 / o.sensorRate;  // a point's sample may lie half a period away
    const std::size_t pixels = static_cast<std::size_t>(o.points);
    std::size_t inside = 0, outside = 0;
    for (std::size_t i = 0; i < c.cloud.points.size(); ++i) {
        const double sync = c.sim.lineSync(i / pixels);
        const QKrgb& rgb = c.cloud.points[i].colour;
        const unsigned intensity = c.sim.scan.points[i].intensity;
        if (sync > c.sim.windowStart + margin && sync < c.sim.windowStop - margin) {
            ++inside;
            EXPECT_EQ(rgb.red, intensity);
            EXPECT_EQ(rgb.green, 0);
            EXPECT_EQ(rgb.blue, 0);
        } else if (sync < c.sim.windowStart - margin || sync > c.sim.windowStop + margin) {
            ++outside;
            EXPECT_TRUE(rgb.red == intensity && rgb.green == intensity && rgb.blue == intensity) << "point " << i;
        }
    }
    // Both groups must occur, or the checks in the loop would hold without having run.
    EXPECT_GT(inside, 0u);
    EXPECT_GT(outside, 0u);
}

TEST(SimulateUnits, MillimetreCentimetreAndDegreeSamplesGiveTheSameCorrectedCloud) {
    struct Variant {
        qksim::LengthUnit length;
        qksim::AngleUnit angle;
    };
    const Variant variants[] = {{qksim::LengthUnit::Metre, qksim::AngleUnit::Radian},
                                {qksim::LengthUnit::Millimetre, qksim::AngleUnit::Degree},
                                {qksim::LengthUnit::Centimetre, qksim::AngleUnit::Degree},
                                {qksim::LengthUnit::Millimetre, qksim::AngleUnit::Radian}};
    TempDir referenceDir;
    SimOptions o = smallDrive();
    o.units = variants[0].length;
    o.angleUnits = variants[0].angle;
    const Corrected reference = simulateAndCorrect(o, referenceDir);
    ASSERT_FALSE(reference.cloud.points.empty());
    // The first variant is run again, which also shows that a repeated run gives the same cloud.
    // The comparison to 1e-9 relies on equal noise in every run, so nothing but the units may
    // differ in o.
    for (const Variant& v : variants) {
        SCOPED_TRACE(std::string(qksim::lengthUnitWord(v.length)) + " " + qksim::angleUnitWord(v.angle));
        o.units = v.length;
        o.angleUnits = v.angle;
        TempDir dir;
        const Corrected c = simulateAndCorrect(o, dir);
        // Proves that the variant reached the configuration; if every run were written in metres
        // and radians, the clouds would agree as well.
        const std::string xml = qksim::sensorConfiguration(c.sim);
        EXPECT_NE(xml.find(std::string("unit=\"") + qksim::lengthUnitWord(v.length) + "\""), std::string::npos);
        EXPECT_NE(xml.find(std::string("unit=\"") + qksim::angleUnitWord(v.angle) + "\""), std::string::npos);
        ASSERT_EQ(c.cloud.points.size(), reference.cloud.points.size());
        double worst = 0.0;
        for (std::size_t i = 0; i < c.cloud.points.size(); ++i) {
            const qksim::CloudPoint& a = c.cloud.points[i];
            const qksim::CloudPoint& b = reference.cloud.points[i];
            worst = std::max({worst, std::fabs(a.x - b.x), std::fabs(a.y - b.y), std::fabs(a.z - b.z)});
        }
        EXPECT_LT(worst, 1e-9);
    }
}

TEST(SimulateFiles, PulsesLineRecordsAndCounterAgreeThroughTheLibrary) {
    SimOptions o = smallDrive();
    // Ending at half a second keeps the counts clear of the edge: seconds 0 to 4 give five pulses.
    o.duration = 4.5;
    TempDir dir;
    const qksim::Simulation sim = qksim::simulate(o);
    const qksim::SimFiles files(dir.path());
    qksim::writeSimulation(sim, files);

    // One pulse per second of the drive, at whole seconds of the scan clock.
    qkworld::SyncPPS pps;
    // Read comes before Sync: the pulses must be loaded before they can be matched with the scan's
    // lines.
    ASSERT_TRUE(pps.Read(qkcli::widen(files.pps)));
    ASSERT_EQ(pps.pulses.size(), 5u);
    ASSERT_TRUE(pps.Sync(qkcli::widen(files.scan), qkworld::SyncPPSParam()));
    ASSERT_EQ(pps.lines.size(), sim.lines.size());
    const double firstLine = pps.lines.front().time;
    for (std::size_t k = 0; k < pps.pulses.size(); ++k) {
        const qkworld::SyncPPSPuls& pulse = pps.pulses[k];
        EXPECT_DOUBLE_EQ(pulse.time - firstLine, static_cast<double>(k));
        // The line at this second carries the same position as the pulse.
        const std::size_t line = static_cast<std::size_t>(k * o.lineRate);
        if (line >= pps.lines.size()) continue;
        EXPECT_DOUBLE_EQ(pps.lines[line].time, pulse.time);
        EXPECT_DOUBLE_EQ(pps.lines[line].latitude, pulse.latitude);
        EXPECT_DOUBLE_EQ(pps.lines[line].longitude, pulse.longitude);
    }

    // The pulse counter changes exactly at the lines that start a new second.
    qks::ScanData scan;
    std::string message;
    ASSERT_EQ(qks::ReadScanFile(files.scan, scan, message), qks::QKS_OK) << message;
    ASSERT_EQ(scan.lines.size(), sim.lines.size());
    // Copied into a zeroed struct instead of cast, so the bytes need no alignment, and a record
    // shorter than the struct leaves the remaining fields at zero.
    auto record = [&](std::size_t i) {
        QKLineRecord r{};
        std::memcpy(&r, scan.lines[i].record.data(), std::min(sizeof r, scan.lines[i].record.size()));
        return r;
    };
    int changes = 0;
    for (std::size_t i = 1; i < scan.lines.size(); ++i) {
        const QKLineRecord a = record(i - 1), b = record(i);
        const bool newSecond = (b.timeStamp - record(0).timeStamp) / 1000 != (a.timeStamp - record(0).timeStamp) / 1000;
        EXPECT_EQ(b.syncCounter != a.syncCounter, newSecond) << "line " << i;
        changes += b.syncCounter != a.syncCounter;
    }
    EXPECT_EQ(changes, 4);
}

// Sound drives from 1 to 1000 Hz, standing nearly still to fast, straight-ish to tight
// turns and the S's change of direction: none of them looks like bad samples.
TEST(SimulateCorrection, SoundDrivesRaiseNoSampleCheck) {
    // Several rows sit at an edge: the tight arc turns 5 m * 0.2 = 1 rad, about 57 degrees; the
    // nearly still drive covers 1 cm in 10 s; 0.15 s at 20 Hz gives samples at 0, 0.05, 0.10 and
    // 0.15 s, just the four asked for below.
    const struct {
        const char* name;
        qksim::PathShape shape;
        double speed, curvature, sensorRate, duration;
    } drives[] = {
        {"1 Hz", qksim::PathShape::Arc, 2.0, 0.01, 1.0, 30.0},
        {"1000 Hz fast S", qksim::PathShape::S, 30.0, 0.01, 1000.0, 2.0},
        {"tight arc", qksim::PathShape::Arc, 1.0, -0.2, 200.0, 5.0},
        {"nearly still", qksim::PathShape::S, 0.001, 1.0, 100.0, 10.0},
        {"four samples", qksim::PathShape::S, 5.0, 0.003, 20.0, 0.15},
        {"S at 5 Hz", qksim::PathShape::S, 10.0, 0.05, 5.0, 2.0},
    };
    for (const auto& d : drives) {
        SimOptions o = smallDrive();
        o.shape = d.shape;
        o.speed = d.speed;
        o.curvature = d.curvature;
        o.sensorRate = d.sensorRate;
        o.duration = d.duration;
        o.points = 2;
        o.lineRate = 20.0;
        o.units = qksim::LengthUnit::Millimetre;
        // An empty string means the options are accepted. This separates a bad table row from a
        // sample check that fires wrongly.
        ASSERT_EQ(qksim::checkOptions(o), "") << d.name;
        TempDir dir;
        const Corrected c = simulateAndCorrect(o, dir);
        for (const qkworld::ReportProblem& p : c.report.problems) ADD_FAILURE() << d.name << ": " << p.text;
        ASSERT_EQ(c.report.containers.size(), 1u);
        // Shows that the samples were really read, so that the lack of problems says something.
        EXPECT_GE(c.report.containers[0].elements, 4) << d.name;
    }
}

TEST(SimulateOptions, ImpossibleDrivesAreRefusedWithAReason) {
    // Each refusal starts again from the accepted drive, so that only the fields just changed can
    // be its cause. The word looked for in the message ties the refusal to that cause.
    SimOptions o = smallDrive();
    EXPECT_EQ(qksim::checkOptions(o), "");
    // 24 m * 0.5 is 12 rad, nearly two full turns.
    o.curvature = 0.5;  // 24 m of drive: the arc would turn far past 60 degrees
    o.shape = qksim::PathShape::Arc;
    EXPECT_NE(qksim::checkOptions(o).find("turn"), std::string::npos);
    o = smallDrive();
    // 100000 points * 40 lines/s * 600 s would be 2.4 billion points.
    o.points = 100000;
    o.duration = 600.0;
    EXPECT_NE(qksim::checkOptions(o).find("points"), std::string::npos);
    o = smallDrive();
    o.duration = 0.01;  // less than two lines
    EXPECT_NE(qksim::checkOptions(o), "");
    o = smallDrive();
    // NaN makes every ordered comparison false, so a test such as speed <= 0 would not catch it.
    o.speed = std::nan("");
    EXPECT_NE(qksim::checkOptions(o), "");
    // simulate must refuse by itself too, for callers that did not ask checkOptions first.
    EXPECT_THROW(qksim::simulate(o), qkcli::Failure);
}

}  // namespace
