// The report's figures against values worked out apart from the code, on drives whose
// motion is known in closed form: the per-point bound of each point (from the command's
// error attribute), and the report's max and 95% against the same figures computed
// from those per-point values. Checked from both sides: a figure too small or too
// large fails.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/CliRun.h"
#include "support/ScanBuilder.h"
#include "support/SensorConfig.h"
#include "support/TempDir.h"

namespace {

using nlohmann::json;
using testsupport::readFile;
using testsupport::runCli;
using testsupport::TempDir;

constexpr int kLines = 40;   // 100 ms apart (the test scan's line period)
constexpr int kPixels = 10;  // spread over each line's period
constexpr double kH = 0.1;   // s between samples
constexpr int kSamples = 41; // 0 to 4 s, kH apart

struct PointFigures {
    int line;
    double time, error;
};

struct Transformed {
    std::vector<PointFigures> points;
    json report;
};

// Samples of f every h seconds from 0 to 4 s, their sync values as text.
testsupport::SensorXml sampled(const std::string& id, const std::function<double(double)>& f, double h = kH) {
    testsupport::SensorXml s{id, id == "PosXYZ" ? "m" : "deg", {}};
    const int n = static_cast<int>(std::lround(4.0 / h));
    for (int k = 0; k <= n; ++k) {
        char sync[32];
        std::snprintf(sync, sizeof sync, "%.10g", k * h);
        s.samples.emplace_back(sync, f(k * h));
    }
    return s;
}

// The test scan beside the sensors, transformed with the time and error of each point
// and the report.
Transformed transform(const TempDir& dir, const std::vector<testsupport::SensorXml>& sensors, bool interpolate) {
    const std::string scan = testsupport::writeScan(dir, "scan.qks", testsupport::makeScan(kLines, kPixels));
    testsupport::writeFile(dir.file("scan.user.qkpos"), testsupport::sensorConfiguration(sensors));
    std::vector<std::string> args{"transform", scan, "-q", "--no-log", "--force", "--attributes", "time,error",
                                  "-o", dir.file("out.csv"), "--report", dir.file("r.json")};
    if (interpolate) args.push_back("--interpolate");
    const testsupport::CliResult r = runCli(args);
    EXPECT_EQ(r.status, 0) << r.err;
    Transformed run;
    const std::vector<std::string> rows = testsupport::splitLines(readFile(dir.file("out.csv")));
    for (std::size_t i = 1; i < rows.size(); ++i) {
        const std::vector<double> v = testsupport::csvNumbers(rows[i]);
        run.points.push_back({static_cast<int>(v.at(0)), v.at(8), v.at(9)});
    }
    EXPECT_EQ(run.points.size(), static_cast<std::size_t>(kLines * kPixels));
    run.report = json::parse(readFile(dir.file("r.json")));
    return run;
}

// The report's max is the largest per-point value; its 95% is the upper edge of a bin
// 1/16 of an octave wide holding the 95th percentile (nearest rank), never above the
// max. A line's figures are spread evenly over the bins between its least and largest,
// each bin's share rounded down and the rest put in the top one, which may move the
// edge one bin up: so it lies between the percentile and the percentile plus two
// sixteenths.
void expectQuantilesOf(const std::vector<PointFigures>& points, const json& bound) {
    std::vector<double> values;
    for (const PointFigures& p : points)
        if (!std::isnan(p.error)) values.push_back(p.error);
    ASSERT_FALSE(values.empty());
    std::sort(values.begin(), values.end());
    const double max = values.back();
    const double p95 = values[static_cast<std::size_t>(std::ceil(0.95 * values.size())) - 1];
    EXPECT_EQ(bound.at("max").get<double>(), max);
    EXPECT_GE(bound.at("p95").get<double>(), p95);
    EXPECT_LE(bound.at("p95").get<double>(), std::min(p95 * (1.0 + 2.0 / 16), max));
    EXPECT_EQ(bound.at("unknown_points").get<std::size_t>(), points.size() - values.size());
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.size() % 2 == 1 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// A constant acceleration a: a straight line in time between two samples h apart is off
// by at most h^2/8 a, and the interpolated bound takes 1.5 times that. Every point of an
// interval with two intervals on either side gets it, and so their median.
TEST(ReportFigures, ConstantAccelerationInterpolatedIsOneAndAHalfTimesHSquaredOverEightTimesA) {
    for (const double a : {4.0, 1.0}) {
        SCOPED_TRACE(a);
        TempDir dir;
        const Transformed run = transform(dir, {sampled("PosXYZ", [a](double t) { return 0.5 * a * t * t; })}, true);
        const double expected = 1.5 * kH * kH / 8 * a;
        std::vector<double> inner;
        for (const PointFigures& p : run.points) {
            const int interval = static_cast<int>(std::floor(p.time / kH + 1e-9));
            if (interval < 2 || interval > kSamples - 4) continue;
            EXPECT_NEAR(p.error, expected, expected * 1e-6) << "line " << p.line << " at " << p.time;
            inner.push_back(p.error);
        }
        ASSERT_GT(inner.size(), 300u);
        EXPECT_NEAR(median(inner), expected, expected * 1e-6);
        expectQuantilesOf(run.points, run.report.at("total").at("bound"));
    }
}

// The nearest sample at constant speed v and turn rate w: a point dt from its sample is
// off by the way driven, v dt (along the arc the heading turns, longer than the chord
// between the samples by (a/2) / sin(a/2) for a turn a of one interval), plus the lever
// arm times the turn, r w dt, r the largest horizontal distance of its line's points
// from the scanner's axis (the test scan's point p of line i lies at (p, i, 0)). Each
// point's figure from its own time; the last line, whose points all take the line's
// time, left out.
TEST(ReportFigures, NearestIsTheWayDrivenAndTheLeverArmTimesTheTurnInTheTimeToTheSample) {
    const struct {
        double v, degreesPerSecond;
    } drives[] = {{5.0, 0.0}, {12.5, 0.0}, {0.0, 10.0}, {3.0, 20.0}};
    const double pi = 3.14159265358979323846;
    for (const auto& d : drives) {
        SCOPED_TRACE(testing::Message() << d.v << " m/s, " << d.degreesPerSecond << " deg/s");
        TempDir dir;
        const double v = d.v, turn = d.degreesPerSecond;
        const Transformed run = transform(
            dir,
            {sampled("PosXYZ", [v](double t) { return v * t; }), sampled("AngleZ", [turn](double t) { return turn * t; })},
            false);
        const double w = turn * pi / 180, half = w * kH / 2;
        const double arc = half == 0.0 ? 1.0 : half / std::sin(half);
        std::size_t checked = 0;
        for (const PointFigures& p : run.points) {
            if (p.line == kLines - 1) continue;
            const double dt = std::fabs(p.time - std::round(p.time / kH) * kH);
            const double arm = std::hypot(kPixels - 1, p.line);
            const double expected = (v * arc + w * arm) * dt;
            EXPECT_NEAR(p.error, expected, 1e-9 + expected * 1e-9) << "line " << p.line << " at " << p.time;
            ++checked;
        }
        EXPECT_EQ(checked, static_cast<std::size_t>((kLines - 1) * kPixels));
        expectQuantilesOf(run.points, run.report.at("total").at("bound"));
    }
}

std::vector<std::string> kindsOf(const json& report) {
    std::vector<std::string> kinds;
    for (const json& p : report.at("problems")) kinds.push_back(p.at("kind").get<std::string>());
    return kinds;
}

bool has(const std::vector<std::string>& kinds, const std::string& kind) {
    return std::find(kinds.begin(), kinds.end(), kind) != kinds.end();
}

// Each threshold of the sample checks and of motion-unresolved, just below its edge and
// just above it.
struct ThresholdCase {
    const char* name;
    std::vector<testsupport::SensorXml> sensors;
    bool interpolate;
    const char* kind;
    bool warned;
};

class ReportThresholds : public ::testing::TestWithParam<ThresholdCase> {};

TEST_P(ReportThresholds, WarnOnlyPastTheEdge) {
    const ThresholdCase& c = GetParam();
    TempDir dir;
    const Transformed run = transform(dir, c.sensors, c.interpolate);
    const std::vector<std::string> kinds = kindsOf(run.report);
    EXPECT_EQ(has(kinds, c.kind), c.warned) << run.report.at("problems").dump();
}

// Standing still, then one jump of the position (or the heading) at 2 s: a step of speed
// (or turn rate) s for one sample interval. The drive's median and the local one are 0,
// so the floor decides: 1 m/s, 5 degrees/s.
std::function<double(double)> jumpAt2s(double speed, double drive = 0.0) {
    return [=](double t) { return drive * t + (t > 2.0 - 1e-9 ? speed * kH : 0.0); };
}

// A speed of v up to 2.05 s and of v * ratio after: with samples 50 ms apart each 100 ms
// line spans two intervals, the line from 2 s one of either speed.
std::function<double(double)> speedChangeMidLine(double v, double ratio) {
    return [=](double t) { return t < 2.05 ? v * t : 2.05 * v + v * ratio * (t - 2.05); };
}

// A heading that turns by step degrees between each two samples from 2 s to 2.5 s.
std::function<double(double)> turnsFrom2s(double step) {
    return [=](double t) { return std::clamp(std::round((t - 2.0) / kH), 0.0, 5.0) * step; };
}

const ThresholdCase kThresholdCases[] = {
    {"JumpJustBelowTheSpeedFloor", {sampled("PosXYZ", jumpAt2s(0.99))}, false, "implausible-steps", false},
    {"JumpJustAboveTheSpeedFloor", {sampled("PosXYZ", jumpAt2s(1.01))}, false, "implausible-steps", true},
    // A heading jump in one interval: 4.9 and 5.1 degrees/s about the 5 degrees/s floor.
    {"HeadingJumpJustBelowTheTurnFloor",
     {sampled("PosXYZ", [](double) { return 0.0; }), sampled("AngleZ", jumpAt2s(4.9))}, false, "implausible-steps",
     false},
    {"HeadingJumpJustAboveTheTurnFloor",
     {sampled("PosXYZ", [](double) { return 0.0; }), sampled("AngleZ", jumpAt2s(5.1))}, false, "implausible-steps",
     true},
    // Driving at 1.5 m/s: a step of 14.9 m/s is under ten times the drive's speed, 15.1 over it.
    {"StepJustUnderTenTimesTheDrive", {sampled("PosXYZ", jumpAt2s(13.4, 1.5))}, false, "implausible-steps", false},
    {"StepJustOverTenTimesTheDrive", {sampled("PosXYZ", jumpAt2s(13.6, 1.5))}, false, "implausible-steps", true},
    {"SpeedUpByJustUnderAQuarter", {sampled("PosXYZ", speedChangeMidLine(4.0, 1.24), 0.05)}, true, "motion-unresolved",
     false},
    {"SpeedUpByJustOverAQuarter", {sampled("PosXYZ", speedChangeMidLine(4.0, 1.26), 0.05)}, true, "motion-unresolved",
     true},
    // Slowing down, the faster interval is the one a quarter above the other.
    {"SlowDownToJustOverFourFifths", {sampled("PosXYZ", speedChangeMidLine(4.0, 0.81), 0.05)}, true,
     "motion-unresolved", false},
    {"SlowDownToJustUnderFourFifths", {sampled("PosXYZ", speedChangeMidLine(4.0, 0.79), 0.05)}, true,
     "motion-unresolved", true},
    {"TurnsJustUnderFiveDegrees",
     {sampled("PosXYZ", [](double t) { return 2.0 * t; }), sampled("AngleZ", turnsFrom2s(4.9))}, true,
     "motion-unresolved", false},
    {"TurnsJustOverFiveDegrees",
     {sampled("PosXYZ", [](double t) { return 2.0 * t; }), sampled("AngleZ", turnsFrom2s(5.1))}, true,
     "motion-unresolved", true},
};

INSTANTIATE_TEST_SUITE_P(Edges, ReportThresholds, ::testing::ValuesIn(kThresholdCases),
                         [](const ::testing::TestParamInfo<ThresholdCase>& i) { return std::string(i.param.name); });

}  // namespace
