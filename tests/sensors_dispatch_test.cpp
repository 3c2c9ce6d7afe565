// A container calls its time source and its pose elements directly; whatever it
// holds besides them must still be called through the base classes.

#include <vector>

#include <gtest/gtest.h>

#include "host/qks.h"
#include "sensors/SensorDataMatrix.h"
#include "sensors/SensorExternBase.h"
#include "sensors/SensorPosXYZ.h"
#include "sensors/SyncDataBase.h"

namespace {

// Hands out a scripted sync value per call.
struct Script : SyncDataBase {
    std::vector<double> values;
    std::size_t next = 0;
    double value(QKSLinebyline*) override { return values.at(next++); }
    double getOffset() override { return 0.0; }
};

// Pose element i at sync value 10 * i: a translation by (i + 1, 0, 0) and, when show, a highlight.
SensorDataMatrix* poseElement(int i, bool show) {
    auto* e = new SensorDataMatrix;
    e->syncValue = 10.0 * i;
    e->matrix.m[3] = i + 1;
    e->matrix.m[7] = 0.5;
    e->flag = 1;
    e->show = show;
    e->factorRed = 0.5;
    e->factorGreen = 0.25;
    e->factorBlue = 0.125;
    return e;
}

// Three pose elements, then a position sample at sync value 30 that moves by (100, 200, 300).
void fillMixed(SensorExternBase& c) {
    c.allocate(4);
    for (int i = 0; i < 3; ++i) c.samples[c.count++] = poseElement(i, i == 1);
    auto* p = new SensorPosXYZ;
    p->syncValue = 30.0;
    p->x = 100;
    p->y = 200;
    p->z = 300;
    c.samples[c.count++] = p;
}

struct Expected {
    double point[3];
    QKrgb colour;
};

// Each sample as applied through its own virtual functions.
Expected throughBase(SensorDataBase& sample) {
    Expected e{{1.0, 2.0, 3.0}, {}};
    e.colour.red = 200;
    e.colour.green = 100;
    e.colour.blue = 50;
    sample.apply(e.point[0], e.point[1], e.point[2]);
    sample.applyRGB(e.colour);
    return e;
}

TEST(Dispatch, PreparedContainerAppliesEverySampleAsItsOwnApply) {
    for (bool prepared : {false, true}) {
        SensorExternBase c;
        fillMixed(c);
        if (prepared) c.prepare();
        auto* script = new Script;
        script->values = {0, 10, 20, 30};
        c.syncSource = script;
        for (int i = 0; i < 4; ++i) {
            const Expected want = throughBase(*c.samples[i]);
            double x = 1.0, y = 2.0, z = 3.0;
            c.evaluate(nullptr, x, y, z);
            ASSERT_EQ(c.index, i);
            EXPECT_EQ(x, want.point[0]) << prepared << " " << i;
            EXPECT_EQ(y, want.point[1]) << prepared << " " << i;
            EXPECT_EQ(z, want.point[2]) << prepared << " " << i;
            QKrgb colour;
            colour.red = 200;
            colour.green = 100;
            colour.blue = 50;
            c.applySampleRGB(i, colour);
            EXPECT_EQ(colour.red, want.colour.red) << prepared << " " << i;
            EXPECT_EQ(colour.green, want.colour.green) << prepared << " " << i;
            EXPECT_EQ(colour.blue, want.colour.blue) << prepared << " " << i;
        }
        // The position sample really moved the point, the highlight really changed the colour.
        EXPECT_EQ(throughBase(*c.samples[3]).point[0], 101.0);
        const QKrgb lit = throughBase(*c.samples[1]).colour;
        EXPECT_FALSE(lit.red == 200 && lit.green == 100 && lit.blue == 50);
    }
}

TEST(Dispatch, SamplesAddedAfterPrepareAreCalledThroughTheBase) {
    SensorExternBase c;
    c.allocate(3);
    c.samples[c.count++] = poseElement(0, false);
    c.prepare();
    auto* p = new SensorPosXYZ;
    p->syncValue = 10.0;
    p->x = 7;
    c.samples[c.count++] = p;
    double x = 0, y = 0, z = 0;
    c.updateIndex(10.0);
    ASSERT_EQ(c.index, 1);
    c.applySample(c.index, x, y, z);
    EXPECT_EQ(x, 7.0);
    EXPECT_EQ(y, 0.0);
}

TEST(Dispatch, RefilledContainerForgetsItsPoseElements) {
    SensorExternBase c;
    fillMixed(c);
    c.prepare();
    c.allocate(1);
    auto* p = new SensorPosXYZ;
    p->syncValue = 0.0;
    p->z = -4;
    c.samples[c.count++] = p;
    double x = 1, y = 1, z = 1;
    c.updateIndex(0.0);
    ASSERT_EQ(c.index, 0);
    c.applySample(0, x, y, z);
    EXPECT_EQ(x, 1.0);
    EXPECT_EQ(z, -3.0);
}

TEST(Dispatch, TimeSourceReplacedFromOutsideIsCalled) {
    SensorExternBase c;
    fillMixed(c);
    c.setSync("time", nullptr, 0, 0, 0.0, false);
    ASSERT_NE(c.syncSource, nullptr);
    auto* script = new Script;
    script->values = {20, 30};
    SyncDataBase* made = c.syncSource;
    c.syncSource = script;
    delete made;
    EXPECT_EQ(c.syncValue(nullptr), 20.0);
    EXPECT_EQ(c.syncValue(nullptr), 30.0);
    EXPECT_EQ(script->next, 2u);
}

// index set from outside to a place that holds no sample: the point stays as it is.
TEST(Dispatch, IndexSetOutsideTheSamplesLeavesThePoint) {
    for (bool prepared : {false, true}) {
        SensorExternBase c;
        fillMixed(c);
        if (prepared) c.prepare();
        auto* script = new Script;
        script->values = {20, 20};
        c.syncSource = script;
        double x = 1.0, y = 2.0, z = 3.0;
        c.evaluate(nullptr, x, y, z);
        ASSERT_EQ(c.index, 2);
        // The same sync value again: the lookup keeps whatever index holds.
        c.index = c.count + 3;
        x = 1.0, y = 2.0, z = 3.0;
        const SensorExternBase::PointSample on = c.evaluatePoint(nullptr, x, y, z);
        EXPECT_EQ(on.sample, nullptr) << prepared;
        EXPECT_EQ(x, 1.0) << prepared;
        EXPECT_EQ(y, 2.0) << prepared;
        EXPECT_EQ(z, 3.0) << prepared;
        EXPECT_EQ(c.index, c.count + 3) << prepared;
    }
}

// Out of line, so that the compiler does not follow the script into the time branch.
[[gnu::noinline]] Script* newScript(double value) {
    auto* script = new Script;
    script->values = {value};
    return script;
}

TEST(Dispatch, SourceMadeAfterTheTimeSourceIsDeletedIsCalled) {
    // The replacement may well get the freed address of the time source.
    for (int round = 0; round < 4; ++round) {
        SensorExternBase c;
        c.setSync("time", nullptr, 0, 0, 0.0, false);
        ASSERT_NE(c.syncSource, nullptr);
        delete c.syncSource;
        Script* script = newScript(round + 0.5);
        c.syncSource = script;
        EXPECT_EQ(c.syncValue(nullptr), round + 0.5);
        EXPECT_EQ(script->next, 1u);
    }
}

}  // namespace
