#include "world/InterpolationBound.h"

#include <algorithm>
#include <limits>

namespace qkworld_detail {

namespace {

// The change of the velocity (m/s^2) and of the turn rate (rad/s^2) per second at the
// sample between intervals a and b: their difference over the time between their middles.
struct Change {
    bool known = false;
    double ax = 0.0, ay = 0.0, az = 0.0, turn = 0.0;
    double size() const { return std::sqrt(ax * ax + ay * ay + az * az); }
};
Change changeBetween(const IntervalMotion& a, const IntervalMotion& b) {
    Change c;
    if (!a.known || !b.known) return c;
    const double per = 2.0 / (std::fabs(a.span) + std::fabs(b.span));
    c.ax = (b.vx - a.vx) * per, c.ay = (b.vy - a.vy) * per, c.az = (b.vz - a.vz) * per;
    c.turn = (b.turn - a.turn) * per;
    c.known = true;
    return c;
}

}  // namespace

double interpolationBound(const IntervalMotion (&m)[5], double arm) {
    const double unknown = std::numeric_limits<double>::quiet_NaN();
    const IntervalMotion& at = m[2];
    // Without a neighbour the samples show no change of the rates at all.
    if (!at.known || (!m[1].known && !m[3].known)) return unknown;
    const double h = std::fabs(at.span);
    // The changes at the four samples from j - 1 to j + 2.
    Change changes[4];
    double accel = 0.0, turnAccel = 0.0;
    int known = 0;
    for (int i = 0; i < 4; ++i) {
        changes[i] = changeBetween(m[i], m[i + 1]);
        if (!changes[i].known) continue;
        ++known;
        if (i == 1 || i == 2) {
            accel = std::max(accel, changes[i].size());
            turnAccel = std::max(turnAccel, std::fabs(changes[i].turn));
        }
    }
    // Smooth: the changes at every two samples seen differ by less than would change
    // the bound by kSmoothShare (or by a micrometre).
    const double h28 = h * h / 8.0;
    const double smoothBound = kMargin * h28 * (accel + turnAccel * arm);
    bool smooth = known >= 2;
    for (int i = 0; i < 4 && smooth; ++i) {
        for (int k = i + 1; k < 4 && smooth; ++k) {
            if (!changes[i].known || !changes[k].known) continue;
            const Change d{true, changes[i].ax - changes[k].ax, changes[i].ay - changes[k].ay,
                           changes[i].az - changes[k].az, changes[i].turn - changes[k].turn};
            smooth = h28 * (d.size() + std::fabs(d.turn) * arm) <= kSmoothShare * smoothBound + 1e-6;
        }
    }
    double bound = smoothBound;
    if (!smooth) {
        // Otherwise the rate is taken to stay between its smallest and largest value
        // over the interval and its neighbours: the straight line is off by at most a
        // quarter of the interval times that spread.
        double lo[4] = {at.vx, at.vy, at.vz, at.turn}, hi[4] = {at.vx, at.vy, at.vz, at.turn};
        for (const IntervalMotion* w : {&m[1], &m[3]}) {
            if (!w->known) continue;
            const double r[4] = {w->vx, w->vy, w->vz, w->turn};
            for (int i = 0; i < 4; ++i) lo[i] = std::min(lo[i], r[i]), hi[i] = std::max(hi[i], r[i]);
        }
        const double sx = hi[0] - lo[0], sy = hi[1] - lo[1], sz = hi[2] - lo[2];
        bound = h / 4.0 * (std::sqrt(sx * sx + sy * sy + sz * sz) + (hi[3] - lo[3]) * arm);
    }
    return std::isfinite(bound) ? bound : unknown;
}

}  // namespace qkworld_detail
