// DynamicInstall, the header settings and the class identity of DynamicWorld.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "support/TempDir.h"
#include "host/qktools.h"
#include "standin/ScanData.h"
#include "world/Callbacks.h"
#include "world/DynamicWorld.h"

namespace {

using testsupport::fileExists;
using testsupport::TempDir;

using Reader = std::unique_ptr<QKSLinebyline, decltype(&CloseLineByLine)>;

std::wstring widen(const std::string& s) {
    std::wstring out;
    qksdll::QKConvert::UTF8_to_UTF16(s, out);
    return out;
}

// A scan without lines; longKeys must be sorted by key.
qks::ScanData emptyScan(std::uint32_t typeCode, bool hasHeader,
                        std::vector<std::pair<std::int32_t, std::int32_t>> longKeys = {},
                        std::vector<std::pair<std::int32_t, double>> doubleKeys = {}) {
    qks::ScanData scan;
    scan.typeCode = typeCode;
    // The low 24 bits are the scanner type, so 0x7F000010 gives 16 and 0xFF000073 gives 115.
    scan.scannerType = typeCode & 0xFFFFFFu;
    scan.hasHeader = hasHeader;
    scan.longKeys = std::move(longKeys);
    scan.doubleKeys = std::move(doubleKeys);
    return scan;
}

// Readers are locals of the test bodies and the fixture is destroyed after the body ends, so they
// close before dir goes away. Each reader uses the same scan.qks path, which puts a log at
// scan.log.
class WorldInstall : public ::testing::Test {
protected:
    TempDir dir;
    Reader open(const qks::ScanData& scan) {
        Reader reader(qks::OpenScan(scan, widen(dir.file("scan.qks"))), &CloseLineByLine);
        // ASSERT_NE needs a function returning void, so this check does not stop the test; a
        // caller that must not go on with a null reader has to assert for itself.
        EXPECT_NE(reader, nullptr);
        return reader;
    }
};

// One row of the table: what the scan's header says and whether DynamicInstall should accept it.
struct TypeCase {
    std::uint32_t typeCode;
    bool hasHeader;
    int key18;  // -1: the header lacks key 18
    bool installed;
};

// Type 16 is accepted with key 18 at 2, at 1 or missing. The other handled types, such as 115,
// need the value 2 when there is a header, but pass without a header. Neighbours such as 113 and
// 117 are refused even with 2. The top byte of the type code does not count: 0x01000000 is type 0
// and refused.
TEST_F(WorldInstall, ScannerTypesThatAreHandled) {
    const TypeCase cases[] = {
        {16, true, 2, true},       {16, true, 1, true},          {16, true, -1, true},
        {16, false, -1, true},     {115, true, 2, true},         {115, true, 1, false},
        {115, true, -1, false},    {115, false, -1, true},       {114, true, 2, true},
        {116, true, 0, false},     {214, true, 2, true},         {216, true, 3, false},
        {215, false, -1, true},    {14, true, 2, false},         {113, true, 2, false},
        {117, true, 2, false},     {213, true, 2, false},        {217, true, 2, false},
        {0, false, -1, false},     {0x7F000010u, true, 1, true}, {0xFF000073u, true, 2, true},
        {0x01000000u, true, 2, false},
    };
    for (const TypeCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << "typeCode " << c.typeCode << " header " << c.hasHeader << " key18 "
                                          << c.key18);
        std::vector<std::pair<std::int32_t, std::int32_t>> keys;
        // A negative value leaves the key out altogether, which is a different case from key 18
        // being present with the value 0.
        if (c.key18 >= 0) keys.emplace_back(18, c.key18);
        Reader reader = open(emptyScan(c.typeCode, c.hasHeader, keys));
        ASSERT_NE(reader, nullptr);
        DynamicWorld* world = DynamicInstall(reader.get(), false);
        if (c.installed) {
            ASSERT_NE(world, nullptr);
            // The world is attached to the reader's object list, and the same pointer is the
            // context of all three callbacks, so it has to live as long as they are registered.
            ASSERT_EQ(reader->objects.size(), 1u);
            EXPECT_EQ(reader->objects[0], world);
            EXPECT_EQ(world->reader, reader.get());
            EXPECT_EQ(reader->lineCallback, &dynamicLineCallback);
            EXPECT_EQ(reader->pointCallback, &dynamicPointCallback);
            EXPECT_EQ(reader->rgbCallback, &dynamicRgbCallback);
            EXPECT_EQ(reader->lineContext, world);
            EXPECT_EQ(reader->pointContext, world);
            EXPECT_EQ(reader->rgbContext, world);
        } else {
            // A refusal must leave the reader as it was, with nothing attached and no callback
            // set.
            EXPECT_EQ(world, nullptr);
            EXPECT_TRUE(reader->objects.empty());
            EXPECT_EQ(reader->lineCallback, nullptr);
            EXPECT_EQ(reader->pointCallback, nullptr);
            EXPECT_EQ(reader->rgbCallback, nullptr);
        }
    }
}

// The three sentinels are there for their addresses; the test compares pointers and reads no line
// or point.
void sentinelLine(QKSLinebyline*, void*, std::int32_t) {}
bool sentinelPoint(QKSLinebyline*, const QKLineAccess*, void*, void*, int, double*, double*, double*) {
    return false;
}
bool sentinelRgb(QKSLinebyline*, void*, QKrgb*) { return false; }

// The sentinels take the place of the registered callbacks, so a second registration would
// overwrite them and show. The second call asks for logging, but the world already attached keeps
// its setting and no log is created.
TEST_F(WorldInstall, ASecondInstallReturnsTheAttachedWorldAndRegistersNothing) {
    Reader reader = open(emptyScan(16, false));
    DynamicWorld* first = DynamicInstall(reader.get(), false);
    ASSERT_NE(first, nullptr);

    // Used only as three distinct addresses; the values are not read.
    int contexts[3];
    reader->lineCallback = sentinelLine;
    reader->lineContext = &contexts[0];
    reader->pointCallback = sentinelPoint;
    reader->pointContext = &contexts[1];
    reader->rgbCallback = sentinelRgb;
    reader->rgbContext = &contexts[2];

    EXPECT_EQ(DynamicInstall(reader.get(), true), first);
    EXPECT_EQ(reader->objects.size(), 1u);
    EXPECT_FALSE(first->logEnabled);
    EXPECT_FALSE(fileExists(dir.file("scan.log")));
    EXPECT_EQ(reader->lineCallback, &sentinelLine);
    EXPECT_EQ(reader->lineContext, &contexts[0]);
    EXPECT_EQ(reader->pointCallback, &sentinelPoint);
    EXPECT_EQ(reader->pointContext, &contexts[1]);
    EXPECT_EQ(reader->rgbCallback, &sentinelRgb);
    EXPECT_EQ(reader->rgbContext, &contexts[2]);
}

// Attached by someone else under another class name; it must not be taken for a world.
class OtherObject : public QKBase {
public:
    // Starts with the full name DynamicWorld, so a comparison by prefix would wrongly match it.
    const char* className() const override { return "DynamicWorldX"; }
};

// Objects keep the order in which they were added, so the world lands at index 2. The second
// install then has to search past the two others to find it.
TEST_F(WorldInstall, OnlyAnObjectNamedDynamicWorldIsTakenAsAttached) {
    Reader reader = open(emptyScan(16, false));
    reader->addObj(new QKBase);
    reader->addObj(new OtherObject);
    DynamicWorld* world = DynamicInstall(reader.get(), false);
    ASSERT_NE(world, nullptr);
    ASSERT_EQ(reader->objects.size(), 3u);
    EXPECT_EQ(reader->objects[2], world);
    EXPECT_EQ(DynamicInstall(reader.get(), false), world);
}

// Opening the log is part of DynamicInstall; a world that is merely constructed with logging on
// opens none.
TEST_F(WorldInstall, LoggingCreatesTheLogBesideTheScan) {
    Reader reader = open(emptyScan(16, false));
    DynamicWorld* world = DynamicInstall(reader.get(), true);
    ASSERT_NE(world, nullptr);
    EXPECT_TRUE(world->log.is_open());
    EXPECT_TRUE(fileExists(dir.file("scan.log")));
}

// InitFromQKSHeader returns false without a header and changes nothing, so divisor and factor keep
// the 1.0 given by the constructor.
TEST_F(WorldInstall, WithoutHeaderOrSensorFileTheWorldKeepsItsInitialValues) {
    Reader reader = open(emptyScan(16, false));
    DynamicWorld* world = DynamicInstall(reader.get(), false);
    ASSERT_NE(world, nullptr);
    EXPECT_FALSE(world->InitFromQKSHeader());
    EXPECT_EQ(world->recordSize, 0);
    EXPECT_EQ(world->headerValue1, 0);
    EXPECT_EQ(world->headerValue23001, 1.0);
    EXPECT_EQ(world->counterDivisor, 1.0);
    EXPECT_EQ(world->counterFactor, 1.0);
    EXPECT_FALSE(world->useCounterX);
    EXPECT_FALSE(world->useTime);
    EXPECT_STREQ(world->FileName(), L"");
    EXPECT_FALSE(world->sensorFileLoaded);
    EXPECT_TRUE(world->sensors.empty());
}

// The first pass reads a full header. The second empties the header in memory and runs
// InitFromQKSHeader again on the same world, to tell values that are replaced from flags that stay
// set.
TEST_F(WorldInstall, HeaderSettingsAreTakenAndTheFlagsAreOnlyEverSet) {
    qks::ScanData scan = emptyScan(16, true, {{1, 7}, {18, 2}, {23000, 1}, {23001, 3}, {23100, 100}},
                                   {{23101, 2.0}});
    scan.lineRecordSize = 44;
    scan.scanInfoValue = -9;
    Reader reader = open(scan);
    DynamicWorld* world = DynamicInstall(reader.get(), false);
    ASSERT_NE(world, nullptr);
    EXPECT_EQ(world->headerValue1, 7);
    EXPECT_EQ(world->recordSize, 44);
    EXPECT_EQ(world->scanInfoValue, -9);
    EXPECT_TRUE(world->headerFlag23000);
    EXPECT_EQ(world->headerValue23001, 3.0);
    EXPECT_TRUE(world->useTime);
    EXPECT_EQ(world->counterDivisor, 100.0);
    EXPECT_EQ(world->counterFactor, 2.0);
    EXPECT_TRUE(world->useCounterX);

    // A header that lacks every key: values fall to 0, the flags stay set.
    reader->header->longKeys.clear();
    reader->header->doubleKeys.clear();
    // The record size comes from the scan info and not from a key, so it changes to 72 while the
    // key values fall to 0.
    reader->scanInfo.lineRecordSize = 72;
    EXPECT_TRUE(world->InitFromQKSHeader());
    EXPECT_EQ(world->headerValue1, 0);
    EXPECT_EQ(world->recordSize, 72);
    // A missing key gives 0 and not the constructor's 1.0, which survives only when there is no
    // header at all.
    EXPECT_EQ(world->headerValue23001, 0.0);
    EXPECT_EQ(world->counterDivisor, 0.0);
    EXPECT_EQ(world->counterFactor, 0.0);
    EXPECT_TRUE(world->headerFlag23000);
    EXPECT_TRUE(world->useTime);
    EXPECT_TRUE(world->useCounterX);
}

// Both values must be non-zero, not positive: -4 and -0.5 switch the counter on. A loaded sensor
// file keeps it off even with valid keys.
TEST_F(WorldInstall, CounterXNeedsBothKeysAndNoLoadedSensorFile) {
    struct Case {
        std::int32_t divisor;
        double factor;
        bool sensorFileLoaded;
        bool useCounterX;
    };
    const Case cases[] = {
        {0, 2.5, false, false}, {100, 0.0, false, false}, {100, 2.5, true, false}, {100, 2.5, false, true},
        {-4, -0.5, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.divisor << " " << c.factor << " " << c.sensorFileLoaded);
        Reader reader = open(emptyScan(16, true, {{23100, c.divisor}}, {{23101, c.factor}}));
        // Built directly instead of through DynamicInstall, so that sensorFileLoaded can be set
        // before the header is read. This world is a local that the reader does not own, and it is
        // destroyed before the reader.
        DynamicWorld world(reader.get(), false);
        world.sensorFileLoaded = c.sensorFileLoaded;
        EXPECT_TRUE(world.InitFromQKSHeader());
        // Divisor and factor are stored even when useCounterX stays false.
        EXPECT_EQ(world.counterDivisor, static_cast<double>(c.divisor));
        EXPECT_EQ(world.counterFactor, c.factor);
        EXPECT_EQ(world.useCounterX, c.useCounterX);
        EXPECT_FALSE(world.useTime);
        EXPECT_FALSE(world.headerFlag23000);
    }
}

TEST(WorldIdentity, ClassNameAndKinds) {
    // A null reader is enough here, because the identity functions do not need one.
    DynamicWorld world(nullptr, false);
    const QKBase& base = world;
    EXPECT_STREQ(DynamicWorld::cname, "DynamicWorld");
    // EXPECT_EQ on character pointers compares addresses, so this asks for the very same string,
    // while the line above compares the text.
    EXPECT_EQ(DynamicWorld::getClassName(), DynamicWorld::cname);
    EXPECT_EQ(base.className(), DynamicWorld::cname);

    // The copy has its own address, so a match can come only from comparing characters.
    const std::string baseName = QKBase::cname;
    EXPECT_TRUE(base.isKindOf("DynamicWorld"));
    EXPECT_TRUE(base.isKindOf(baseName.c_str()));  // compared by content, not by pointer
    // The whole name must match exactly: other case, a trailing space, a shortened name and the
    // empty string all fail, and so does null below.
    for (const char* name : {"QKWorld", "dynamicworld", "DYNAMICWORLD", "DynamicWorld ", "Dynamic", ""}) {
        EXPECT_FALSE(base.isKindOf(name)) << name;
    }
    EXPECT_FALSE(base.isKindOf(nullptr));
}

// The constructor reads no header and opens no log: key 1 holds 5, yet headerValue1 is 0, and
// logEnabled is merely remembered. Pose values start at -1000 and the index at -1, which is no
// valid sample index.
TEST_F(WorldInstall, ConstructedWithTheInitialValues) {
    Reader reader = open(emptyScan(16, true, {{1, 5}}));
    DynamicWorld world(reader.get(), true);
    EXPECT_EQ(world.reader, reader.get());
    EXPECT_TRUE(world.logEnabled);
    EXPECT_FALSE(world.log.is_open());
    EXPECT_FALSE(fileExists(dir.file("scan.log")));
    EXPECT_TRUE(world.fileName.empty());
    EXPECT_EQ(world.lineRecord, nullptr);
    EXPECT_EQ(world.headerValue1, 0);
    EXPECT_EQ(world.poseX, -1000.0f);
    EXPECT_EQ(world.poseY, -1000.0f);
    EXPECT_EQ(world.poseZ, -1000.0f);
    EXPECT_EQ(world.poseAngle, -1000.0f);
    EXPECT_EQ(world.poseIndex, -1);
    EXPECT_EQ(world.poseRelativeSync, -1000.0);
    EXPECT_EQ(world.poseSync, -1000.0);
    for (double v : world.poseMatrix) EXPECT_EQ(v, 0.0);
    EXPECT_FALSE(world.showPose);
    EXPECT_FALSE(world.sensorsRead);
    EXPECT_EQ(world.headerValue23001, 1.0);
    EXPECT_EQ(world.counterDivisor, 1.0);
    EXPECT_EQ(world.counterFactor, 1.0);
    EXPECT_TRUE(world.sensors.empty());
    double m[16];
    world.matrix.GetTRMatrix4x4(m);
    // In a 4x4 matrix stored flat, the multiples of 5 (0, 5, 10 and 15) are the diagonal, so this
    // expects the identity.
    for (int i = 0; i < 16; ++i) EXPECT_EQ(m[i], (i % 5 == 0) ? 1.0 : 0.0) << i;
}

}  // namespace
