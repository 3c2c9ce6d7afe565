#include "report/InterpolationBound.h"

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

struct Rates {
    double v[4];
};
Rates ratesOf(const IntervalMotion& m) { return {{m.vx, m.vy, m.vz, m.turn}}; }
Rates ratesOf(const Change& c) { return {{c.ax, c.ay, c.az, c.turn}}; }

bool allKnown(const IntervalMotion (&m)[5]) {
    for (const IntervalMotion& i : m)
        if (!i.known) return false;
    return true;
}

// Where the rates change at once somewhere about the interval, each rate is taken as
// a straight line in time (the slope the changes at j - 1 and j + 2 show) with one
// step in it. The interval's mean rate m against the straight line continued from the
// neighbours on either side, L and R, places the step: dL = m - L is the step's height
// J times (1 - t), dR = R - m is J times t, for a step at t (0 .. 1) into the interval,
// which moves the pose off the straight line in time by h * t * (1 - t) * J =
// h * dL * dR / (dL + dR), besides the slope's h^2 / 8. A step at a sample leaves dL or
// dR 0. A mean outside L .. R is no single step: either the rate bends within the
// interval (as where a turn or a braking begins), which with changes at the interval's
// own samples no larger than those beside it leaves the line by at most h^2 / 8 times
// the largest change, or it rises (or falls) for a while and comes back, by at most h
// times the nearer side's distance; the smaller of the two. Both forms fall to 0 where
// the interval's rate meets either side's line.
double stepBound(const IntervalMotion (&m)[5], const Change (&changes)[4], double arm) {
    const double h = std::fabs(m[2].span), h28 = h * h / 8.0;
    // From the middle of each neighbour to the middle of the interval.
    const double toLeft = (std::fabs(m[1].span) + h) / 2.0, toRight = (std::fabs(m[3].span) + h) / 2.0;
    const Rates before = ratesOf(m[1]), at = ratesOf(m[2]), after = ratesOf(m[3]);
    const Rates cl = ratesOf(changes[0]), cr = ratesOf(changes[3]);
    const Rates c1 = ratesOf(changes[1]), c2 = ratesOf(changes[2]);
    double off[4];  // how far each rate's integral may leave the straight line
    for (int k = 0; k < 4; ++k) {
        const double l = before.v[k] + cl.v[k] * toLeft, r = after.v[k] - cr.v[k] * toRight;
        const double dl = at.v[k] - l, dr = r - at.v[k];
        const double al = std::fabs(dl), ar = std::fabs(dr);
        const double left = std::fabs(cl.v[k]), right = std::fabs(cr.v[k]);
        if (al + ar == 0.0) {
            off[k] = h28 * std::max(left, right);
            continue;
        }
        // The slope of the side whose straight line meets the interval's rate: the other
        // side's change may hold a step of a neighbouring interval.
        const double slope = (ar * left + al * right) / (al + ar);
        if (dl * dr >= 0.0) {
            off[k] = h * al * ar / (al + ar) + h28 * slope;
            continue;
        }
        off[k] = h * std::min(al, ar) + h28 * slope;
        const double outer = std::max(left, right);
        const double inner = std::max(std::fabs(c1.v[k]), std::fabs(c2.v[k]));
        if (inner <= (1.0 + kSmoothShare) * outer) off[k] = std::min(off[k], h28 * std::max(inner, outer));
    }
    return kMargin * (std::hypot(off[0], off[1], off[2]) + off[3] * arm);
}

// As for a rate that stays between its smallest and largest value over the interval
// and its neighbours: the straight line is off by at most a quarter of the interval
// times that spread.
double spreadBound(const IntervalMotion (&m)[5], double arm) {
    const IntervalMotion& at = m[2];
    double lo[4] = {at.vx, at.vy, at.vz, at.turn}, hi[4] = {at.vx, at.vy, at.vz, at.turn};
    for (const IntervalMotion* w : {&m[1], &m[3]}) {
        if (!w->known) continue;
        const double r[4] = {w->vx, w->vy, w->vz, w->turn};
        for (int i = 0; i < 4; ++i) lo[i] = std::min(lo[i], r[i]), hi[i] = std::max(hi[i], r[i]);
    }
    const double sx = hi[0] - lo[0], sy = hi[1] - lo[1], sz = hi[2] - lo[2];
    return std::fabs(at.span) / 4.0 * (std::sqrt(sx * sx + sy * sy + sz * sz) + (hi[3] - lo[3]) * arm);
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
    // the bound by kSmoothShare (or by a micrometre). The two changes at the interval's
    // own samples alone cannot tell an even change from a step half way, which gives
    // the same means; a third one must agree with them.
    const double h28 = h * h / 8.0;
    const double smoothBound = kMargin * h28 * (accel + turnAccel * arm);
    bool smooth = known >= 3;
    for (int i = 0; i < 4 && smooth; ++i) {
        for (int k = i + 1; k < 4 && smooth; ++k) {
            if (!changes[i].known || !changes[k].known) continue;
            const Change d{true, changes[i].ax - changes[k].ax, changes[i].ay - changes[k].ay,
                           changes[i].az - changes[k].az, changes[i].turn - changes[k].turn};
            smooth = h28 * (d.size() + std::fabs(d.turn) * arm) <= kSmoothShare * smoothBound + 1e-6;
        }
    }
    double bound = smoothBound;
    if (!smooth) bound = allKnown(m) ? stepBound(m, changes, arm) : spreadBound(m, arm);
    return std::isfinite(bound) ? bound : unknown;
}

}  // namespace qkworld_detail
