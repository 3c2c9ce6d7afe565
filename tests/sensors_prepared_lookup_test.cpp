// A prepared container (sync values copied into one array, the current index kept
// while it is strictly the nearest) gives exactly the index of the halving search
// over the whole range, on every kind of sample array and query stream.

#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "sensors/SensorExternBase.h"
#include "sensors/SensorPosXYZ.h"
#include "support/LookupCases.h"

namespace {

using namespace lookupcases;

TEST(PreparedLookup, MatchesTheHalvingSearchOnEveryShape) {
    std::mt19937_64 rng(424242);
    const Shape shapes[] = {Shape::strictlyRising, Shape::rounded, Shape::duplicated,
                            Shape::unsorted,       Shape::withNaN, Shape::clustered};
    for (Shape shape : shapes) {
        for (int n : {1, 2, 3, 4, 5, 7, 20, 21, 64, 200, 5000}) {
            const std::vector<double> s = makeSamples(shape, n, rng);
            SensorExternBase c;
            fill(c, s, true);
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
            fill(c, s, true);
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
