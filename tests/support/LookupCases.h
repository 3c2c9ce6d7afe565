/*
 * Generates sample arrays of several shapes, derives query streams from them and compares a
 * container's two lookups with a plain search. An array from makeSamples goes to both fill and
 * makeQueries, and checkStream then takes the container, the array and the queries together. Both
 * generators draw from the caller's random engine, so its seed and the order of calls decide the
 * data. The array given to checkStream must be the one that filled the container, because bare
 * indexes are compared.
 */
#pragma once
// Sample arrays and query streams for the sample lookup tests, with the halving
// search written out with its recursion as the reference.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "sensors/SensorExternBase.h"
#include "sensors/SensorPosXYZ.h"

namespace lookupcases {

inline const double kNaN = std::numeric_limits<double>::quiet_NaN();

// The halving search written out with its recursion, as the reference.
inline int referenceFind(const std::vector<double>& s, double v, int last, int first) {
    // Needs at least one sample, as s[mid] is read before any check on the range.
    const int mid = first + (last - first) / 2;
    if (s[mid] == v) return mid;
    if (last - first >= 20) {
        // The middle sample stays in both halves, so it can still be the nearest. A NaN on either
        // side makes this comparison false and sends the search to the upper half.
        if (s[mid] > v) return referenceFind(s, v, mid, first);
        return referenceFind(s, v, last, mid);
    }
    double d = std::fabs(v - s[first]);
    for (int i = first + 1; i <= last; ++i) {
        const double e = std::fabs(v - s[i]);
        // Only a growing distance stops the walk, so a tie goes to the later sample: 0.5 over 0,
        // 1, 2 gives index 1. A NaN query never stops it and ends at last.
        if (e > d) return i - 1;
        d = e;
    }
    return last;
}

// Fills c with one position sample per sync value; prepared when asked.
inline void fill(SensorExternBase& c, const std::vector<double>& sync, bool prepared) {
    c.allocate(static_cast<int>(sync.size()));
    for (double v : sync) {
        auto* p = new SensorPosXYZ;
        p->syncValue = v;
        c.samples[c.count++] = p;
    }
    if (prepared) c.prepare();
}

enum class Shape { strictlyRising, rounded, duplicated, unsorted, withNaN, clustered };

inline std::vector<double> makeSamples(Shape shape, int n, std::mt19937_64& rng) {
    std::uniform_real_distribution<double> step(0.001, 2.0);
    std::vector<double> s;
    double t = std::uniform_real_distribution<double>(-100, 100)(rng);
    for (int i = 0; i < n; ++i) {
        switch (shape) {
            case Shape::strictlyRising: t += step(rng); s.push_back(t); break;
            case Shape::rounded: t += 0.25 * (1 + rng() % 4); s.push_back(t); break;  // exact midpoints exist
            case Shape::duplicated:
                // Adds 0, 0.5 or 1 when it steps at all, so about five in nine samples repeat the
                // one before.
                if (rng() % 3 != 0) t += 0.5 * (rng() % 3);
                s.push_back(t);
                break;
            case Shape::unsorted: s.push_back(std::uniform_real_distribution<double>(-50, 50)(rng)); break;
            case Shape::withNaN:
                t += step(rng);
                s.push_back(rng() % 7 == 0 ? kNaN : t);
                break;
            // Once t passes 2^24, neighbouring doubles are about 3.7e-9 apart, so adding 1e-9
            // changes nothing and the cluster becomes duplicates.
            case Shape::clustered: t += (rng() % 5 == 0) ? 1e6 : 1e-9; s.push_back(t); break;
        }
    }
    return s;
}

// Queries as points of a scan produce them, and the hostile ones.
inline std::vector<double> makeQueries(const std::vector<double>& s, std::mt19937_64& rng) {
    std::vector<double> finite;
    for (double v : s)
        if (!std::isnan(v)) finite.push_back(v);
    if (finite.empty()) finite.push_back(0.0);
    const double lo = *std::min_element(finite.begin(), finite.end());
    const double hi = *std::max_element(finite.begin(), finite.end());
    // At least 1, so that a single sample or all-equal samples still give queries that move.
    const double span = std::max(hi - lo, 1.0);
    std::uniform_real_distribution<double> anywhere(lo - span, hi + span);
    auto pick = [&] { return finite[rng() % finite.size()]; };

    std::vector<double> q;
    double v = lo - 0.1 * span;
    for (int i = 0; i < 300; ++i) {  // slow advance through and past the range
        v += span / 200;
        q.push_back(v);
        if (i % 17 == 0) q.push_back(v);  // repeats
    }
    for (int i = 0; i < 100; ++i) q.push_back(hi - i * span / 150);  // backwards
    for (int i = 0; i < 100; ++i) q.push_back(anywhere(rng));       // jumps
    for (int i = 0; i < 100; ++i) q.push_back(pick());              // exact sample values
    for (int i = 0; i + 1 < static_cast<int>(s.size()) && i < 200; ++i)
        if (!std::isnan(s[i]) && !std::isnan(s[i + 1])) q.push_back(s[i] + (s[i + 1] - s[i]) / 2);  // ties
    // One representable step beside a sample, where an exact match just fails.
    for (int i = 0; i < 50; ++i) q.push_back(std::nextafter(pick(), rng() % 2 ? 1e300 : -1e300));
    const double inf = std::numeric_limits<double>::infinity();
    for (double extreme : {-1e300, 1e300, -inf, inf, kNaN, lo - 1e-12, hi + 1e-12, 0.0, -0.0}) q.push_back(extreme);
    return q;
}

inline void checkStream(SensorExternBase& c, const std::vector<double>& s, const std::vector<double>& queries) {
    const int last = static_cast<int>(s.size()) - 1;
    for (double v : queries) {
        const int expected = referenceFind(s, v, last, 0);
        // The same container takes the whole stream without a reset, so whatever updateIndex keeps
        // from one query is there for the next.
        c.updateIndex(v);
        ASSERT_EQ(c.index, expected) << "query " << v << " over " << s.size() << " samples";
        ASSERT_EQ(c.findSample(v, last, 0), expected) << "query " << v;
    }
}

}  // namespace lookupcases
