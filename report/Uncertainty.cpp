#include "report/Uncertainty.h"

namespace qkworld {

namespace {

constexpr double kPi = 3.14159265358979323846;

// The 95% points of the chi-square distribution at 1, 1.25, ... 3 degrees of freedom.
constexpr double kChiSquare95[] = {3.841459, 4.432244, 4.980195, 5.497446, 5.991465,
                                   6.467192, 6.928076, 7.376626, 7.814728};
constexpr int kSteps = sizeof kChiSquare95 / sizeof kChiSquare95[0] - 1;

double chiSquare95(double dof) {
    const double at = (dof - 1.0) * 4.0;
    if (!(at > 0.0)) return kChiSquare95[0];
    if (at >= kSteps) return kChiSquare95[kSteps];
    const int i = static_cast<int>(at);
    const double f = at - i;
    return kChiSquare95[i] + f * (kChiSquare95[i + 1] - kChiSquare95[i]);
}

// c += s * a a^T
void addOuter(Covariance& c, double s, double ax, double ay, double az) {
    c.xx += s * ax * ax;
    c.xy += s * ax * ay;
    c.xz += s * ax * az;
    c.yy += s * ay * ay;
    c.yz += s * ay * az;
    c.zz += s * az * az;
}

}  // namespace

Covariance pointCovariance(const AccuracyStatement& s, const PointGeometry& g) {
    Covariance c;
    const double lever2 = s.lever * s.lever;
    c.xx = s.positionH * s.positionH + lever2;
    c.yy = c.xx;
    c.zz = s.positionV * s.positionV + lever2;
    // A turn of the heading moves the point across its horizontal arm.
    const double hx = -g.oy, hy = g.ox;
    const double heading = s.headingDeg * kPi / 180.0;
    addOuter(c, heading * heading, hx, hy, 0.0);
    // A clock off by dt places the point where the scanner was dt away: moved by the
    // velocity and the turn at its arm.
    addOuter(c, s.latency * s.latency, g.vx + g.turnRate * hx, g.vy + g.turnRate * hy, g.vz);
    // The range along the beam.
    const double range = std::sqrt(g.ox * g.ox + g.oy * g.oy + g.oz * g.oz);
    if (range > 0.0) {
        const double sr = s.range + s.rangePpm * 1e-6 * range;
        addOuter(c, sr * sr / (range * range), g.ox, g.oy, g.oz);
    }
    return c;
}

double radius95(const Covariance& c) {
    const double trace = c.xx + c.yy + c.zz;
    const double trace2 = c.xx * c.xx + c.yy * c.yy + c.zz * c.zz + 2.0 * (c.xy * c.xy + c.xz * c.xz + c.yz * c.yz);
    if (!(trace > 0.0)) return trace == 0.0 ? 0.0 : std::nan("");
    const double scale = trace2 / trace;
    return std::sqrt(scale * chiSquare95(trace * trace / trace2));
}

}  // namespace qkworld
