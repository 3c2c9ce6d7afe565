// The line and point callbacks, driven by a stand-in reader.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "support/TempDir.h"
#include "host/qktools.h"
#include "standin/ScanData.h"
#include "world/DynamicWorld.h"

namespace {

using Reader = std::unique_ptr<QKSLinebyline, decltype(&CloseLineByLine)>;

QKLineRecord record(std::int32_t lineCounter = 0) {
    QKLineRecord r{};
    r.lineCounter = lineCounter;
    return r;
}

// Appends a line with the given points (scanner coordinates); null record: a line without one.
void addLine(qks::ScanData& scan, const QKLineRecord* fields, double way, const std::vector<qks::ScanPoint>& points) {
    // Set scan.lineRecordSize before calling, because setRecord stores the record at that size.
    qks::ScanLine line;
    if (fields != nullptr) {
        line.hasRecord = true;
        line.setRecord(*fields, scan.lineRecordSize);
    }
    line.way = way;
    scan.lines.push_back(line);
    // Each call overwrites the count while all points go into one flat array, so every line of a
    // scan needs the same number of points.
    scan.pixelsPerLine = static_cast<std::uint32_t>(points.size());
    scan.points.insert(scan.points.end(), points.begin(), points.end());
}

// The header is present but holds no keys, so the counter option stays off until a test adds keys
// before install().
qks::ScanData baseScan() {
    qks::ScanData scan;
    scan.typeCode = 16;
    scan.scannerType = 16;
    scan.lineRecordSize = 72;
    scan.hasHeader = true;
    return scan;
}

// The reader owns an installed world, so world is a borrowed pointer that dies with it. dir is
// declared before reader and therefore destroyed after it: the reader closes while its directory
// still exists.
class WorldCallbacks : public ::testing::Test {
protected:
    testsupport::TempDir dir;
    Reader reader{nullptr, &CloseLineByLine};
    DynamicWorld* world = nullptr;

    // A fatal assertion returns only from this function, so callers wrap it in
    // ASSERT_NO_FATAL_FAILURE to stop before using a null world. A repeated call opens the new
    // reader, then closes the old one, which invalidates earlier world pointers.
    void install(const qks::ScanData& scan) {
        std::wstring path;
        qksdll::QKConvert::UTF8_to_UTF16(dir.file("scan.qks"), path);
        reader.reset(qks::OpenScan(scan, path));
        ASSERT_NE(reader, nullptr);
        world = DynamicInstall(reader.get(), false);
        ASSERT_NE(world, nullptr);
    }

    struct Point {
        double x, y, z;
        bool result;
    };
    // The coordinates are handed back whatever ReadPoint returns, since a false result can still
    // come with transformed values.
    Point read(int pixel) {
        Point p{0, 0, 0, false};
        QKrgb colour;
        p.result = reader->ReadPoint(pixel, p.x, p.y, p.z, colour);
        return p;
    }
};

// For size 44 and byte -100, lineAux1 is -100 / 10000 = -0.01, while lineAux1High is -0.0001 for a
// negative byte and 0 otherwise. Below 44 both are 0; from 72 on the position is taken too.
// lineAux2 has no threshold and is expected even for sizes 0 and -1.
TEST_F(WorldCallbacks, LineValuesFollowTheRecordSize) {
    struct Case {
        std::int32_t recordSize;
        std::int8_t auxByte1;
        double aux1;
        double aux1High;
        bool position;
    };
    const Case cases[] = {
        {43, -100, 0.0, 0.0, false},      {44, -100, -0.01, -0.0001, false}, {44, 100, 0.01, 0.0, false},
        {71, -1, -0.0001, -0.0001, false}, {72, 127, 0.0127, 0.0, true},     {4096, -128, -0.0128, -0.0001, true},
        {0, -100, 0.0, 0.0, false},        {-1, -100, 0.0, 0.0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "recordSize " << c.recordSize << " auxByte1 " << int(c.auxByte1));
        qks::ScanData scan = baseScan();
        // Differs from the second record in each field checked below, so a value taken from the
        // wrong line would show.
        QKLineRecord first = record();
        first.auxByte2 = 9;
        first.auxByte1 = 50;
        first.latitude = 1.0;
        first.longitude = 2.0;
        QKLineRecord second = record(300);
        second.auxByte1 = c.auxByte1;
        second.auxByte2 = -5;
        second.latitude = 48.125;
        second.longitude = -11.5;
        addLine(scan, &first, 0.0, {{}});
        addLine(scan, &second, 0.0, {{}});
        ASSERT_NO_FATAL_FAILURE(install(scan));
        // Thresholds are the world's own record size, whatever the record holds.
        world->recordSize = c.recordSize;
        // No case expects 77, so where 0 is expected the line callback must have written it, not
        // merely left the field alone.
        world->lineAux1 = world->lineAux1High = world->lineLatitude = world->lineLongitude = 77.0;

        ASSERT_EQ(reader->SkipTo(1, false), 1);
        EXPECT_EQ(world->lineNumber, 1);
        EXPECT_EQ(world->lineRecord, reader->lineAccess.record);
        EXPECT_DOUBLE_EQ(world->lineAux1, c.aux1);
        EXPECT_DOUBLE_EQ(world->lineAux1High, c.aux1High);
        EXPECT_EQ(world->lineAux2, -5);
        EXPECT_EQ(world->lineLatitude, c.position ? 48.125 : 0.0);
        EXPECT_EQ(world->lineLongitude, c.position ? -11.5 : 0.0);
        // Without the counter option the counter values are not touched.
        EXPECT_EQ(world->lineCounterValue, 0);
        EXPECT_EQ(world->counterX, 0.0);
    }
}

TEST_F(WorldCallbacks, ALineWithoutRecordKeepsThePreviousValues) {
    qks::ScanData scan = baseScan();
    scan.longKeys = {{23100, 100}};
    scan.doubleKeys = {{23101, 2.0}};
    QKLineRecord first = record(300);
    first.auxByte1 = -100;
    first.auxByte2 = 4;
    first.latitude = 48.0;
    addLine(scan, &first, 0.0, {{1.0, 2.0, 3.0, 0}});
    addLine(scan, nullptr, 0.0, {{1.0, 2.0, 3.0, 0}});
    ASSERT_NO_FATAL_FAILURE(install(scan));

    ASSERT_EQ(reader->SkipTo(0, false), 0);
    EXPECT_TRUE(read(0).result);
    ASSERT_EQ(reader->Skip(1), 1);
    EXPECT_EQ(world->lineNumber, 1);
    EXPECT_EQ(world->lineRecord, nullptr);
    EXPECT_DOUBLE_EQ(world->lineAux1, -0.01);
    EXPECT_EQ(world->lineAux2, 4);
    EXPECT_EQ(world->lineCounterValue, 300);
    EXPECT_EQ(world->counterX, 6.0);
    EXPECT_EQ(world->lineLatitude, 48.0);

    const Point p = read(0);
    EXPECT_FALSE(p.result);
    EXPECT_EQ(p.x, 6.0);  // still transformed, with the previous line's counter
}

TEST_F(WorldCallbacks, CounterReplacesXBeforeTheReaderMatrix) {
    qks::ScanData scan = baseScan();
    scan.longKeys = {{23100, 100}};
    scan.doubleKeys = {{23101, 2.0}};
    // x' = x + 1, y' = 2y, z' = z - 3
    scan.worldMatrix = {1, 0, 0, 1, 0, 2, 0, 0, 0, 0, 1, -3, 0, 0, 0, 1};
    QKLineRecord a = record(300);
    QKLineRecord b = record(-50);
    addLine(scan, &a, 0.0, {{123.0, 4.0, 5.0, 0}, {-7.0, 1.0, 1.0, 0}});
    addLine(scan, &b, 0.0, {{123.0, 4.0, 5.0, 0}, {-7.0, 1.0, 1.0, 0}});
    ASSERT_NO_FATAL_FAILURE(install(scan));
    ASSERT_TRUE(world->useCounterX);

    ASSERT_EQ(reader->SkipTo(0, false), 0);
    EXPECT_EQ(world->counterX, 6.0);
    // Both points give 6 + 1 = 7, although their stored x values are 123 and -7.
    for (int pixel = 0; pixel < 2; ++pixel) EXPECT_EQ(read(pixel).x, 7.0) << pixel;
    const Point p = read(0);
    EXPECT_EQ(p.y, 8.0);
    EXPECT_EQ(p.z, 2.0);
    EXPECT_TRUE(p.result);

    ASSERT_EQ(reader->Skip(1), 1);
    EXPECT_EQ(world->lineCounterValue, -50);
    // -50 / 100 * 2 = -1 needs floating-point division; an integer quotient would be 0. The matrix
    // then moves x to 0.
    EXPECT_EQ(world->counterX, -1.0);
    EXPECT_EQ(read(1).x, 0.0);
}

// The second case fixes the order: 0.5 * 3 = 1.5, plus the way 10 is 11.5, times 2 is 23. Adding
// the way first would give 10.5 * 3 * 2 = 63.
TEST_F(WorldCallbacks, WayModeAddsTheWayBetweenTheTwoMatrices) {
    struct Case {
        std::array<double, 16> readerMatrix;
        double worldScaleX;
        double x;
    };
    const std::array<double, 16> identity{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    const std::array<double, 16> times3{3, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    const Case cases[] = {
        {identity, 1.0, 10.5},
        {times3, 2.0, (0.5 * 3 + 10) * 2},  // reader matrix, then the way, then the world's matrix
    };
    for (const Case& c : cases) {
        qks::ScanData scan = baseScan();
        scan.wayMode = true;
        scan.worldMatrix = c.readerMatrix;
        QKLineRecord r = record();
        addLine(scan, &r, 10.0, {{0.5, 2.0, 3.0, 0}});
        ASSERT_NO_FATAL_FAILURE(install(scan));
        // Read, changed in one entry and written back after installation, so y and z must come
        // through unchanged.
        double m[16];
        world->matrix.GetTRMatrix4x4(m);
        m[0] = c.worldScaleX;
        world->matrix.SetTRMatrix4x4(m);

        ASSERT_EQ(reader->SkipTo(0, false), 0);
        const Point p = read(0);
        EXPECT_TRUE(p.result);
        EXPECT_DOUBLE_EQ(p.x, c.x);
        EXPECT_EQ(p.y, 2.0);
        EXPECT_EQ(p.z, 3.0);
    }
}

// With both steps applied, x would be (0.5 + 10) * 2 = 21 instead of 0.5.
TEST_F(WorldCallbacks, WithoutWayModeTheWayAndTheWorldMatrixAreNotApplied) {
    qks::ScanData scan = baseScan();
    QKLineRecord r = record();
    addLine(scan, &r, 10.0, {{0.5, 2.0, 3.0, 0}});
    ASSERT_NO_FATAL_FAILURE(install(scan));
    double m[16];
    world->matrix.GetTRMatrix4x4(m);
    m[0] = 2.0;
    world->matrix.SetTRMatrix4x4(m);
    ASSERT_EQ(reader->SkipTo(0, false), 0);
    EXPECT_EQ(read(0).x, 0.5);
}

// No SkipTo or Skip has run, so lineRecord is null and the result false, yet the reader matrix is
// applied: 1 + 0.25 = 1.25.
TEST_F(WorldCallbacks, APointBeforeAnyLineCallbackIsTransformedAndReportsNoRecord) {
    qks::ScanData scan = baseScan();
    scan.worldMatrix = {1, 0, 0, 0.25, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    QKLineRecord r = record();
    addLine(scan, &r, 0.0, {{1.0, 2.0, 3.0, 0}});
    ASSERT_NO_FATAL_FAILURE(install(scan));
    ASSERT_EQ(reader->CurrentLine(), 0);  // installation does not enter the line
    ASSERT_EQ(world->lineRecord, nullptr);

    const Point p = read(0);
    EXPECT_FALSE(p.result);
    EXPECT_EQ(p.x, 1.25);
    EXPECT_EQ(p.y, 2.0);
    EXPECT_EQ(p.z, 3.0);
}

}  // namespace
