// The total propagated uncertainty judged against the truth: drives with known sensor
// errors (the simulator's, seeded), corrected with the statement of those errors, and
// the share of points whose true error lies within their tpu. Also the sensor errors
// the simulator writes: their spread, their correlation and the clock's offset.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "formats/PointWriter.h"
#include "pipeline/TransformJob.h"
#include "sim/Simulator.h"
#include "support/TempDir.h"

namespace {

using qksim::SimOptions;
using testsupport::TempDir;

constexpr double kPi = 3.14159265358979323846;

// The spread of each error the simulator puts into the samples, and its smoothness: the
// step from one sample to the next far below it.
TEST(SimulatedSensorErrors, HaveTheSigmasAndCorrelationAsked) {
    struct Case {
        double h, v, headingDeg, latency;
    };
    for (const Case& c : {Case{0.02, 0.05, 0.1, 0.0}, Case{0.1, 0.1, 0.5, 0.004}, Case{0.0, 0.0, 0.0, 0.005}}) {
        SCOPED_TRACE(std::to_string(c.h) + " " + std::to_string(c.headingDeg) + " " + std::to_string(c.latency));
        SimOptions o;
        o.duration = 120.0;
        o.lineRate = 5.0;
        o.points = 4;
        o.curvature = 0.0001;
        o.positionSigmaH = c.h;
        o.positionSigmaV = c.v;
        o.headingSigma = c.headingDeg;
        o.latency = c.latency;
        const qksim::Simulation sim = qksim::simulate(o);
        const double sigma[4] = {c.h, c.h, c.v, c.headingDeg * kPi / 180.0};
        std::vector<double> e[4];
        for (const qksim::SampleTruth& s : sim.samples) {
            e[0].push_back(s.measured.x - s.pose.x);
            e[1].push_back(s.measured.y - s.pose.y);
            e[2].push_back(s.measuredZ - qksim::kScannerHeight);
            e[3].push_back(s.measured.heading - s.pose.heading);
            ASSERT_NEAR(s.sync - sim.timeOffset - s.time, sim.clockOffset, 1e-12);
        }
        for (int i = 0; i < 4; ++i) {
            double ss = 0.0, steps = 0.0;
            for (std::size_t k = 0; k < e[i].size(); ++k) {
                ss += e[i][k] * e[i][k];
                if (k > 0) steps = std::max(steps, std::fabs(e[i][k] - e[i][k - 1]));
            }
            const double sd = std::sqrt(ss / e[i].size());
            EXPECT_NEAR(sd, sigma[i], 0.15 * sigma[i]) << i;
            // A sine of 5 s at 20 samples a second steps by a sixteenth of its amplitude at most.
            EXPECT_LE(steps, 0.1 * 4 * sigma[i]) << i;
        }
        EXPECT_EQ(sim.clockOffset != 0.0, c.latency > 0.0);
        // Every point keeps a sample on either side, whatever the offset.
        EXPECT_LE(sim.samples.front().sync, sim.timeOffset);
        EXPECT_GE(sim.samples.back().sync, sim.lineSync(sim.lines.size() - 1) + 1.0 / o.lineRate);
    }
}

// The points of a transform, kept whole.
class Points : public qkcli::SerialPointWriter {
public:
    std::vector<qkcli::ScanPoint> points;
    void begin(std::uint64_t n) override { points.reserve(n); }
    void writeLine(int, const qkcli::ScanPoint* row, int count) override { points.insert(points.end(), row, row + count); }
};

struct Drive {
    const char* name;
    double speed, curvature, positionH, positionV, headingDeg, latency, noise;
};

constexpr double kMaxRange = 50.0;  // m

struct Judged {
    double share;      // of the points with a true surface, those whose true error is within their tpu
    double medianTpu;
    double medianError;  // of the motion bound in it
    double true95;     // the true error's 95th percentile
    std::size_t points;
};

double quantile(std::vector<double> v, double q) {
    const auto at = v.begin() + static_cast<std::ptrdiff_t>(q * static_cast<double>(v.size() - 1));
    std::nth_element(v.begin(), at, v.end());
    return *at;
}

// The statement of the simulation's errors, each scaled by factor.
qkworld::AccuracyStatement statedAs(const SimOptions& o, double factor) {
    qkworld::AccuracyStatement s;
    s.positionH = factor * o.positionSigmaH;
    s.positionV = factor * o.positionSigmaV;
    s.headingDeg = factor * o.headingSigma;
    s.latency = factor * o.latency;
    s.range = factor * o.noise;
    return s;
}

// The simulation's scan, written and corrected with the statement s.
std::vector<qkcli::ScanPoint> corrected(const qksim::Simulation& sim, bool interpolate,
                                        const qkworld::AccuracyStatement& s) {
    TempDir dir;
    const qksim::SimFiles files(dir.path());
    qksim::writeSimulation(sim, files);
    qkcli::TransformSettings settings;
    settings.log = false;
    settings.interpolate = interpolate;
    settings.accuracy = s;
    qkcli::TransformJob job(files.scan, settings);
    Points out;
    job.run(out);
    EXPECT_EQ(out.points.size(), sim.points.size());
    return out.points;
}

// Simulates the drive, corrects it with the statement scaled by factor, and judges
// each point's tpu against its true error.
Judged judge(const Drive& d, bool interpolate, double factor, double duration) {
    SimOptions o;
    o.duration = duration;
    o.lineRate = 20.0;
    o.points = 25;
    o.speed = d.speed;
    o.curvature = d.curvature;
    o.noise = d.noise;
    o.positionSigmaH = d.positionH;
    o.positionSigmaV = d.positionV;
    o.headingSigma = d.headingDeg;
    o.latency = d.latency;
    o.seed = 11;
    const qksim::Simulation sim = qksim::simulate(o);
    const std::vector<qkcli::ScanPoint> points = corrected(sim, interpolate, statedAs(o, factor));

    std::vector<double> errors, tpus, bounds;
    std::size_t within = 0;
    for (std::size_t i = 0; i < points.size() && i < sim.points.size(); ++i) {
        const qksim::PointTruth& t = sim.points[i];
        // Ranges to 50 m: a beam that grazes the floor further off is no survey point.
        if (t.surface < 0 || t.range > kMaxRange) continue;
        const qkcli::ScanPoint& p = points[i];
        const double e = std::hypot(p.x - t.world.x, p.y - t.world.y, p.z - t.world.z);
        errors.push_back(e);
        tpus.push_back(p.tpu);
        bounds.push_back(p.error);
        within += e <= p.tpu;  // a NaN tpu holds nothing
    }
    Judged j;
    j.points = errors.size();
    j.share = static_cast<double>(within) / static_cast<double>(errors.size());
    j.medianTpu = quantile(tpus, 0.5);
    j.medianError = quantile(bounds, 0.5);
    j.true95 = quantile(errors, 0.95);
    return j;
}

// Speeds 1 to 30 m/s, ranges to 50 m, position 0.01 to 0.1 m, heading 0.01 to 0.5
// degrees, latency 0 to 5 ms, range noise 0 to 1 cm.
const Drive kDrives[] = {
    {"slow, latency 5 ms", 1.0, 0.003, 0.01, 0.02, 0.05, 0.005, 0.003},
    {"town", 8.0, 0.0004, 0.03, 0.05, 0.1, 0.001, 0.005},
    {"heading dominates", 5.0, 0.0006, 0.02, 0.02, 0.2, 0.0, 0.002},
    {"motorway", 30.0, 0.0001, 0.1, 0.1, 0.5, 0.0005, 0.01},
    {"survey grade", 10.0, 0.0003, 0.01, 0.015, 0.01, 0.0, 0.001},
    {"no range noise", 15.0, 0.0002, 0.05, 0.08, 0.2, 0.002, 0.0},
};
// s: the sensors' errors drift over 5 to 60 s, so a drive of 600 s holds some 120
// independent draws of them.
constexpr double kDuration = 600.0;

// The latency's share of a point's variance at a typical arm: one draw for the whole
// drive, so where it weighs much the drive holds few independent errors.
double latencyShare(const Drive& d) {
    const double lat = d.latency * d.speed, head = d.headingDeg * kPi / 180.0 * 6.0;
    const double total = lat * lat + 2 * d.positionH * d.positionH + d.positionV * d.positionV + head * head +
                         d.noise * d.noise;
    return lat * lat / total;
}

class Calibration : public ::testing::TestWithParam<Drive> {};

TEST_P(Calibration, TheTrueErrorLiesWithinTheTpuAsStated) {
    const Drive& d = GetParam();
    const double independent = kDuration / qksim::kSensorErrorPeriods[0] * (1 - latencyShare(d)) * (1 - latencyShare(d));
    for (const bool interpolate : {true, false}) {
        SCOPED_TRACE(interpolate ? "interpolated" : "nearest");
        const Judged j = judge(d, interpolate, 1.0, kDuration);
        std::printf("%-20s %-12s share %.4f  median tpu %.4f m (motion %.4f m)  true 95%% %.4f m  ratio %.2f  (%zu points)\n", d.name,
                    interpolate ? "interpolated" : "nearest", j.share, j.medianTpu, j.medianError, j.true95, j.medianTpu / j.true95,
                    j.points);
        const double ratio = j.medianTpu / j.true95;
        if (interpolate) {
            if (independent >= 100) {
                EXPECT_GE(j.share, 0.93);
                EXPECT_LE(j.share, 0.98);
            }
            EXPECT_LE(ratio, 1.5);
            EXPECT_GE(ratio, 1 / 1.5);
        } else {
            EXPECT_GE(j.share, 0.95);
            EXPECT_LE(ratio, 2.0);
            EXPECT_GE(ratio, 0.5);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Drives, Calibration, ::testing::ValuesIn(kDrives),
                         [](const ::testing::TestParamInfo<Drive>& i) {
                             std::string n = i.param.name;
                             for (char& c : n)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return n;
                         });

// A statement of twice the noise holds nearly every point; one of half the noise well
// under the 95% it claims.
TEST(CalibrationStatement, TwiceTheNoiseHoldsMoreAndHalfFewer) {
    const Drive d = kDrives[1];
    const Judged right = judge(d, true, 1.0, kDuration);
    const Judged twice = judge(d, true, 2.0, kDuration);
    const Judged half = judge(d, true, 0.5, kDuration);
    std::printf("statement x2 share %.4f, x1 %.4f, x0.5 %.4f\n", twice.share, right.share, half.share);
    EXPECT_GE(twice.share, 0.995);
    EXPECT_LE(half.share, 0.75);
    EXPECT_GT(twice.share, right.share);
    EXPECT_LT(half.share, right.share);
}

// A Monte Carlo of the simulator itself: one drive under many seeds, each with its own
// draw of every sensor error and of the clock's offset. Point by point, the spread of
// the true error over the seeds is the sigma_h and sigma_v the statement gives.
TEST(CalibrationMonteCarlo, EachPointsSigmasAreTheSpreadOverSeeds) {
    constexpr int kSeeds = 60;
    SimOptions o;
    o.duration = 2.0;
    o.lineRate = 10.0;
    o.points = 12;
    o.speed = 10.0;
    o.curvature = 0.002;
    o.noise = 0.0;
    o.positionSigmaH = 0.02;
    o.positionSigmaV = 0.03;
    o.headingSigma = 0.2;
    o.latency = 0.003;
    std::vector<double> hh, vv, sigmaH, sigmaV;  // per point: summed squares over the seeds, and the sigmas
    for (int seed = 1; seed <= kSeeds; ++seed) {
        o.seed = static_cast<std::uint64_t>(seed);
        const qksim::Simulation sim = qksim::simulate(o);
        // Interpolated: the motion between samples leaves next to nothing.
        const std::vector<qkcli::ScanPoint> points = corrected(sim, true, statedAs(o, 1.0));
        ASSERT_EQ(points.size(), sim.points.size());
        hh.resize(points.size());
        vv.resize(points.size());
        sigmaH.resize(points.size());
        sigmaV.resize(points.size());
        for (std::size_t i = 0; i < points.size(); ++i) {
            const qksim::PointTruth& t = sim.points[i];
            if (t.surface < 0) continue;
            const qkcli::ScanPoint& p = points[i];
            hh[i] += 0.5 * ((p.x - t.world.x) * (p.x - t.world.x) + (p.y - t.world.y) * (p.y - t.world.y));
            vv[i] += (p.z - t.world.z) * (p.z - t.world.z);
            sigmaH[i] += p.sigmaH / kSeeds;
            sigmaV[i] += p.sigmaV / kSeeds;
        }
    }
    std::vector<double> ratioH, ratioV;
    for (std::size_t i = 0; i < hh.size(); ++i) {
        if (sigmaH[i] <= 0.0) continue;
        ratioH.push_back(std::sqrt(hh[i] / kSeeds) / sigmaH[i]);
        ratioV.push_back(std::sqrt(vv[i] / kSeeds) / sigmaV[i]);
    }
    ASSERT_GT(ratioH.size(), 100u);
    std::printf("spread over %d seeds against the sigmas: horizontal median %.3f, vertical median %.3f\n", kSeeds,
                quantile(ratioH, 0.5), quantile(ratioV, 0.5));
    // 60 seeds put a point's sigma within some 10% (a ratio's spread over the points).
    EXPECT_NEAR(quantile(ratioH, 0.5), 1.0, 0.12);
    EXPECT_NEAR(quantile(ratioV, 0.5), 1.0, 0.12);
    EXPECT_GT(quantile(ratioH, 0.1), 0.75);
    EXPECT_LT(quantile(ratioH, 0.9), 1.3);
}

}  // namespace
