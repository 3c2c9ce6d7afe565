// Hostile sensor configurations, installed with the log on a small scan: the reading
// must end with a clear result and a log line, never a crash, overread or hang.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <memory>
#include <string>

#include "sensors/SensorDataBase.h"
#include "sensors/SensorExternBase.h"
#include "standin/ScanData.h"
#include "support/CliRun.h"
#include "support/TempDir.h"
#include "world/DynamicWorld.h"

namespace {

using testsupport::readFile;
using testsupport::TempDir;
using testsupport::writeFile;

// Ten lines of two points, 100 ms apart, header start time 10:30:15.
qks::ScanData smallScan() {
    qks::ScanData scan;
    scan.pixelsPerLine = 2;
    scan.hasHeader = true;
    scan.longKeys = {{11333, 10}, {11334, 30}, {11335, 15}};
    for (std::uint32_t i = 0; i < 10; ++i) {
        qks::ScanLine line;
        QKLineRecord record{};
        record.timeStamp = 100 * i;
        record.syncCounter = i < 4 ? 0 : 1;
        line.setRecord(record, scan.lineRecordSize);
        scan.lines.push_back(line);
        scan.points.push_back({1.0, 2.0, 3.0, 200});
        scan.points.push_back({-1.0, 0.0, 0.5, 100});
    }
    return scan;
}

std::string wrap(const std::string& sensors, const std::string& datas) {
    return "<qk><sensors>" + sensors + "</sensors><datas>" + datas + "</datas></qk>";
}

const std::string kPosSensor =
    "<sensor><sensor_id>PosXYZ</sensor_id><sensor_resolution unit=\"m\"/><sensor_use>1</sensor_use>"
    "<sensor_sync h=\"10\" m=\"30\" s=\"15\">time</sensor_sync></sensor>";

std::string posSample(const std::string& sync, const std::string& x) {
    return "<s><data_sync value=\"" + sync + "\"/><data_x value=\"" + x + "\"/></s>";
}

class BadSensorConfig : public ::testing::Test {
protected:
    TempDir dir;
    std::string scanPath = dir.file("scan.qks");
    std::string configPath = dir.file("scan.user.qkpos");
    std::string logPath = dir.file("scan.log");
    std::shared_ptr<const qks::ScanData> scan = std::make_shared<const qks::ScanData>(smallScan());

    struct Result {
        bool installed = false;
        bool sensorsRead = false;
        bool fileLoaded = false;
        std::size_t containers = 0;
        int elements = -1;  // of the first container; -1 without one
        std::size_t points = 0;
        std::size_t finitePoints = 0;
        std::string log;
    };

    // Installs with the log, reads every point with its colour, closes the reader.
    Result install() {
        Result r;
        std::wstring wide;
        qksdll::QKConvert::UTF8_to_UTF16(scanPath, wide);
        QKSLinebyline* reader = qks::OpenScan(scan, wide);
        EXPECT_NE(reader, nullptr);
        if (reader == nullptr) return r;
        DynamicWorld* world = DynamicInstall(reader, true);
        r.installed = world != nullptr;
        if (world) {
            r.sensorsRead = world->sensorsRead;
            r.fileLoaded = world->sensorFileLoaded;
            r.containers = world->sensors.size();
            if (!world->sensors.empty()) r.elements = world->sensors.front()->count;
        }
        double x = 0, y = 0, z = 0;
        QKrgb colour;
        for (int line = reader->SkipTo(0, false); line != -1; line = reader->Skip(1))
            for (int p = 0; p < reader->Pixel(); ++p) {
                reader->ReadPoint(p, x, y, z, colour);
                ++r.points;
                if (std::isfinite(x) && std::isfinite(y) && std::isfinite(z)) ++r.finitePoints;
            }
        CloseLineByLine(reader);  // destroys the world and closes its log
        r.log = readFile(logPath);
        return r;
    }

    Result installWith(const std::string& config) {
        writeFile(configPath, config);
        return install();
    }

    bool logHas(const Result& r, const std::string& line) const {
        return r.log.find(line + "\r\n") != std::string::npos;
    }
};

TEST_F(BadSensorConfig, MissingFileLogsCanrRead) {
    const Result r = install();
    EXPECT_TRUE(r.installed);
    EXPECT_FALSE(r.sensorsRead);
    EXPECT_FALSE(r.fileLoaded);
    EXPECT_EQ(r.containers, 0u);
    EXPECT_TRUE(logHas(r, "Can'r read File " + configPath)) << r.log;
    EXPECT_EQ(r.points, 20u);
}

TEST_F(BadSensorConfig, DirectoryInPlaceOfTheFile) {
    ASSERT_EQ(mkdir(configPath.c_str(), 0700), 0);
    const Result r = install();
    EXPECT_TRUE(r.installed);
    EXPECT_FALSE(r.sensorsRead);
    EXPECT_EQ(r.containers, 0u);
    EXPECT_TRUE(logHas(r, "Can'r read File " + configPath)) << r.log;
}

// A FIFO in place of the file: refused at once, not waited on for a writer.
TEST_F(BadSensorConfig, FifoInPlaceOfTheFile) {
    ASSERT_EQ(mkfifo(configPath.c_str(), 0600), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        alarm(20);  // an installation that waits is killed
        const Result r = install();
        _exit(!r.sensorsRead && r.log == "Can'r read File " + configPath + "\r\n" && r.points == 20 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "the installation waited on the FIFO";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Deep nesting must not exhaust the stack of the recursive parser: refused before parsing.
TEST_F(BadSensorConfig, DeepNestingIsRefused) {
    const int depth = 50000;
    std::string deep = "<qk>";
    for (int i = 0; i < depth; ++i) deep += "<a>";
    for (int i = 0; i < depth; ++i) deep += "</a>";
    deep += "</qk>";
    std::string unclosed = "<qk><sensors>" + kPosSensor;  // deep inside a valid sensor list
    for (int i = 0; i < depth; ++i) unclosed += "<b x='1'>";
    std::string selfClosing = "<qk>";  // many siblings are not depth
    for (int i = 0; i < depth; ++i) selfClosing += "<a/>";
    selfClosing += "</qk>";

    for (const std::string* text : {&deep, &unclosed}) {
        const Result r = installWith(*text);
        EXPECT_TRUE(r.installed);
        EXPECT_FALSE(r.sensorsRead);
        EXPECT_EQ(r.containers, 0u);
        EXPECT_EQ(r.log, "XML nesting too deep in " + configPath + "\r\n");
        EXPECT_EQ(r.points, 20u);
    }
    const Result flat = installWith(selfClosing);
    EXPECT_TRUE(flat.sensorsRead);
    EXPECT_EQ(flat.log, "Read xml File " + configPath + "\r\n");
}

// A NUL byte right after a multi-byte lead: TinyXML steps over it and reads on, so the
// nesting that follows must be counted too (it once overflowed the stack, in the library
// and in the sensors command alike).
TEST_F(BadSensorConfig, DeepNestingBehindANulByte) {
    std::string text("<?xml><s>\xe0\x00\x15", 12);
    for (int i = 0; i < 50000; ++i) text += "<a>";
    const Result r = installWith(text);
    EXPECT_TRUE(r.installed);
    EXPECT_FALSE(r.sensorsRead);
    EXPECT_EQ(r.log, "XML nesting too deep in " + configPath + "\r\n");

    std::string message;
    ASSERT_EQ(qks::WriteScanFile(scanPath, *scan, message), qks::QKS_OK) << message;
    const testsupport::CliResult cli = testsupport::runCli({"sensors", scanPath});
    EXPECT_EQ(cli.status, 1);
    // Named by the NUL byte past which the elements are counted.
    EXPECT_EQ(cli.err, "qkworld: error: " + configPath +
                           ": a NUL byte at line 1, column 11 (byte 10), which no XML text holds; the library does "
                           "not read it\n");

    // The smallest form the fuzzer found: shallow, but deeper behind the NUL than before it.
    const std::string shallow("<?xml><s>\xe0\x00\x15<k><s><q><s><q><s", 29);
    EXPECT_TRUE(installWith(shallow).installed);
}

// Files that end where the parser is still inside something: a multi-byte sequence,
// the XML declaration, a comment, an attribute, a tag. Read under ASan or valgrind,
// every one of them ends without a read past the file's bytes.
TEST_F(BadSensorConfig, FilesCutInsideAConstruct) {
    const std::string valid = wrap(kPosSensor, "<d id=\"PosXYZ\">" + posSample("15", "1") + "</d>");
    const std::string cases[] = {
        "<qk>\xc3",
        "<qk>\xe2\x82",
        "<qk>\xf0",
        "\xef\xbb\xbf<qk a='\xe4",
        "<?xml version=\"1.0\" encodi",
        "<?xml",
        "<qk><!-- never ends",
        "<qk><!-",
        "<qk><sensors><sensor><sensor_id>PosXYZ</sensor_id><![CDATA[abc",
        "<qk><s a=\"1",
        "<qk><s a",
        "<qk><s",
        "<",
        "<!DOCTYPE qk [ <!ENTITY",
        "&#x",
        valid.substr(0, valid.size() / 2),
    };
    for (const std::string& text : cases) {
        const Result r = installWith(text);
        EXPECT_TRUE(r.installed) << text;
        EXPECT_TRUE(logHas(r, "Read xml File " + configPath) || r.log.find("XML error in") != std::string::npos)
            << text << "\n" << r.log;
        EXPECT_EQ(r.points, 20u) << text;
    }
}

TEST_F(BadSensorConfig, EmptyAndBinaryFiles) {
    const std::string cases[] = {
        std::string(),
        std::string("\0\0\0\0", 4),
        std::string("<qk>\0<sensors>", 14),
        "\xff\xfe<\0q\0k\0>\0",  // UTF-16 is not read
        "\xff\xff\xff\xff\xff",
        std::string(70000, '<'),
    };
    for (const std::string& text : cases) {
        const Result r = installWith(text);
        EXPECT_TRUE(r.installed);
        EXPECT_EQ(r.points, 20u);
        EXPECT_FALSE(r.log.empty()) << "every reading leaves a line in the log";
    }
}

// Elements the design gives no meaning when missing: read as empty, never unsafe.
TEST_F(BadSensorConfig, MissingElementsAndTexts) {
    const std::string cases[] = {
        "<qk/>",
        "<qk><sensors/></qk>",
        "<qk><datas/></qk>",
        wrap("<sensor/>", ""),
        wrap("<sensor><sensor_id/></sensor>", ""),
        wrap("<sensor><sensor_id>PosXYZ</sensor_id></sensor>", "<d>" + posSample("15", "1") + "</d>"),
        wrap("<sensor><sensor_id>PosXYZ</sensor_id><sensor_sync/></sensor>", "<d id=\"PosXYZ\"/>"),
        wrap("<sensor><sensor_id>AngleZ</sensor_id><sensor_resolution/><sensor_use/></sensor>",
             "<d id=\"AngleZ\"><s/><s><data_sync/></s></d>"),
        wrap(kPosSensor + "<sensorSync/>", ""),
        wrap(kPosSensor + "<sensorSync><sensor:id/><sensor:start/><sensor:stop/></sensorSync>", ""),
        wrap(kPosSensor + "<sensorSync><sensor:id>PPS</sensor:id><sensor:start/><sensor:stop/></sensorSync>",
             "<d id=\"PosXYZ\">" + posSample("15", "1") + "</d>"),
        "text only",
        "<!-- only a comment -->",
    };
    for (const std::string& text : cases) {
        const Result r = installWith(text);
        EXPECT_TRUE(r.installed) << text;
        EXPECT_EQ(r.points, 20u) << text;
        EXPECT_LE(r.containers, 1u) << text;
    }
    // A sensor in use without sync element is reported and still gives its samples.
    const Result r = installWith(
        wrap("<sensor><sensor_id>PosXYZ</sensor_id></sensor>", "<d id=\"PosXYZ\">" + posSample("15", "1") + "</d>"));
    EXPECT_TRUE(logHas(r, "No sync info for sensor PosXYZ")) << r.log;
    EXPECT_EQ(r.elements, 1);
}

// Comments, text and processing instructions among the samples are not samples.
TEST_F(BadSensorConfig, NonElementChildrenAreNotSamples) {
    const std::string block = "<d id=\"PosXYZ\">text<!-- c -->" + posSample("15", "1") + "<?pi x?>" +
                              posSample("15.5", "2") + "<![CDATA[x]]></d>";
    const Result r = installWith(wrap(kPosSensor, "more text<!-- c -->" + block));
    EXPECT_EQ(r.elements, 2);
}

// NaN, infinite and overflowing numbers are values like others: the points may become
// NaN, but every point is delivered and the lookup ends.
TEST_F(BadSensorConfig, NonFiniteAndHugeValues) {
    const char* values[] = {"nan", "-nan", "inf", "-inf", "1e999", "-1e999", "1e-400", "0x1p3",
                            "99999999999999999999", "", " ", "1,5", "\xff"};
    for (const char* v : values) {
        const std::string datas = "<d id=\"PosXYZ\">" + posSample("15", v) + posSample(v, "1") +
                                  posSample("15.5", "2") + "</d>";
        const std::string sync = "<sensor_sync h=\"" + std::string(v) + "\" m=\"30\" s=\"" + v + "\">time</sensor_sync>";
        std::string sensor = kPosSensor;
        sensor.replace(sensor.find("<sensor_sync"), sensor.find("</sensor_sync>") + 14 - sensor.find("<sensor_sync"),
                       sync);
        const Result r = installWith(wrap(sensor, datas));
        EXPECT_TRUE(r.installed) << v;
        EXPECT_EQ(r.points, 20u) << v;
        EXPECT_EQ(r.elements, 3) << v;
    }
    // Pulse window bounds that are not numbers: nothing lies inside, nothing breaks.
    const Result p = installWith(wrap(
        kPosSensor + "<sensorSync><sensor:id>PPS</sensor:id><sensor:start>nan</sensor:start>"
                     "<sensor:stop>inf</sensor:stop><sensor:show>1</sensor:show></sensorSync>",
        "<d id=\"PosXYZ\">" + posSample("15", "1") + "</d>"));
    EXPECT_EQ(p.points, 20u);
}

// Large and mismatched counts: the first sensor in use fixes the element count, a longer
// second sensor is cut to it, and a large block is read in one pass.
TEST_F(BadSensorConfig, LargeAndMismatchedSampleCounts) {
    std::string pos = "<d id=\"PosXYZ\">";
    std::string angle = "<d id=\"AngleZ\">";
    for (int i = 0; i < 20000; ++i) {
        const std::string sync = std::to_string(15 + i * 0.001);
        pos += posSample(sync, "1");
        angle += "<a><data_sync value=\"" + sync + "\"/><data_angle value=\"0.1\"/></a>";
    }
    for (int i = 0; i < 5000; ++i) angle += "<a><data_sync value=\"99\"/></a>";
    const std::string angleSensor =
        "<sensor><sensor_id>AngleZ</sensor_id><sensor_sync h=\"10\" m=\"30\" s=\"15\">time</sensor_sync></sensor>";
    const Result r = installWith(wrap(kPosSensor + angleSensor, pos + "</d>" + angle + "</d>"));
    EXPECT_TRUE(r.sensorsRead);
    EXPECT_EQ(r.elements, 20000);
    EXPECT_EQ(r.finitePoints, 20u);
}

// A lone CR ends lines in XML as LF does: the same configuration reads the same.
TEST_F(BadSensorConfig, LoneCarriageReturns) {
    std::string lf = "<?xml version=\"1.0\"?>\n" + wrap(kPosSensor, "<d id=\"PosXYZ\">\n" + posSample("15", "1") +
                                                                   "\n" + posSample("15.5", "2") + "\n</d>") + "\n";
    std::string cr = lf;
    for (char& c : cr)
        if (c == '\n') c = '\r';
    const Result a = installWith(lf);
    const Result b = installWith(cr);
    EXPECT_EQ(a.elements, 2);
    EXPECT_EQ(b.elements, 2);
    EXPECT_EQ(a.log, b.log);
}

// Long texts reach the log whole or cut to its line buffer, never past it.
TEST_F(BadSensorConfig, OverlongTexts) {
    const std::string longId(100000, 'P');
    const Result r = installWith(wrap("<sensor><sensor_id>" + longId + "</sensor_id></sensor>" + kPosSensor,
                                      "<d id=\"" + longId + "\"/>"));
    EXPECT_TRUE(r.installed);
    EXPECT_TRUE(logHas(r, "Sensor PosXYZ found => use = true")) << r.log.substr(0, 300);
}

// The sensors command reads the configuration with its own report code: the same bad
// files give a report or one error line, never a crash.
TEST_F(BadSensorConfig, SensorsCommandOnBadFiles) {
    std::string message;
    ASSERT_EQ(qks::WriteScanFile(scanPath, *scan, message), qks::QKS_OK) << message;
    std::string deep = "<qk>";
    for (int i = 0; i < 50000; ++i) deep += "<a>";
    const std::string cases[] = {
        "",
        deep,
        std::string("<qk>\0<sensors>", 14),
        "<qk>\xc3",
        "<?xml version=\"1.0\" encodi",
        "<qk><!-- never ends",
        "<qk><s a=\"1",
        wrap("<sensor/>", ""),
        wrap("<sensor><sensor_id>AngleZ</sensor_id><sensor_resolution/><sensor_use/><sensor_sync/></sensor>",
             "<d id=\"AngleZ\"><s/><s><data_sync/></s>text<!-- c --></d><d/>"),
        wrap(kPosSensor + "<sensorSync><sensor:id>PPS</sensor:id><sensor:start>nan</sensor:start>"
                          "<sensor:stop/><sensor:show>x</sensor:show></sensorSync>",
             "<d id=\"PosXYZ\">" + posSample("nan", "inf") + posSample("1e999", "") + posSample("", "1") + "</d>"),
        wrap(kPosSensor + kPosSensor, "<d id=\"PosXYZ\">" + posSample("16", "1") + posSample("15", "2") + "</d>"),
    };
    for (const std::string& text : cases) {
        writeFile(configPath, text);
        for (const char* format : {"text", "csv"}) {
            std::vector<std::string> args{"sensors", scanPath};
            if (std::string(format) == "csv") args.insert(args.end(), {"--format", "csv"});
            const testsupport::CliResult r = testsupport::runCli(args);
            ASSERT_TRUE(r.status == 0 || r.status == 1) << format << " " << text.substr(0, 60) << "\n" << r.err;
            if (r.status == 1) {
                EXPECT_EQ(r.errLines().size(), 1u) << r.err;
                EXPECT_EQ(r.err.rfind("qkworld: error: ", 0), 0u) << r.err;
            }
        }
    }
}

}  // namespace
