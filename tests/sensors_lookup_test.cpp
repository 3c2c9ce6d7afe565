// The sample lookup and the per-point evaluation of a container.

#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "host/qks.h"
#include "sensors/SensorExternBase.h"
#include "sensors/SensorPosXYZ.h"
#include "sensors/SyncDataBase.h"

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// A container of position samples at the given sync values; sample i moves x by i + 1.
void fill(SensorExternBase& c, const std::vector<double>& sync) {
    c.allocate(static_cast<int>(sync.size()));
    for (double v : sync) {
        auto* p = new SensorPosXYZ;
        p->syncValue = v;
        p->x = c.count + 1;
        c.samples[c.count++] = p;
    }
}

std::vector<double> ramp(int n) {
    std::vector<double> v;
    for (int i = 0; i < n; ++i) v.push_back(i);
    return v;
}

// Hands out a scripted sync value per point.
struct Script : SyncDataBase {
    std::vector<double> values;
    std::size_t next = 0;
    double value(QKSLinebyline*) override { return values.at(next++); }
    double getOffset() override { return 0.0; }
};

TEST(FindSample, WorkedExamples) {
    SensorExternBase c;
    fill(c, ramp(5));
    struct Case {
        double v;
        int expected;
    } cases[] = {{2.4, 2}, {2.5, 3}, {-7, 0}, {99, 4}, {3, 3}, {0.5, 1}, {3.5, 4}, {kNaN, 4}};
    for (const Case& k : cases) {
        EXPECT_EQ(c.findSample(k.v, 4, 0), k.expected) << k.v;
        c.lastSyncValue = -1.0;
        c.updateIndex(k.v);
        EXPECT_EQ(c.index, k.expected) << k.v;
    }
}

TEST(FindSample, HundredSamplesNarrowBeforeScanning) {
    SensorExternBase c;
    fill(c, ramp(100));
    EXPECT_EQ(c.findSample(2.5, 99, 0), 3);
    EXPECT_EQ(c.findSample(97.5, 99, 0), 98);
    EXPECT_EQ(c.findSample(49.5, 99, 0), 50);
    EXPECT_EQ(c.findSample(49, 99, 0), 49);
}

TEST(FindSample, TiesAndDuplicatesFollowTheHalving) {
    // Duplicates at the first mid: the mid itself is returned, not the last of them.
    SensorExternBase c;
    fill(c, {1, 2, 2, 2, 3});
    EXPECT_EQ(c.findSample(2, 4, 0), 2);
    // Linear scan over equal values runs to the last of them.
    fill(c, {1, 1, 1, 5});
    EXPECT_EQ(c.findSample(0, 3, 0), 2);
    // Unsorted samples: the scan stops at the first sample farther than its predecessor.
    fill(c, {5, 4, 9, 0});
    EXPECT_EQ(c.findSample(0.2, 3, 0), 1);
    // Ranges outside the samples give no index.
    EXPECT_EQ(c.findSample(1, 4, 0), -1);
    EXPECT_EQ(c.findSample(1, 0, 1), -1);
}

TEST(UpdateIndex, SameValueDoesNotSearchAgain) {
    SensorExternBase c;
    fill(c, ramp(10));
    c.updateIndex(3.2);
    EXPECT_EQ(c.index, 3);
    EXPECT_EQ(c.lastSyncValue, 3.2);
    c.index = 7;  // a second search would put it back to 3
    c.updateIndex(3.2);
    EXPECT_EQ(c.index, 7);
    c.updateIndex(8.9);
    EXPECT_EQ(c.index, 9);

    SensorExternBase empty;
    empty.updateIndex(1.0);
    EXPECT_EQ(empty.index, -1);
    EXPECT_EQ(empty.lastSyncValue, 1.0);
}

TEST(UpdateIndex, RefillingAContainerIsNoticed) {
    SensorExternBase c;
    fill(c, ramp(30));
    c.updateIndex(20.2);
    EXPECT_EQ(c.index, 20);
    std::vector<double> down;
    for (int i = 29; i >= 0; --i) down.push_back(i);
    fill(c, down);  // same count, now descending
    EXPECT_EQ(c.index, -1);
    c.updateIndex(20.2);
    EXPECT_EQ(c.index, c.findSample(20.2, 29, 0));
}

TEST(Evaluate, AppliesTheNearestSample) {
    SensorExternBase c;
    fill(c, {10, 20, 30});
    auto* script = new Script;
    script->values = {19, 19, 26, kNaN, 100};
    c.syncSource = script;

    struct Step {
        double x;
        int index;
        double current;
    } steps[] = {{2, 1, 19}, {2, 1, 19}, {3, 2, 26}, {0, 2, kNaN}, {3, 2, 100}};
    for (const Step& s : steps) {
        double x = 0, y = 5, z = 6;
        EXPECT_TRUE(c.evaluate(nullptr, x, y, z));
        EXPECT_EQ(x, s.x);
        EXPECT_EQ(y, 5);
        EXPECT_EQ(c.index, s.index);
        if (std::isnan(s.current)) {
            EXPECT_TRUE(std::isnan(c.currentSyncValue));
            EXPECT_EQ(c.lastSyncValue, 26.0);  // the point without a time keeps the lookup state
        } else {
            EXPECT_EQ(c.currentSyncValue, s.current);
        }
    }
}

TEST(Evaluate, UnusedContainerLeavesEverything) {
    SensorExternBase c;
    fill(c, {10, 20});
    auto* script = new Script;
    script->values = {10};
    c.syncSource = script;
    c.use = false;
    c.currentSyncValue = 42;
    double x = 1, y = 2, z = 3;
    EXPECT_TRUE(c.evaluate(nullptr, x, y, z));
    EXPECT_EQ(x, 1);
    EXPECT_EQ(c.currentSyncValue, 42);
    EXPECT_EQ(c.index, -1);
    EXPECT_EQ(script->next, 0u);  // the sync source was not asked
}

}  // namespace
