// qkworld transform and sensors.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "standin/ScanData.h"
#include "support/CliRun.h"
#include "support/ScanBuilder.h"
#include "support/Spawn.h"
#include "support/TempDir.h"

namespace {

using testsupport::CliResult;
using testsupport::fileExists;
using testsupport::readFile;
using testsupport::runCli;
using testsupport::TempDir;
using testsupport::writeFile;
using testsupport::contains;
using testsupport::splitLines;
using testsupport::writeScan;

// Splits at every comma with no notion of quoting, so n commas give n + 1 fields. Empty fields are
// kept: "a,,b" gives three, a trailing comma adds an empty last one, and an empty row gives one
// empty field. That is why the size checks in the tests count columns exactly.
std::vector<std::string> splitFields(const std::string& row) {
    std::vector<std::string> fields;
    std::string::size_type start = 0;
    for (;;) {
        std::string::size_type comma = row.find(',', start);
        fields.push_back(row.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos) return fields;
        start = comma + 1;
    }
}

// Four lines of three points, stamped 1 s apart, started at 10:30:05. The model gives
// point p of line L at (p + 1, 10 L, 1) with intensity 100 + p.
qks::ScanData movingScan() {
    qks::ScanData scan;
    scan.typeCode = 16;
    scan.scannerType = 16;
    scan.lineRecordSize = 72;
    scan.pixelsPerLine = 3;
    scan.hasHeader = true;
    // The start time 10:30:05. It lies 1 s after the sensor time zero 10:30:04 in kConfiguration,
    // and that difference is the 1 s offset behind all the sync values in kExpected.
    scan.longKeys = {{11333, 10}, {11334, 30}, {11335, 5}};
    // The points are appended line by line, so point p of line L sits at index 3 L + p; the PLY
    // test relies on this to find a vertex. lineRecordSize has to be set before this loop, since
    // setRecord takes it.
    for (int line = 0; line < 4; ++line) {
        qks::ScanLine l;
        QKLineRecord record{};
        record.timeStamp = static_cast<std::uint32_t>(1000 * line);
        l.setRecord(record, scan.lineRecordSize);
        scan.lines.push_back(l);
        for (int p = 0; p < 3; ++p) {
            qks::ScanPoint point;
            point.x = p + 1;
            point.y = 10.0 * line;
            point.z = 1.0;
            point.intensity = static_cast<std::uint8_t>(100 + p);
            scan.points.push_back(point);
        }
    }
    return scan;
}

// Position in millimetres and heading in degrees at sync 0 to 3, zero at 10:30:04, so
// that sync = scan time + 1 s. Sample 1 is flagged and shown by the pulse window.
// A third sensor (Flag) disagrees at index 1 and has one sample too many; a fourth
// kind is unknown. Neither changes the points.
const char* const kConfiguration = R"(<?xml version="1.0"?>
<qk>
  <sensors>
    <sensor>
      <sensor_id>PosXYZ</sensor_id>
      <sensor_resolution unit="mm">1</sensor_resolution>
      <sensor_use>1</sensor_use>
      <sensor_sync h="10" m="30" s="4">time</sensor_sync>
    </sensor>
    <sensor>
      <sensor:id>AngleZ</sensor:id>
      <sensor:resolution unit="deg">0.1</sensor:resolution>
      <sensor:use>1</sensor:use>
      <sensor:sync h="10" m="30" s="4">time</sensor:sync>
    </sensor>
    <sensor>
      <sensor_id>Flag</sensor_id>
      <sensor_resolution unit="flag">1</sensor_resolution>
      <sensor_use>1</sensor_use>
    </sensor>
    <sensor>
      <sensor_id>Speed</sensor_id>
    </sensor>
    <sensorSync>
      <sensor:id>PPS</sensor:id>
      <sensor:start>1</sensor:start>
      <sensor:stop>1</sensor:stop>
      <sensor:show>1</sensor:show>
      <sensor:useTime>0</sensor:useTime>
    </sensorSync>
  </sensors>
  <datas>
    <data id="PosXYZ">
      <s><data_sync value="0"/><data_x value="0"/><data_y value="0"/><data_z value="500"/></s>
      <s><data_sync value="1"/><data_x value="1000"/><data_y value="0"/><data_z value="500"/></s>
      <s><data_sync value="2"/><data_x value="2000"/><data_y value="0"/><data_z value="500"/></s>
      <s><data_sync value="3"/><data_x value="3000"/><data_y value="0"/><data_z value="500"/></s>
    </data>
    <data id="AngleZ">
      <s><data_sync value="0"/><data_angle value="0"/></s>
      <s><data_sync value="1"/><data_angle value="0"/></s>
      <s><data_sync value="2"/><data_angle value="90"/></s>
      <s><data_sync value="3"/><data_angle value="0"/></s>
    </data>
    <data id="Flag">
      <s><data_sync value="0"/><data_flag value="0"/></s>
      <s><data_sync value="1.5"/><data_flag value="1"/></s>
      <s><data_sync value="2"/><data_flag value="0"/></s>
      <s><data_sync value="3"/><data_flag value="0"/></s>
      <s><data_sync value="4"/><data_flag value="0"/></s>
    </data>
  </datas>
</qk>
)";

struct Row {
    int line, pixel;
    double x, y, z;
    int red, green, blue;
};

// Worked out by hand. Point p of line L has sync L + 1 + p/3; the nearest sample
// s moves it by (s, 0, 0.5) m, sample 2 after turning it by 90 degrees
// (x' = y, y' = -x); sample 1 keeps red only; above sync 3 the last sample holds.
const std::vector<Row> kExpected = {
    {0, 0, 2, 0, 1.5, 100, 0, 0},       // sync 1      -> sample 1
    {0, 1, 3, 0, 1.5, 101, 0, 0},       // sync 1.33   -> sample 1
    {0, 2, 2, -3, 1.5, 102, 102, 102},  // sync 1.67   -> sample 2
    {1, 0, 12, -1, 1.5, 100, 100, 100}, // sync 2      -> sample 2
    {1, 1, 12, -2, 1.5, 101, 101, 101}, // sync 2.33   -> sample 2
    {1, 2, 6, 10, 1.5, 102, 102, 102},  // sync 2.67   -> sample 3
    {2, 0, 4, 20, 1.5, 100, 100, 100},  // sync 3      -> sample 3
    {2, 1, 5, 20, 1.5, 101, 101, 101},  // sync 3.33   -> sample 3
    {2, 2, 6, 20, 1.5, 102, 102, 102},  // sync 3.67   -> sample 3
};

// Gives each test its own directory with the moving scan and the sensor configuration that
// corrects it. Tests that want the scanner's own points, or another configuration, use plain TEST
// with their own TempDir instead.
class CliTransform : public ::testing::Test {
protected:
    void SetUp() override {
        scan = writeScan(dir, "moving.qks", movingScan());
        // The configuration is found by name: the scan's name with .qks replaced by .user.qkpos,
        // in the same directory. Under another name the scan would count as having no sensors.
        writeFile(dir.file("moving.user.qkpos"), kConfiguration);
    }
    TempDir dir;
    std::string scan;
};

TEST_F(CliTransform, CsvHoldsThePointsCorrectedBySensors) {
    const std::string out = dir.file("points.csv");
    CliResult r = runCli({"transform", scan, "-o", out});
    ASSERT_EQ(r.status, 0) << r.err;

    const std::vector<std::string> rows = splitLines(readFile(out));
    // Fatal, because the loop below indexes the rows. One header and 4 x 3 points are expected.
    ASSERT_EQ(rows.size(), 1u + 12u);
    EXPECT_EQ(rows[0], "line,pixel,x,y,z,red,green,blue");
    for (std::size_t i = 0; i < kExpected.size(); ++i) {
        const Row& e = kExpected[i];
        const std::vector<std::string> f = splitFields(rows[i + 1]);
        ASSERT_EQ(f.size(), 8u) << rows[i + 1];
        SCOPED_TRACE(rows[i + 1]);
        EXPECT_EQ(f[0], std::to_string(e.line));
        EXPECT_EQ(f[1], std::to_string(e.pixel));
        // Coordinates are compared as numbers with a tolerance, since the turn by 90 degrees need
        // not come out exact in floating point. Line, pixel and colours are integers and are
        // compared as text.
        EXPECT_NEAR(std::strtod(f[2].c_str(), nullptr), e.x, 1e-9);
        EXPECT_NEAR(std::strtod(f[3].c_str(), nullptr), e.y, 1e-9);
        EXPECT_NEAR(std::strtod(f[4].c_str(), nullptr), e.z, 1e-9);
        EXPECT_EQ(f[5], std::to_string(e.red));
        EXPECT_EQ(f[6], std::to_string(e.green));
        EXPECT_EQ(f[7], std::to_string(e.blue));
    }
    // Exact values print in their shortest form.
    EXPECT_EQ(rows[1], "0,0,2,0,1.5,100,0,0");

    // The summary names what the library used; the log lies beside the scan.
    EXPECT_TRUE(contains(r.err, "4 lines, 12 points, 1 sensor container with 4 elements in use")) << r.err;
    EXPECT_TRUE(fileExists(dir.file("moving.log")));
}

TEST_F(CliTransform, FormatOptionForTheDefaultNameAndStandardOutput) {
    // Without -o the output lies beside the scan and is named after it, with .world and the format
    // as its ending.
    CliResult csvByOption = runCli({"transform", scan, "--format", "csv", "--quiet", "--no-log"});
    ASSERT_EQ(csvByOption.status, 0) << csvByOption.err;
    EXPECT_TRUE(csvByOption.err.empty()) << "--quiet prints nothing: " << csvByOption.err;
    // rfind with position 0 can match only at the very start, so a result of 0 means "begins
    // with". The same test is used for the PLY and error texts below.
    EXPECT_EQ(readFile(dir.file("moving.world.csv")).rfind("line,pixel,x,y,z,red,green,blue\n", 0), 0u);
    EXPECT_FALSE(fileExists(dir.file("moving.log")));

    CliResult toStdout = runCli({"transform", scan, "-o", "-", "--format", "csv", "-q"});
    ASSERT_EQ(toStdout.status, 0) << toStdout.err;
    // Both routes must give the same bytes, so nothing but the table may reach standard output.
    EXPECT_EQ(toStdout.out, readFile(dir.file("moving.world.csv")));
}

// No configuration is written beside this scan, so the coordinates in the file must be the ones
// movingScan set, with neither shift nor turn.
TEST(CliTransformPly, HeaderAndVerticesAsDelivered) {
    TempDir dir;
    qks::ScanData data = movingScan();
    data.wayMode = false;
    // The extension is replaced only in the file-name part.
    std::filesystem::create_directory(dir.file("run.2"));
    const std::string scan = writeScan(dir, "run.2/plain.qks", data);

    CliResult r = runCli({"transform", scan, "--quiet"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string bytes = readFile(dir.file("run.2/plain.world.ply"));
    const std::string header =
        "ply\nformat binary_little_endian 1.0\ncomment written by qkworld transform\nelement vertex 12\n"
        "property double x\nproperty double y\nproperty double z\n"
        "property uchar red\nproperty uchar green\nproperty uchar blue\n"
        "property int line\nproperty int pixel\nend_header\n";
    // Fatal, since every offset below is counted from the end of this header. substr shortens
    // itself when the file is too short, so a truncated file fails here instead of being read past
    // its end.
    ASSERT_EQ(bytes.substr(0, header.size()), header);
    // The vertices are packed without padding: three doubles at 0, 8 and 16, three colour bytes at
    // 24 to 26, line at 27 and pixel at 31, 35 bytes together. With 12 vertices, 420 bytes must
    // follow the header.
    constexpr std::size_t kVertex = 3 * 8 + 3 + 2 * 4;
    ASSERT_EQ(bytes.size(), header.size() + 12 * kVertex);

    // Without sensors the points are the scanner's own: vertex 5 is line 1, point 2.
    const char* v = bytes.data() + header.size() + 5 * kVertex;
    double x, y, z;
    std::int32_t line, pixel;
    // The fields are copied out because they are not aligned in the buffer; line starts at offset
    // 27. The copy takes the host's byte order, so it agrees with the little-endian file on a
    // little-endian machine.
    std::memcpy(&x, v, 8);
    std::memcpy(&y, v + 8, 8);
    std::memcpy(&z, v + 16, 8);
    std::memcpy(&line, v + 27, 4);
    std::memcpy(&pixel, v + 31, 4);
    EXPECT_EQ(x, 3.0);
    EXPECT_EQ(y, 10.0);
    EXPECT_EQ(z, 1.0);
    // Red and blue both hold the intensity, 100 + 2 for point 2: without a flagged sample the
    // colour is grey.
    EXPECT_EQ(static_cast<unsigned char>(v[24]), 102);
    EXPECT_EQ(static_cast<unsigned char>(v[26]), 102);
    EXPECT_EQ(line, 1);
    EXPECT_EQ(pixel, 2);
}

// A coordinate that is not a number is "nan" in the CSV whatever the sign bit of its
// NaN: an infinite scanner x made y and z -NaN through the world matrix (0 * inf), and
// they read "-nan"; the unknown error is "nan" too.
TEST(CliTransformCsv, EveryNotANumberIsWrittenNan) {
    TempDir dir;
    qks::ScanData data = testsupport::makeScan(1, 3);
    // One infinite coordinate spoils the other two of its point: each is a sum that includes 0 *
    // inf, which is NaN. The coordinate itself stays infinite and keeps its sign.
    data.point(0, 0).x = std::numeric_limits<double>::infinity();
    data.point(0, 1).y = -std::numeric_limits<double>::infinity();
    const std::string scan = writeScan(dir, "nan.qks", data);
    // The two attributes follow the eight standard columns in the order given, so a row has ten
    // fields and the error is field 9.
    const CliResult r = runCli({"transform", scan, "-q", "--no-log", "-o", dir.file("a.csv"), "--attributes", "time,error"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> rows = splitLines(readFile(dir.file("a.csv")));
    ASSERT_EQ(rows.size(), 4u);
    // Line, pixel, x, y and z of each row. The third point was left finite and shows that its
    // neighbours do not affect it.
    const std::vector<std::vector<std::string>> expected = {
        {"0", "0", "inf", "nan", "nan"}, {"0", "1", "nan", "-inf", "nan"}, {"0", "2", "2", "0", "0"}};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const std::vector<std::string> f = splitFields(rows[i + 1]);
        ASSERT_EQ(f.size(), 10u) << rows[i + 1];
        // Compared as text on purpose: NaN is unequal to itself as a number, and it is the
        // spelling, "nan" rather than "-nan", that matters here.
        EXPECT_EQ(std::vector<std::string>(f.begin(), f.begin() + 5), expected[i]) << rows[i + 1];
        EXPECT_EQ(f[9], "nan") << rows[i + 1];  // no sensors: no estimate
    }
}

// LAS refuses a point that is not finite; PLY and CSV write it as it is, and say so with
// a warning naming the points and lines, which --strict refuses, on one thread or several.
TEST(CliTransformPly, PointsThatAreNotFiniteAreWrittenWithAWarning) {
    TempDir dir;
    qks::ScanData data = testsupport::makeScan(6, 2);
    data.point(1, 0).x = std::numeric_limits<double>::quiet_NaN();
    data.point(2, 1).z = std::numeric_limits<double>::infinity();
    data.point(2, 0).y = -std::numeric_limits<double>::infinity();
    const std::string scan = writeScan(dir, "odd.qks", data);
    const std::string clean = writeScan(dir, "clean.qks", testsupport::makeScan(6, 2));
    const std::string warning = "qkworld: warning: 3 points on 2 lines (1-2) are not finite";
    // With three threads the bad points may be handled by different threads, yet the counts must
    // still come together in the same single message as with one thread.
    for (const char* name : {"a.ply", "a.csv"})
        for (const char* threads : {"1", "3"}) {
            SCOPED_TRACE(std::string(name) + " --threads " + threads);
            const std::string out = dir.file(name);
            const CliResult r = runCli({"transform", scan, "--no-log", "--threads", threads, "-o", out});
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_TRUE(contains(r.err, warning)) << r.err;
            EXPECT_TRUE(fileExists(out));
            // The next run has no --force, so a file left here would get it refused for that
            // reason, and the check that --strict leaves no output would have no meaning.
            std::remove(out.c_str());
            const CliResult strict = runCli({"transform", scan, "--no-log", "--strict", "--threads", threads, "-o", out});
            EXPECT_EQ(strict.status, 1);
            EXPECT_TRUE(contains(strict.err, warning)) << strict.err;
            EXPECT_FALSE(fileExists(out));
            // The counterpart: the same shape of scan with finite points only must draw no such
            // warning.
            const CliResult plain = runCli({"transform", clean, "--no-log", "--threads", threads, "-o", out});
            EXPECT_EQ(plain.status, 0);
            EXPECT_FALSE(contains(plain.err, "not finite")) << plain.err;
            std::remove(out.c_str());
        }
    // LAS fails even without --strict, and the message names the first bad point in scan order.
    const CliResult las = runCli({"transform", scan, "--no-log", "-o", dir.file("a.las")});
    EXPECT_EQ(las.status, 1);
    EXPECT_TRUE(contains(las.err, "the point at line 1, pixel 0 is not finite; LAS cannot hold it")) << las.err;
}

TEST_F(CliTransform, ExistingOutputIsKeptUnlessForced) {
    const std::string out = dir.file("moving.world.ply");
    // The run below gets no -o, so this has to be the very name it chooses by default for the
    // existing file to stand in its way.
    writeFile(out, "precious");
    CliResult refused = runCli({"transform", scan});
    EXPECT_EQ(refused.status, 1);
    // One line only: the refusal comes without a summary or any other message.
    ASSERT_EQ(refused.errLines().size(), 1u) << refused.err;
    EXPECT_TRUE(contains(refused.err, out + " exists (use --force")) << refused.err;
    EXPECT_EQ(readFile(out), "precious");
    // Refused before anything was written: no processing log either.
    EXPECT_FALSE(fileExists(dir.file("moving.log")));

    CliResult forced = runCli({"transform", scan, "--force", "-q"});
    EXPECT_EQ(forced.status, 0) << forced.err;
    EXPECT_EQ(readFile(out).rfind("ply\n", 0), 0u);
}

TEST_F(CliTransform, SkipExistingKeepsAnOutputWithoutReadingTheScan) {
    const std::string out = dir.file("moving.world.ply");
    // With nothing to keep, --skip-existing changes nothing: the run writes the cloud and its log.
    CliResult first = runCli({"transform", scan, "--skip-existing", "-q"});
    ASSERT_EQ(first.status, 0) << first.err;  // nothing there: written as usual
    const std::string cloud = readFile(out);
    EXPECT_EQ(cloud.rfind("ply\n", 0), 0u);
    // The log came from the first run. It has to go so that the check below can show that the
    // second run wrote none.
    std::filesystem::remove(dir.file("moving.log"));
    // The scan spoilt: a second run that read it would fail.
    writeFile(scan, "not a scan");
    CliResult kept = runCli({"transform", scan, "--skip-existing"});
    EXPECT_EQ(kept.status, 0) << kept.err;
    // The whole of standard error is compared, so a kept output is reported in this one line and
    // nothing else is said.
    EXPECT_EQ(kept.err, "transform: " + out + " kept (it exists)\n");
    // Compared inside EXPECT_TRUE so that a failure does not print the binary cloud.
    EXPECT_TRUE(readFile(out) == cloud);
    EXPECT_FALSE(fileExists(dir.file("moving.log")));
    // Standard output is never kept; --force and --skip-existing contradict each other.
    EXPECT_EQ(runCli({"transform", scan, "--skip-existing", "-q", "--format", "csv", "-o", "-"}).status, 1);
    CliResult both = runCli({"transform", scan, "--skip-existing", "--force"});
    // Options that contradict each other give status 2, unlike the status 1 of a run that fails.
    EXPECT_EQ(both.status, 2);
    EXPECT_TRUE(contains(both.err, "--force excludes --skip-existing")) << both.err;
}

// A restarted batch whose earlier run is still at work: the cloud that run puts in place
// while this one reads is whole, and kept; without --skip-existing it is a failure.
TEST_F(CliTransform, SkipExistingKeepsACloudThatAppearsWhileTheScanIsRead) {
    const std::string scanBytes = readFile(scan);
    for (const bool skip : {true, false}) {
        SCOPED_TRACE(skip ? "--skip-existing" : "without --skip-existing");
        // A name for each round. With a shared name, the cloud left by the first round would
        // already exist when the second run starts, and the case of a cloud that appears during
        // the read would not be reached.
        const std::string cloud = dir.file(skip ? "kept.csv" : "refused.csv");
        // The scan comes through standard input so that the test decides when the run can go on:
        // it blocks in reading until the bytes are fed.
        std::vector<std::string> args{"transform", "/dev/stdin", "-o", cloud};
        if (skip) args.push_back("--skip-existing");
        testsupport::SpawnOptions options;
        options.input = testsupport::SpawnOptions::Input::pipe;
        testsupport::Spawned run(args, options);
        // The run waits for the scan with its temporary made.
        bool waiting = false;
        // Polls for the temporary, whose name contains ".tmp-". The number of rounds is bounded,
        // so a run that never makes one fails at the ASSERT below instead of hanging the test.
        for (int i = 0; i < 2000 && !waiting; ++i) {
            for (const auto& e : std::filesystem::directory_iterator(dir.path()))
                waiting = waiting || e.path().filename().string().find(".tmp-") != std::string::npos;
            if (!waiting) run.waitFor(5);
        }
        ASSERT_TRUE(waiting) << run.err();
        // The order matters: the cloud has to appear after the run has made its temporary and
        // before it has its scan. Written earlier, it would be found as an existing output at the
        // start.
        writeFile(cloud, "the other run's cloud");
        run.feed(scanBytes);
        // The end of input has to follow the bytes, or the run could go on waiting for more.
        // finish comes before the status and the complete messages are looked at.
        run.closeInput();
        run.finish();
        // True in both rounds: the option decides only whether the run counts as a success, never
        // whether the other cloud survives.
        EXPECT_EQ(readFile(cloud), "the other run's cloud");
        if (skip) {
            EXPECT_EQ(run.status(), 0) << run.err();
            EXPECT_TRUE(contains(run.err(), "transform: " + cloud + " kept (it appeared while the scan was read)"))
                << run.err();
        } else {
            EXPECT_EQ(run.status(), 1) << run.err();
            EXPECT_TRUE(contains(run.err(), cloud + " appeared while this command ran")) << run.err();
        }
        // Whether the run succeeded or failed, its own temporary must be gone.
        for (const auto& e : std::filesystem::directory_iterator(dir.path()))
            EXPECT_EQ(e.path().filename().string().find(".tmp-"), std::string::npos) << e.path();
    }
}

TEST_F(CliTransform, SkipExistingRestartsWithTheReportOfTheCloud) {
    // A batch line run twice over what an earlier run left: the cloud decides. A kept
    // cloud keeps its report; without the cloud the scan is read again, and a report
    // that exists (left by a cloud --strict refused, or the user's) is kept: nothing
    // this run did not write is replaced.
    struct Case {
        bool cloud, report, strictPasses;
    };
    const std::vector<Case> cases{{false, false, true}, {false, true, true}, {true, false, true}, {true, true, true},
                                  {false, false, false}, {false, true, false}, {true, false, false},
                                  {true, true, false}};
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("cloud ") + (c.cloud ? "there" : "missing") + ", report " +
                     (c.report ? "there" : "missing") + ", --strict " + (c.strictPasses ? "passes" : "fails"));
        const std::string run = "run" + std::to_string(n++);
        // A simulated scan draws no warning; without its sensor configuration it does.
        ASSERT_EQ(runCli({"simulate", dir.file(run), "-q", "--duration", "0.5", "--points", "20"}).status, 0);
        const std::string s = dir.file(run + "/scan.qks");
        if (!c.strictPasses) std::filesystem::remove(dir.file(run + "/scan.user.qkpos"));
        const std::string cloud = dir.file(run + "/c.ply"), report = dir.file(run + "/r.json");
        if (c.cloud) writeFile(cloud, "earlier cloud");
        if (c.report) writeFile(report, "earlier report");
        for (int time = 1; time <= 2; ++time) {
            SCOPED_TRACE("run " + std::to_string(time));
            const CliResult r =
                runCli({"transform", s, "-o", cloud, "--report", report, "--strict", "--skip-existing"});
            EXPECT_FALSE(contains(r.err, "--force")) << r.err;
            if (c.cloud) {
                EXPECT_EQ(r.status, 0) << r.err;
                EXPECT_EQ(r.err, "transform: " + cloud + " kept (it exists)" +
                                     (c.report ? ", and its report " + report
                                               : "; " + report + " is not written without reading the scan") +
                                     "\n");
                EXPECT_EQ(readFile(cloud), "earlier cloud");
                EXPECT_EQ(fileExists(report), c.report);
                if (c.report) {
                    EXPECT_EQ(readFile(report), "earlier report");
                }
                continue;
            }
            // The earlier report, or the first run's, whatever --strict made of the cloud.
            // Noted where the scan is read again: the first run left no cloud.
            const bool reportBefore = (c.report || time == 2) && !(c.strictPasses && time == 2);
            if (c.report) {
                EXPECT_EQ(readFile(report), "earlier report");
            } else {
                EXPECT_EQ(readFile(report).rfind("{", 0), 0u) << readFile(report);
            }
            EXPECT_EQ(contains(r.err, "transform: " + report + " kept (it exists); this run's report is not written\n"),
                      reportBefore)
                << r.err;
            if (c.strictPasses) {
                EXPECT_EQ(r.status, 0) << r.err;
                EXPECT_EQ(readFile(cloud).rfind("ply\n", 0), 0u);
                if (time == 2) {
                    EXPECT_EQ(r.err, "transform: " + cloud + " kept (it exists), and its report " + report + "\n");
                }
            } else {
                EXPECT_EQ(r.status, 1);
                EXPECT_TRUE(contains(r.err, "with --strict: " + cloud + " not written")) << r.err;
                EXPECT_FALSE(fileExists(cloud));
            }
        }
    }
    // A report that is not a regular file is not replaced: written into as a named
    // output, or refused, never with advice to use --force.
    const std::string cloud = dir.file("dir-report.ply"), report = dir.file("dir-report.json");
    std::filesystem::create_directory(report);
    const CliResult r = runCli({"transform", scan, "-o", cloud, "--report", report, "--skip-existing", "-q"});
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(contains(r.err, "--force")) << r.err;
    EXPECT_TRUE(std::filesystem::is_directory(report));
    EXPECT_FALSE(fileExists(cloud));
}

TEST(CliTransformErrors, FailedWriteLeavesNoPartialOutput) {
    TempDir dir;
    qks::ScanData data;
    data.pixelsPerLine = 100;
    // 200 lines of 100 points are 20,000 vertices. At 35 bytes each the PLY needs about 700,000
    // bytes, and the shortest CSV row still takes 16, about 320,000 in all, so both formats run
    // into the 64 KiB limit set below.
    for (int line = 0; line < 200; ++line) {
        qks::ScanLine l;
        QKLineRecord record{};
        record.timeStamp = static_cast<std::uint32_t>(line);
        l.setRecord(record, data.lineRecordSize);
        data.lines.push_back(l);
    }
    data.points.resize(200 * 100);
    const std::string scan = writeScan(dir, "big.qks", data);

    testsupport::CliRunOptions limited;
    // The scan itself is about 500 KB; the outputs are larger than the limit.
    limited.fileSizeLimit = 64 * 1024;
    for (const char* format : {"ply", "csv"}) {
        const std::string out = dir.file(std::string("big.") + format);
        // Without a log, the directory listing below can be compared exactly.
        CliResult r = runCli({"transform", scan, "-o", out, "--no-log"}, limited);
        EXPECT_EQ(r.status, 1) << format;
        ASSERT_EQ(r.errLines().size(), 1u) << r.err;
        // Only the beginning is fixed; the reason after the last colon is left open.
        EXPECT_EQ(r.err.rfind("qkworld: error: cannot write " + out + ": ", 0), 0u) << r.err;
        // The scan must be the only entry: no output cut off at the limit and no temporary may
        // remain.
        EXPECT_EQ(testsupport::listDirectory(dir.path()), std::vector<std::string>{"big.qks"}) << format;
    }
}

TEST(CliTransformErrors, UnhandledScannerTypeAndBadScan) {
    TempDir dir;
    qks::ScanData data = movingScan();
    // scannerType stays at 16, so the refusal has to come from typeCode.
    data.typeCode = 14;
    const std::string scan = writeScan(dir, "old.qks", data);
    CliResult r = runCli({"transform", scan});
    EXPECT_EQ(r.status, 1);
    ASSERT_EQ(r.errLines().size(), 1u) << r.err;
    EXPECT_TRUE(contains(r.err, "qkworld: error: " + scan + ": scanner type 14 is not handled")) << r.err;
    EXPECT_FALSE(fileExists(dir.file("old.world.ply")));

    const std::string junk = dir.file("junk.qks");
    writeFile(junk, "not a scan");
    CliResult bad = runCli({"transform", junk});
    EXPECT_EQ(bad.status, 1);
    ASSERT_EQ(bad.errLines().size(), 1u) << bad.err;
    // The message names the file; the reason that follows is not compared.
    EXPECT_EQ(bad.err.rfind("qkworld: error: " + junk + ": ", 0), 0u) << bad.err;
}

// ---- sensors

TEST_F(CliTransform, SensorsReportShowsWhatTheLibraryMade) {
    CliResult r = runCli({"sensors", scan});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string& t = r.out;
    // The spaces and line ends are part of what is compared, so a change to the layout of the
    // report shows up here.
    EXPECT_TRUE(contains(t, "sensor 1: PosXYZ\n  in use:      yes (use \"1\")\n")) << t;
    EXPECT_TRUE(contains(t, "\"mm\" = millimetre (code 2")) << t;
    EXPECT_TRUE(contains(t, "  sync:        time, sensor time 0 at 10:30:04\n")) << t;
    EXPECT_TRUE(contains(t, "  samples:     4, sync 0 to 3\n")) << t;
    EXPECT_TRUE(contains(t, "sensor 2: AngleZ\n")) << t;
    EXPECT_TRUE(contains(t, "sensor 3: Flag\n")) << t;
    // The Flag sensor has no sensor_sync element in kConfiguration.
    EXPECT_TRUE(contains(t, "  sync:        none")) << t;
    EXPECT_TRUE(contains(t, "sensor 4: Speed\n  ignored:")) << t;
    EXPECT_TRUE(contains(t, "  elements:    4 (from PosXYZ")) << t;
    EXPECT_TRUE(contains(t, "  time base:   time of day (sensor time 0 at 10:30:04)\n")) << t;
    // The scan starts at 10:30:05 and sensor time 0 is 10:30:04.
    EXPECT_TRUE(contains(t, "  time offset: 1 s\n")) << t;
    EXPECT_TRUE(contains(t, "  pulse window: sync 1 to 1, show yes, use time no\n")) << t;
    // The pulse window runs from sync 1 to 1 and thus takes in sample 1 alone. Its show value of 1
    // makes that element a highlight too, which is why its points keep only red in kExpected.
    EXPECT_TRUE(contains(t, "  flagged:     1 element, 1 of them highlight")) << t;
    // At index 1 the Flag sample has sync 1.5 where PosXYZ has 1. Samples are paired by index and
    // must agree in sync, so this one is left out.
    EXPECT_TRUE(contains(t, "Flag: 1 sample not merged, the sync value differs (index 1)")) << t;
    // PosXYZ comes first and sets the number of elements to four, so the fifth Flag sample has no
    // partner.
    EXPECT_TRUE(contains(t, "Flag: 1 sample beyond the first sensor's 4 ignored")) << t;
}

TEST(CliSensors, StrictPassesAConfigurationWithoutProblems) {
    TempDir dir;
    const std::string scan = writeScan(dir, "s.qks", movingScan());
    // Both sensors carry the same ascending sync values, so each pair merges. The scan starts
    // 37,805 s after sensor time 0 at midnight, well inside the range of -1e6 to 1e6.
    writeFile(dir.file("s.user.qkpos"), R"(<qk><sensors><sensor><sensor_id>PosXYZ</sensor_id>
        <sensor_sync h="0" m="0" s="0">time</sensor_sync></sensor><sensor><sensor_id>AngleZ</sensor_id></sensor>
        </sensors><datas><d id="PosXYZ"><s><data_sync value="-1e6"/></s><s><data_sync value="0"/></s>
        <s><data_sync value="1e6"/></s></d><d id="AngleZ"><s><data_sync value="-1e6"/></s>
        <s><data_sync value="0"/></s><s><data_sync value="1e6"/></s></d></datas></qk>)");
    CliResult r = runCli({"sensors", scan, "--strict"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(contains(r.out, "problems:\n  none\n")) << r.out;
}

// The elements are listed in metres and degrees: z 500 mm becomes 0.5. The angle 90 stays 90
// although AngleZ has a resolution of 0.1, so the resolution does not scale the value.
TEST_F(CliTransform, SensorsCsvListsTheCombinedElements) {
    CliResult r = runCli({"sensors", scan, "--format", "csv"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> rows = splitLines(r.out);
    ASSERT_EQ(rows.size(), 5u) << r.out;
    EXPECT_EQ(rows[0], "index,sync,x,y,z,angle,flag,show");
    EXPECT_EQ(rows[1], "0,0,0,0,0.5,0,0,0");
    // Flag and show come from the pulse window here, as the Flag sensor's own sample at this index
    // is not merged.
    EXPECT_EQ(rows[2], "1,1,1,0,0.5,0,1,1");
    EXPECT_EQ(rows[3], "2,2,2,0,0.5,90,0,0");
    EXPECT_EQ(rows[4], "3,3,3,0,0.5,0,0,0");
}

TEST(CliSensors, ReportsSilentDropsAndMissingConfiguration) {
    TempDir dir;
    const std::string scan = writeScan(dir, "s.qks", movingScan());

    // A missing configuration is an error even without --strict, and the message names the path
    // where one was looked for.
    CliResult none = runCli({"sensors", scan});
    EXPECT_EQ(none.status, 1);
    ASSERT_EQ(none.errLines().size(), 1u) << none.err;
    EXPECT_TRUE(contains(none.err, "no sensor configuration beside " + scan)) << none.err;
    EXPECT_TRUE(contains(none.err, dir.file("s.user.qkpos"))) << none.err;

    // Sync values out of order, no sync element: no time base; an angle without sync elements.
    writeFile(dir.file("s.user.qkpos"), R"(<qk><sensors>
        <sensor><sensor_id>PosXYZ</sensor_id></sensor>
        <sensorSync><sensor:id>pps</sensor:id><sensor:start>0</sensor:start><sensor:stop>1</sensor:stop></sensorSync>
      </sensors><datas><d id="PosXYZ">
        <s><data_sync value="0"/><data_x value="0.5"/></s>
        <s><data_sync value="2"/></s>
        <s><data_sync value="1"/></s>
      </d></datas></qk>)");
    // Problems in the configuration are listed in the report, but without --strict they do not
    // change the status.
    CliResult r = runCli({"sensors", scan});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "  in use:      yes (no use element)\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "  time base:   none\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "sensorSync block is ignored: its sensor:id is \"pps\", not \"PPS\"")) << r.out;
    // Elements are numbered from 0: in the sequence 0, 2, 1 it is the value at index 2 that falls
    // back.
    EXPECT_TRUE(contains(r.out, "sync values out of ascending order at element 2")) << r.out;
    EXPECT_TRUE(contains(r.out, "the combined container has no time base")) << r.out;

    // --strict: the same output, and exit 1 naming the problems, in every format.
    for (const char* format : {"text", "csv", "json"}) {
        CliResult plain = runCli({"sensors", scan, "--format", format});
        CliResult strict = runCli({"sensors", scan, "--format", format, "--strict"});
        EXPECT_EQ(plain.status, 0) << format;
        EXPECT_EQ(strict.status, 1) << format;
        // --strict may alter only the status and standard error, so a reader of the output gets
        // the same data with or without it.
        EXPECT_EQ(strict.out, plain.out) << format;
        EXPECT_TRUE(contains(strict.err, "qkworld: error: " + scan + ": ")) << strict.err;
        EXPECT_TRUE(contains(strict.err, "named, with --strict")) << strict.err;
    }

    CliResult csv = runCli({"sensors", scan, "--format", "csv"});
    ASSERT_EQ(csv.status, 0) << csv.err;
    const std::vector<std::string> rows = splitLines(csv.out);
    ASSERT_EQ(rows.size(), 4u) << csv.out;
    // No angle was given: the angle column is empty.
    EXPECT_EQ(rows[1].substr(0, 13), "0,0,0.5,0,0,,") << rows[1];
}

}  // namespace
