// The propagated covariance and 95% radius against a Monte Carlo of the point
// equation itself: the sensors' errors drawn, the point placed with them exactly as
// the correction places it, and the spread of where it lands measured.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "report/Uncertainty.h"

namespace {

using qkworld::AccuracyStatement;
using qkworld::Covariance;
using qkworld::PointGeometry;

constexpr double kPi = 3.14159265358979323846;

struct Drawn {
    double sigmaH, sigmaV, radius95;
};

// The scanner at the origin heading psi, the point at d in the scanner's frame, the
// samples moving at v and turning at w; every error drawn from the statement.
Drawn monteCarlo(const AccuracyStatement& s, double psi, const double (&d)[3], const double (&v)[3], double w,
                 int draws) {
    std::mt19937_64 rng(7);
    std::normal_distribution<double> n(0.0, 1.0);
    const auto place = [&](double px, double py, double pz, double heading, double dx, double dy, double dz,
                           double (&out)[3]) {
        const double c = std::cos(heading), sn = std::sin(heading);
        out[0] = px + c * dx - sn * dy;
        out[1] = py + sn * dx + c * dy;
        out[2] = pz + dz;
    };
    double truth[3];
    place(0, 0, 0, psi, d[0], d[1], d[2], truth);
    const double range = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    double sxx = 0, syy = 0, szz = 0;
    std::vector<double> radii(static_cast<std::size_t>(draws));
    for (int i = 0; i < draws; ++i) {
        // The pose of a sample dt away, itself off by the sensors' errors.
        const double dt = s.latency * n(rng);
        const double px = v[0] * dt + s.positionH * n(rng), py = v[1] * dt + s.positionH * n(rng),
                     pz = v[2] * dt + s.positionV * n(rng);
        const double heading = psi + w * dt + s.headingDeg * kPi / 180.0 * n(rng);
        const double stretch = 1.0 + (s.range + s.rangePpm * 1e-6 * range) * n(rng) / range;
        double p[3];
        place(px, py, pz, heading, d[0] * stretch, d[1] * stretch, d[2] * stretch, p);
        const double ex = p[0] - truth[0] + s.lever * n(rng), ey = p[1] - truth[1] + s.lever * n(rng),
                     ez = p[2] - truth[2] + s.lever * n(rng);
        sxx += ex * ex;
        syy += ey * ey;
        szz += ez * ez;
        radii[static_cast<std::size_t>(i)] = std::sqrt(ex * ex + ey * ey + ez * ez);
    }
    const auto at95 = radii.begin() + static_cast<std::ptrdiff_t>(0.95 * draws);
    std::nth_element(radii.begin(), at95, radii.end());
    return {std::sqrt(0.5 * (sxx + syy) / draws), std::sqrt(szz / draws), *at95};
}

struct Case {
    const char* name;
    AccuracyStatement statement;
    double psiDeg;
    double d[3];
    double v[3];
    double turnRate;
};

// Each term alone (where a wrong sign, axis or unit shows plainly) and mixes where
// none dominates.
const Case kCases[] = {
    {"position", {0.02, 0.04, 0, 0, 0, 0, 0}, 30, {0, 5, -2}, {5, 0, 0}, 0},
    {"heading at 20 m", {0, 0, 0.1, 0, 0, 0, 0}, 75, {0, 20, -2}, {5, 0, 0}, 0},
    {"heading, beam up", {0, 0, 0.5, 0, 0, 0, 0}, -40, {0, 3, 8}, {5, 0, 0}, 0},
    {"latency while driving", {0, 0, 0, 0.005, 0, 0, 0}, 10, {0, 6, -2}, {20, 3, 0.5}, 0},
    {"latency while turning", {0, 0, 0, 0.005, 0, 0, 0}, 120, {0, 15, -2}, {1, -2, 0}, 0.4},
    {"range", {0, 0, 0, 0, 0.01, 0, 0}, 0, {0, 8, -6}, {5, 0, 0}, 0},
    {"range with ppm", {0, 0, 0, 0, 0.002, 200, 0}, 200, {0, -40, 5}, {5, 0, 0}, 0},
    {"lever", {0, 0, 0, 0, 0, 0, 0.01}, 0, {0, 5, -2}, {5, 0, 0}, 0},
    {"all, near", {0.02, 0.03, 0.05, 0.002, 0.005, 10, 0.005}, 45, {0, 4, -1.5}, {10, -4, 0}, 0.2},
    {"all, far and fast", {0.05, 0.08, 0.3, 0.004, 0.01, 50, 0.01}, -100, {0, -45, 3}, {-30, 2, 0}, -0.3},
};

class UncertaintyMonteCarlo : public ::testing::TestWithParam<Case> {};

TEST_P(UncertaintyMonteCarlo, MatchesTheSpreadOfThePointEquation) {
    const Case& c = GetParam();
    const double psi = c.psiDeg * kPi / 180.0;
    const double cp = std::cos(psi), sp = std::sin(psi);
    PointGeometry g;
    g.ox = cp * c.d[0] - sp * c.d[1];
    g.oy = sp * c.d[0] + cp * c.d[1];
    g.oz = c.d[2];
    g.vx = c.v[0];
    g.vy = c.v[1];
    g.vz = c.v[2];
    g.turnRate = c.turnRate;
    const Covariance cov = qkworld::pointCovariance(c.statement, g);
    const Drawn mc = monteCarlo(c.statement, psi, c.d, c.v, c.turnRate, 400000);
    // 400000 draws put a sigma within about 0.2% and the 95% radius within 0.3%.
    EXPECT_NEAR(qkworld::sigmaHorizontal(cov), mc.sigmaH, 0.01 * mc.sigmaH + 1e-9);
    EXPECT_NEAR(qkworld::sigmaVertical(cov), mc.sigmaV, 0.01 * mc.sigmaV + 1e-9);
    EXPECT_NEAR(qkworld::radius95(cov), mc.radius95, 0.015 * mc.radius95);
}

INSTANTIATE_TEST_SUITE_P(Terms, UncertaintyMonteCarlo, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& i) {
                             std::string n = i.param.name;
                             for (char& ch : n)
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return n;
                         });

// The 95% radius of normal errors with one, two and three equal axes is the root of
// the chi-square's 95% point with as many degrees of freedom; a mix lies between.
struct RadiusCase {
    Covariance c;
    double radius;
};

TEST(UncertaintyRadius, IsTheChiSquarePointOfTheAxesItHas) {
    const RadiusCase cases[] = {
        {{4, 0, 0, 0, 0, 0}, 2 * std::sqrt(3.841459)},
        {{0, 0, 0, 0, 0, 9}, 3 * std::sqrt(3.841459)},
        {{1, 0, 0, 1, 0, 0}, std::sqrt(5.991465)},
        {{1, 0, 0, 1, 0, 1}, std::sqrt(7.814728)},
        // One axis along x = y: the same radius as one axis of variance 2.
        {{1, 1, 0, 1, 0, 0}, std::sqrt(2 * 3.841459)},
        {{0, 0, 0, 0, 0, 0}, 0.0},
    };
    for (const RadiusCase& r : cases) EXPECT_NEAR(qkworld::radius95(r.c), r.radius, 1e-6 * (1 + r.radius));
}

TEST(UncertaintyTotal, AddsTheMotionBoundWholeAndKeepsTheUnknownUnknown) {
    const Covariance c{1e-4, 0, 0, 1e-4, 0, 1e-4};
    EXPECT_NEAR(qkworld::totalUncertainty(c, 0.05), qkworld::radius95(c) + 0.05, 1e-15);
    EXPECT_TRUE(std::isnan(qkworld::totalUncertainty(c, std::nan(""))));
}

}  // namespace
