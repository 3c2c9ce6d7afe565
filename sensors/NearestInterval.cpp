#include "sensors/NearestInterval.h"

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace {

// Doubles as integers in the same order: key(a) < key(b) exactly when a < b, both
// zeros at 0 (the distances below do not tell them apart).
std::int64_t key(double d) {
    std::int64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    return bits >= 0 ? bits : INT64_MIN - bits;
}

double fromKey(std::int64_t k) {
    const std::int64_t bits = k >= 0 ? k : INT64_MIN - k;
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

std::uint64_t span(std::int64_t lo, std::int64_t hi) {
    return static_cast<std::uint64_t>(hi) - static_cast<std::uint64_t>(lo);
}
std::int64_t offset(std::int64_t k, std::uint64_t by) {
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(k) + by);
}

// The smallest key in (lo, hi] at which pred holds, where pred is false at lo, true at
// hi and switches once between them. Searches outward from guess, where the switch
// is expected, then halves.
template <class Pred>
std::int64_t firstTrue(std::int64_t lo, std::int64_t hi, std::int64_t guess, Pred pred) {
    if (guess > lo && guess < hi) {
        const bool atGuess = pred(fromKey(guess));
        for (std::uint64_t step = 1;; step *= 2) {
            if (atGuess) {
                hi = guess;
                if (step >= span(lo, hi)) break;
                const std::int64_t probe = offset(hi, -step);
                if (!pred(fromKey(probe))) {
                    lo = probe;
                    break;
                }
                guess = probe;
            } else {
                lo = guess;
                if (step >= span(lo, hi)) break;
                const std::int64_t probe = offset(lo, step);
                if (pred(fromKey(probe))) {
                    hi = probe;
                    break;
                }
                guess = probe;
            }
        }
    }
    while (span(lo, hi) > 1) {
        const std::int64_t mid = offset(lo, span(lo, hi) / 2);
        if (pred(fromKey(mid)))
            hi = mid;
        else
            lo = mid;
    }
    return hi;
}

// No two distances to points d apart tie while the larger one stays below d * 2^51 (a
// rounding step of it would have to span d); checked with room for the rounding of
// the check itself.
bool noTie(double far, double gap) { return far < gap * 0x1p50; }

// How far past an end sample the interval reaches, in gaps to its neighbour.
constexpr double kEndReach = 0x1p40;

}  // namespace

bool nearestInterval(const double* s, std::size_t n, std::size_t i, double& lo, double& hi) {
    if (s == nullptr || i >= n) return false;
    const double b = s[i];
    if (!std::isfinite(b)) return false;
    if (n == 1) {
        lo = -DBL_MAX;
        hi = DBL_MAX;
        return true;
    }
    const bool left = i > 0, right = i + 1 < n;
    const double a = left ? s[i - 1] : 0.0;
    const double c = right ? s[i + 1] : 0.0;
    if ((left && !(a < b && std::isfinite(a))) || (right && !(b < c && std::isfinite(c)))) return false;

    // Below b only the left neighbour can be nearer: the distance to it grows and the one
    // to b shrinks as v rises, so the first v where b wins bounds the interval.
    if (left) {
        const double mid = 0.5 * a + 0.5 * b;
        lo = fromKey(firstTrue(key(a), key(b), key(mid),
                               [a, b](double v) { return std::fabs(v - a) > std::fabs(v - b); }));
    } else {
        lo = b - (c - b) * kEndReach;
        if (!std::isfinite(lo)) lo = -DBL_MAX;
    }
    // Above b, the same with the right neighbour: the last v where b still wins.
    if (right) {
        const double mid = 0.5 * b + 0.5 * c;
        hi = fromKey(firstTrue(key(b), key(c), key(mid),
                               [b, c](double v) { return !(std::fabs(v - c) > std::fabs(v - b)); }) -
                     1);
    } else {
        hi = b + (b - a) * kEndReach;
        if (!std::isfinite(hi)) hi = DBL_MAX;
    }
    // Below b the right neighbour stays farther, above b the left one, unless rounding
    // ties the two distances; where it could, the interval ends at b.
    if (right && !noTie(c - lo, c - b)) lo = b;
    if (left && !noTie(hi - a, b - a)) hi = b;
    return true;
}
