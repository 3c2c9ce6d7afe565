// The report's figures against values worked out apart from the code, on drives whose
// motion is known in closed form: the per-point bound of each point (from the command's
// error attribute), and the report's max and 95% against the same figures computed
// from those per-point values. Checked from both sides: a figure too small or too
// large fails.
#include <gtest/gtest.h>

#include <algorithm>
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
constexpr int kSamples = 41; // 0 to 4 s

struct PointFigures {
    int line;
    double time, error;
};

struct Transformed {
    std::vector<PointFigures> points;
    json report;
};

// The test scan beside samples of x(t) every kH seconds, transformed with the time and
// error of each point and the report.
Transformed transform(const TempDir& dir, const std::function<double(double)>& x, bool interpolate) {
    testsupport::SensorXml pos{"PosXYZ", "m", {}};
    for (int k = 0; k < kSamples; ++k)
        pos.samples.emplace_back(std::to_string(k / 10) + "." + std::to_string(k % 10), x(k * kH));
    const std::string scan = testsupport::writeScan(dir, "scan.qks", testsupport::makeScan(kLines, kPixels));
    testsupport::writeFile(dir.file("scan.user.qkpos"), testsupport::sensorConfiguration({pos}));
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
// 1/16 of an octave wide holding the 95th percentile (nearest rank), so it lies between
// that percentile and the percentile plus a sixteenth, and never above the max.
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
    EXPECT_LE(bound.at("p95").get<double>(), std::min(p95 * (1.0 + 1.0 / 16), max));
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
        const Transformed run = transform(dir, [a](double t) { return 0.5 * a * t * t; }, true);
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

// The nearest sample at constant speed v: a point dt from its sample is off by v dt, with
// no turn to add. Each point's figure from its own time; the last line, whose points all
// take the line's time, left out.
TEST(ReportFigures, ConstantSpeedNearestIsSpeedTimesTheTimeToTheSample) {
    for (const double v : {5.0, 12.5}) {
        SCOPED_TRACE(v);
        TempDir dir;
        const Transformed run = transform(dir, [v](double t) { return v * t; }, false);
        std::size_t checked = 0;
        for (const PointFigures& p : run.points) {
            if (p.line == kLines - 1) continue;
            const double dt = std::fabs(p.time - std::round(p.time / kH) * kH);
            EXPECT_NEAR(p.error, v * dt, 1e-9 + v * dt * 1e-9) << "line " << p.line << " at " << p.time;
            ++checked;
        }
        EXPECT_EQ(checked, static_cast<std::size_t>((kLines - 1) * kPixels));
        expectQuantilesOf(run.points, run.report.at("total").at("bound"));
    }
}

}  // namespace
