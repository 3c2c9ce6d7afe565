// The sample kinds: reading their elements, applying, highlighting, merging into
// a pose element; and the container's ownership of samples and sync source.

#include <cmath>
#include <limits>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <tinyxml.h>

#include "host/qks.h"
#include "sensors/SensorAngleAbs.h"
#include "sensors/SensorDataMatrix.h"
#include "sensors/SensorExternBase.h"
#include "sensors/SensorFlag.h"
#include "sensors/SensorPosXYZ.h"
#include "sensors/SyncDataBase.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// One sample element parsed from text; kept alive with its document.
class Element {
public:
    // TinyXML reports a malformed text through Error(). The check is an EXPECT because gtest's
    // ASSERT macros cannot be used in a constructor, so a test with a bad literal carries on and
    // get() may then hand it a null root. The pointer from get() belongs to doc_ and must not
    // outlive this object.
    explicit Element(const std::string& xml) {
        doc_.Parse(xml.c_str());
        EXPECT_FALSE(doc_.Error()) << doc_.ErrorDesc();
    }
    const TiXmlElement* get() const { return doc_.RootElement(); }

private:
    TiXmlDocument doc_;
};

// Compares the 4x4 forms element by element, so it does not matter how a matrix was built. With
// the default tolerance of 0 the elements must be numerically equal; a NaN on either side fails,
// since no difference involving it is within the tolerance.
void expectMatrixEq(const QKTRMatrix& a, const QKTRMatrix& b, double tolerance = 0.0) {
    double ma[16], mb[16];
    a.GetTRMatrix4x4(ma);
    b.GetTRMatrix4x4(mb);
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(ma[i], mb[i], tolerance) << "element " << i;
}

TEST(SensorPosXYZ, UnitsScaleThePosition) {
    // The raw x is 250: millimetres divide it by 1000 and centimetres by 100, while metres, no
    // unit and a unit that is no length leave it alone. The raw y and z are -2 and 4 times x, so
    // one expected x per unit checks all three axes.
    struct Case {
        int unit;
        double x;
    } cases[] = {{unitMillimeter, 0.25}, {unitCentimeter, 2.5}, {unitMeter, 250.0}, {unitNone, 250.0},
                 {unitDegree, 250.0}};
    Element e(R"(<s><data_sync value="3.5"/><data_x value="250"/><data_y value="-500"/><data_z value="1000"/></s>)");
    for (const Case& c : cases) {
        SensorPosXYZ p;
        ASSERT_TRUE(p.read(e.get(), c.unit, 0, 0));
        EXPECT_EQ(p.syncValue, 3.5);
        EXPECT_DOUBLE_EQ(p.x, c.x) << "unit " << c.unit;
        EXPECT_DOUBLE_EQ(p.y, -2.0 * c.x);
        EXPECT_DOUBLE_EQ(p.z, 4.0 * c.x);
    }
}

TEST(SensorPosXYZ, UnderscoreNameWinsOverColonName) {
    // The colon sync stands before the underscore one, so a reader taking the first match of
    // either spelling would return 9. The choice is made for each name separately: x comes from
    // the underscore form while y falls back to the colon form.
    Element e(R"(<s><data:sync value="9"/><data_sync value="1"/><data:x value="7"/><data_x value="5"/>
                 <data:y value="6"/><data_x value="99"/></s>)");
    SensorPosXYZ p;
    ASSERT_TRUE(p.read(e.get(), unitMeter, 0, 0));
    EXPECT_EQ(p.syncValue, 1.0);
    EXPECT_EQ(p.x, 5.0);  // the first data_x, not data:x nor the later namesake
    EXPECT_EQ(p.y, 6.0);  // only the colon form given
    EXPECT_EQ(p.z, 0.0);
}

TEST(SensorPosXYZ, MissingSyncChildReadsNothing) {
    // The x here is perfectly readable, yet it must stay 0: without a sync child the read returns
    // false and leaves the sample at its initial values.
    Element e(R"(<s><data_x value="5"/></s>)");
    SensorPosXYZ p;
    EXPECT_FALSE(p.read(e.get(), unitMeter, 0, 0));
    EXPECT_EQ(p.syncValue, -1.0);
    EXPECT_EQ(p.x, 0.0);
}

TEST(SensorPosXYZ, UnreadableValuesKeepTheInitialValues) {
    // What decides the return value is that the sync child exists, not that it holds a number. The
    // read succeeds here although syncValue stays at its unset mark of -1.
    Element e(R"(<s><data_sync/><data_x value="abc"/><data_y/></s>)");
    SensorPosXYZ p;
    EXPECT_TRUE(p.read(e.get(), unitMillimeter, 0, 0));
    EXPECT_EQ(p.syncValue, -1.0);
    EXPECT_EQ(p.x, 0.0);
    EXPECT_EQ(p.y, 0.0);
}

TEST(SensorPosXYZ, ApplyAddsThePosition) {
    SensorPosXYZ p;
    p.x = 1;
    p.y = -2;
    p.z = 3;
    double x = 10, y = 20, z = 30;
    EXPECT_TRUE(p.apply(x, y, z));
    EXPECT_EQ(x, 11);
    EXPECT_EQ(y, 18);
    EXPECT_EQ(z, 33);
}

TEST(SensorAngleAbs, DegreesAndRadiansGiveEqualMatrices) {
    Element deg(R"(<s><data_sync value="1"/><data_angle value="90"/></s>)");
    Element rad(R"(<s><data:sync value="1"/><data:angle value="1.5707963267948966"/></s>)");
    SensorAngleAbs a, b;
    ASSERT_TRUE(a.read(deg.get(), unitDegree, 0, 0));
    ASSERT_TRUE(b.read(rad.get(), unitRadian, 0, 0));
    // The angle field keeps the number as written, in the sensor's own unit; only the matrix is
    // independent of the unit. Code that uses angle therefore has to know the unit it was read
    // with.
    EXPECT_EQ(a.angle, 90.0);
    EXPECT_EQ(b.angle, kPi / 2);
    // A tiny tolerance is needed because 90 degrees reaches radians through a multiplication that
    // may round differently from the literal in the other element.
    expectMatrixEq(a.matrix, b.matrix, 1e-15);

    // Rows (cos r, sin r, 0), (-sin r, cos r, 0): the point (1, 0, 0) goes to (0, -1, 0).
    double x = 1, y = 0, z = 5;
    EXPECT_TRUE(a.apply(x, y, z));
    EXPECT_NEAR(x, 0.0, 1e-15);
    EXPECT_NEAR(y, -1.0, 1e-15);
    EXPECT_EQ(z, 5.0);

    SensorDataMatrix ea, eb;
    // The pose angle follows the sample's own unit, 90 here and about 1.5708 for the radian
    // sample, while both merged matrices agree. An angle merge leaves the pose position at its
    // unset mark of -1000.
    EXPECT_TRUE(ea.merge(&a, unitDegree));
    EXPECT_TRUE(eb.merge(&b, unitRadian));
    expectMatrixEq(ea.matrix, eb.matrix, 1e-15);
    expectMatrixEq(ea.matrix, a.matrix, 1e-15);
    EXPECT_EQ(ea.poseAngle, 90.0f);
    EXPECT_EQ(eb.poseAngle, static_cast<float>(kPi / 2));
    EXPECT_EQ(ea.poseX, -1000.0f);
}

TEST(SensorAngleAbs, MissingAngleIsZero) {
    Element e(R"(<s><data_sync value="2"/></s>)");
    SensorAngleAbs a;
    ASSERT_TRUE(a.read(e.get(), unitDegree, 0, 0));
    expectMatrixEq(a.matrix, QKTRMatrix());
}

TEST(SensorFlag, ReadsAWholeNumber) {
    Element e(R"(<s><data_sync value="2"/><data:flag value="1"/></s>)");
    SensorFlag f;
    ASSERT_TRUE(f.read(e.get(), unitFlag, 0, 0));
    EXPECT_EQ(f.flag, 1);
    // Without a flag child the read still succeeds and the flag keeps -1, which differs from both
    // 0 and 1 and so never highlights.
    Element none(R"(<s><data_sync value="2"/></s>)");
    SensorFlag g;
    ASSERT_TRUE(g.read(none.get(), unitFlag, 0, 0));
    EXPECT_EQ(g.flag, -1);
}

TEST(SensorFlag, HighlightsOnlyWithFlagOne) {
    struct Case {
        int flag;
        QKrgb expected;
    } cases[] = {{1, {200, 0, 0}}, {0, {200, 100, 50}}, {-1, {200, 100, 50}}, {2, {200, 100, 50}}};
    for (const Case& c : cases) {
        SensorFlag f;
        f.flag = c.flag;
        QKrgb colour{200, 100, 50};
        EXPECT_TRUE(f.applyRGB(colour));
        EXPECT_EQ(colour.red, c.expected.red) << "flag " << c.flag;
        EXPECT_EQ(colour.green, c.expected.green);
        EXPECT_EQ(colour.blue, c.expected.blue);
        double x = 1, y = 2, z = 3;
        EXPECT_TRUE(f.apply(x, y, z));
        EXPECT_EQ(x + y + z, 6.0);
    }
}

TEST(SensorDataMatrix, HighlightFactorsTruncateAndStayInRange) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Each channel is multiplied by its factor, cut to a whole number and held within 0 to 255.
    // From (200, 100, 50): 0.999 * 100 = 99.9 gives 99, 1.2749 * 200 = 254.98 gives 254, 2.0 * 200
    // = 400 gives 255 and -0.001 * 100 gives 0. NaN becomes 0, and the infinities go to the ends
    // of the range.
    struct Case {
        double red, green, blue;
        QKrgb expected;
    } cases[] = {
        {1.0, 0.0, 0.0, {200, 0, 0}},     {0.5, 0.999, 1.0, {100, 99, 50}}, {2.0, 3.0, 10.0, {255, 255, 255}},
        {1.2749, 0.0, 0.0, {254, 0, 0}},  {-1.0, -0.001, 0.0, {0, 0, 0}},   {nan, inf, -inf, {0, 255, 0}},
    };
    for (const Case& c : cases) {
        SensorDataMatrix m;
        m.flag = 1;
        m.show = true;
        m.factorRed = c.red;
        m.factorGreen = c.green;
        m.factorBlue = c.blue;
        QKrgb colour{200, 100, 50};
        EXPECT_TRUE(m.applyRGB(colour));
        EXPECT_EQ(colour.red, c.expected.red) << c.red;
        EXPECT_EQ(colour.green, c.expected.green) << c.green;
        EXPECT_EQ(colour.blue, c.expected.blue) << c.blue;
    }
}

TEST(SensorDataMatrix, HighlightNeedsShowAndFlagOne) {
    struct Case {
        bool show;
        int flag;
        bool changes;
    } cases[] = {{true, 1, true}, {false, 1, false}, {true, 0, false}, {true, -1, false}};
    for (const Case& c : cases) {
        SensorDataMatrix m;
        m.show = c.show;
        m.flag = c.flag;
        QKrgb colour{200, 100, 50};
        m.applyRGB(colour);
        // The factors are left at their initial values, with which a highlight turns green from
        // 100 to 0, so green alone shows whether it happened.
        EXPECT_EQ(colour.green == 0, c.changes) << c.show << " " << c.flag;
    }
}

TEST(SensorDataMatrix, ReadTakesColonNamesOnly) {
    Element e(R"(<s><data_sync value="1"/><data:sync value="4"/><data_x value="1"/><data:x value="250"/>
                 <data:y value="500"/><data:angle value="90"/></s>)");
    SensorDataMatrix pos;
    // The third argument selects what is read from the same element: 2 takes the position, 1 the
    // angle, and 7 neither, leaving the identity although the read succeeds. The sync value is 4,
    // from the colon name, although the underscore name comes first.
    ASSERT_TRUE(pos.read(e.get(), unitMillimeter, 2, 0));
    EXPECT_EQ(pos.syncValue, 4.0);
    double m[16];
    pos.matrix.GetTRMatrix4x4(m);
    // The translation sits in the last column of the row-ordered 4x4 form, at 3, 7 and 11.
    // Millimetres turn 250 into 0.25. Only the matrix is filled by a read; the pose fields wait
    // for a merge.
    EXPECT_DOUBLE_EQ(m[3], 0.25);
    EXPECT_DOUBLE_EQ(m[7], 0.5);
    EXPECT_EQ(m[11], 0.0);
    EXPECT_EQ(m[0], 1.0);  // no rotation with part == 2
    EXPECT_EQ(pos.poseX, -1000.0f);

    SensorDataMatrix rot;
    ASSERT_TRUE(rot.read(e.get(), unitDegree, 1, 0));
    QKTRMatrix expected;
    expected.SetRotate(0, 0, 1, kPi / 2);
    expectMatrixEq(rot.matrix, expected, 1e-15);

    SensorDataMatrix other;
    ASSERT_TRUE(other.read(e.get(), unitDegree, 7, 0));
    expectMatrixEq(other.matrix, QKTRMatrix());

    Element underscoreOnly(R"(<s><data_sync value="1"/><data:x value="2"/></s>)");
    SensorDataMatrix none;
    EXPECT_FALSE(none.read(underscoreOnly.get(), unitMeter, 2, 0));
    EXPECT_EQ(none.syncValue, -1.0);
}

// Samples built in code; the merges below use them in both sensor orders.
SensorPosXYZ position(double sync, double x, double y, double z) {
    SensorPosXYZ p;
    p.syncValue = sync;
    p.x = x;
    p.y = y;
    p.z = z;
    return p;
}

// Sets angle and matrix from the same radians, because the tests check both after a merge. Samples
// made here must be merged with unitRadian.
SensorAngleAbs angleSample(double sync, double radians) {
    SensorAngleAbs a;
    a.syncValue = sync;
    a.angle = radians;
    a.matrix.SetRotate(0, 0, 1, radians);
    return a;
}

TEST(SensorDataMatrix, PositionMergeKeepsTheRotation) {
    const SensorAngleAbs a = angleSample(4, 0.3);
    const SensorPosXYZ p = position(4, 1.5, -2.0, 3.25);
    QKTRMatrix expected;
    expected.SetRotate(0, 0, 1, 0.3);
    expected.transX = 1.5;
    expected.transY = -2.0;
    expected.transZ = 3.25;
    // The translation fields are written directly, so CalcTR has to follow them before the matrix
    // is compared.
    expected.CalcTR();

    SensorDataMatrix angleFirst;
    EXPECT_TRUE(angleFirst.merge(&a, unitRadian));
    EXPECT_TRUE(angleFirst.merge(&p, unitMeter));
    // Exact equality in both orders: whichever sensor arrives second must leave the other's part
    // of the matrix untouched, bit for bit in value.
    expectMatrixEq(angleFirst.matrix, expected);

    SensorDataMatrix positionFirst;
    EXPECT_TRUE(positionFirst.merge(&p, unitMeter));
    EXPECT_TRUE(positionFirst.merge(&a, unitRadian));
    expectMatrixEq(positionFirst.matrix, expected);

    for (const SensorDataMatrix* m : {&angleFirst, &positionFirst}) {
        EXPECT_EQ(m->syncValue, 4.0);
        EXPECT_EQ(m->poseX, 1.5f);
        EXPECT_EQ(m->poseY, -2.0f);
        EXPECT_EQ(m->poseZ, 3.25f);
        // The pose fields are floats. 1.5, -2 and 3.25 survive the narrowing exactly, whereas 0.3
        // has to be compared with 0.3f.
        EXPECT_EQ(m->poseAngle, 0.3f);
    }

    // A second position replaces the translation and keeps the rotation again.
    const SensorPosXYZ q = position(4, 7, 8, 9);
    EXPECT_TRUE(angleFirst.merge(&q, unitMeter));
    double m[16];
    angleFirst.matrix.GetTRMatrix4x4(m);
    EXPECT_EQ(m[3], 7.0);
    EXPECT_EQ(m[7], 8.0);
    EXPECT_EQ(m[11], 9.0);
    EXPECT_EQ(m[0], std::cos(0.3));
    EXPECT_EQ(m[1], std::sin(0.3));
}

TEST(SensorDataMatrix, MismatchedSyncValueChangesNothing) {
    SensorDataMatrix element;
    const SensorPosXYZ p = position(4, 1, 2, 3);
    ASSERT_TRUE(element.merge(&p, unitMeter));
    const SensorAngleAbs late = angleSample(5, 1.0);
    // The element took sync value 4 from the position, so a sample with 5 belongs to another
    // moment. It is refused before anything is written: the pose angle stays unset and the
    // rotation stays the identity.
    EXPECT_FALSE(element.merge(&late, unitRadian));
    EXPECT_EQ(element.syncValue, 4.0);
    EXPECT_EQ(element.poseAngle, -1000.0f);
    double m[16];
    element.matrix.GetTRMatrix4x4(m);
    EXPECT_EQ(m[0], 1.0);
    EXPECT_EQ(m[1], 0.0);

    SensorFlag nanFlag;
    // NaN equals nothing, so such a sample can never match an element whose sync value is set. The
    // element's own flag starts at 0, unlike the -1 of SensorFlag.
    nanFlag.syncValue = std::numeric_limits<double>::quiet_NaN();
    nanFlag.flag = 1;
    EXPECT_FALSE(element.merge(&nanFlag, unitFlag));
    EXPECT_EQ(element.flag, 0);
}

TEST(SensorDataMatrix, UnsetSyncValueTakesTheNextSensors) {
    SensorDataMatrix element;
    SensorFlag unsynced;  // syncValue -1: its element had no sync child
    unsynced.flag = 1;
    // The element still has -1 after this merge, so it counts as unset and accepts the position
    // with 6 next, taking over that value. The flag merged earlier is kept.
    EXPECT_TRUE(element.merge(&unsynced, unitFlag));
    EXPECT_EQ(element.syncValue, -1.0);
    EXPECT_EQ(element.flag, 1);
    const SensorPosXYZ p = position(6, 1, 2, 3);
    EXPECT_TRUE(element.merge(&p, unitMillimeter));  // a merge does not rescale positions
    EXPECT_EQ(element.syncValue, 6.0);
    EXPECT_EQ(element.poseX, 1.0f);
}

TEST(SensorDataMatrix, HugePositionsNarrowToInfinity) {
    SensorDataMatrix element;
    // A float ends near 3.4e38 and its smallest positive value is about 1.4e-45, so these doubles
    // leave the range at both ends.
    const SensorPosXYZ p = position(1, 1e300, -1e300, 1e-300);
    EXPECT_TRUE(element.merge(&p, unitMeter));
    EXPECT_EQ(element.poseX, std::numeric_limits<float>::infinity());
    EXPECT_EQ(element.poseY, -std::numeric_limits<float>::infinity());
    EXPECT_EQ(element.poseZ, 0.0f);
}

// Counts its destructions, so that the container's ownership shows.
struct Counted : SensorDataBase {
    explicit Counted(int* deaths) : deaths(deaths) {}
    ~Counted() override { ++*deaths; }
    int type() override { return 0; }
    bool apply(double&, double&, double&) override { return true; }
    bool applyRGB(QKrgb&) override { return true; }
    bool reserved() override { return true; }
    bool read(const TiXmlElement*, int, int, int) override { return true; }
    int* deaths;
};

struct CountedSync : SyncDataBase {
    explicit CountedSync(int* deaths) : deaths(deaths) {}
    ~CountedSync() override { ++*deaths; }
    double value(QKSLinebyline*) override { return 0.0; }
    // A fixed, recognisable offset, so that a test can tell when the container took its syncOffset
    // from this source.
    double getOffset() override { return 7.0; }
    int* deaths;
};

TEST(SensorExternBase, OwnsSamplesArrayAndSyncSource) {
    int samples = 0, syncs = 0;
    {
        SensorExternBase c;
        // Only three of the four slots get filled, so releasing the array must also cope with a
        // null slot. The caller raises count itself, and every pointer stored becomes the
        // container's to delete.
        c.allocate(4);
        EXPECT_EQ(c.capacity, 4);
        EXPECT_EQ(c.count, 0);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(c.samples[i], nullptr);
        for (int i = 0; i < 3; ++i) c.samples[c.count++] = new Counted(&samples);
        c.syncSource = new CountedSync(&syncs);

        // Samples and sync source have separate lifetimes: a new allocation destroys the three
        // samples but not the source, which goes only with the container. The fourth sample and
        // the source die at the end of the block.
        c.allocate(2);  // discards the earlier samples
        EXPECT_EQ(samples, 3);
        EXPECT_EQ(c.capacity, 2);
        EXPECT_EQ(c.count, 0);
        c.samples[c.count++] = new Counted(&samples);
        EXPECT_EQ(syncs, 0);
    }
    EXPECT_EQ(samples, 4);
    EXPECT_EQ(syncs, 1);
}

TEST(SensorExternBase, EmptyContainersAreHarmless) {
    SensorExternBase c;
    c.clearSamples();
    c.clearSamples();
    c.allocate(0);
    EXPECT_EQ(c.samples, nullptr);
    EXPECT_EQ(c.capacity, 0);
    EXPECT_EQ(c.count, 0);
    // A negative size counts as zero, so nothing is allocated and capacity never turns negative.
    c.allocate(-3);
    EXPECT_EQ(c.capacity, 0);
    double x = 1, y = 2, z = 3;
    EXPECT_TRUE(c.evaluate(nullptr, x, y, z));  // no sync source: nothing applied
    EXPECT_EQ(x, 1);
    EXPECT_EQ(c.index, -1);
}

TEST(SensorExternBase, SetSyncWithOtherTypesMakesNoSource) {
    SensorExternBase c;
    int syncs = 0;
    c.syncSource = new CountedSync(&syncs);
    c.syncOffset = 12.0;
    // The time fields and the type are stored even when the type makes no source. The offset is
    // then asked again from the existing source, which replaces the 12 set by hand with 7.
    c.setSync("pps", nullptr, 1, 2, 3.5, false);
    EXPECT_EQ(c.syncType, "pps");
    EXPECT_EQ(c.syncHour, 1);
    EXPECT_EQ(c.syncMinute, 2);
    EXPECT_EQ(c.syncSecond, 3.5);
    EXPECT_EQ(syncs, 0);  // the source stays
    EXPECT_EQ(c.syncOffset, 7.0);  // taken from the source that stays
    // The type is compared with its case: "Time" is not "time", so the existing source is not
    // replaced.
    c.setSync("Time", nullptr, 0, 0, 0, false);
    EXPECT_EQ(syncs, 0);
}

}  // namespace
