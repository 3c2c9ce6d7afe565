// A scan file with a sensor configuration beside it, installed with logging and read
// point by point as a host program does.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <string>
#include <vector>

#include "support/TempDir.h"
#include "host/qktools.h"
#include "standin/ScanData.h"
#include "world/DynamicWorld.h"

namespace {

using testsupport::readFile;
using testsupport::TempDir;
using testsupport::writeFile;

// Three lines 1 s apart of five points (p, 1, 0), p = 0..4, intensity 100; the scan started
// at 10:30:15 and the reader moves points by +10 in x.
qks::ScanData threeLineScan() {
    qks::ScanData scan;
    scan.typeCode = 16;
    scan.scannerType = 16;
    scan.lineRecordSize = 72;
    scan.hasHeader = true;
    // These give the scan's start as hour, minute and second; the configuration's sync time of
    // 10:30:00 is subtracted from it to get the expected syncOffset of 15.
    scan.longKeys = {{11333, 10}, {11334, 30}, {11335, 15}};
    // Stored row by row, so the x translation is the fourth entry.
    scan.worldMatrix = {1, 0, 0, 10, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    scan.pixelsPerLine = 5;
    for (std::uint32_t i = 0; i < 3; ++i) {
        QKLineRecord r{};
        r.timeStamp = 1000 * i;
        qks::ScanLine line;
        line.hasRecord = true;
        line.setRecord(r, scan.lineRecordSize);
        scan.lines.push_back(line);
        // Points are appended line by line in the order of scan.lines, five each, to agree with
        // pixelsPerLine.
        for (int p = 0; p < 5; ++p) scan.points.push_back({static_cast<double>(p), 1.0, 0.0, 100});
    }
    return scan;
}

// Samples at 15, 16 and 17 s after 10:30:00: positions (1, 0, 0.5), (2, 0, 0.5), (3, 0, 0.5)
// in millimetres, angles 0, 90 and 180 degrees; the window 16..16 is highlighted.
const char* const kConfiguration = R"(<?xml version="1.0"?>
<qk>
  <sensors>
    <sensor>
      <sensor_id>PosXYZ</sensor_id>
      <sensor_resolution unit="mm">0.1</sensor_resolution>
      <sensor_use>1</sensor_use>
      <sensor_sync h="10" m="30" s="0">time</sensor_sync>
    </sensor>
    <sensor>
      <sensor_id>Speed</sensor_id>
      <sensor_use>1</sensor_use>
    </sensor>
    <sensor>
      <sensor:id>AngleZ</sensor:id>
      <sensor:resolution unit="deg">1</sensor:resolution>
      <sensor:use>1</sensor:use>
      <sensor:sync h="10" m="30" s="0">time</sensor:sync>
    </sensor>
    <sensor>
      <sensor_id>AngleZ</sensor_id>
      <sensor_resolution unit="rad">1</sensor_resolution>
      <sensor_use>true</sensor_use>
    </sensor>
    <sensor>
      <sensor_id>Flag</sensor_id>
      <sensor_resolution unit="flag">1</sensor_resolution>
      <sensor_use>1</sensor_use>
    </sensor>
    <sensorSync>
      <sensor:id>PPS</sensor:id>
      <sensor:start>16</sensor:start>
      <sensor:stop>16</sensor:stop>
      <sensor:show>1</sensor:show>
      <sensor:useTime>0</sensor:useTime>
    </sensorSync>
  </sensors>
  <datas>
    <block id="PosXYZ">
      <s><data_sync value="15"/><data_x value="1000"/><data_z value="500"/></s>
      <s><data_sync value="16"/><data_x value="2000"/><data_z value="500"/></s>
      <s><data_sync value="17"/><data_x value="3000"/><data_z value="500"/></s>
    </block>
    <block id="AngleZ">
      <s><data_sync value="15"/><data_angle value="0"/></s>
      <s><data_sync value="16"/><data_angle value="90"/></s>
      <s><data_sync value="17"/><data_angle value="180"/></s>
    </block>
    <block id="Flag">
      <s><data_sync value="15"/><data_flag value="1"/></s>
      <s><data_sync value="16"/><data_flag value="0"/></s>
      <s><data_sync value="17"/><data_flag value="1"/></s>
    </block>
  </datas>
</qk>
)";

// One entry per point in reading order, worked out by hand from the samples rather than through
// the code under test.
struct Expected {
    int sample;  // the sample nearest to the point's sync value
    double x, y, z;
};

TEST(WorldEndToEnd, PointsComeOutCorrectedColouredAndTheLogTellsWhatWasRead) {
    TempDir tmp;
    // The name is given as UTF-8 bytes, so the scan, the configuration and the log are found only
    // if the path survives the conversions to and from wide characters.
    const std::string dir = tmp.file("sc\xc3\xa4n");  // a directory name outside ASCII
    ASSERT_EQ(0, ::mkdir(dir.c_str(), 0700));
    const std::string scanPath = dir + "/line7.qks";
    // The configuration is looked up beside the scan, with .user.qkpos in place of .qks, and the
    // log likewise with .log.
    const std::string configPath = dir + "/line7.user.qkpos";
    std::string message;
    ASSERT_EQ(qks::WriteScanFile(scanPath, threeLineScan(), message), qks::QKS_OK) << message;
    writeFile(configPath, kConfiguration);
    // The log comparison at the end lacks this text, so installation has to replace an old log and
    // not append to it.
    writeFile(dir + "/line7.log", "left from an earlier run\r\n");

    std::wstring wideScan;
    qksdll::QKConvert::UTF8_to_UTF16(scanPath, wideScan);
    qks::qkserr_t error = qks::QKS_OK;
    QKSLinebyline* reader = OpenLineByLine(wideScan.c_str(), 1026, &error);
    ASSERT_NE(reader, nullptr) << error;

    DynamicWorld* world = DynamicInstall(reader, true);
    ASSERT_NE(world, nullptr);
    EXPECT_TRUE(world->sensorsRead);
    EXPECT_TRUE(world->sensorFileLoaded);
    std::string fileName;
    qksdll::QKConvert::UTF16_to_UTF8(world->FileName(), fileName);
    EXPECT_EQ(fileName, configPath);
    EXPECT_FALSE(world->useTime);
    EXPECT_EQ(world->syncOffset, 15.0);
    // The configuration has five sensor elements and three data blocks but yields one entry, so do
    // not index this vector by element.
    ASSERT_EQ(world->sensors.size(), 1u);
    // The constructor leaves this false, so it is switched on before the first point is read.
    world->showPose = true;

    // Sync value of point p on line l: 15 + l + 0.2 p (the last line has no successor: 17).
    // Sample 0 moves by (1, 0, 0.5); sample 1 turns by 90 degrees, (x, y) -> (y, -x), and
    // moves by 2; sample 2 turns by 180 degrees and moves by 3.
    std::vector<Expected> expected;
    // Points 0 to 2 lie at 15.0 to 15.4, nearest to sample 0; points 3 and 4 at 15.6 and 15.8 are
    // nearer to sample 1. Point 4 has x = 14 after the reader matrix and ends at (1 + 2, -14,
    // 0.5).
    for (int p = 0; p < 5; ++p) {
        const double x = p + 10.0;
        expected.push_back(p < 3 ? Expected{0, x + 1, 1, 0.5} : Expected{1, 1 + 2, -x, 0.5});
    }
    // The same split one second later: point 3 lies at 16.6, takes sample 2 and goes from (13, 1)
    // to (-13 + 3, -1).
    for (int p = 0; p < 5; ++p) {
        const double x = p + 10.0;
        expected.push_back(p < 3 ? Expected{1, 1 + 2, -x, 0.5} : Expected{2, -x + 3, -1, 0.5});
    }
    // With no following line to interpolate towards, all five points share the sync value 17 and
    // so sample 2.
    for (int p = 0; p < 5; ++p) expected.push_back({2, -(p + 10.0) + 3, -1, 0.5});

    std::size_t n = 0;
    for (int line = reader->SkipTo(0, false); line != -1; line = reader->Skip(1)) {
        EXPECT_EQ(world->lineNumber, line);
        for (int p = 0; p < reader->Pixel(); ++p, ++n) {
            // Fatal, because the next lines index expected with n.
            ASSERT_LT(n, expected.size());
            SCOPED_TRACE(::testing::Message() << "line " << line << " point " << p);
            const Expected& e = expected[n];
            double x = 0, y = 0, z = 0;
            QKrgb colour;
            EXPECT_TRUE(reader->ReadPoint(p, x, y, z, colour));
            // A tolerance is needed since the sine and cosine of 90 and 180 degrees are not all
            // exact in floating point.
            EXPECT_NEAR(x, e.x, 1e-9);
            EXPECT_NEAR(y, e.y, 1e-9);
            EXPECT_NEAR(z, e.z, 1e-9);
            EXPECT_EQ(world->poseIndex, e.sample);
            EXPECT_EQ(world->poseSync, 15.0 + e.sample);
            EXPECT_NEAR(world->poseRelativeSync, line + 0.2 * (line < 2 ? p : 0), 1e-9);
            EXPECT_EQ(world->poseX, 1.0f + e.sample);
            EXPECT_EQ(world->poseY, 0.0f);
            EXPECT_EQ(world->poseZ, 0.5f);
            EXPECT_EQ(world->poseAngle, 90.0f * e.sample);
            // Entries 3 and 11 are the x and z translations of the row-wise matrix.
            EXPECT_NEAR(world->poseMatrix[3], 1.0 + e.sample, 1e-12);
            EXPECT_NEAR(world->poseMatrix[11], 0.5, 1e-12);
            // Only the element of the window 16..16 highlights: red kept, green and blue 0.
            const bool highlighted = e.sample == 1;
            EXPECT_EQ(colour.red, 100);
            EXPECT_EQ(colour.green, highlighted ? 0 : 100);
            EXPECT_EQ(colour.blue, highlighted ? 0 : 100);
        }
    }
    // Catches a loop that ends early: three lines of five points make 15.
    EXPECT_EQ(n, expected.size());

    // Has to come before the log is read, so that everything written has reached the file.
    CloseLineByLine(reader);  // destroys the world, which closes its log
    // Speed leaves no line at all. The second AngleZ, with unit rad and use given as true, is
    // logged as not used. Flag is used but has no sensor_sync element, hence the extra line.
    EXPECT_EQ(readFile(dir + "/line7.log"),
              "Read xml File " + configPath + "\r\n"
              "Sensor PosXYZ found => use = true\r\n"
              "Sensor AngleZ found => use = true\r\n"
              "Sensor AngleZ found => use = false\r\n"
              "Sensor Flag found => use = true\r\n"
              "No sync info for sensor Flag\r\n");
}

// Installation still succeeds without the file. Point 4 only gets the reader's shift, 4 + 10 = 14,
// its colour stays unhighlighted, and the result is true because the line has a record.
TEST(WorldEndToEnd, AMissingConfigurationIsLoggedAndThePointsOnlyTransformed) {
    TempDir tmp;
    const std::string scanPath = tmp.file("bare.qks");
    std::string message;
    ASSERT_EQ(qks::WriteScanFile(scanPath, threeLineScan(), message), qks::QKS_OK) << message;
    std::wstring wideScan;
    qksdll::QKConvert::UTF8_to_UTF16(scanPath, wideScan);
    qks::qkserr_t error = qks::QKS_OK;
    QKSLinebyline* reader = OpenLineByLine(wideScan.c_str(), 1026, &error);
    ASSERT_NE(reader, nullptr) << error;
    DynamicWorld* world = DynamicInstall(reader, true);
    ASSERT_NE(world, nullptr);
    EXPECT_TRUE(world->sensors.empty());
    EXPECT_STREQ(world->FileName(), L"");
    EXPECT_FALSE(world->sensorFileLoaded);

    ASSERT_EQ(reader->SkipTo(1, false), 1);
    double x = 0, y = 0, z = 0;
    QKrgb colour;
    EXPECT_TRUE(reader->ReadPoint(4, x, y, z, colour));
    EXPECT_EQ(x, 14.0);
    EXPECT_EQ(y, 1.0);
    EXPECT_EQ(z, 0.0);
    EXPECT_EQ(colour.green, 100);
    CloseLineByLine(reader);
    EXPECT_EQ(readFile(tmp.file("bare.log")), "Can'r read File " + tmp.file("bare.user.qkpos") + "\r\n");
}

}  // namespace
