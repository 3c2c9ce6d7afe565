// The lookup that searches outward from the last index gives exactly the index of
// the halving search over the whole range, on every kind of sample array and
// query stream.

#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "sensors/SensorExternBase.h"
#include "sensors/SensorPosXYZ.h"
#include "support/LookupCases.h"

namespace {

using namespace lookupcases;

TEST(LookupProperty, OutwardSearchMatchesTheHalvingSearch) {
    std::mt19937_64 rng(20240611);
    const Shape shapes[] = {Shape::strictlyRising, Shape::rounded, Shape::duplicated,
                            Shape::unsorted,       Shape::withNaN, Shape::clustered};
    for (Shape shape : shapes) {
        for (int n = 1; n <= 200; ++n) {
            const std::vector<double> s = makeSamples(shape, n, rng);
            SensorExternBase c;
            fill(c, s, false);
            checkStream(c, s, makeQueries(s, rng));
            if (HasFatalFailure()) return;
        }
    }
}

TEST(LookupProperty, LargeArrays) {
    std::mt19937_64 rng(77);
    for (int n : {1000, 4097, 100000}) {
        for (Shape shape : {Shape::strictlyRising, Shape::rounded, Shape::duplicated}) {
            const std::vector<double> s = makeSamples(shape, n, rng);
            SensorExternBase c;
            fill(c, s, false);
            checkStream(c, s, makeQueries(s, rng));
            if (HasFatalFailure()) return;
        }
    }
}

TEST(LookupProperty, ConstantAndTwoValueArrays) {
    // Long runs of equal values are where the halving search and a plain
    // nearest-sample search part ways.
    std::mt19937_64 rng(5);
    for (int n : {2, 20, 21, 22, 41, 64, 333}) {
        std::vector<double> constant(static_cast<std::size_t>(n), 3.0);
        std::vector<double> steps;
        for (int i = 0; i < n; ++i) steps.push_back(i < n / 3 ? 1.0 : 2.0);
        for (const auto& s : {constant, steps}) {
            SensorExternBase c;
            fill(c, s, false);
            checkStream(c, s, {3.0, 2.0, 1.0, 1.5, 0.0, 9.0, 1.5, 2.5, 3.0});
            checkStream(c, s, makeQueries(s, rng));
            if (HasFatalFailure()) return;
        }
    }
}

}  // namespace
