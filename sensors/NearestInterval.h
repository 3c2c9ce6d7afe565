#pragma once

#include <cstddef>

// The sync values v at which sample i of the ascending finite values s[0..n) is
// strictly nearer than both its neighbours, as the distances are computed in doubles:
// std::fabs(v - s[i - 1]) > std::fabs(v - s[i]) and std::fabs(v - s[i + 1]) >
// std::fabs(v - s[i]), a missing neighbour counting as farther. On true, every finite
// v in [lo, hi] has that property; the interval may leave out a few values that have it
// (where rounding could tie two distances), never takes in one that has not. False
// when no such interval is given (equal neighbours, values out of order).
bool nearestInterval(const double* s, std::size_t n, std::size_t i, double& lo, double& hi);
