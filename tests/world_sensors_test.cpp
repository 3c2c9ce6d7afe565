// sensorData and sensorRGB over sensor containers built by hand.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "sensors/SensorDataMatrix.h"
#include "sensors/SensorExternBase.h"
#include "sensors/SyncDataBase.h"
#include "world/DynamicWorld.h"

namespace {

// A sync source whose value the test sets; it counts how often it is asked.
class SetSync : public SyncDataBase {
public:
    // Not an override but the test's own handle: assigning v between calls is how a test moves the
    // sync value.
    explicit SetSync(double v) : v(v) {}
    double value(QKSLinebyline*) override {
        ++calls;
        return v;
    }
    double getOffset() override { return 0.0; }
    double v;
    int calls = 0;
};

struct SampleDef {
    double sync;
    double m[16];
};

// Rows of a matrix that scales x by s and moves it by t.
SampleDef sample(double sync, double s, double t) {
    // The sixteen values are row by row, so m[0] scales x and m[3] shifts it, while y and z pass
    // unchanged.
    return {sync, {s, 0, 0, t, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}};
}

// A container in use with one pose element per definition, owned by the world it is given to.
SensorExternBase* container(const std::vector<SampleDef>& defs, SetSync* sync) {
    auto* sensor = new SensorExternBase;
    // Room must exist before the loop writes to samples. An empty list leaves count at 0, which
    // gives a container in use that holds nothing.
    sensor->allocate(static_cast<int>(defs.size()));
    for (const SampleDef& def : defs) {
        auto* element = new SensorDataMatrix;
        element->syncValue = def.sync;
        element->matrix.SetTRMatrix4x4(def.m);
        sensor->samples[sensor->count++] = element;
    }
    sensor->syncSource = sync;
    return sensor;
}

// The cast holds because container() puts nothing but SensorDataMatrix into samples.
SensorDataMatrix& element(SensorExternBase* sensor, int i) { return *static_cast<SensorDataMatrix*>(sensor->samples[i]); }

// GoogleTest builds a new fixture for each test, so the changes sensorData makes to x, y, z and
// the world do not carry over.
class WorldSensors : public ::testing::Test {
protected:
    DynamicWorld world{nullptr, false};
    double x = 1.0, y = 2.0, z = 3.0;
};

TEST_F(WorldSensors, ContainersCorrectThePointInListOrder) {
    auto* first = new SetSync(0.0);
    auto* second = new SetSync(5.0);
    // Each container also holds a sample that scales by 9 and shifts by 9 at another sync value,
    // so a wrong lookup would show in x.
    world.sensors.push_back(container({sample(0.0, 2.0, 0.0), sample(1.0, 9.0, 9.0)}, first));
    world.sensors.push_back(container({sample(4.0, 9.0, 9.0), sample(5.0, 1.0, 1.0)}, second));
    world.sensorData(nullptr, x, y, z);
    EXPECT_EQ(x, 3.0);  // (1 * 2) + 1, not (1 + 1) * 2
    EXPECT_EQ(y, 2.0);
    EXPECT_EQ(z, 3.0);
    EXPECT_EQ(world.sensors.front()->index, 0);
    EXPECT_EQ(world.sensors.back()->index, 1);
    EXPECT_EQ(world.sensors.back()->currentSyncValue, 5.0);
}

TEST_F(WorldSensors, WithoutShowPoseThePoseCopyStays) {
    SensorExternBase* sensor = container({sample(0.0, 1.0, 4.0)}, new SetSync(0.0));
    // Differs from the world's initial -1000, so a copy made in spite of showPose would be
    // noticed.
    element(sensor, 0).poseX = 7.0f;
    world.sensors.push_back(sensor);
    world.sensorData(nullptr, x, y, z);
    // The point is still corrected, 1 * 1 + 4; only the copying of the pose depends on showPose.
    EXPECT_EQ(x, 5.0);
    EXPECT_EQ(world.poseX, -1000.0f);
    EXPECT_EQ(world.poseIndex, -1);
    EXPECT_EQ(world.poseSync, -1000.0);
    EXPECT_EQ(world.poseRelativeSync, -1000.0);
    for (double v : world.poseMatrix) EXPECT_EQ(v, 0.0);
}

TEST_F(WorldSensors, ThePoseCopyTakesGivenValuesAndKeepsUnsetOnes) {
    auto* sync = new SetSync(10.0);
    SensorExternBase* sensor = container({sample(10.0, 1.0, 0.5), sample(11.0, 1.0, 0.25)}, sync);
    SensorDataMatrix& e0 = element(sensor, 0);
    e0.poseX = 1.5f;
    e0.poseY = 2.5f;
    e0.poseZ = 3.5f;
    e0.poseAngle = 0.5f;
    SensorDataMatrix& e1 = element(sensor, 1);
    e1.poseX = 4.0f;
    // -1000 marks a value as not given, whereas the NaN on the next line counts as given. After
    // the second call poseY is therefore still 2.5 and poseZ is NaN.
    e1.poseY = -1000.0f;
    e1.poseZ = std::numeric_limits<float>::quiet_NaN();
    e1.poseAngle = 0.75f;
    world.sensors.push_back(sensor);
    world.showPose = true;
    // Subtracted from the sync value to give poseRelativeSync: 10 - 2 = 8 in the first call, 11 -
    // 2 = 9 in the second.
    world.syncOffset = 2.0;

    world.sensorData(nullptr, x, y, z);
    EXPECT_EQ(world.poseIndex, 0);
    EXPECT_EQ(world.poseX, 1.5f);
    EXPECT_EQ(world.poseY, 2.5f);
    EXPECT_EQ(world.poseZ, 3.5f);
    EXPECT_EQ(world.poseAngle, 0.5f);
    EXPECT_EQ(world.poseSync, 10.0);
    EXPECT_EQ(world.poseRelativeSync, 8.0);
    EXPECT_EQ(world.poseMatrix[3], 0.5);
    EXPECT_EQ(world.poseMatrix[0], 1.0);

    // Moves the lookup to the second sample, so the next call copies e1 over what e0 left behind.
    sync->v = 11.0;
    world.sensorData(nullptr, x, y, z);
    EXPECT_EQ(world.poseIndex, 1);
    EXPECT_EQ(world.poseX, 4.0f);
    EXPECT_EQ(world.poseY, 2.5f);  // not given: the previous value stays
    EXPECT_TRUE(std::isnan(world.poseZ));
    EXPECT_EQ(world.poseAngle, 0.75f);
    EXPECT_EQ(world.poseSync, 11.0);
    EXPECT_EQ(world.poseRelativeSync, 9.0);
    EXPECT_EQ(world.poseMatrix[3], 0.25);
}

// The pose fields do not all come from the same container. poseX and poseSync need a sample and so
// stay with the first one, while poseIndex and poseRelativeSync follow the last container even
// though it is empty, giving -1 and 42.
TEST_F(WorldSensors, WithSeveralContainersThePoseComesFromTheLastWithASample) {
    SensorExternBase* full = container({sample(3.0, 1.0, 1.0)}, new SetSync(3.0));
    element(full, 0).poseX = 6.0f;
    world.sensors.push_back(full);
    world.sensors.push_back(container({}, new SetSync(42.0)));  // holds nothing: index -1
    world.showPose = true;

    world.sensorData(nullptr, x, y, z);
    // 1 * 1 + 1 from the first container; the empty one leaves the point alone.
    EXPECT_EQ(x, 2.0);
    EXPECT_EQ(world.poseX, 6.0f);
    EXPECT_EQ(world.poseSync, 3.0);
    EXPECT_EQ(world.poseIndex, -1);
    EXPECT_EQ(world.poseRelativeSync, 42.0);
}

TEST_F(WorldSensors, ColourIsHighlightedByTheFlaggedSample) {
    SensorExternBase* sensor = container({sample(0.0, 1, 0), sample(1.0, 1, 0), sample(2.0, 1, 0)}, new SetSync(1.0));
    element(sensor, 1).flag = 1;
    element(sensor, 1).show = true;
    element(sensor, 2).flag = 1;  // flagged but not shown
    world.sensors.push_back(sensor);
    auto* sync = static_cast<SetSync*>(sensor->syncSource);

    QKrgb colour{200, 100, 50};
    world.sensorRGB(nullptr, colour);
    // The highlight keeps red and clears green and blue, which is why the checks further down can
    // look at green alone.
    EXPECT_EQ(colour.red, 200);
    EXPECT_EQ(colour.green, 0);
    EXPECT_EQ(colour.blue, 0);
    // sensorData does store it, as the 5.0 in the first test shows.
    EXPECT_EQ(sensor->currentSyncValue, 0.0);  // the colour path does not store it
    EXPECT_EQ(world.poseIndex, -1);

    // Value 0 finds a sample without a flag, and value 2 finds one that is flagged but not shown.
    // Both flag and show are needed, so the colour stays.
    for (double v : {0.0, 2.0}) {
        sync->v = v;
        QKrgb plain{200, 100, 50};
        world.sensorRGB(nullptr, plain);
        EXPECT_EQ(plain.green, 100) << v;
    }
}

TEST_F(WorldSensors, TheSameSyncValueIsLookedUpOnce) {
    SensorExternBase* sensor = container({sample(0.0, 1, 0), sample(1.0, 1, 0), sample(2.0, 1, 0)}, new SetSync(1.0));
    world.sensors.push_back(sensor);
    auto* sync = static_cast<SetSync*>(sensor->syncSource);
    QKrgb colour;
    world.sensorRGB(nullptr, colour);
    ASSERT_EQ(sensor->index, 1);

    // A new lookup for 1.0 would now find sample 2.
    element(sensor, 0).syncValue = -2.0;
    element(sensor, 1).syncValue = -1.0;
    element(sensor, 2).syncValue = 1.0;
    world.sensorRGB(nullptr, colour);
    EXPECT_EQ(sensor->index, 1);
    // The source is asked in both calls; what the repeated value saves is the search through the
    // samples.
    EXPECT_EQ(sync->calls, 2);

    // A changed value forces a new search, now over -2, -1 and 1. Sample 2 is 0.1 away and sample
    // 1 is 1.9 away, so index 2 shows that the altered values were read.
    sync->v = 0.9;
    world.sensorRGB(nullptr, colour);
    EXPECT_EQ(sensor->index, 2);
}

TEST_F(WorldSensors, ContainersWithoutAUsableSyncValueLeaveTheColour) {
    SensorExternBase* unused = container({sample(0.0, 1, 0)}, new SetSync(0.0));
    unused->use = false;
    SensorExternBase* noSource = container({sample(0.0, 1, 0)}, nullptr);
    auto* nanSync = new SetSync(1.0);
    SensorExternBase* noValue = container({sample(0.0, 1, 0), sample(1.0, 1, 0)}, nanSync);
    for (SensorExternBase* s : {unused, noSource, noValue}) {
        // Sample 0 would highlight in all three containers, so one that is wrongly consulted would
        // clear green.
        element(s, 0).flag = 1;
        element(s, 0).show = true;
        world.sensors.push_back(s);
    }
    QKrgb colour{200, 100, 50};
    world.sensorRGB(nullptr, colour);  // noValue finds its unflagged sample 1
    // Gives noValue a valid index and last value first, so that the NaN call below has something
    // it could spoil.
    ASSERT_EQ(noValue->index, 1);
    EXPECT_EQ(colour.green, 100);

    nanSync->v = std::numeric_limits<double>::quiet_NaN();
    world.sensorRGB(nullptr, colour);
    EXPECT_EQ(colour.red, 200);
    EXPECT_EQ(colour.green, 100);
    EXPECT_EQ(colour.blue, 50);
    // -1 is the index before any lookup, so these two containers were never searched.
    EXPECT_EQ(unused->index, -1);
    EXPECT_EQ(noSource->index, -1);
    EXPECT_EQ(noValue->index, 1);
    EXPECT_EQ(noValue->lastSyncValue, 1.0);
}

}  // namespace
