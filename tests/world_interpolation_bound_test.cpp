// The interpolated bound against the exact error of a straight line in time, for
// rates the bound's two models describe: one that changes smoothly, and one with a
// step (a turn that starts at once) at or between the samples.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "report/InterpolationBound.h"

namespace {

using qkworld_detail::IntervalMotion;
using qkworld_detail::interpolationBound;

constexpr double kH = 0.05;   // s between samples
constexpr double kArm = 6.0;  // m

using Rate = std::function<double(double)>;

// The mean of the rate over [a, b], finely summed.
double mean(const Rate& r, double a, double b) {
    constexpr int kSteps = 4000;
    double s = 0.0;
    for (int i = 0; i < kSteps; ++i) s += r(a + (b - a) * (i + 0.5) / kSteps);
    return s / kSteps;
}

// How far the integral of the rate leaves the straight line between its values at
// the ends of [a, b].
double lineError(const Rate& r, double a, double b) {
    constexpr int kSteps = 4000;
    const double m = mean(r, a, b), dt = (b - a) / kSteps;
    double run = 0.0, worst = 0.0;
    for (int i = 0; i < kSteps; ++i) {
        run += (r(a + (i + 0.5) * dt) - m) * dt;
        worst = std::max(worst, std::fabs(run));
    }
    return worst;
}

// The five intervals from 0 to 5h, the one asked about from 2h to 3h; the rate is the
// turn rate (about the lever arm) or the velocity across the drive.
void window(const Rate& r, bool turn, IntervalMotion (&m)[5]) {
    for (int i = 0; i < 5; ++i) {
        m[i].known = true;
        m[i].span = kH;
        m[i].vx = 5.0;
        (turn ? m[i].turn : m[i].vy) = mean(r, i * kH, (i + 1) * kH);
    }
}

struct Case {
    const char* name;
    bool turn;
    Rate rate;
    double within = 2.0;  // the bound over the truth at most
};

Rate stepAt(double t, double from, double to) {
    return [=](double x) { return x < t ? from : to; };
}

TEST(InterpolationBound, CoversTheLinesErrorAndWithinTwiceWhereItsModelsDescribeTheRate) {
    const Case cases[] = {
        {"turn rate growing evenly", true, [](double t) { return 0.4 * t; }},
        {"velocity turning on an arc", false, [](double t) { return 5.0 * std::sin(0.3 * t); }},
        {"turn that reverses at a sample", true, stepAt(3 * kH, 0.015, -0.015)},
        {"turn that reverses at the sample before", true, stepAt(2 * kH, 0.015, -0.015)},
        {"turn that starts a quarter into the interval", true, stepAt(2.25 * kH, 0.0, 0.2)},
        {"turn that reverses half way", true, stepAt(2.5 * kH, 0.015, -0.015)},
        {"turn that starts in the next interval", true, stepAt(3.5 * kH, 0.0, 0.2)},
        {"velocity that peaks at a sample", false, [](double t) { return 0.075 * (0.15 - std::fabs(t - 0.15)); }},
        // A bend within the interval is taken as the largest slope over all of it.
        {"velocity that peaks half way", false, [](double t) { return 0.075 * (0.125 - std::fabs(t - 0.125)); },
         6.0},
        {"braking that begins half way", false, [](double t) { return t < 0.125 ? 0.0 : -3.0 * (t - 0.125); }, 3.0},
        // A rise for a while within the interval, which neither a step nor a bend gives.
        {"velocity that rises and falls back within the interval", false,
         [](double t) { return std::fabs(t - 0.125) < 0.01 ? 0.5 : 0.0; }, 6.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        IntervalMotion m[5];
        window(c.rate, c.turn, m);
        const double truth = lineError(c.rate, 2 * kH, 3 * kH) * (c.turn ? kArm : 1.0);
        const double bound = interpolationBound(m, kArm);
        EXPECT_GE(bound, truth * 0.999 - 1e-12);
        EXPECT_LE(bound, c.within * truth + 1e-12);
    }
}

TEST(InterpolationBound, WithoutNeighboursThereIsNoEstimateAndWithoutOuterOnesAWideOne) {
    const Rate turn = stepAt(2.5 * kH, 0.015, -0.015);
    IntervalMotion m[5];
    window(turn, true, m);
    // Outer intervals missing: a step half way gives the means of an even change, so
    // the three left give their spread, still above the truth.
    IntervalMotion inner[5] = {IntervalMotion{}, m[1], m[2], m[3], IntervalMotion{}};
    EXPECT_GE(interpolationBound(inner, kArm), lineError(turn, 2 * kH, 3 * kH) * kArm * 0.999);
    // A single interval shows no change of the rates at all.
    IntervalMotion single[5] = {IntervalMotion{}, IntervalMotion{}, m[2], IntervalMotion{}, IntervalMotion{}};
    EXPECT_TRUE(std::isnan(interpolationBound(single, kArm)));
    IntervalMotion unknownAt[5] = {m[0], m[1], IntervalMotion{}, m[3], m[4]};
    EXPECT_TRUE(std::isnan(interpolationBound(unknownAt, kArm)));
}

}  // namespace
