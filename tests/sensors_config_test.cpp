// Reading sensor configurations into the combined container, with the log they leave.

#include <cmath>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <tinyxml.h>

#include "host/qks.h"
#include "host/qktools.h"
#include "sensors/SensorDataMatrix.h"
#include "sensors/SensorExternBase.h"
#include "sensors/SensorPosXYZ.h"
#include "sensors/config/ConfigFindings.h"
#include "sensors/config/ConfigReader.h"
#include "standin/ScanData.h"
#include "support/ReadBothWays.h"
#include "support/TempDir.h"
#include "world/DynamicWorld.h"

namespace {

// Returning the converted text by value lets callers build UTF-16 names inside an expression, as
// in openLog(wide(...)); the converter itself writes into an output argument.
std::wstring wide(const std::string& utf8) {
    std::wstring w;
    qksdll::QKConvert::UTF8_to_UTF16(utf8, w);
    return w;
}

// A scan of 8 lines, 10 points each, lines 500 ms apart; the pulse counter
// (type 16) changes from 7 to 8 on line 5.
std::unique_ptr<QKSLinebyline, void (*)(QKSLinebyline*)> pulseScan() {
    qks::ScanData scan;
    scan.pixelsPerLine = 10;
    for (int i = 0; i < 8; ++i) {
        QKLineRecord record{};
        record.timeStamp = 20000u + 500u * static_cast<std::uint32_t>(i);
        record.syncCounter = i < 5 ? 7 : 8;
        qks::ScanLine line;
        line.setRecord(record, scan.lineRecordSize);
        scan.lines.push_back(line);
    }
    // One point for each pixel of each line, 8 * 10 = 80, all left at their default values; the
    // tests here look at line times and the counter only.
    scan.points.resize(scan.lines.size() * scan.pixelsPerLine);
    // CloseLineByLine travels as the deleter, so the reader is closed wherever the pointer is
    // reset or goes out of scope.
    return {qks::OpenScan(scan), CloseLineByLine};
}

// A world with its log beside a scan name in a fresh directory.
class ConfigTest : public ::testing::Test {
protected:
    // Also called by hand inside tests that loop over cases: it gives a new reader and a new world
    // without containers, and the log begins again, so logLines() holds the lines of the current
    // case alone. A failed ASSERT in here leaves SetUp but not the test that called it.
    void SetUp() override {
        reader_ = pulseScan();
        ASSERT_NE(reader_.get(), nullptr);
        world_.reset(new DynamicWorld(reader_.get(), true));
        // No scan file is written under this name; it serves to place the log, which logLines()
        // then finds as scan.log in the same directory.
        ASSERT_TRUE(world_->openLog(wide(dir_.file("scan.qks"))));
    }

    // Writes the configuration and reads it.
    bool read(const std::string& xml, const std::string& name = "scan.user.qkpos") {
        // The path is kept because the expected log lines contain it in full.
        path_ = dir_.file(name);
        testsupport::writeFile(path_, xml);
        return readPath(path_);
    }

    bool readPath(const std::string& path) {
        std::wstring name = wide(path);
        return world_->ReadSensors(name, reader_.get(), 0);
    }

    // Splits the log at its CR LF pairs. For "a\r\nb\r\n" the search start moves 0, 3, 6 and ends
    // at the text's size; a last line without its line end would leave it short of the size and
    // fail the check. An empty log gives an empty list and passes.
    std::vector<std::string> logLines() {
        // Without the flush, lines still held in the stream's buffer would not be in the file that
        // is read next.
        world_->log.flush();
        const std::string text = testsupport::readFile(dir_.file("scan.log"));
        std::vector<std::string> lines;
        std::size_t from = 0;
        for (std::size_t at; (at = text.find("\r\n", from)) != std::string::npos; from = at + 2)
            lines.push_back(text.substr(from, at - from));
        EXPECT_EQ(from, text.size()) << "log ends without a line end";
        return lines;
    }

    // The container of the latest read, since every successful read with a file name appends one.
    // A read must have succeeded before: the expectation records a failure but does not stop
    // back() from running.
    SensorExternBase& combined() {
        EXPECT_FALSE(world_->sensors.empty());
        return *world_->sensors.back();
    }

    // The cast is unchecked. It holds for the combined container, whose samples are matrix
    // elements, and not for the containers of single sensors, which hold samples of their own
    // kind. The index must be below count.
    SensorDataMatrix& element(int i) { return *static_cast<SensorDataMatrix*>(combined().samples[i]); }

    // The 4x4 matrix is stored row by row with the translation in its last column, hence the
    // indices 3, 7 and 11.
    static void expectTranslation(const SensorDataMatrix& e, double x, double y, double z) {
        double m[16];
        e.matrix.GetTRMatrix4x4(m);
        EXPECT_DOUBLE_EQ(m[3], x);
        EXPECT_DOUBLE_EQ(m[7], y);
        EXPECT_DOUBLE_EQ(m[11], z);
    }

    // Second entry of the first row, which for a turn about z carries the sine of the angle. The
    // tests compare it with the plus sine, so a reversed turn direction shows as a sign error.
    static double rotationSin(const SensorDataMatrix& e) {
        double m[16];
        e.matrix.GetTRMatrix4x4(m);
        return m[1];
    }

    // Members are destroyed from the last to the first: the world goes before the reader whose raw
    // pointer it was given, and both go before the directory in which the world's log is open.
    // Keep this order of declaration.
    testsupport::TempDir dir_;
    // A unique_ptr with a function pointer as deleter cannot be default constructed, so the closer
    // is given here along with the null pointer. The closer is not called while the pointer is
    // null.
    std::unique_ptr<QKSLinebyline, void (*)(QKSLinebyline*)> reader_{nullptr, CloseLineByLine};
    std::unique_ptr<DynamicWorld> world_;
    std::string path_;
};

// One sensor element. An empty use text leaves the sensor_use element out altogether, which the
// reader takes as in use; a test for an element that is present but empty has to write its own
// XML. The default sync of 0:00:00 gives offset 0, as the scan starts at that time too.
std::string sensor(const std::string& id, const std::string& unit, const std::string& use,
                   const std::string& sync = R"(<sensor_sync h="0" m="0" s="0">time</sensor_sync>)") {
    std::string s = "<sensor><sensor_id>" + id + "</sensor_id><sensor_resolution unit=\"" + unit +
                    "\">0.1</sensor_resolution>";
    if (!use.empty()) s += "<sensor_use>" + use + "</sensor_use>";
    return s + sync + "</sensor>";
}

// Sample i gets x = (i + 1) * scale and y = -(i + 1) * scale and no z, which then reads as 0. With
// scale 1000 and unit mm the samples lie at 1, 2, 3 m. The y element is spelled with a colon and
// the others with an underscore, so both spellings are exercised. Numbers are printed with the
// stream's six significant digits; a sync value needing more would be rounded.
std::string positions(const std::vector<double>& sync, double scale = 1.0) {
    std::ostringstream s;
    s << "<block id=\"PosXYZ\">";
    for (std::size_t i = 0; i < sync.size(); ++i)
        s << "<p><data_sync value=\"" << sync[i] << "\"/><data_x value=\"" << (i + 1) * scale
          << "\"/><data:y value=\"" << -(double)(i + 1) * scale << "\"/></p>";
    return s.str() + "</block>";
}

// Sample i gets the angle 10 * (i + 1): 10, 20, 30 and so on, in whatever unit the sensor
// declares.
std::string angles(const std::vector<double>& sync) {
    std::ostringstream s;
    s << "<block id=\"AngleZ\">";
    for (std::size_t i = 0; i < sync.size(); ++i)
        s << "<a><data:sync value=\"" << sync[i] << "\"/><data_angle value=\"" << 10 * (i + 1) << "\"/></a>";
    return s.str() + "</block>";
}

std::string config(const std::string& sensors, const std::string& datas) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<qk>\n<sensors>" + sensors + "</sensors>\n<datas>" + datas +
           "</datas>\n</qk>\n";
}

// The mm sensor comes first and has three samples, so the angle block's fourth and fifth samples
// find no element and are left out. The two sensors share sync values 1, 2, 3, so each element
// gets both a translation and a rotation.
TEST_F(ConfigTest, CombinesSensorsInUseIndexByIndex) {
    const std::string xml = config(sensor("PosXYZ", "mm", "1") + sensor("AngleZ", "deg", "2"),
                                   positions({1, 2, 3}, 1000) + angles({1, 2, 3, 4, 5}));
    ASSERT_TRUE(read(xml));
    EXPECT_TRUE(world_->sensorsRead);
    EXPECT_TRUE(world_->sensorFileLoaded);
    EXPECT_EQ(world_->fileName, wide(path_));
    ASSERT_EQ(world_->sensors.size(), 1u);
    ASSERT_EQ(combined().count, 3);  // the first sensor in use fixes the count
    ASSERT_NE(combined().syncSource, nullptr);
    for (int i = 0; i < 3; ++i) {
        const SensorDataMatrix& e = element(i);
        EXPECT_EQ(e.syncValue, i + 1.0);
        expectTranslation(e, i + 1.0, -(i + 1.0), 0.0);
        // The factor is pi / 180: element 0 is turned by 10 degrees, element 2 by 30.
        EXPECT_NEAR(rotationSin(e), std::sin((i + 1) * 10 * 0.017453292519943295), 1e-15);
        EXPECT_EQ(e.poseX, static_cast<float>(i + 1));
        EXPECT_EQ(e.poseAngle, 10.0f * (i + 1));
        EXPECT_FALSE(e.show);
    }
    const std::vector<std::string> expected = {"Read xml File " + path_, "Sensor PosXYZ found => use = true",
                                               "Sensor AngleZ found => use = true"};
    EXPECT_EQ(logLines(), expected);
}

// Samples are matched by index and then by sync value. At index 1 the angle sensor has set 2 and
// the position sample brings 2.5, so that position is not merged, while its neighbours at 1 and 3
// are.
TEST_F(ConfigTest, LaterSensorWithOtherSyncValueIsDropped) {
    ASSERT_TRUE(read(config(sensor("AngleZ", "rad", "1") + sensor("PosXYZ", "m", "1"),
                            angles({1, 2, 3}) + positions({1, 2.5, 3}))));
    ASSERT_EQ(combined().count, 3);
    expectTranslation(element(0), 1, -1, 0);
    expectTranslation(element(1), 0, 0, 0);  // element 1 keeps only the angle
    // -1000 is what poseX holds in an element that never received a position, which tells it apart
    // from a position at 0.
    EXPECT_EQ(element(1).poseX, -1000.0f);
    // The unit is rad, so the second angle is 20 radians and not 20 degrees.
    EXPECT_NEAR(rotationSin(element(1)), std::sin(20.0), 1e-15);
    expectTranslation(element(2), 3, -3, 0);
}

// The text counts by its leading integer, and any value other than 0 means in use: "3x" gives 3
// and "-1" gives -1, while "true" and "abc" have no digits and give 0. A number too long for an
// integer must still come out as in use.
TEST_F(ConfigTest, UseTexts) {
    struct Case {
        const char* use;
        bool inUse;
    } cases[] = {{"1", true}, {"2", true}, {"", true /* no element */}, {"true", false},
                 {"0", false}, {"abc", false}, {"-1", true}, {"3x", true}, {"99999999999999999999", true}};
    for (const Case& c : cases) {
        SetUp();
        std::string s = sensor("PosXYZ", "m", c.use);
        // Makes sure the helper really left the element out, as this row stands for an absent
        // element and not for an empty one.
        if (std::string(c.use).empty()) {
            ASSERT_EQ(s.find("sensor_use"), std::string::npos);
        }
        ASSERT_TRUE(read(config(s, positions({1, 2}))));
        EXPECT_EQ(combined().count, c.inUse ? 2 : 0) << "use text '" << c.use << "'";
        EXPECT_EQ(logLines().at(1), std::string("Sensor PosXYZ found => use = ") + (c.inUse ? "true" : "false"));
    }
}

// An absent sensor_use element means in use, an empty one means not in use; the reader has to keep
// the two apart. The XML is written by hand because sensor() turns an empty text into no element.
TEST_F(ConfigTest, EmptyUseElementMeansNotInUse) {
    ASSERT_TRUE(read(config("<sensor><sensor_id>Flag</sensor_id><sensor_use/></sensor>", "")));
    EXPECT_EQ(logLines().at(1), "Sensor Flag found => use = false");
}

// The root is taken by its place in the document and not by its name. Positions scaled by 100 in
// cm put element 1 at 200 cm = 2 m.
TEST_F(ConfigTest, RootNotNamedQk) {
    ASSERT_TRUE(read("<config><sensors>" + sensor("PosXYZ", "cm", "1") + "</sensors><datas>" +
                     positions({4, 5}, 100) + "</datas></config>"));
    ASSERT_EQ(combined().count, 2);
    expectTranslation(element(1), 2, -2, 0);
    // With a declaration and a comment in front the root element is still found.
    SetUp();
    ASSERT_TRUE(read("<?xml version=\"1.0\"?><!-- x --><config><sensors>" + sensor("PosXYZ", "cm", "1") +
                     "</sensors><datas>" + positions({4, 5}, 100) + "</datas></config>"));
    EXPECT_EQ(combined().count, 2);
}

// Blocks are matched to a sensor by id, and a later block with the same id replaces an earlier one
// instead of adding to it. The count is therefore 2 and not 3 or 5, and element 1 lies at 2 * 10 =
// 20 m.
TEST_F(ConfigTest, LastMatchingDataBlockWins) {
    ASSERT_TRUE(read(config(sensor("PosXYZ", "m", "1"), positions({1, 2, 3}) + angles({1}) + positions({7, 8}, 10))));
    ASSERT_EQ(combined().count, 2);
    EXPECT_EQ(element(0).syncValue, 7.0);
    expectTranslation(element(1), 20, -20, 0);
}

// The mm sensor has use 0 and takes no part, so the cm sensor builds the container with element 0
// at 100 cm = 1 m. The m sensor reads 100 m from the same block, and since the sync values agree
// its translation replaces the earlier one.
TEST_F(ConfigTest, FirstSensorInUseFixesTheContainer) {
    // Two PosXYZ sensors read the same block; the first in use has mm, the second m.
    ASSERT_TRUE(read(config(sensor("PosXYZ", "mm", "0") + sensor("PosXYZ", "cm", "1") + sensor("PosXYZ", "m", "1"),
                            positions({1, 2}, 100))));
    ASSERT_EQ(combined().count, 2);
    EXPECT_EQ(element(0).poseX, 100.0f);  // the later merge replaced the translation in metres
    const std::vector<std::string> log = logLines();
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[1], "Sensor PosXYZ found => use = false");
}

// A world whose hook changes its sensor's samples: each sensor has samples of its own,
// so the second sensor over the same block sees the block's values, not the first's.
class ShiftingWorld : public DynamicWorld {
public:
    using DynamicWorld::DynamicWorld;
    // The cast is valid only while every sensor in use is a PosXYZ; a configuration with another
    // kind must not be read through this world.
    void calculateValues(SensorExternBase* sensor) override {
        for (int i = 0; i < sensor->count; ++i) static_cast<SensorPosXYZ*>(sensor->samples[i])->x += 1.0;
    }
};

// The block gives x = 1 and the hook adds 1, so element 0 must end at 2. If the second sensor
// started from the samples the hook had already changed for the first, it would end at 3.
TEST_F(ConfigTest, SensorsOfOneKindShareTheBlockButNotTheHooksChanges) {
    // The world made by SetUp is replaced, so the log has to be opened again for the new one.
    world_.reset(new ShiftingWorld(reader_.get(), true));
    ASSERT_TRUE(world_->openLog(wide(dir_.file("scan.qks"))));
    ASSERT_TRUE(read(config(sensor("PosXYZ", "m", "1") + sensor("PosXYZ", "m", "1"), positions({1, 2}))));
    ASSERT_EQ(combined().count, 2);
    EXPECT_EQ(element(0).poseX, 2.0f) << "one step of the hook, not two";
    EXPECT_EQ(element(1).poseX, 3.0f);

    // Without a hook of its own, sensors of one kind in other units still read the block in their unit.
    SetUp();
    // The last position sensor decides the translation: element 1 has x = 200 in the block, which
    // in mm is 0.2 m. The angle sensor between them must keep its rotation, so a later position
    // merge may replace the translation only.
    ASSERT_TRUE(read(config(sensor("PosXYZ", "m", "1") + sensor("PosXYZ", "cm", "1") + sensor("AngleZ", "deg", "1") +
                                sensor("PosXYZ", "mm", "1"),
                            positions({1, 2}, 100) + angles({1, 2}))));
    ASSERT_EQ(combined().count, 2);
    EXPECT_EQ(element(1).poseX, 0.2f);
    expectTranslation(element(1), 0.2, -0.2, 0);
    EXPECT_NE(rotationSin(element(1)), 0.0);
}

// Kinds are compared with case, so "posxyz" is as unknown as "Speed". Neither gets a "found" line;
// the log holds just the line naming the file.
TEST_F(ConfigTest, UnknownSensorKindIsSkippedSilently) {
    ASSERT_TRUE(read(config(sensor("Speed", "m", "1") + sensor("posxyz", "m", "1"), positions({1}))));
    EXPECT_EQ(combined().count, 0);
    EXPECT_EQ(logLines().size(), 1u);
}

// The first sensor in use settles the sync source even when it has none: the position sensor's own
// sync element does not fill the gap, and the offset stays 0. The samples still merge, because
// both carry the sync value 1.
TEST_F(ConfigTest, SensorWithoutSyncElement) {
    ASSERT_TRUE(read(config(sensor("Flag", "f", "1", "") + sensor("PosXYZ", "m", "1"),
                            "<b id=\"Flag\"><f><data_sync value=\"1\"/><data_flag value=\"1\"/></f></b>" +
                                positions({1}))));
    EXPECT_EQ(combined().syncSource, nullptr);  // the first sensor in use had no sync
    EXPECT_EQ(world_->syncOffset, 0.0);
    ASSERT_EQ(combined().count, 1);
    EXPECT_EQ(element(0).flag, 1);
    expectTranslation(element(0), 1, -1, 0);
    const std::vector<std::string> expected = {"Read xml File " + path_, "Sensor Flag found => use = true",
                                               "No sync info for sensor Flag", "Sensor PosXYZ found => use = true"};
    EXPECT_EQ(logLines(), expected);

    // A flag never highlights without a pulse window.
    QKrgb colour{200, 100, 50};
    element(0).applyRGB(colour);
    EXPECT_EQ(colour.green, 100);
}

// The offset is the scan's start minus the sensor's time of day: 0 - 12.5 = -12.5. The element is
// spelled sensor:sync here, with the underscore spelling used by the default in sensor().
TEST_F(ConfigTest, TimeOfDaySyncGivesTheWorldItsOffset) {
    ASSERT_TRUE(read(config(sensor("PosXYZ", "m", "1", R"(<sensor:sync h="0" m="0" s="12.5">time</sensor:sync>)"),
                            positions({1}))));
    EXPECT_EQ(combined().syncOffset, -12.5);  // the scan has no header: it starts at 0:00:00
    EXPECT_EQ(world_->syncOffset, -12.5);
    EXPECT_EQ(combined().syncType, "time");
    EXPECT_EQ(combined().syncSecond, 12.5);
}

// Numbers beyond the int range are clamped to its ends and text that is no number gives 0.
TEST_F(ConfigTest, OutOfRangeSyncAttributesStayDefined) {
    ASSERT_TRUE(read(config(sensor("PosXYZ", "m", "1", R"(<sensor_sync h="99999999999" m="-99999999999" s="x">time</sensor_sync>)"),
                            positions({1}))));
    EXPECT_EQ(combined().syncHour, 2147483647);
    EXPECT_EQ(combined().syncMinute, -2147483647 - 1);
    EXPECT_EQ(combined().syncSecond, 0.0);
    // The offset is minus (hours * 3600 + minutes * 60), here -7602092110320. It must be computed
    // in double, as either product overflows an int; both are whole numbers that a double holds
    // exactly, so EXPECT_EQ is fitting.
    EXPECT_EQ(world_->syncOffset, 2147483648.0 * 60 - 2147483647.0 * 3600);
}

// A file that was read leaves a container even if no sensor is in use. Evaluating that empty
// container succeeds and leaves the point where it was.
TEST_F(ConfigTest, NoSensorInUseGivesOneEmptyContainer) {
    ASSERT_TRUE(read(config(sensor("PosXYZ", "m", "0"), positions({1, 2}))));
    ASSERT_EQ(world_->sensors.size(), 1u);
    EXPECT_EQ(combined().count, 0);
    EXPECT_EQ(combined().syncSource, nullptr);
    double x = 1, y = 2, z = 3;
    EXPECT_TRUE(combined().evaluate(reader_.get(), x, y, z));
    EXPECT_EQ(x, 1);
    // A second read appends a second container.
    ASSERT_TRUE(readPath(path_));
    EXPECT_EQ(world_->sensors.size(), 2u);
}

// The block goes into the sensors element next to the sensor elements, so tests append it to the
// sensor list.
std::string pulseBlock(const std::string& inner) { return "<sensorSync>" + inner + "</sensorSync>"; }

// The window is 10 to 20 with both ends included, and 9.999 and 20.001 lie just outside. With show
// set to 1, only the elements inside the window are shown.
TEST_F(ConfigTest, PulseWindowFlagsInclusiveBounds) {
    const std::string data = positions({9.999, 10, 15, 20, 20.001});
    ASSERT_TRUE(read(config(sensor("PosXYZ", "m", "1") +
                                pulseBlock("<sensor:id>PPS</sensor:id><sensor:start>10</sensor:start>"
                                           "<sensor:stop>20</sensor:stop><sensor:show>1</sensor:show>"),
                            data)));
    ASSERT_EQ(combined().count, 5);
    const int flags[] = {0, 1, 1, 1, 0};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(element(i).flag, flags[i]) << i;
        EXPECT_EQ(element(i).show, flags[i] == 1) << i;
    }
    // Pulse timing: line 5, 2.5 s after line 0, gets the sync value 10.
    EXPECT_TRUE(world_->useTime);
    // The line on which the counter changes must get the window's start as its sync value: 2.5 s +
    // offset = 10, so the offset is 7.5. It takes the place of the 0 that the sensor's time of day
    // would give.
    EXPECT_EQ(combined().syncOffset, 7.5);
    EXPECT_EQ(world_->syncOffset, 7.5);
    // Looking for the counter change moves the reader, which is left on the line where it was
    // found.
    EXPECT_EQ(reader_->CurrentLine(), 5);
}

// All samples bring flag 1, at sync values 0, 5 and 12. If the window is not applied all three
// flags stay 1; a window of 0 to 9 sets the third to 0. The table shows that id and stop are
// required and id is matched with case, that absent use and useTime elements count as on, and that
// show counts as off.
TEST_F(ConfigTest, PulseBlockVariants) {
    struct Case {
        const char* name;
        std::string inner;
        bool flagged;  // window applied
        bool pulseTime;
        bool show;
    } cases[] = {
        {"lower-case id", "<sensor:id>pps</sensor:id><sensor:start>0</sensor:start><sensor:stop>9</sensor:stop>", false,
         false, false},
        {"use 0", "<sensor:id>PPS</sensor:id><sensor:use>0</sensor:use><sensor:start>0</sensor:start>"
                  "<sensor:stop>9</sensor:stop>", false, false, false},
        {"use 1", "<sensor:id>PPS</sensor:id><sensor:use>1</sensor:use><sensor:start>0</sensor:start>"
                  "<sensor:stop>9</sensor:stop>", true, true, false},
        {"no use", "<sensor:id>PPS</sensor:id><sensor:start>0</sensor:start><sensor:stop>9</sensor:stop>", true, true,
         false},
        {"no stop", "<sensor:id>PPS</sensor:id><sensor:start>0</sensor:start><sensor:show>1</sensor:show>", false, false,
         false},
        {"no id", "<sensor:start>0</sensor:start><sensor:stop>9</sensor:stop>", false, false, false},
        {"underscore names", "<sensor_id>PPS</sensor_id><sensor_start>0</sensor_start><sensor_stop>9</sensor_stop>",
         false, false, false},
        {"useTime 0", "<sensor:id>PPS</sensor:id><sensor:start>0</sensor:start><sensor:stop>9</sensor:stop>"
                      "<sensor:useTime>0</sensor:useTime><sensor:show>1</sensor:show>", true, false, true},
        {"empty texts", "<sensor:id>PPS</sensor:id><sensor:start/><sensor:stop/><sensor:show/><sensor:useTime/>", true,
         false, false},
    };
    for (const Case& c : cases) {
        SetUp();
        ASSERT_TRUE(read(config(sensor("Flag", "f", "1") + pulseBlock(c.inner),
                                "<b id=\"Flag\"><f><data_sync value=\"0\"/><data_flag value=\"1\"/></f>"
                                "<f><data_sync value=\"5\"/><data_flag value=\"1\"/></f>"
                                "<f><data_sync value=\"12\"/><data_flag value=\"1\"/></f></b>")))
            << c.name;
        ASSERT_EQ(combined().count, 3) << c.name;
        // Empty start and stop texts read as 0, which makes a window holding only the sample at
        // sync value 0.
        const bool emptyWindow = c.inner.find("<sensor:stop/>") != std::string::npos;  // start 0, stop 0
        for (int i = 0; i < 3; ++i) {
            const int expected = !c.flagged ? 1 : (emptyWindow ? (i == 0) : (i < 2));
            EXPECT_EQ(element(i).flag, expected) << c.name << " element " << i;
            // Show needs both the block's setting and an applied window, so the row without a stop
            // expects false although it asks for show.
            EXPECT_EQ(element(i).show, c.show && expected == 1) << c.name << " element " << i;
        }
        EXPECT_EQ(world_->useTime, c.pulseTime) << c.name;
        EXPECT_EQ(combined().syncOffset, c.pulseTime ? -2.5 : 0.0) << c.name;
    }
}

// None of these is a failure: even an empty file or plain text gives a successful read and one
// empty container. A sensor that is in use but has no matching data block adds no samples and no
// sync source, and a block without an id or with an empty one matches no sensor.
TEST_F(ConfigTest, MissingElementsCountAsEmpty) {
    const char* documents[] = {
        "<qk/>",
        "<qk><datas>" "<b id=\"PosXYZ\"><p><data_sync value=\"1\"/></p></b></datas></qk>",
        "<qk><sensors><sensor/><sensor><sensor_id/></sensor></sensors></qk>",
        "<qk><sensors><sensor><sensor_id>PosXYZ</sensor_id></sensor></sensors></qk>",
        "<qk><sensors><sensor><sensor:id>PosXYZ</sensor:id><sensor:sync h=\"x\"/></sensor></sensors>"
        "<datas><b><p><data_sync value=\"1\"/></p></b><b id=\"\"/>text</datas></qk>",
        "<qk><sensors><sensorSync/><sensorSync><sensor:id>PPS</sensor:id></sensorSync></sensors></qk>",
        "",
        "just text",
    };
    for (const char* xml : documents) {
        SetUp();
        ASSERT_TRUE(read(xml)) << xml;
        ASSERT_EQ(world_->sensors.size(), 1u) << xml;
        EXPECT_EQ(combined().count, 0) << xml;
        EXPECT_EQ(combined().syncSource, nullptr) << xml;
    }
}

// The p inside the CDATA section is text and not an element, so the block has two samples.
// Counting every child node would shift the indices by which sensors are matched.
TEST_F(ConfigTest, OnlyElementsAreSamples) {
    ASSERT_TRUE(read(config(sensor("PosXYZ", "m", "1"),
                            "<!-- old data --><b id=\"PosXYZ\">loose text<!-- c --><p><data_sync value=\"1\"/></p>"
                            "<![CDATA[<p/>]]><p><data_sync value=\"2\"/></p><?pi x?></b>")));
    ASSERT_EQ(combined().count, 2);
    EXPECT_EQ(element(1).syncValue, 2.0);
}

// The first position sample has no sync value, so its x of 4 is not taken. Its element still
// accepts the angle sample at the same index, which supplies the sync value 1; an element that
// already has a different value would refuse it.
TEST_F(ConfigTest, SampleWithoutSyncStaysInTheContainer) {
    ASSERT_TRUE(read(config(sensor("PosXYZ", "m", "1") + sensor("AngleZ", "rad", "1"),
                            "<b id=\"PosXYZ\"><p><data_x value=\"4\"/></p><p><data_sync value=\"2\"/></p></b>" +
                                angles({1, 2}))));
    ASSERT_EQ(combined().count, 2);
    EXPECT_EQ(element(0).syncValue, 1.0);  // set by the angle sample
    expectTranslation(element(0), 0, 0, 0);
    // 0 and not -1000: the sample was merged, with the values it was created with.
    EXPECT_EQ(element(0).poseX, 0.0f);     // the unsynced position sample kept its initial values
    EXPECT_EQ(element(1).syncValue, 2.0);
}

// Set here so that the check further down holds the failed reads to leaving it off, whatever value
// a new world starts with.
TEST_F(ConfigTest, FilesThatCannotBeRead) {
    world_->sensorFileLoaded = false;
    const std::string missing = dir_.file("nothere.user.qkpos");
    EXPECT_FALSE(readPath(missing));
    EXPECT_FALSE(readPath(dir_.path()));  // a directory
    EXPECT_FALSE(world_->sensorsRead);
    EXPECT_FALSE(world_->sensorFileLoaded);
    EXPECT_TRUE(world_->fileName.empty());
    EXPECT_TRUE(world_->sensors.empty());
    // Log texts are compared character for character, spelling included, so a change of wording
    // has to be made here as well.
    const std::vector<std::string> expected = {"Can'r read File " + missing, "Can'r read File " + dir_.path()};
    EXPECT_EQ(logLines(), expected);
}

// An empty name means there is nothing to read, which counts as done: the read flag is set, yet no
// container is added and nothing is logged.
TEST_F(ConfigTest, EmptyNameIsSuccessWithoutMessage) {
    std::wstring none;
    EXPECT_TRUE(world_->ReadSensors(none, reader_.get(), 0));
    EXPECT_TRUE(world_->sensorsRead);
    EXPECT_TRUE(world_->sensors.empty());
    EXPECT_TRUE(logLines().empty());
}

TEST_F(ConfigTest, ParseErrorIsLoggedAndTheDocumentUsed) {
    std::string xml = config(sensor("PosXYZ", "m", "1"), positions({1, 2, 3}));
    // The document is cut before the third sample and closed with a tag that matches nothing. The
    // two samples parsed up to that point must still be used.
    xml = xml.substr(0, xml.find("<p><data_sync value=\"3\"")) + "</oops>";  // a wrong end tag on line 4
    ASSERT_TRUE(read(xml));
    EXPECT_EQ(combined().count, 2);
    const std::vector<std::string> log = logLines();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0], "Read xml File " + path_);
    // Searching backwards from position 0 can match only at the start, so this tests that the line
    // begins with the text. The parser's column is left unchecked.
    EXPECT_EQ(log[1].rfind("XML error in " + path_ + ": ", 0), 0u) << log[1];
    EXPECT_NE(log[1].find(": Error reading end tag. at line 4, column "), std::string::npos) << log[1];
    EXPECT_EQ(log[2], "Sensor PosXYZ found => use = true");
}

TEST_F(ConfigTest, WindowsLineEndsReadTheSame) {
    // The id and the stop value are wrapped in line ends of their own, and the replacement below
    // turns their "\r\n" into "\r\r\n". White space around a text, lone carriage returns included,
    // must not change its value. The window is 1 to 1, so only the first sample is flagged.
    std::string xml = config(sensor("PosXYZ", "m", "1") +
                                 pulseBlock("<sensor:id>\r\nPPS\r\n</sensor:id><sensor:start>1</sensor:start>"
                                            "<sensor:stop>\r1\r</sensor:stop><sensor:useTime>0</sensor:useTime>"),
                             positions({1, 2}));
    std::string crlf;
    for (char c : xml) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    ASSERT_TRUE(read(crlf));
    ASSERT_EQ(combined().count, 2);
    EXPECT_EQ(element(0).flag, 1);
    EXPECT_EQ(element(1).flag, 0);
}

// The name holds a two-byte and a three-byte character. It goes to the reader as UTF-16 and has to
// come back in the log as the same UTF-8 bytes.
TEST_F(ConfigTest, NonAsciiFileNameIsLoggedAsUtf8) {
    ASSERT_TRUE(read(config(sensor("PosXYZ", "m", "1"), positions({1})), "Mess\xC3\xBCng \xE2\x82\xAC.user.qkpos"));
    EXPECT_EQ(logLines().at(0), "Read xml File " + dir_.file("Mess\xC3\xBCng \xE2\x82\xAC.user.qkpos"));
}

std::string nested(int depth) {
    std::string s;
    for (int i = 0; i < depth; ++i) s += "<d>";
    for (int i = 0; i < depth; ++i) s += "</d>";
    return s;
}

// 64 levels are accepted and 65 refused. TinyXML parses nested elements by recursion, so a
// document 100000 levels deep has to be turned away before it is parsed or it could exhaust the
// stack. A refused file logs this one line, without the usual line naming the file.
TEST_F(ConfigTest, DeepNestingIsRefused) {
    struct Case {
        int depth;
        bool accepted;
    } cases[] = {{64, true}, {65, false}, {100000, false}};
    for (const Case& c : cases) {
        SetUp();
        // qk and datas are two of the levels.
        const bool ok = read(config(sensor("PosXYZ", "m", "1"), positions({1}) + nested(c.depth - 2)));
        EXPECT_EQ(ok, c.accepted) << c.depth;
        if (c.accepted) {
            EXPECT_EQ(combined().count, 1);
        } else {
            EXPECT_TRUE(world_->sensors.empty());
            EXPECT_FALSE(world_->sensorsRead);
            EXPECT_EQ(logLines(), std::vector<std::string>{"XML nesting too deep in " + path_});
        }
    }
}

// TinyXML's time grows with the square of an element's attributes (160 000 took over a minute).
TEST_F(ConfigTest, ElementsWithTooManyAttributesAreRefused) {
    // Numbered names keep the attributes distinct. An empty quote string gives unquoted values,
    // such as a0=1.
    auto attributes = [](int n, const char* quote) {
        std::string tag = "<m";
        for (int i = 0; i < n; ++i) tag += " a" + std::to_string(i) + "=" + quote + "1" + quote;
        return tag + "/>";
    };
    struct Case {
        std::string extra;
        bool accepted;
    } cases[] = {{attributes(64, "\""), true},
                 {attributes(65, "\""), false},
                 {attributes(65, ""), false},  // unquoted values count too
                 {attributes(160000, "'"), false},
                 {"<m a=\"=====\" b='==='/>", true}};  // '=' inside values is no attribute
    for (const Case& c : cases) {
        SetUp();
        const bool ok = read(config(sensor("PosXYZ", "m", "1"), positions({1}) + c.extra));
        // The message is cut to 40 characters because the longest case is more than a megabyte of
        // XML.
        EXPECT_EQ(ok, c.accepted) << c.extra.substr(0, 40);
        if (c.accepted) {
            EXPECT_EQ(combined().count, 1);
        } else {
            EXPECT_TRUE(world_->sensors.empty());
            EXPECT_EQ(logLines(), std::vector<std::string>{"XML element with too many attributes in " + path_});
        }
    }
}

// If the tags inside the comments, attribute values or CDATA sections were counted, 200 rounds
// would go far past the 64 levels allowed. The e elements close themselves and add no lasting
// depth.
TEST_F(ConfigTest, NestingHiddenInCommentsAndValuesIsNotCounted) {
    std::string padding;
    for (int i = 0; i < 200; ++i) padding += "<!-- <d> --><e a=\"<d>\" b='</d>'/><![CDATA[<d>]]>";
    ASSERT_TRUE(read(config(sensor("PosXYZ", "m", "1"), positions({1, 2}) + padding)));
    EXPECT_EQ(combined().count, 2);
}

TEST_F(ConfigTest, LoneLeadByteAtTheEnd) {
    // TinyXML steps three bytes on 0xE2; the padding after the text keeps it inside.
    const std::string head = config(sensor("PosXYZ", "m", "1"), positions({1}));
    const std::string cut = head.substr(0, head.rfind("</datas>"));
    // The files end on the lead byte of a longer character, in text, inside an open attribute
    // value, right after a byte order mark with root, and with a four-byte lead. Each one must
    // still give a successful read and one container.
    const std::vector<std::string> files = {cut + "\xE2", cut + "<b id=\"\xE2", "\xEF\xBB\xBF<qk>\xE2", cut + "<x>\xF0"};
    for (const std::string& xml : files) {
        SetUp();
        EXPECT_TRUE(read(xml));
        ASSERT_EQ(world_->sensors.size(), 1u);
    }
}

// Throws from the hook between loading and combining.
class ThrowingWorld : public DynamicWorld {
public:
    using DynamicWorld::DynamicWorld;
    using DynamicWorld::getSensorData;
    // The parameter stays unnamed because the sensor is not looked at; reaching the hook at all is
    // enough to end the read.
    void calculateValues(SensorExternBase*) override { throw std::runtime_error("out of memory"); }
};

// The exception must not leave ReadSensors: it returns false, both flags stay off and no
// half-built container remains. The log keeps the lines written before the throw, then names the
// file, and then the stage reached with the exception's own text.
TEST_F(ConfigTest, ExceptionWhileReadingIsCaught) {
    ThrowingWorld* world = new ThrowingWorld(reader_.get(), true);
    world_.reset(world);
    ASSERT_TRUE(world_->openLog(wide(dir_.file("scan.qks"))));
    EXPECT_FALSE(read(config(sensor("PosXYZ", "m", "0") + sensor("AngleZ", "deg", "1"), angles({1, 2}))));
    EXPECT_FALSE(world_->sensorFileLoaded);
    EXPECT_FALSE(world_->sensorsRead);
    EXPECT_TRUE(world_->sensors.empty());
    const std::vector<std::string> expected = {"Read xml File " + path_, "Sensor PosXYZ found => use = false",
                                               "Sensor AngleZ found => use = true",
                                               "Error while reading " + path_ + " file",
                                               "Reading stopped in its merge stage: out of memory"};
    EXPECT_EQ(logLines(), expected);
}

// The words are matched exactly, so "meter" is known and "Meter" is not; an unknown or empty word
// gives 0.
TEST_F(ConfigTest, EachUnitWordGivesItsCode) {
    const struct {
        const char* word;
        int code;
    } words[] = {{"m", 1},   {"M", 1},   {"meter", 1},      {"mm", 2},  {"MM", 2},  {"milimeter", 2},
                 {"cm", 3},  {"CM", 3},  {"centimeter", 3}, {"deg", 4}, {"DEG", 4}, {"decree", 4},
                 {"rad", 5}, {"RAD", 5}, {"Rad", 5},        {"f", 6},   {"F", 6},   {"flag", 6},
                 {"Meter", 0}, {"millimeter", 0}, {"", 0}};
    std::string sensors;
    // The findings hold one entry for each sensor in document order, which lets entry i be checked
    // against word i. The code depends on the word alone, so angle and flag units are recorded for
    // a position sensor too.
    for (const auto& w : words) sensors += sensor("PosXYZ", w.word, "1");
    ASSERT_TRUE(read(config(sensors, positions({1}))));
    const auto& seen = world_->configFindings().sensors;
    ASSERT_EQ(seen.size(), std::size(words));
    for (std::size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i].unit, words[i].code) << words[i].word;
}

// A world with a calculateValues of its own that changes nothing: every sensor's
// samples are then merged in full, one by one.
class MergingEveryWorld : public DynamicWorld {
public:
    using DynamicWorld::DynamicWorld;
    void calculateValues(SensorExternBase*) override {}
};

TEST_F(ConfigTest, SensorsRepeatingTheOneBeforeLeaveWhatMergingEachLeaves) {
    // Runs of one kind and unit, broken by others, after an angle sensor whose samples
    // leave elements 1 and 2 without a sync value: the first position sensor gives
    // element 2 a NaN, which the next one's NaN does not equal.
    std::vector<double> sync = {1, 2, std::nan(""), 4, 5, 6};
    std::string xml = "<qk><sensors>" + sensor("AngleZ", "deg", "1");
    for (const char* unit : {"m", "m", "m", "m", "cm", "cm", "cm", "m", "m", "m"}) xml += sensor("PosXYZ", unit, "1");
    for (int i = 0; i < 3; ++i) xml += sensor("AngleZ", "deg", "1");
    xml += sensor("PosXYZ", "m", "1") + sensor("PosXYZ", "m", "1") + sensor("PosXYZ", "m", "1");
    // The first angle sensor fixes five elements against six positions, so the sixth position lies
    // beyond the end. At index 3 the sync values 4.5 and 4 differ, which gives a mismatch. This
    // way the runs of repeated sensors cover merged, refused and surplus samples at once.
    xml += "</sensors><datas>" + positions(sync) +
           R"(<block id="AngleZ"><a><data_sync value="1"/><data_angle value="5"/></a><a/>
              <a/><a><data_sync value="4.5"/></a><a><data_sync/></a></block>)" +
           "</datas></qk>";
    path_ = dir_.file("scan.user.qkpos");
    testsupport::writeFile(path_, xml);
    std::string bytes[2];
    // The same file is read by a plain world and by one whose hook forces each sensor to be
    // merged. Whatever the plain world leaves out for a repeated sensor must make no difference to
    // the result.
    for (int way = 0; way < 2; ++way) {
        std::unique_ptr<DynamicWorld> world(way == 0 ? new DynamicWorld(reader_.get(), false)
                                                     : new MergingEveryWorld(reader_.get(), false));
        std::wstring name = wide(path_);
        ASSERT_TRUE(world->ReadSensors(name, reader_.get(), 0));
        readboth::Bytes b;
        readboth::worldMembers(b, *world);
        readboth::containers(b, *world);
        readboth::report(b, *world);
        // The counts of mismatched and surplus samples are compared as well, so a repeated sensor
        // has to report the same findings as one that was merged.
        for (const sensors_detail::SensorSeen& seen : world->configFindings().sensors) {
            b << seen.mismatched << seen.beyond;
            for (std::int64_t i : seen.firstMismatched) b << i;
        }
        bytes[way] = b.str();
    }
    // Comparing the written-out state lets a NaN match itself, which comparing the values as
    // doubles would not.
    EXPECT_EQ(bytes[0], bytes[1]);
}

TEST_F(ConfigTest, MoreSensorsMergingSamplesOfTheirOwnThanTheLimitAreRefused) {
    // Alternating units: no sensor repeats the one before.
    auto alternating = [](int n) {
        // Even places get mm and odd ones cm, so each sensor differs from its neighbour and counts
        // towards the limit.
        std::string sensors;
        for (int i = 0; i < n; ++i) sensors += sensor("PosXYZ", i % 2 ? "cm" : "mm", "1");
        return sensors;
    };
    const int limit = sensors_detail::kMaxMergingSensors;
    ASSERT_TRUE(read(config(alternating(limit), positions({1, 2}))));
    EXPECT_EQ(combined().count, 2);

    // The container of the accepted read would still be in the old world; a new one makes the
    // check for no containers meaningful.
    world_.reset(new DynamicWorld(reader_.get(), true));
    ASSERT_TRUE(world_->openLog(wide(dir_.file("scan.qks"))));
    EXPECT_FALSE(read(config(alternating(limit + 1), positions({1, 2}))));
    EXPECT_TRUE(world_->sensors.empty());
    EXPECT_FALSE(world_->sensorFileLoaded);
    EXPECT_FALSE(world_->sensorsRead);
    EXPECT_EQ(logLines().back(), "Too many sensors in " + path_);
    // The refusal must reach the caller's report as well as the log, as the first problem listed.
    const qkworld::CorrectionReport report = world_->correctionReport();
    ASSERT_FALSE(report.problems.empty());
    EXPECT_EQ(report.problems.front().kind, qkworld::ProblemKind::noConfiguration);

    // Many sensors like the one before merge nothing new and are read.
    world_.reset(new DynamicWorld(reader_.get(), false));
    std::string same;
    // Four times the limit, yet accepted: what is limited is the number of sensors that need a
    // merge of their own, not the number of sensors in the file.
    for (int i = 0; i < 4 * limit; ++i) same += sensor("PosXYZ", "mm", "1");
    ASSERT_TRUE(read(config(same, positions({1, 2}))));
    EXPECT_EQ(combined().count, 2);
}

// Calls getSensorData directly, which ThrowingWorld makes public with its using-declaration; the
// typed pointer is kept for that, while world_ owns the object. The throwing hook is not reached
// on this path.
TEST_F(ConfigTest, UnknownKindForSampleData) {
    ThrowingWorld* world = new ThrowingWorld(reader_.get(), true);
    world_.reset(world);
    ASSERT_TRUE(world_->openLog(wide(dir_.file("scan.qks"))));
    TiXmlDocument doc;
    doc.Parse("<b><p><data_sync value=\"1\"/></p><p/></b>");
    SensorExternBase c;
    c.allocate(2);
    world->getSensorData(doc.RootElement(), "Speed", &c);
    // An unknown kind sets the count to 0 although two samples were allocated. The next call, for
    // a known kind, sets it again from the elements it finds.
    EXPECT_EQ(c.count, 0);
    world->getSensorData(doc.RootElement(), "Flag", &c);
    EXPECT_EQ(c.count, 2);  // the sample without sync is kept
    // -1 is the sync value a sample keeps when its element has none.
    EXPECT_EQ(c.samples[1]->syncValue, -1.0);
    EXPECT_EQ(logLines(), std::vector<std::string>{"Unnown Sensor Speed"});
}

}  // namespace
