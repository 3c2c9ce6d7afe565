#pragma once
// The total propagated uncertainty of a corrected point: the sensors' stated accuracy
// carried through the point equation world = position + R(heading) * scanner point to
// the point's 3x3 covariance, reduced to a horizontal and a vertical 1-sigma and a
// 95% radius. A pure function of the statement and the point's geometry; gathering
// that geometry while a scan is read is the caller's.
//
// With o the point minus the scanner's origin in the world (m), h = (-o.y, o.x, 0)
// what a turn of the heading by one radian moves it, v the samples' velocity (m/s)
// and w their turn rate (rad/s, counter-clockwise about z):
//
//     C = diag(sp_h^2, sp_h^2, sp_v^2)            position
//       + s_head^2 * h h^T                        heading
//       + s_lat^2 * (v + w h)(v + w h)^T          latency between the clocks
//       + s_r^2 * (o/|o|)(o/|o|)^T,  s_r = s_r0 + ppm * 1e-6 * |o|      range
//       + s_lever^2 * I                           lever arm, in each axis
//
// The terms are independent and each is 1 sigma. A term the statement leaves out
// counts 0.

#include <cmath>

namespace qkworld {

// The sensors' 1-sigma accuracy as the user states it; every figure 0 or above.
struct AccuracyStatement {
    double positionH = 0.0;   // m, each horizontal axis
    double positionV = 0.0;   // m
    double headingDeg = 0.0;  // degrees
    double latency = 0.0;     // s, between the sensors' clock and the scan's
    double range = 0.0;       // m
    double rangePpm = 0.0;    // parts per million of the range, added to range
    double lever = 0.0;       // m, each axis
};

// What the propagation needs of one point.
struct PointGeometry {
    double ox = 0.0, oy = 0.0, oz = 0.0;  // the point minus the scanner's origin, world, m
    double vx = 0.0, vy = 0.0, vz = 0.0;  // the scanner's velocity, m/s
    double turnRate = 0.0;                // rad/s, counter-clockwise about z
};

// A symmetric 3x3 covariance, m^2.
struct Covariance {
    double xx = 0.0, xy = 0.0, xz = 0.0, yy = 0.0, yz = 0.0, zz = 0.0;
};

// c += s * a a^T
inline void addOuter(Covariance& c, double s, double ax, double ay, double az) {
    c.xx += s * ax * ax;
    c.xy += s * ax * ay;
    c.xz += s * ax * az;
    c.yy += s * ay * ay;
    c.yz += s * ay * az;
    c.zz += s * az * az;
}

// Inline: it runs for every point asked for.
inline Covariance pointCovariance(const AccuracyStatement& s, const PointGeometry& g) {
    Covariance c;
    const double lever2 = s.lever * s.lever;
    c.xx = s.positionH * s.positionH + lever2;
    c.yy = c.xx;
    c.zz = s.positionV * s.positionV + lever2;
    // A turn of the heading moves the point across its horizontal arm.
    const double hx = -g.oy, hy = g.ox;
    const double heading = s.headingDeg * (3.14159265358979323846 / 180.0);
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

// The horizontal 1 sigma: the root mean square of the two horizontal axes' sigmas,
// so that a position stated as H gives H.
inline double sigmaHorizontal(const Covariance& c) { return std::sqrt(0.5 * (c.xx + c.yy)); }
inline double sigmaVertical(const Covariance& c) { return std::sqrt(c.zz); }

// The radius of the sphere that holds a zero-mean normal error of covariance c with
// 95% probability. |e|^2 is a weighted sum of chi-squares with the eigenvalues as
// weights; it is taken as a scaled chi-square with the same mean and variance:
// scale tr(C^2)/tr(C), degrees of freedom tr(C)^2/tr(C^2) (1 to 3), whose 95% point
// comes from a table of the exact ones.
double radius95(const Covariance& c);

// The point's total propagated uncertainty, m: radius95 plus the error the motion
// between samples can cause (a bias, added whole); NaN where either is unknown.
inline double totalUncertainty(const Covariance& c, double motionBound) { return radius95(c) + motionBound; }

}  // namespace qkworld
