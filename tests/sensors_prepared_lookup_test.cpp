// A prepared container (sync values copied into one array, the current index kept
// while it is strictly the nearest) gives exactly the index of the halving search
// over the whole range, on every kind of sample array and query stream.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "sensors/SensorExternBase.h"
#include "sensors/SensorPosXYZ.h"

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// The halving search written out with its recursion, as the reference.
int referenceFind(const std::vector<double>& s, double v, int last, int first) {
    const int mid = first + (last - first) / 2;
    if (s[mid] == v) return mid;
    if (last - first >= 20) {
        if (s[mid] > v) return referenceFind(s, v, mid, first);
        return referenceFind(s, v, last, mid);
    }
    double d = std::fabs(v - s[first]);
    for (int i = first + 1; i <= last; ++i) {
        const double e = std::fabs(v - s[i]);
        if (e > d) return i - 1;
        d = e;
    }
    return last;
}

void fill(SensorExternBase& c, const std::vector<double>& sync) {
    c.allocate(static_cast<int>(sync.size()));
    for (double v : sync) {
        auto* p = new SensorPosXYZ;
        p->syncValue = v;
        c.samples[c.count++] = p;
    }
    c.prepare();
}

enum class Shape { strictlyRising, rounded, duplicated, unsorted, withNaN, clustered };

std::vector<double> makeSamples(Shape shape, int n, std::mt19937_64& rng) {
    std::uniform_real_distribution<double> step(0.001, 2.0);
    std::vector<double> s;
    double t = std::uniform_real_distribution<double>(-100, 100)(rng);
    for (int i = 0; i < n; ++i) {
        switch (shape) {
            case Shape::strictlyRising: t += step(rng); s.push_back(t); break;
            case Shape::rounded: t += 0.25 * (1 + rng() % 4); s.push_back(t); break;  // exact midpoints exist
            case Shape::duplicated:
                if (rng() % 3 != 0) t += 0.5 * (rng() % 3);
                s.push_back(t);
                break;
            case Shape::unsorted: s.push_back(std::uniform_real_distribution<double>(-50, 50)(rng)); break;
            case Shape::withNaN:
                t += step(rng);
                s.push_back(rng() % 7 == 0 ? kNaN : t);
                break;
            case Shape::clustered: t += (rng() % 5 == 0) ? 1e6 : 1e-9; s.push_back(t); break;
        }
    }
    return s;
}

// Queries as points of a scan produce them, and the hostile ones.
std::vector<double> makeQueries(const std::vector<double>& s, std::mt19937_64& rng) {
    std::vector<double> finite;
    for (double v : s)
        if (!std::isnan(v)) finite.push_back(v);
    if (finite.empty()) finite.push_back(0.0);
    const double lo = *std::min_element(finite.begin(), finite.end());
    const double hi = *std::max_element(finite.begin(), finite.end());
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
    for (int i = 0; i < 50; ++i) q.push_back(std::nextafter(pick(), rng() % 2 ? 1e300 : -1e300));
    const double inf = std::numeric_limits<double>::infinity();
    for (double extreme : {-1e300, 1e300, -inf, inf, kNaN, lo - 1e-12, hi + 1e-12, 0.0, -0.0}) q.push_back(extreme);
    return q;
}

void checkStream(SensorExternBase& c, const std::vector<double>& s, const std::vector<double>& queries) {
    const int last = static_cast<int>(s.size()) - 1;
    for (double v : queries) {
        const int expected = referenceFind(s, v, last, 0);
        c.updateIndex(v);
        ASSERT_EQ(c.index, expected) << "query " << v << " over " << s.size() << " samples";
        ASSERT_EQ(c.findSample(v, last, 0), expected) << "query " << v;
    }
}

TEST(PreparedLookup, MatchesTheHalvingSearchOnEveryShape) {
    std::mt19937_64 rng(424242);
    const Shape shapes[] = {Shape::strictlyRising, Shape::rounded, Shape::duplicated,
                            Shape::unsorted,       Shape::withNaN, Shape::clustered};
    for (Shape shape : shapes) {
        for (int n : {1, 2, 3, 4, 5, 7, 20, 21, 64, 200, 5000}) {
            const std::vector<double> s = makeSamples(shape, n, rng);
            SensorExternBase c;
            fill(c, s);
            checkStream(c, s, makeQueries(s, rng));
            if (HasFatalFailure()) return;
        }
    }
}

TEST(PreparedLookup, RunsOfEqualValues) {
    std::mt19937_64 rng(9);
    for (int n : {2, 3, 20, 22, 41}) {
        std::vector<double> constant(static_cast<std::size_t>(n), 3.0);
        std::vector<double> steps;
        for (int i = 0; i < n; ++i) steps.push_back(i < n / 3 ? 1.0 : 2.0);
        for (const auto& s : {constant, steps}) {
            SensorExternBase c;
            fill(c, s);
            checkStream(c, s, {3.0, 2.0, 1.0, 1.5, 0.0, 9.0, 1.5, 2.5, 3.0, 2.0, 2.0000001, 1.9999999});
            checkStream(c, s, makeQueries(s, rng));
            if (HasFatalFailure()) return;
        }
    }
}

TEST(PreparedLookup, SamplesAddedOrReplacedAfterPrepareAreSearched) {
    // Prepared over three samples, then two more appended: the copied values no
    // longer cover the container and the lookup must not rely on them.
    SensorExternBase c;
    c.allocate(5);
    std::vector<double> s = {0.0, 10.0, 20.0};
    for (double v : s) {
        auto* p = new SensorPosXYZ;
        p->syncValue = v;
        c.samples[c.count++] = p;
    }
    c.prepare();
    c.updateIndex(19.0);
    ASSERT_EQ(c.index, 2);
    for (double v : {30.0, 40.0}) {
        auto* p = new SensorPosXYZ;
        p->syncValue = v;
        c.samples[c.count++] = p;
        s.push_back(v);
    }
    checkStream(c, s, {21.0, 24.0, 26.0, 39.0, 100.0, 1.0});
    // Refilled with the same count: nothing of the earlier preparation is kept.
    std::vector<double> other = {100.0, 50.0, 60.0, 70.0, 80.0};
    c.allocate(5);
    for (double v : other) {
        auto* p = new SensorPosXYZ;
        p->syncValue = v;
        c.samples[c.count++] = p;
    }
    checkStream(c, other, {79.0, 81.0, 99.0, 51.0, 49.0});
}

}  // namespace
