#pragma once
// How far a pose interpolated linearly in time between two samples may lie from the
// scanner's true pose, from what the samples move and turn over that interval and
// its two neighbours. A pure function of those figures, apart from the bookkeeping
// that gathers them while a scan is read.

#include <cmath>

#include "sensors/SensorExternBase.h"

namespace qkworld_detail {

// What the samples drive and turn over one interval, as the container gives it.
using ::IntervalMotion;

// The bound in metres for a point at lever arm r (m from the vertical axis) of
// interval m[2], with m[0], m[1] before it and m[3], m[4] after it (unknown where
// there are none); NaN where the samples allow no estimate. Where the rates change
// smoothly (at least three of their changes per second at the samples j - 1 .. j + 2
// known, differing by less than would change the bound by kSmoothShare, or by a
// micrometre):
//     kMargin * h^2 / 8 * (a + alpha * r)
// with h the interval, a and alpha the largest change of the velocity and of the turn
// rate per second at its two samples (the difference of the neighbouring intervals'
// rates over the time between their middles) and r the lever arm. Otherwise, with all
// five intervals known, each rate as a straight line with one step in it (or a bend,
// or a rise for a while; InterpolationBound.cpp), else as a rate that stays between
// its values over the interval and its two neighbours:
//     h / 4 * (|spread of the velocity| + spread of the turn rate * r)
// Unknown where the interval has no rate, or neither neighbour has one (a single
// interval: the samples show no change of the rates at all).
constexpr double kMargin = 1.5;
constexpr double kSmoothShare = 0.25;
double interpolationBound(const IntervalMotion (&m)[5], double arm);

}  // namespace qkworld_detail
