// Poses interpolated in time between two samples, and every place where the nearest
// sample is kept instead.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "sensors/SensorDataMatrix.h"
#include "sensors/SensorExternBase.h"
#include "sensors/SyncDataBase.h"
#include "support/ScanBuilder.h"
#include "support/SensorConfig.h"
#include "support/TempDir.h"
#include "support/WorldReadout.h"
#include "world/DynamicWorld.h"

namespace {

using testsupport::sameBits;

constexpr double kPi = 3.14159265358979323846;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A sync source giving the value the test sets.
class FixedSync : public SyncDataBase {
public:
    double value(QKSLinebyline*) override { return v; }
    double getOffset() override { return 0.0; }
    double v = 0.0;
};

// A pose element: turned by degrees about z and moved by (x, y); tilted: turned about x instead.
struct PoseDef {
    double sync;
    double degrees;
    double x = 0.0, y = 0.0;
    bool positionGiven = true;
    bool tilted = false;
};

// The caller owns the returned element. Both matrices are written row by row with the shift in the
// fourth column, so the matrix moves a point by (x, y) whichever axis it turns about.
SensorDataMatrix* poseElement(const PoseDef& d) {
    auto* e = new SensorDataMatrix;
    e->syncValue = d.sync;
    const double c = std::cos(d.degrees * kPi / 180.0), s = std::sin(d.degrees * kPi / 180.0);
    const double aboutZ[16] = {c, -s, 0, d.x, s, c, 0, d.y, 0, 0, 1, 0, 0, 0, 0, 1};
    const double aboutX[16] = {1, 0, 0, d.x, 0, c, -s, d.y, 0, s, c, 0, 0, 0, 0, 1};
    e->matrix.SetTRMatrix4x4(d.tilted ? aboutX : aboutZ);
    e->poseAngle = static_cast<float>(d.degrees);
    // Without a given position poseX and poseY keep their constructed values, while the matrix
    // still shifts by d.x and d.y. The two elements then differ only in the pose members, which is
    // what the case OneEndWithoutAPosition relies on.
    if (d.positionGiven) {
        e->poseX = static_cast<float>(d.x);
        e->poseY = static_cast<float>(d.y);
    }
    return e;
}

// A container in use over the given pose elements, prepared as after reading them.
SensorExternBase* container(const std::vector<PoseDef>& defs, bool interpolate) {
    // The container comes back as a plain pointer: tests either put it in a unique_ptr or push it
    // into a world's list. The samples and the sync source are in place before prepare() runs, and
    // interpolation is switched on last.
    auto* s = new SensorExternBase;
    s->allocate(static_cast<int>(defs.size()));
    for (const PoseDef& d : defs) s->samples[s->count++] = poseElement(d);
    s->syncSource = new FixedSync;
    s->prepare();
    s->setInterpolation(interpolate);
    return s;
}

// The start values are the point fed to every evaluation. Its three coordinates differ, so a
// mixed-up axis or a wrong sign in the turn shows in the result.
struct Point {
    double x = 1.0, y = 2.0, z = 3.0;
};

// Works only on containers made by container(), because the cast takes the sync source to be a
// FixedSync. The null reader does no harm there, as FixedSync ignores its argument and returns v.
Point evaluateAt(SensorExternBase& s, double v) {
    static_cast<FixedSync*>(s.syncSource)->v = v;
    Point p;
    s.evaluate(nullptr, p.x, p.y, p.z);
    return p;
}

// The expected pose is given as a turn in degrees and a shift; segment is the index of the earlier
// of the two samples around v, so 1.5 s in kDrive lies in segment 1.
struct ExactCase {
    const char* name;
    std::vector<PoseDef> samples;
    double v;
    double degrees, dx, dy;  // the pose expected at v
    int segment;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name on a failure
// instead of the raw bytes of the struct.
void PrintTo(const ExactCase& c, std::ostream* os) { *os << c.name; }

class InterpolatedPose : public ::testing::TestWithParam<ExactCase> {};

TEST_P(InterpolatedPose, TurnsAndMovesTheShareOfTheWayTheTimeHasGone) {
    const ExactCase& c = GetParam();
    std::unique_ptr<SensorExternBase> s(container(c.samples, true));
    const Point p = evaluateAt(*s, c.v);
    const double a = c.degrees * kPi / 180.0;
    EXPECT_NEAR(p.x, std::cos(a) * 1.0 - std::sin(a) * 2.0 + c.dx, 1e-12);
    EXPECT_NEAR(p.y, std::sin(a) * 1.0 + std::cos(a) * 2.0 + c.dy, 1e-12);
    // Compared exactly, unlike x and y: a turn about z with no shift along it must leave the
    // height untouched.
    EXPECT_EQ(p.z, 3.0);
    EXPECT_TRUE(s->lastInterpolated());
    EXPECT_EQ(s->segmentStart(), c.segment);
}

// x 0 -> 10 m and the heading 0 -> 90 degrees in the first second; then y 0 -> 10 m
// and on to 180 degrees.
const std::vector<PoseDef> kDrive = {{0.0, 0.0}, {1.0, 90.0, 10.0}, {2.0, 180.0, 10.0, 10.0}};

// Headings take the short way round. From 170 to -170 degrees is 20 degrees forward, so a quarter
// of the way is 175; from -170 to 170 is 20 degrees back, so three quarters is -185. Interpolating
// the plain numbers would instead swing through 0. Angles beyond 180 are fine as expectations,
// since only their sine and cosine are compared.
INSTANTIATE_TEST_SUITE_P(
    Samples, InterpolatedPose,
    ::testing::Values(ExactCase{"AQuarterIntoTheFirstSecond", kDrive, 0.25, 22.5, 2.5, 0.0, 0},
                      ExactCase{"NearerTheSecondSample", kDrive, 0.75, 67.5, 7.5, 0.0, 0},
                      ExactCase{"InTheSecondSegment", kDrive, 1.5, 135.0, 10.0, 5.0, 1},
                      ExactCase{"ForwardAcrossPlusMinus180", {{0.0, 170.0}, {1.0, -170.0}}, 0.25, 175.0, 0.0, 0.0, 0},
                      ExactCase{"BackAcrossPlusMinus180", {{0.0, -170.0}, {1.0, 170.0}}, 0.75, -185.0, 0.0, 0.0, 0},
                      ExactCase{"HalfWayAcross180", {{0.0, 170.0}, {1.0, -170.0}}, 0.5, 180.0, 0.0, 0.0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// The sync values in at are evaluated in the order listed, on the same two containers, so lookup
// state left by one value is carried into the next.
struct FallbackCase {
    const char* name;
    std::vector<PoseDef> samples;
    std::vector<double> at;
};

void PrintTo(const FallbackCase& c, std::ostream* os) { *os << c.name; }

class NearestSampleKept : public ::testing::TestWithParam<FallbackCase> {};

TEST_P(NearestSampleKept, BitForBit) {
    const FallbackCase& c = GetParam();
    // Two separate containers are built from the same definitions, since evaluating changes a
    // container's lookup state. Both see the same sequence of values, so the only difference
    // between them is the interpolation switch.
    std::unique_ptr<SensorExternBase> nearest(container(c.samples, false));
    std::unique_ptr<SensorExternBase> interpolating(container(c.samples, true));
    for (double v : c.at) {
        SCOPED_TRACE(v);
        const Point a = evaluateAt(*nearest, v);
        const Point b = evaluateAt(*interpolating, v);
        EXPECT_TRUE(sameBits(a.x, b.x) && sameBits(a.y, b.y) && sameBits(a.z, b.z))
            << a.x << " " << a.y << " vs " << b.x << " " << b.y;
        EXPECT_EQ(interpolating->index, nearest->index);
        // At a sample's own time the interpolation starts from it and may count as one.
        bool atASample = false;
        // A NaN sync value never equals v, so a NaN sample cannot excuse a value from the check
        // below.
        for (const PoseDef& d : c.samples) atASample = atASample || d.sync == v;
        if (!atASample) {
            EXPECT_FALSE(interpolating->lastInterpolated());
        }
    }
}

// Some values here do lie between two usable neighbours, and the nearest sample is still expected.
// In NotAscending, 0.4 lies between the first two samples, 0 and 2, but the later step back to 1
// rules out interpolation there too. In OneEndWithoutAPosition the last false is positionGiven; in
// ATurnNotAboutZ the last true is tilted.
INSTANTIATE_TEST_SUITE_P(
    Samples, NearestSampleKept,
    ::testing::Values(
        FallbackCase{"AtTheSamplesAndOutsideTheirSpan", kDrive, {-0.5, 0.0, 1.0, 2.0, 2.5, 1e300}},
        FallbackCase{"BesideADuplicate", {{0.0, 0.0}, {1.0, 90.0, 10.0}, {1.0, 80.0, 5.0}, {2.0, 0.0}},
                     {0.5, 1.0, 1.5}},
        FallbackCase{"WithANaNSyncValue", {{0.0, 0.0}, {kNaN, 90.0, 10.0}, {2.0, 180.0}}, {0.4, 1.5}},
        FallbackCase{"NotAscending", {{0.0, 0.0}, {2.0, 90.0, 10.0}, {1.0, 45.0}, {3.0, 0.0}}, {0.4, 1.2, 1.7, 2.6}},
        FallbackCase{"OneEndWithoutAPosition", {{0.0, 0.0}, {1.0, 90.0, 10.0, 0.0, false}}, {0.3, 0.7}},
        FallbackCase{"ATurnNotAboutZ", {{0.0, 0.0}, {1.0, 30.0, 10.0, 0.0, true, true}}, {0.3, 0.7}}),
    [](const auto& info) { return std::string(info.param.name); });

// Colours and the published pose come from the nearest sample in both modes.
TEST(Interpolation, FlagsColoursAndThePoseStayTheNearestSamples) {
    DynamicWorld nearest{nullptr, false}, interpolating{nullptr, false};
    for (DynamicWorld* w : {&nearest, &interpolating}) {
        // The container starts with interpolation off and is switched through its world further
        // down, so the world has to pass the setting on to containers already in its list.
        SensorExternBase* s = container(kDrive, false);
        auto* flagged = static_cast<SensorDataMatrix*>(s->samples[1]);
        flagged->flag = 1;
        flagged->show = true;
        w->sensors.push_back(s);
        w->showPose = true;
    }
    interpolating.setInterpolation(true);
    int moved = 0, highlighted = 0;
    // The values run from -0.49 to 2.51 s, which takes in the stretches before the first and after
    // the last sample. The 40 values from 0.01 to 1.96 s lie between samples.
    for (int k = -10; k <= 50; ++k) {
        const double v = 0.05 * k + 0.01;  // no ties between two samples
        SCOPED_TRACE(v);
        double a[3] = {1, 2, 3}, b[3] = {1, 2, 3};
        QKrgb ca{200, 100, 50}, cb{200, 100, 50};
        // Both worlds get the same time before either is read. Each then takes its point callback
        // before its colour callback, so the colour belongs to the sample just found.
        for (DynamicWorld* w : {&nearest, &interpolating}) static_cast<FixedSync*>(w->sensors.front()->syncSource)->v = v;
        nearest.sensorData(nullptr, a[0], a[1], a[2]);
        nearest.sensorRGB(nullptr, ca);
        interpolating.sensorData(nullptr, b[0], b[1], b[2]);
        interpolating.sensorRGB(nullptr, cb);
        // Counts the points where interpolation gave another position, to show that the
        // comparisons below ran on worlds that really differed.
        moved += !sameBits(a, b);
        highlighted += ca.green == 0;
        EXPECT_TRUE(ca.red == cb.red && ca.green == cb.green && ca.blue == cb.blue);
        EXPECT_EQ(interpolating.poseIndex, nearest.poseIndex);
        EXPECT_EQ(interpolating.poseX, nearest.poseX);
        EXPECT_EQ(interpolating.poseAngle, nearest.poseAngle);
        EXPECT_EQ(interpolating.poseSync, nearest.poseSync);
        EXPECT_EQ(interpolating.poseRelativeSync, nearest.poseRelativeSync);
        EXPECT_TRUE(sameBits(interpolating.poseMatrix, nearest.poseMatrix));
    }
    // Without this lower bound the test would also pass if interpolation did nothing at all.
    EXPECT_GT(moved, 20);
    EXPECT_EQ(highlighted, 20);  // 0.51 to 1.46 s: sample 1 is the nearest
}

// 10 lines 100 ms apart of 4 points, line 6 without a record.
std::string writeScan(const testsupport::TempDir& dir) {
    qks::ScanData scan = testsupport::makeScan(10, 4);
    scan.lines[6].hasRecord = false;
    scan.lines[6].record.clear();
    return testsupport::writeScan(dir, "scan.qks", scan);
}

// The members' order matters: they are destroyed in reverse, so the reader goes before the
// directory holding its scan. The world is a plain pointer that this struct does not free.
struct Installed {
    testsupport::TempDir dir;
    testsupport::ReaderPtr reader;
    DynamicWorld* world = nullptr;
    explicit Installed(const std::string& config) {
        const std::string scan = writeScan(dir);
        // The configuration must lie beside the scan, under the scan's name with the extension
        // replaced, before DynamicInstall runs, because the world takes its sensors from it.
        testsupport::writeFile(dir.file("scan.user.qkpos"), config);
        reader = testsupport::openScanFile(scan);
        world = DynamicInstall(reader.get(), false);
    }
};

// Lines 5 and 9 have no following stamp: with interpolation their points take the
// period of the line before, without it they all get the line's own time.
TEST(Interpolation, ALineWithoutAFollowingStampTakesThePeriodBeforeItOnlyWhenInterpolating) {
    // x = 10 m/s * t.
    Installed in(testsupport::sensorConfiguration({{"PosXYZ", "m", {{"0", 0.0}, {"0.5", 5.0}, {"1", 10.0}}}}));
    ASSERT_NE(in.world, nullptr);
    ASSERT_EQ(in.world->sensors.size(), 1u);
    const SensorExternBase& sensor = *in.world->sensors.front();
    for (bool interpolate : {true, false}) {
        SCOPED_TRACE(interpolate ? "interpolated" : "nearest");
        in.world->setInterpolation(interpolate);
        int points = 0;
        testsupport::forEachPoint(in.reader.get(), [&](int line, int p, double x, double y, double, QKrgb) {
            ++points;
            SCOPED_TRACE(std::to_string(line) + "/" + std::to_string(p));
            EXPECT_EQ(y, line);
            if (line == 6) {
                EXPECT_EQ(x, p);
                return;
            }
            const bool lastOfARun = line == 5 || line == 9;
            const double t = line / 10.0 + (lastOfARun && !interpolate ? 0.0 : p / 40.0);
            EXPECT_NEAR(sensor.currentSyncValue, t, 1e-12);
            if (interpolate) {
                EXPECT_NEAR(x, p + 10.0 * t, 1e-12);
            }
        });
        // The checks sit in a callback, so this makes sure it ran for all 10 lines of 4 points.
        EXPECT_EQ(points, 40);
    }
}

// Without the call, or switched off again after reading with it, every point, colour
// and pose member is what a world that never heard of it gives.
TEST(Interpolation, OffItChangesNothingBitForBit) {
    std::vector<std::pair<std::string, double>> pos, angle;
    for (int i = 0; i <= 4; ++i) {
        // The ends are spelled out because the formula fails at i = 4, where it would give "0.100"
        // instead of one second.
        const std::string sync = i == 0 ? "0" : i == 4 ? "1" : "0." + std::to_string(25 * i);
        // The positions 0, 2, 8, 18 and 32 m are unevenly spaced, so every segment has its own
        // speed.
        pos.emplace_back(sync, 2.0 * i * i);
        angle.emplace_back(sync, 30.0 * i);
    }
    const std::string config = testsupport::sensorConfiguration({{"PosXYZ", "m", pos}, {"AngleZ", "deg", angle}},
                                                                testsupport::highlightWindow("0.25", "0.5"));
    Installed never(config), switched(config);
    ASSERT_NE(never.world, nullptr);
    ASSERT_NE(switched.world, nullptr);
    // Both worlds publish the pose, so that the readouts compared below have pose members to
    // differ in.
    never.world->showPose = switched.world->showPose = true;
    const std::vector<testsupport::Readout> plain = testsupport::readEveryPoint(never.reader.get(), never.world);
    ASSERT_EQ(plain.size(), 40u);

    switched.world->setInterpolation(true);
    const std::vector<testsupport::Readout> on = testsupport::readEveryPoint(switched.reader.get(), switched.world);
    ASSERT_EQ(on.size(), plain.size());
    std::size_t moved = 0, highlighted = 0;
    for (std::size_t i = 0; i < on.size(); ++i) {
        moved += !sameBits(on[i].x, plain[i].x);
        highlighted += plain[i].colour.red != plain[i].colour.green;
        // Lines 5 and 9 have no following stamp: their points' times differ by design.
        const std::size_t line = i / 4;
        if (line == 5 || line == 9) continue;
        // Takes over the plain position so that the bitwise comparison covers only what
        // interpolation must leave alone: the colour and the pose members.
        testsupport::Readout nearestPose = on[i];
        nearestPose.x = plain[i].x;
        nearestPose.y = plain[i].y;
        nearestPose.z = plain[i].z;
        EXPECT_TRUE(sameBits(nearestPose, plain[i])) << "colour or pose of point " << i;
    }
    EXPECT_GT(moved, 20u);
    EXPECT_GT(highlighted, 0u);

    // The same world is read again after an interpolated pass, so anything that pass left behind
    // would show as a difference. firstDifference gives -1 when there is none.
    switched.world->setInterpolation(false);
    EXPECT_EQ(testsupport::firstDifference(testsupport::readEveryPoint(switched.reader.get(), switched.world), plain),
              -1);
}

}  // namespace
