// The report's figures over a table of simulated drives at range noise 0, so that a
// point's distance from its truth is the correction's own: no figure below the truth
// unless the report admits it, in both lookups.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "common/Errors.h"
#include "common/Text.h"
#include "host/qks.h"
#include "pipeline/ScanOpen.h"
#include "report/CorrectionReport.h"
#include "sim/Simulator.h"
#include "support/TempDir.h"
#include "world/DynamicWorld.h"

namespace {

using qksim::PathShape;
using qksim::SimOptions;

struct Drive {
    const char* name;
    PathShape shape;
    double speed, curvature, sensorRate, lineRate;
    int points;
    double duration;
};

void PrintTo(const Drive& d, std::ostream* os) { *os << d.name; }

// One row per shape of drive that can break a figure.
const Drive kDrives[] = {
    {"Demo", PathShape::S, 5.0, 0.003, 20.0, 100.0, 500, 2.0},
    {"SensorsBeatTheSampledPixels", PathShape::S, 5.0, 0.02, 200.0, 100.0, 500, 1.0},
    {"FastSensorsFastLines", PathShape::Arc, 10.0, 0.01, 1000.0, 1000.0, 20, 0.2},
    {"ShortLines", PathShape::S, 8.0, 0.02, 20.0, 100.0, 100, 2.0},
    {"TwoPointLines", PathShape::Arc, 5.0, 0.02, 50.0, 1000.0, 2, 1.0},
    {"LongSlowLines", PathShape::S, 2.0, 0.01, 10.0, 1.0, 5000, 3.0},
    {"OneIntervalArc", PathShape::Arc, 5.0, 0.1, 1.0, 50.0, 50, 1.0},
    {"SlowSamplesFastTurn", PathShape::Arc, 10.0, 0.05, 2.0, 50.0, 50, 2.0},
    {"BriefDrive", PathShape::S, 5.0, 0.02, 100.0, 200.0, 200, 0.05},
    {"LongDrive", PathShape::S, 3.0, 0.002, 5.0, 2.0, 50, 120.0},
    {"SBetweenSlowSamples", PathShape::S, 3.0, 0.05, 1.2, 200.0, 50, 0.9},  // the S turns back within an interval
    {"STurnsBackBetweenSamples", PathShape::S, 5.0, 0.003, 20.0, 100.0, 200, 2.025},  // a quarter into an interval
    // The last line one second long, its points up to a second from their sample.
    {"LastLineOneSecond", PathShape::S, 5.0, 0.003, 20.0, 1.0, 2000, 20.0},
};

struct Outcome {
    qkworld::CorrectionReport report;
    std::vector<double> truth;  // each point's distance from where its beam hit; NaN without a hit
    std::vector<double> error;  // each point's estimated error as the world gives it
    std::vector<double> time;   // each point's time
    std::vector<double> given;  // the sync value of the sample each point was given
    std::vector<int> line;      // each point's line
    std::vector<double> samples;  // the samples' sync values
};

Outcome correct(const Drive& d, bool interpolate) {
    SimOptions o;
    o.shape = d.shape;
    o.speed = d.speed;
    o.curvature = d.curvature;
    o.sensorRate = d.sensorRate;
    o.lineRate = d.lineRate;
    o.points = d.points;
    o.duration = d.duration;
    o.noise = 0.0;
    const qksim::Simulation sim = qksim::simulate(o);
    testsupport::TempDir dir;
    const qksim::SimFiles files(dir.path());
    qksim::writeSimulation(sim, files);
    qkcli::ReaderPtr reader = qkcli::openScan(files.scan);
    DynamicWorld* world = DynamicInstall(reader.get(), false);
    Outcome out;
    if (world == nullptr) {
        ADD_FAILURE() << "not installed";
        return out;
    }
    world->setInterpolation(interpolate);
    world->setReport(true);
    world->showPose = true;
    QKSLinebyline* r = reader.get();
    double x, y, z;
    QKrgb colour;
    std::size_t i = 0;
    for (int line = r->SkipTo(0, false); line != -1; line = r->Skip(1)) {
        for (int p = 0; p < r->Pixel(); ++p, ++i) {
            r->ReadPoint(p, x, y, z, colour);
            out.given.push_back(world->poseSync);
            const qksim::PointTruth& t = sim.points[i];
            out.truth.push_back(t.surface < 0 ? std::nan("")
                                              : std::hypot(x - t.world.x, y - t.world.y, z - t.world.z));
        }
        for (int p = 0; p < r->Pixel(); ++p) {
            double time, error;
            EXPECT_TRUE(world->pointFigures(p, time, error)) << "line " << line << " pixel " << p;
            out.time.push_back(time);
            out.line.push_back(line);
            out.error.push_back(error);
        }
    }
    for (const qksim::SampleTruth& s : sim.samples) out.samples.push_back(s.sync);
    out.report = world->correctionReport();
    return out;
}

// The q-th quantile of the finite values, as the report's percentiles rank them.
double quantile(std::vector<double> v, double q) {
    v.erase(std::remove_if(v.begin(), v.end(), [](double e) { return std::isnan(e); }), v.end());
    if (v.empty()) return std::nan("");
    std::sort(v.begin(), v.end());
    return v[static_cast<std::size_t>(std::ceil(q * static_cast<double>(v.size()))) - 1];
}

// The samples and points are written with a few micrometres' rounding.
constexpr double kWritten = 1e-6;

class DriveMatrix : public ::testing::TestWithParam<Drive> {};

TEST_P(DriveMatrix, NoFigureFallsBelowTheTruthUnlessTheReportSaysSo) {
    const Drive& d = GetParam();
    for (bool interpolate : {false, true}) {
        SCOPED_TRACE(interpolate ? "interpolated" : "nearest");
        const Outcome o = correct(d, interpolate);
        const qkworld::ContainerReport& t = o.report.total;
        ASSERT_EQ(o.error.size(), o.truth.size());
        ASSERT_EQ(t.points, o.truth.size());
        const bool admitted = !o.report.problems.empty();

        // The time distance of each point to the sample it was given: the nearest one
        // but on the last line, whose points all take the sample nearest to its stamp.
        std::vector<double> dt;
        for (std::size_t i = 0; i < o.time.size(); ++i) {
            const double v = o.time[i];
            const auto it = std::lower_bound(o.samples.begin(), o.samples.end(), v);
            double best = std::numeric_limits<double>::infinity();
            if (it != o.samples.end()) best = *it - v;
            if (it != o.samples.begin()) best = std::min(best, v - *(it - 1));
            const bool lastLine = o.line[i] == o.line.back();
            if (!lastLine) {
                EXPECT_EQ(std::fabs(v - o.given[i]), best) << "point " << i;
            }
            dt.push_back(std::fabs(v - o.given[i]));
        }
        const double dtMax = quantile(dt, 1.0), dtP95 = quantile(dt, 0.95);
        EXPECT_NEAR(t.maxTimeDistance, dtMax, 1e-9 * (1.0 + dtMax));
        // The 95% is the upper edge of a bin 1/16 of an octave wide, which spreading a
        // line's figures over the bins may move one bin up: at most two sixteenths above.
        const auto expectQuantileOf = [](double reported, double p95, double max) {
            EXPECT_GE(reported, p95 * (1.0 - 1e-9));
            EXPECT_LE(reported, std::min(p95 * (1.0 + 2.0 / 16), max) * (1.0 + 1e-9));
        };
        expectQuantileOf(t.p95TimeDistance, dtP95, dtMax);

        // The points' own errors: what the report counts, and at least the truth unless
        // a problem names the point's line.
        const auto named = [&o](int line) {
            for (const qkworld::ReportProblem& p : o.report.problems)
                for (const qkworld::LineRange& r : p.lines)
                    if (r.first <= line && line <= r.last) return true;
            return false;
        };
        std::uint64_t unknown = 0, below = 0;
        for (std::size_t i = 0; i < o.error.size(); ++i) {
            if (std::isnan(o.error[i])) {
                ++unknown;
            } else if (o.error[i] + kWritten < o.truth[i] && !named(o.line[i]) && below++ < 3) {
                ADD_FAILURE() << "point " << i << " (line " << o.line[i] << "): error " << o.error[i]
                              << " below its truth " << o.truth[i];
            }
        }
        EXPECT_EQ(t.boundUnknown, unknown);
        if (unknown > 0) {
            EXPECT_TRUE(admitted) << unknown << " points unknown without a problem";
        }
        if (unknown < o.error.size()) {
            EXPECT_EQ(t.maxBound, quantile(o.error, 1.0));
            expectQuantileOf(t.p95Bound, quantile(o.error, 0.95), quantile(o.error, 1.0));
        }
        // A heading that turns more than 5 degrees between two samples is motion the
        // interpolated bound does not follow, and the report says so, unless too few
        // samples name those lines already.
        const bool fastTurn = d.speed * d.curvature / d.sensorRate > 5.0 * M_PI / 180.0;
        bool unresolved = false, few = false;
        for (const qkworld::ReportProblem& p : o.report.problems) {
            unresolved = unresolved || p.kind == qkworld::ProblemKind::motionUnresolved;
            few = few || (p.kind == qkworld::ProblemKind::fewSamples && p.lineCount > 0);
        }
        EXPECT_EQ(unresolved, interpolate && fastTurn && !few);
        const double trueMax = quantile(o.truth, 1.0), trueP95 = quantile(o.truth, 0.95);
        if (!admitted) {
            EXPECT_GE(t.maxBound, trueMax);
            EXPECT_GE(t.p95Bound, trueP95);
        }
        // Tight enough to tell what a cloud meets where the samples follow the motion.
        if (interpolate && !admitted && d.sensorRate >= 20.0) {
            EXPECT_LE(t.maxBound, 3.0 * trueMax + kWritten);
        }
        std::printf("%-28s %-12s bound max %.4g p95 %.4g | truth max %.4g p95 %.4g | unknown %llu%s\n", d.name,
                    interpolate ? "interpolated" : "nearest", t.maxBound, t.p95Bound, trueMax, trueP95,
                    static_cast<unsigned long long>(t.boundUnknown), admitted ? " (problem named)" : "");
    }
}

INSTANTIATE_TEST_SUITE_P(Drives, DriveMatrix, ::testing::ValuesIn(kDrives),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
