// Reading every point of an installed scan allocates nothing, in every mode of the
// world; reading a configuration allocates in proportion to the file, not to its
// sensors times its samples.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <string>

#include "host/qktools.h"
#include "report/CorrectionReport.h"
#include "sensors/SensorExternBase.h"
#include "standin/ScanData.h"
#include "support/TempDir.h"
#include "world/DynamicWorld.h"

namespace {
// Counts while counting is on; the test runs on one thread.
bool counting = false;
// Set to zero just before each measured stretch and read once counting is off again, so what a
// test allocates for its own setup and checks stays out of the figure.
std::size_t allocations = 0;

// Size 0 asks malloc for one byte, because malloc(0) may return null, which would be taken here
// for exhausted memory, while operator new has to give a non-null pointer. The count goes up
// before malloc is tried, so a failed request counts too.
void* allocate(std::size_t size) {
    if (counting) ++allocations;
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}

// aligned_alloc wants a size that is a multiple of the alignment, so the size is rounded up: 100
// bytes at alignment 64 give (100 + 63) / 64 * 64 = 128.
void* allocateAligned(std::size_t size, std::align_val_t align) {
    if (counting) ++allocations;
    const auto a = static_cast<std::size_t>(align);
    if (void* p = std::aligned_alloc(a, (size + a - 1) / a * a)) return p;
    throw std::bad_alloc();
}
}  // namespace

// Replacing the global operators puts the library code and the standard containers it uses under
// the count as well. Memory taken by calling malloc directly does not pass through here and is not
// counted.
void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
// The function is noexcept, so a bad_alloc leaving it would end the program; it becomes the null
// pointer that callers of the nothrow form expect.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new(std::size_t size, std::align_val_t align) { return allocateAligned(size, align); }
void* operator new[](std::size_t size, std::align_val_t align) { return allocateAligned(size, align); }
// Memory from both malloc and aligned_alloc goes back through free, so every form of delete can do
// the same. Each has to be replaced along with operator new, to match where the memory came from.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }

namespace {

using testsupport::TempDir;
using testsupport::writeFile;

// 40 lines of 50 points, one line per 100 ms, in a scan that started at 10:30:15.
qks::ScanData movingScan() {
    qks::ScanData scan;
    scan.typeCode = 16;
    scan.scannerType = 16;
    scan.lineRecordSize = 72;
    scan.hasHeader = true;
    scan.wayMode = true;
    // Hour, minute and second of the start. Against the sensors' zero of 10:30:00, line i is
    // therefore at 15 + 0.1 * i seconds, from 15.0 to 18.9.
    scan.longKeys = {{11333, 10}, {11334, 30}, {11335, 15}};
    scan.pixelsPerLine = 50;
    for (std::uint32_t i = 0; i < 40; ++i) {
        QKLineRecord r{};
        r.timeStamp = 100 * i;
        r.auxByte1 = -3;
        qks::ScanLine line;
        line.hasRecord = true;
        line.setRecord(r, scan.lineRecordSize);
        line.way = 0.01 * i;
        scan.lines.push_back(line);
        // Every point has y = 1.0 and the last value 100; the test tells moved and highlighted
        // points by these two, so a change here must be made there too.
        for (std::uint32_t p = 0; p < scan.pixelsPerLine; ++p) scan.points.push_back({0.1 * p, 1.0, 0.0, 100});
    }
    return scan;
}

// A position and an angle sensor at 0.0, 0.5, ... 3.5 s after 10:30:00, all points of
// 1.0 to 2.0 s highlighted.
std::string sensorConfiguration() {
    std::string pos, angle;
    for (int i = 0; i < 8; ++i) {
        // Sync values count from the h, m and s of sensor_sync: sample 0 at 15.0 falls on the
        // first line of movingScan, sample 7 is at 18.5. The window 16 to 17 below covers only
        // part of the scan.
        const std::string sync = "<data_sync value=\"" + std::to_string(15.0 + 0.5 * i) + "\"/>";
        pos += "<s>" + sync + "<data_x value=\"" + std::to_string(100 * i) + "\"/><data_y value=\"5\"/></s>";
        angle += "<s>" + sync + "<data_angle value=\"" + std::to_string(10 * i) + "\"/></s>";
    }
    return "<?xml version=\"1.0\"?>\n<qk><sensors>"
           "<sensor><sensor_id>PosXYZ</sensor_id><sensor_resolution unit=\"mm\">1</sensor_resolution>"
           "<sensor_use>1</sensor_use><sensor_sync h=\"10\" m=\"30\" s=\"0\">time</sensor_sync></sensor>"
           "<sensor><sensor_id>AngleZ</sensor_id><sensor_resolution unit=\"deg\">1</sensor_resolution>"
           "<sensor_use>1</sensor_use><sensor_sync h=\"10\" m=\"30\" s=\"0\">time</sensor_sync></sensor>"
           "<sensorSync><sensor:id>PPS</sensor:id><sensor:start>16</sensor:start><sensor:stop>17</sensor:stop>"
           "<sensor:show>1</sensor:show><sensor:useTime>0</sensor:useTime></sensorSync>"
           "</sensors><datas><a id=\"PosXYZ\">" +
           pos + "</a><b id=\"AngleZ\">" + angle + "</b></datas></qk>\n";
}

TEST(WorldAllocations, ReadingEveryPointAllocatesNothing) {
    TempDir dir;
    std::string message;
    ASSERT_EQ(qks::WriteScanFile(dir.file("moving.qks"), movingScan(), message), qks::QKS_OK) << message;
    // The configuration shares the scan's directory and stem and has to be there before
    // DynamicInstall runs, as no other call here names it.
    writeFile(dir.file("moving.user.qkpos"), sensorConfiguration());
    std::wstring path;
    qksdll::QKConvert::UTF8_to_UTF16(dir.file("moving.qks"), path);
    qks::qkserr_t error = qks::QKS_OK;
    QKSLinebyline* reader = OpenLineByLine(path.c_str(), 1026, &error);
    ASSERT_NE(reader, nullptr) << error;
    DynamicWorld* world = DynamicInstall(reader, true);
    ASSERT_NE(world, nullptr);
    // The position and the angle sensor end up in one container, with one sample for each of the 8
    // shared sync values rather than 16.
    ASSERT_EQ(world->sensors.size(), 1u);
    ASSERT_EQ(world->sensors.front()->count, 8);
    world->showPose = true;

    // Each mode reads the whole scan again through the same world.
    struct Mode {
        const char* name;
        bool report;
        bool interpolate;
    };
    for (const Mode& mode : {Mode{"nearest", false, false}, Mode{"report", true, false},
                             Mode{"interpolated", false, true}, Mode{"interpolated with the report", true, true}}) {
        SCOPED_TRACE(mode.name);
        // Both switches are set on every pass, since the world keeps its state from the mode
        // before, and before counting starts, so that whatever they allocate is left out.
        world->setReport(mode.report);
        world->setInterpolation(mode.interpolate);
        std::size_t points = 0, corrected = 0, highlighted = 0;
        double x = 0, y = 0, z = 0;
        QKrgb colour;
        allocations = 0;
        counting = true;
        for (int line = reader->SkipTo(0, false); line != -1; line = reader->Skip(1)) {
            for (int p = 0; p < reader->Pixel(); ++p) {
                reader->ReadPoint(p, x, y, z, colour);
                ++points;
                // The scan stores y = 1.0 everywhere, so any other value shows that a correction
                // was applied.
                if (y != 1.0) ++corrected;
                if (colour.green == 0 && colour.red == 100) ++highlighted;
            }
        }
        // Counting stops before the checks, as the test framework may allocate for itself.
        counting = false;
        EXPECT_EQ(allocations, 0u);
        // The read went through the sensor path: points were moved and coloured.
        EXPECT_EQ(points, 40u * 50u);
        EXPECT_GT(corrected, points / 2);
        EXPECT_GT(highlighted, 0u);
        EXPECT_LT(highlighted, points);
        // ... and through what the mode adds.
        const qkworld::CorrectionReport report = world->correctionReport();
        // The total has to cover this pass alone: the second mode with a report expects 2000
        // points again, not 4000.
        EXPECT_EQ(report.total.points, mode.report ? points : 0u);
        EXPECT_EQ(report.total.interpolated > 0, mode.report && mode.interpolate);
        EXPECT_EQ(report.total.after > 0, mode.report);
    }
    CloseLineByLine(reader);
}

// What ReadSensors allocates for a configuration of many sensors of one kind in use,
// over blocks blocks of samplesPerBlock samples each.
std::size_t readSensorsAllocations(int sensors, int blocks, int samplesPerBlock) {
    TempDir dir;
    std::string xml = "<qk><sensors>";
    // Sensors and blocks all carry the same id, so every sensor matches every block: 400 of each
    // make 160 000 pairs.
    for (int i = 0; i < sensors; ++i)
        xml += "<sensor><sensor_id>PosXYZ</sensor_id><sensor_use>1</sensor_use>"
               "<sensor_sync h=\"0\" m=\"0\" s=\"0\">time</sensor_sync></sensor>";
    xml += "</sensors><datas>";
    for (int b = 0; b < blocks; ++b) {
        xml += "<b id=\"PosXYZ\">";
        // Each block repeats the sync values 0 to samplesPerBlock - 1, which is why the container
        // is expected to hold samplesPerBlock samples however many blocks there are.
        for (int i = 0; i < samplesPerBlock; ++i)
            xml += "<s><data_sync value=\"" + std::to_string(i) + "\"/><data_x value=\"1\"/></s>";
        xml += "</b>";
    }
    xml += "</datas></qk>";
    writeFile(dir.file("many.user.qkpos"), xml);
    QKSLinebyline* reader = qks::OpenScan(movingScan(), L"");
    // ASSERT_NE would not compile here, as it returns without a value; the explicit return below
    // stops the function instead.
    EXPECT_NE(reader, nullptr);
    if (reader == nullptr) return 0;
    std::wstring name;
    qksdll::QKConvert::UTF8_to_UTF16(dir.file("many.user.qkpos"), name);
    std::size_t counted = 0;
    {
        // The inner block ends the world's life before the reader it was built on is closed.
        DynamicWorld world(reader, false);
        allocations = 0;
        counting = true;
        const bool ok = world.ReadSensors(name, reader, 0);
        counting = false;
        counted = allocations;
        EXPECT_TRUE(ok);
        EXPECT_EQ(world.sensors.size(), 1u);
        if (!world.sensors.empty()) {
            EXPECT_EQ(world.sensors.front()->count, samplesPerBlock);
        }
    }
    CloseLineByLine(reader);
    return counted;
}

// Each sensor used to walk every block and read each matching one (8 000 x 8 000 took
// 19 s), and to read the same block again (16 000 sensors over one block: 86 s).
TEST(WorldAllocations, ReadingAConfigurationGrowsWithTheFile) {
    // The smallest configuration stands for the fixed cost of a read, added to both limits below.
    const std::size_t base = readSensorsAllocations(1, 1, 1);
    // Growing sensors and blocks 40-fold adds allocations in proportion, not 1600-fold.
    const std::size_t manyBlocks = readSensorsAllocations(400, 400, 1);
    const std::size_t oneBlock = readSensorsAllocations(400, 1, 400);
    const std::size_t fewSensors = readSensorsAllocations(10, 10, 1);
    // From 10 by 10 to 400 by 400, proportional growth is about 40-fold and stays under the factor
    // 100, while work done per pair would grow 1600-fold and exceed it.
    EXPECT_LT(manyBlocks, 100 * fewSensors + base) << "400 sensors x 400 blocks";
    const std::size_t fewSamples = readSensorsAllocations(10, 1, 10);
    // Here the samples grow instead of the blocks: reading the one block anew for each sensor
    // would mean 160 000 sample reads against 100 in the small case.
    EXPECT_LT(oneBlock, 100 * fewSamples + base) << "400 sensors over one block of 400 samples";
}

}  // namespace
