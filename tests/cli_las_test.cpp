// qkworld transform to LAS, checked by an independent reader, and the choice of the
// output format.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "support/CliRun.h"
#include "support/TempDir.h"

namespace {

using testsupport::contains;
using testsupport::csvNumbers;
using testsupport::fileExists;
using testsupport::readFile;
using testsupport::runCli;
using testsupport::runProgram;
using testsupport::splitLines;
using testsupport::TempDir;
using testsupport::writeFile;

// The sync value of every point from the simulator's truth: line start times, the
// points of a line spread evenly to the next line's start, the last line at its own
// start, and the sensors' sync value of time 0.
std::string expectedTimes(const TempDir& dir, int pixels) {
    // Both truth files begin with a column line, so data starts at index 1. The times come from
    // the simulator alone, which keeps them independent of the transform they are compared with.
    const std::vector<std::string> lines = splitLines(readFile(dir.file("truth_lines.csv")));
    const std::vector<std::string> samples = splitLines(readFile(dir.file("truth_samples.csv")));
    const std::vector<double> sample0 = csvNumbers(samples.at(1));  // index,time,sync,...
    // The shift from simulator time to the sensors' sync scale, taken from the first sample and
    // added to every point. It is right as long as sync and time differ by a constant.
    const double offset = sample0.at(2) - sample0.at(1);
    std::vector<double> start;
    // Column 1 is the start time of a line; the vector index then equals the line number written
    // to the output.
    for (std::size_t i = 1; i < lines.size(); ++i) start.push_back(csvNumbers(lines[i]).at(1));
    std::string out = "line,pixel,time\n";
    char buf[128];
    for (std::size_t l = 0; l < start.size(); ++l)
        for (int p = 0; p < pixels; ++p) {
            // The last line's points follow the period of the line before.
            const double next = l + 1 < start.size() ? start[l + 1] : l > 0 ? 2 * start[l] - start[l - 1] : start[l];
            // For example, with a start of 1.0, a next start of 1.1 and 60 pixels, pixel 30 falls
            // at 1.05 plus the offset. A last line at 2.9 after one at 2.8 gets 3.0 as its next
            // start. %.17g prints enough digits to read the same double back.
            std::snprintf(buf, sizeof buf, "%zu,%d,%.17g\n", l, p, offset + start[l] + (next - start[l]) * p / pixels);
            out += buf;
        }
    return out;
}

// One scan is transformed to LAS and to CSV, and a Node script compares the two point by point.
// The CSV is the reference for coordinates and attributes, the simulator's truth for the times.
TEST(CliLas, EveryPointAgreesWithTheCsvInAnIndependentReader) {
    TempDir dir;
    const int pixels = 60;
    ASSERT_EQ(runCli({"simulate", dir.path(), "-q", "--duration", "3", "--points", std::to_string(pixels)}).status, 0);
    const std::string scan = dir.file("scan.qks");
    ASSERT_EQ(runCli({"transform", scan, "-q", "--no-log", "-o", dir.file("cloud.las")}).status, 0);
    ASSERT_EQ(runCli({"transform", scan, "-q", "--no-log", "-o", dir.file("cloud.csv")}).status, 0);
    // The pixel count has to be the one given to simulate, or the expected rows would not match
    // the points.
    writeFile(dir.file("times.csv"), expectedTimes(dir, pixels));

    const std::string script = std::string(QKWORLD_SOURCE_DIR) + "/tests/las/check_las.mjs";
    const testsupport::CliResult node =
        runProgram({"node", script, dir.file("cloud.las"), dir.file("cloud.csv"), dir.file("times.csv")});
    // The script reports a mismatch through its exit status and explains it on standard error, so
    // that text goes into the failure message.
    EXPECT_EQ(node.status, 0) << node.err;
    EXPECT_TRUE(contains(node.out, "points agree")) << node.out;
    // With the error and the uncertainties, in both versions: each descriptor's name and
    // type, and each point's value as the CSV has it.
    const std::vector<std::vector<std::string>> attributes = {
        {"--attributes", "time,error"},
        {"--attributes", "tpu,error,sigma_h,sigma_v,time", "--accuracy", "position=0.02/0.03,heading=0.01"}};
    // Each attribute list is written once as CSV and then as LAS in both versions, so one CSV
    // serves as the reference for two files.
    for (const std::vector<std::string>& asked : attributes) {
        // The output names are reused from pass to pass, so --force is needed for the later runs
        // to replace the earlier files.
        std::vector<std::string> args{"transform", scan, "-q", "--no-log", "--force"};
        args.insert(args.end(), asked.begin(), asked.end());
        std::vector<std::string> csv = args;
        csv.insert(csv.end(), {"-o", dir.file("attributes.csv")});
        ASSERT_EQ(runCli(csv).status, 0) << asked[1];
        // The version is also passed to the script, which is told what to expect instead of
        // accepting whatever the file declares.
        for (const char* version : {"1.4", "1.2"}) {
            std::vector<std::string> las = args;
            las.insert(las.end(), {"--las-version", version, "-o", dir.file("attributes.las")});
            ASSERT_EQ(runCli(las).status, 0) << asked[1];
            const testsupport::CliResult read = runProgram({"node", script, std::string("--version=") + version,
                                                            dir.file("attributes.las"), dir.file("attributes.csv")});
            EXPECT_EQ(read.status, 0) << asked[1] << ", " << version << ": " << read.err;
        }
    }

    // The same bytes on standard output, but for the day of creation (90..93).
    const testsupport::CliResult piped = runCli({"transform", scan, "-q", "--no-log", "--format", "las", "-o", "-"});
    ASSERT_EQ(piped.status, 0) << piped.err;
    std::string file = readFile(dir.file("cloud.las"));
    // The sizes must match before bytes are blanked at a fixed offset and the rest is compared.
    ASSERT_EQ(piped.out.size(), file.size());
    std::string out = piped.out;
    // Bytes 90 to 93 are two 16-bit header fields, the day of the year and the year. Two runs on
    // either side of midnight would differ there, so both copies are zeroed.
    out.replace(90, 4, 4, '\0');
    file.replace(90, 4, 4, '\0');
    // Comparing inside EXPECT_TRUE gives a short message on failure; EXPECT_EQ would print both
    // binary strings.
    EXPECT_TRUE(out == file) << "standard output differs from the file";
}

// One position sample at x, y, z (metres).
std::string positionAt(const std::string& x, const std::string& z, const std::string& y = "0") {
    // The arguments come in the order x, z, y, because y is the one with a default; callers with
    // all three must pass y last. The values are pasted into the XML as text, so the decimals
    // arrive exactly as written in the test.
    return "<?xml version=\"1.0\"?>\n<qk><sensors><sensor><sensor_id>PosXYZ</sensor_id>"
           "<sensor_resolution unit=\"m\">1</sensor_resolution><sensor_use>1</sensor_use>"
           "<sensor_sync h=\"0\" m=\"0\" s=\"0\">time</sensor_sync></sensor></sensors><datas>"
           "<data id=\"PosXYZ\"><s><data_sync value=\"0\"/><data_x value=\"" + x + "\"/><data_y value=\"" + y +
           "\"/><data_z value=\"" + z + "\"/></s></data></datas></qk>\n";
}

// Survey coordinates, the points off the 0.1 mm grid: every stored point is within half
// a step of the CSV's, and the header's bounds are those of the points as stored, so
// they enclose every one (bounds of the unrounded doubles left points outside).
TEST(CliLas, SurveyCoordinatesKeepTheirPrecisionAndTheHeaderBoundsEncloseEveryStoredPoint) {
    struct Case {
        const char* name;
        std::string x, y, z;
        int points;
    };
    // The coordinates are strings so that no digit is lost on the way to the position file.
    // 500000.00003, for example, lies 0.03 mm off the 0.1 mm grid and has to be rounded when
    // stored.
    const std::vector<Case> cases = {
        {"UTM 32N", "500000.00003", "5500000.00006", "100.00004", 7},
        {"ECEF", "4000000.12345", "-3000000.98765", "4900000.55555", 7},
        {"negative", "-123456.78905", "-0.00005", "-2000.00015", 7},
        {"two lines of two points", "655123.45678", "5321987.65432", "321.00005", 2},
    };
    for (const Case& c : cases) {
        TempDir dir;
        // At 10 lines per second, 0.2 s gives two lines and 0.3 s gives three. The case with two
        // points per line thus has four points in all, a very small cloud for the bounds.
        ASSERT_EQ(runCli({"simulate", dir.path(), "-q", "--duration", c.points == 2 ? "0.2" : "0.3", "--line-rate", "10",
                          "--points", std::to_string(c.points)})
                      .status,
                  0);
        const std::string scan = dir.file("scan.qks");
        // The transform command names only the scan; this file takes effect through its name
        // beside it. It is written after simulate has filled the directory and before either
        // transform runs, so both outputs use the same position.
        writeFile(dir.file("scan.user.qkpos"), positionAt(c.x, c.z, c.y));
        ASSERT_EQ(runCli({"transform", scan, "-q", "--no-log", "-o", dir.file("cloud.las")}).status, 0) << c.name;
        ASSERT_EQ(runCli({"transform", scan, "-q", "--no-log", "-o", dir.file("cloud.csv")}).status, 0) << c.name;
        const std::string script = std::string(QKWORLD_SOURCE_DIR) + "/tests/las/check_las.mjs";
        // No times file is passed here, so the script has only the LAS file and the CSV to
        // compare.
        const testsupport::CliResult node = runProgram({"node", script, dir.file("cloud.las"), dir.file("cloud.csv")});
        EXPECT_EQ(node.status, 0) << c.name << ": " << node.err;
    }
}

// Each position is tried as a file and on standard output, since a refusal must leave nothing
// behind in either. LAS stores a coordinate as a 32-bit integer times a scale plus an offset,
// which limits the range one file can cover.
TEST(CliLas, CoordinatesNoScaleAndOffsetCanHoldAreRefusedNamingTheAxis) {
    TempDir dir;
    ASSERT_EQ(runCli({"simulate", dir.path(), "-q", "--duration", "0.2", "--points", "4"}).status, 0);
    const std::string scan = dir.file("scan.qks");
    struct Case {
        std::string x, z;
        std::string named;  // in the message; empty: written
    };
    // 9e307 is still a finite double, so the input parses and the refusal comes from the LAS
    // range. Near 1e15 doubles are 0.125 apart, so the usual fine grid has no meaning there, yet
    // the file must still be written.
    const std::vector<Case> cases = {
        {"9e307", "0", "x ranges from 9e+307"},
        {"0", "-9e307", "z ranges from -9e+307"},
        {"1e15", "0", ""},  // far out, but a coarser scale holds it
    };
    for (const Case& c : cases) {
        writeFile(dir.file("scan.user.qkpos"), positionAt(c.x, c.z));
        const std::string cloud = dir.file("cloud.las");
        const testsupport::CliResult r = runCli({"transform", scan, "-q", "--no-log", "-o", cloud});
        const testsupport::CliResult piped = runCli({"transform", scan, "-q", "--no-log", "--format", "las", "-o", "-"});
        if (c.named.empty()) {
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(piped.status, 0) << piped.err;
            // The next case may expect that no output exists, so a successful one removes its
            // file. Without this, adding a refused case after it would fail on the leftover.
            std::remove(cloud.c_str());
            continue;
        }
        EXPECT_EQ(r.status, 1) << c.x;
        // The message must name the scan as well as the axis. For the piped run below only the
        // axis part is checked.
        EXPECT_TRUE(contains(r.err, "qkworld: error: " + scan + ": " + c.named)) << r.err;
        EXPECT_FALSE(fileExists(cloud));
        EXPECT_EQ(piped.status, 1);
        EXPECT_TRUE(contains(piped.err, c.named)) << piped.err;
        EXPECT_EQ(piped.out, "") << "nothing reaches standard output";
    }
    // Runs after all cases, so it catches a temporary file left by any of them, refused or
    // written.
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
        EXPECT_FALSE(contains(e.path().filename().string(), ".tmp-")) << e.path();
}

TEST(CliLas, TheExtensionChoosesTheFormatAndUnknownOnesAreRefused) {
    TempDir dir;
    ASSERT_EQ(runCli({"simulate", dir.path(), "-q", "--duration", "0.2", "--points", "4"}).status, 0);
    const std::string scan = dir.file("scan.qks");
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string message;  // in standard error; for success the file's first bytes
    };
    // The loop reads the path from args[1], so "-o" and the path must stay the first two arguments
    // of each case. "b.PLY" shows that the case of the extension does not matter, and "f" that
    // having no extension is refused as well.
    const std::vector<Case> cases = {
        {{"-o", dir.file("a.las")}, 0, "LASF"},
        {{"-o", dir.file("b.PLY")}, 0, "ply\n"},
        {{"-o", dir.file("c.csv"), "--format", "csv"}, 0, "line,pixel"},
        {{"-o", dir.file("d.laz")}, 2, "LAZ compression is not available"},
        {{"-o", dir.file("e.txt")}, 2, "unknown output extension \".txt\""},
        {{"-o", dir.file("f")}, 2, "unknown output extension"},
        {{"-o", dir.file("g.ply"), "--format", "csv"}, 2, "--format csv disagrees with the extension"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args{"transform", scan, "-q", "--no-log"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const testsupport::CliResult r = runCli(args);
        EXPECT_EQ(r.status, c.status) << c.args[1] << ": " << r.err;
        const std::string& path = c.args[1];
        if (c.status == 0) {
            // substr shortens its count at the end of the string, so a file smaller than the
            // expected bytes fails the comparison and does not throw.
            EXPECT_EQ(readFile(path).substr(0, c.message.size()), c.message) << path;
        } else {
            // A refusal here is a usage error: status 2, the reason, the usage line of the
            // subcommand, and no output file.
            EXPECT_TRUE(contains(r.err, "qkworld: error: ")) << r.err;
            EXPECT_TRUE(contains(r.err, c.message)) << r.err;
            EXPECT_TRUE(contains(r.err, "Usage: qkworld transform")) << r.err;
            EXPECT_FALSE(fileExists(path)) << path;
        }
    }
    // --format names the default output.
    EXPECT_EQ(runCli({"transform", scan, "-q", "--no-log", "--format", "las"}).status, 0);
    // With no -o, the output lands beside the scan with ".world" and the format's extension:
    // scan.qks becomes scan.world.las.
    EXPECT_EQ(readFile(dir.file("scan.world.las")).substr(0, 4), "LASF");
}

// A LAS file's variable length records: user id, record id and data.
struct Vlr {
    std::string user;
    int record = 0;
    std::string data;
};

// Walks the records that follow the header, in file order. The caller must pass at least the first
// 104 bytes of a LAS file, because the two header fields are read without a length check.
std::vector<Vlr> vlrsOf(const std::string& las) {
    std::vector<Vlr> vlrs;
    std::uint16_t headerSize = 0;
    std::uint32_t count = 0;
    // The fields are copied with memcpy because they need not be aligned in the string. LAS is
    // little-endian, and the bytes are taken in host order, so this expects a little-endian
    // machine.
    std::memcpy(&headerSize, las.data() + 94, 2);
    std::memcpy(&count, las.data() + 100, 4);
    std::size_t at = headerSize;
    // The count comes from the file, so the loop also stops once a 54-byte record header no longer
    // fits, and a truncated file yields fewer records.
    for (std::uint32_t i = 0; i < count && at + 54 <= las.size(); ++i) {
        std::uint16_t record = 0, length = 0;
        std::memcpy(&record, las.data() + at + 18, 2);
        std::memcpy(&length, las.data() + at + 20, 2);
        // The user id is a 16-byte field padded with zeros, and building a string from the pointer
        // stops at the first zero. "LASF_Projection" has 15 characters, which leaves one zero in
        // the field.
        vlrs.push_back({std::string(las.c_str() + at + 2), record, las.substr(at + 54, length)});
        // The next record begins after this one's 54-byte header and its data: a record at 375
        // with 192 data bytes is followed by one at 375 + 54 + 192 = 621.
        at += 54 + length;
    }
    return vlrs;
}

std::uint16_t globalEncoding(const std::string& las) {
    // The 16-bit field at offset 6 of the header. Bit 4, value 16, says that the coordinate system
    // is given as WKT.
    std::uint16_t e = 0;
    std::memcpy(&e, las.data() + 6, 2);
    return e;
}

// The same scan is written with and without --crs. The declaration may add a record and set a
// header bit, but must not change a single point.
TEST(CliLas, CrsDeclaresTheCoordinateSystemAndBothFilesReadInAnIndependentReader) {
    TempDir dir;
    ASSERT_EQ(runCli({"simulate", dir.path(), "-q", "--duration", "0.5", "--points", "20"}).status, 0);
    const std::string scan = dir.file("scan.qks");
    for (const char* name : {"plain.las", "utm.las", "utm.ply", "cloud.csv"}) {
        std::vector<std::string> args{"transform", scan, "-q", "--no-log", "-o", dir.file(name)};
        // rfind with position 0 can match only at the start, so this tests for the prefix "utm";
        // the other two files are written without a coordinate system.
        if (std::string(name).rfind("utm", 0) == 0) args.insert(args.end(), {"--crs", "EPSG:32632"});
        const testsupport::CliResult r = runCli(args);
        ASSERT_EQ(r.status, 0) << name << ": " << r.err;
    }
    const std::string script = std::string(QKWORLD_SOURCE_DIR) + "/tests/las/check_las.mjs";
    // Both LAS files are held against one CSV written without --crs, so a coordinate system that
    // moved the points would show up here.
    for (const char* name : {"plain.las", "utm.las"}) {
        const testsupport::CliResult node = runProgram({"node", script, dir.file(name), dir.file("cloud.csv")});
        EXPECT_EQ(node.status, 0) << name << ": " << node.err;
    }

    const std::string plain = readFile(dir.file("plain.las"));
    const std::string utm = readFile(dir.file("utm.las"));
    EXPECT_EQ(globalEncoding(plain), 0) << "no coordinate system, no WKT bit";
    EXPECT_EQ(globalEncoding(utm), 1 << 4);
    // The printed version ends in a line break that the header does not contain. The cast is
    // needed because isspace is undefined for negative char values.
    std::string version = runCli({"--version"}).out;
    while (!version.empty() && std::isspace(static_cast<unsigned char>(version.back()))) version.pop_back();
    // The generating software field starts at offset 58 and is padded with zeros, so the string
    // ends at the first of them.
    EXPECT_EQ(std::string(plain.c_str() + 58), "qkworld transform " + version);
    // The plain file's one record describes the extra bytes of the points. The coordinate system
    // comes after it, hence index 1 below; the size checks are ASSERTs because that index is used
    // straight away.
    ASSERT_EQ(vlrsOf(plain).size(), 1u);
    const std::vector<Vlr> vlrs = vlrsOf(utm);
    ASSERT_EQ(vlrs.size(), 2u);
    EXPECT_EQ(vlrs[1].user, "LASF_Projection");
    // 2112 is the record id LAS assigns to a coordinate system in WKT form.
    EXPECT_EQ(vlrs[1].record, 2112);
    EXPECT_EQ(vlrs[1].data.back(), '\0') << "the WKT ends with its zero";
    EXPECT_EQ(vlrs[1].data.rfind("PROJCS[\"WGS 84 / UTM zone 32N\"", 0), 0u) << vlrs[1].data;
    // The points are those of the file without the record.
    std::uint32_t plainStart = 0, utmStart = 0;
    // The header holds the offset of the first point at byte 96. It differs between the files
    // because the extra record pushes the points back, so each is cut at its own offset.
    std::memcpy(&plainStart, plain.data() + 96, 4);
    std::memcpy(&utmStart, utm.data() + 96, 4);
    EXPECT_TRUE(plain.substr(plainStart) == utm.substr(utmStart));

    // The comment has to stand directly before the vertex element, with no other line between
    // them.
    EXPECT_TRUE(contains(readFile(dir.file("utm.ply")), "\ncomment crs EPSG:32632\nelement vertex ")) << "PLY header";
}

// WKT 1 of UTM zone 32N under the given name.
std::string utmWktNamed(const std::string& name) {
    // The name goes in without escaping, so control bytes reach PROJ as they are; a double quote
    // in it would end the name early. All else is fixed, with the central meridian following from
    // the zone: 32 * 6 - 183 = 9.
    return "PROJCS[\"" + name +
           "\",GEOGCS[\"WGS 84\",DATUM[\"WGS_1984\",SPHEROID[\"WGS 84\",6378137,298.257223563]],"
           "PRIMEM[\"Greenwich\",0],UNIT[\"degree\",0.0174532925199433]],PROJECTION[\"Transverse_Mercator\"],"
           "PARAMETER[\"latitude_of_origin\",0],PARAMETER[\"central_meridian\",9],PARAMETER[\"scale_factor\",0.9996],"
           "PARAMETER[\"false_easting\",500000],PARAMETER[\"false_northing\",0],UNIT[\"metre\",1]]";
}

// A PLY header is ASCII lines: a definition's line breaks could end the comment and
// start lines of their own ("end_header", "element vertex 0"), and its other control and
// non-ASCII bytes broke readers that take the header as ASCII lines. They become spaces
// and \xHH; the header stays the one the points need.
TEST(CliLas, ACrsCommentInPlyIsOneLineOfPrintableAscii) {
    TempDir dir;
    ASSERT_EQ(runCli({"simulate", dir.path(), "-q", "--duration", "0.2", "--points", "3"}).status, 0);
    const std::string scan = dir.file("scan.qks");
    struct Case {
        std::string name, shown;
    };
    // Line breaks and tabs turn into one space each, so "\r\n" gives two. Other control bytes and
    // every byte of a non-ASCII character are written as \xHH: the two bytes of an e with an acute
    // accent become \xc3\xa9. The printable "[31m" after the escape byte stays.
    const std::vector<Case> cases = {
        {"a\nend_header\n", "a end_header "},
        {"a\r\nelement vertex 0\tb", "a  element vertex 0 b"},
        {"a\x0b\x0c\x1b[31m\x7f", R"(a\x0b\x0c\x1b[31m\x7f)"},
        {"R\xc3\xa9seau \xc2\x85", R"(R\xc3\xa9seau \xc2\x85)"},
    };
    for (const Case& c : cases) {
        const std::string out = dir.file("c.ply");
        const testsupport::CliResult r = runCli({"transform", scan, "-q", "--no-log", "--force", "-o", out, "--crs", utmWktNamed(c.name)});
        ASSERT_EQ(r.status, 0) << c.shown << ": " << r.err;
        const std::string bytes = readFile(out);
        // Finds the first end of the header. Had a name's own "end_header" got through as a line,
        // the header would be cut there and the checks on its lines and on the remaining size
        // would fail.
        const std::size_t end = bytes.find("\nend_header\n");
        ASSERT_NE(end, std::string::npos);
        // 12 is the length of "\nend_header\n", so the header includes its final line break and
        // the vertices start right after it.
        const std::string header = bytes.substr(0, end + 12);
        // Bytes from 0x80 up are refused whether char is signed or not: as negative values they
        // fail the lower bound, as positive ones the upper.
        for (char b : header) ASSERT_TRUE(b == '\n' || (b >= 0x20 && b < 0x7F)) << c.shown << ": " << header;
        const std::vector<std::string> lines = splitLines(header);
        ASSERT_GE(lines.size(), 5u);
        EXPECT_EQ(lines[3], "comment crs " + utmWktNamed(c.shown));
        EXPECT_EQ(lines[4], "element vertex 60");  // 20 lines of 3
        // Each vertex takes 35 bytes, so 60 of them make 2100. One line break too many or too few
        // in the header would change this difference.
        EXPECT_EQ(bytes.size() - header.size(), 60u * 35) << "the vertices follow the one end_header";
    }
}

// Every case must end with status 2 and leave neither an output nor a log, which shows that --crs
// is checked before the scan is touched.
TEST(CliLas, AnUnusableCrsIsAUsageErrorBeforeAnyWork) {
    TempDir dir;
    ASSERT_EQ(runCli({"simulate", dir.path(), "-q", "--duration", "0.2", "--points", "4"}).status, 0);
    const std::string scan = dir.file("scan.qks");
    struct Case {
        std::string crs, out, message;
    };
    // Files a definition could have PROJ read: an init file that holds a usable system,
    // and a grid. Neither is opened.
    const std::string init = dir.file("defs"), grid = dir.file("shift.gsb");
    writeFile(init, "<1> +proj=utm +zone=31 +datum=WGS84 <>\n");
    writeFile(grid, "NUM_OREC");
    // A LAS record gives its data length in 16 bits, at most 65535 bytes, and the closing zero
    // takes one, leaving 65534 for the text. A name of 70000 characters exceeds that by itself.
    const std::string longName(70000, 'x');
    const std::string longWkt = "PROJCS[\"" + longName +
                                "\",GEOGCS[\"WGS 84\",DATUM[\"WGS_1984\",SPHEROID[\"WGS 84\",6378137,298.257223563]],"
                                "PRIMEM[\"Greenwich\",0],UNIT[\"degree\",0.0174532925199433]],PROJECTION[\"Mercator_1SP\"],"
                                "UNIT[\"metre\",1]]";
    // EPSG:32632 is a valid system, so its refusal for d.csv is down to the format alone. The last
    // two names are the kind PLY accepts and rewrites; LAS refuses them.
    const std::vector<Case> cases = {
        {"EPSG:999999", "a.las", "--crs EPSG:999999: PROJ does not know it"},
        {"no such thing", "b.ply", "--crs no such thing: PROJ does not know it"},
        {"+proj=pipeline +step +proj=unitconvert +xy_in=m +xy_out=km", "c.las", "not a coordinate system"},
        {"EPSG:32632", "d.csv", "a CSV file cannot declare a coordinate system"},
        {"+init=" + init + ":1", "f.las", "PROJ would open the file " + init},
        {"+init=" + init + ":1", "g.ply", "PROJ would open the file " + init},
        {"+proj=longlat +datum=WGS84 +nadgrids=" + grid, "h.las", "PROJ would open the file " + grid},
        {"+proj=utm +zone=32 +datum=WGS84 +geoidgrids=" + grid, "i.las", "PROJ would open the file " + grid},
        {longWkt, "j.las", "longer than a LAS record holds (65534)"},
        // A name keeps its bytes in PROJ's WKT: a line break would split the one line.
        {utmWktNamed("a\nb"), "l.las", "its WKT holds a control byte"},
        {utmWktNamed("a\x1b[31m"), "m.las", "its WKT holds a control byte"},
    };
    for (const Case& c : cases) {
        // --no-log is left out on purpose for the check below: a run that got as far as the scan
        // would leave scan.log.
        const testsupport::CliResult r = runCli({"transform", scan, "-q", "--crs", c.crs, "-o", dir.file(c.out)});
        EXPECT_EQ(r.status, 2) << c.crs;
        EXPECT_TRUE(contains(r.err, c.message)) << r.err;
        EXPECT_FALSE(fileExists(dir.file(c.out)));
        EXPECT_FALSE(fileExists(dir.file("scan.log"))) << "the scan was not even opened";
    }
    // A PROJ string without +type=crs is taken as the coordinate system it describes.
    const testsupport::CliResult proj =
        runCli({"transform", scan, "-q", "--no-log", "--crs", "+proj=utm +zone=32 +datum=WGS84", "-o", dir.file("e.las")});
    EXPECT_EQ(proj.status, 0) << proj.err;
    // PLY takes a definition as long as it likes in its comment.
    EXPECT_EQ(runCli({"transform", scan, "-q", "--no-log", "--crs", longWkt, "-o", dir.file("k.ply")}).status, 0);
}

// The environment switches PROJ's network access on and points it at a listening socket of this
// test. The run must fail for want of the grid, and the socket must never have been contacted.
TEST(CliLas, ACrsNeverTakesPROJToTheNetwork) {
    TempDir dir;
    ASSERT_EQ(runCli({"simulate", dir.path(), "-q", "--duration", "0.2", "--points", "4"}).status, 0);
    // A server on this machine where PROJ_NETWORK sends PROJ for a grid it lacks.
    const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    ASSERT_GE(server, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof at;
    // The port is still zero, so the system picks a free one and parallel test runs do not
    // collide. getsockname then reads it back for the endpoint, which is why it must come after
    // bind.
    ASSERT_EQ(::bind(server, reinterpret_cast<sockaddr*>(&at), size), 0);
    ASSERT_EQ(::listen(server, 8), 0);
    ASSERT_EQ(::getsockname(server, reinterpret_cast<sockaddr*>(&at), &size), 0);
    const std::string endpoint = "PROJ_NETWORK_ENDPOINT=http://127.0.0.1:" + std::to_string(ntohs(at.sin_port));
    testsupport::CliRunOptions timeout;
    timeout.timeoutSeconds = 20;  // a request would wait for an answer that never comes
    // env sets the two variables for this one process, and the environment of the test program
    // stays as it was.
    const testsupport::CliResult r =
        runProgram({"/usr/bin/env", "PROJ_NETWORK=ON", endpoint, QKWORLD_CLI, "transform", dir.file("scan.qks"), "-q",
                    "--no-log", "--crs", "+proj=longlat +datum=NAD27 +nadgrids=us_noaa_conus.tif", "-o",
                    dir.file("a.las")},
                   timeout);
    EXPECT_EQ(r.status, 2) << r.err;
    // The message has to name the missing grid, so the refusal is known to come from the grid and
    // not from some other part of the definition.
    EXPECT_TRUE(contains(r.err, "us_noaa_conus.tif for it")) << r.err;
    pollfd waiting{server, POLLIN, 0};
    // A timeout of 0 makes poll return at once, and a result of 0 means no connection is waiting.
    // It is asked after the program has ended, so no later attempt can be missed.
    EXPECT_EQ(::poll(&waiting, 1, 0), 0) << "PROJ connected to the server";
    ::close(server);
}

// Runs qkworld with a terminal as standard output; returns its exit status.
int runOnTerminal(const std::vector<std::string>& args) {
    // argv holds pointers into these strings, so the vector must be complete before the pointers
    // are taken and stay unchanged until execv.
    std::vector<std::string> argv0{QKWORLD_CLI};
    argv0.insert(argv0.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : argv0) argv.push_back(a.data());
    argv.push_back(nullptr);
    int master = -1;
    // The child gets the new terminal as its standard input, output and error; the parent keeps
    // the other end in master.
    const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid == 0) {
        execv(argv[0], argv.data());
        // Reached only if execv failed. _exit skips the exit handlers and buffers copied from the
        // test process, and 127 cannot be mistaken for the 0 or 2 the test expects.
        _exit(127);
    }
    if (pid < 0) return -1;
    char buf[4096];
    // The output is read and dropped. A terminal buffers only a limited amount, so without this
    // the child could block in a write while waitpid waits for it. The loop ends when read returns
    // 0 or an error, which Linux reports once the child's side is closed.
    while (::read(master, buf, sizeof buf) > 0) {
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ::close(master);
    // A child killed by a signal has no exit status and gives -1, as does a failed fork, so a
    // crash never passes for a refusal.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(CliLas, BinaryIsNotWrittenOntoATerminalButCsvIs) {
    TempDir dir;
    ASSERT_EQ(runCli({"simulate", dir.path(), "-q", "--duration", "0.2", "--points", "4"}).status, 0);
    const std::string scan = dir.file("scan.qks");
    // Without --format, standard output gets a binary format too, so this is refused like the
    // explicit LAS below it. Only the run that asks for CSV may write to the terminal.
    EXPECT_EQ(runOnTerminal({"transform", scan, "-q", "--no-log", "-o", "-"}), 2);
    EXPECT_EQ(runOnTerminal({"transform", scan, "-q", "--no-log", "-o", "-", "--format", "las"}), 2);
    EXPECT_EQ(runOnTerminal({"transform", scan, "-q", "--no-log", "-o", "-", "--format", "csv"}), 0);
}

}  // namespace

namespace {

template <class T>
T valueAt(const std::string& bytes, std::size_t offset) {
    // Copies the bytes in host order, so T must be a plain number type and the machine
    // little-endian. The caller must make sure that offset + sizeof(T) lies within the string.
    T value{};
    std::memcpy(&value, bytes.data() + offset, sizeof value);
    return value;
}

// The GeoTIFF key directory of a LAS file, as shorts; empty without one.
std::vector<std::uint16_t> geoKeysOf(const std::string& las) {
    // Record 34735 is the GeoTIFF key directory. The user id is checked as well, because record
    // ids are unique only within one user id.
    for (const Vlr& v : vlrsOf(las))
        if (v.user == "LASF_Projection" && v.record == 34735) {
            // The data is a sequence of 16-bit numbers; the division drops an odd last byte, so
            // the copy never reads past the record.
            std::vector<std::uint16_t> shorts(v.data.size() / 2);
            std::memcpy(shorts.data(), v.data.data(), shorts.size() * 2);
            return shorts;
        }
    return {};
}

}  // namespace

// LAS 1.2 holds what LAS 1.4 holds, in point format 3: the 1.4 file of the same options is
// the reference, field by field, and the default loader of the independent reader (which
// takes no 1.4 file) reads it to the CSV's points. Several chunks of records and threads:
// the shorter records of a chunk land where the chunk before it waited.
TEST(CliLas, Version12HoldsThePointsOfVersion14InPointFormat3) {
    TempDir dir;
    const int pixels = 100;
    ASSERT_EQ(runCli({"simulate", dir.path(), "-q", "--duration", "3", "--points", std::to_string(pixels)}).status, 0);
    const std::string scan = dir.file("scan.qks");
    ASSERT_EQ(runCli({"transform", scan, "-q", "--no-log", "-o", dir.file("cloud.csv")}).status, 0);
    writeFile(dir.file("times.csv"), expectedTimes(dir, pixels));
    // extra and records are what the options should lead to, and the expected record size and file
    // size below are worked out from them.
    struct Case {
        std::vector<std::string> options;
        std::size_t extra;  // the bytes after the core record: line, pixel, and the error
        std::size_t records;
    };
    // Line and pixel take 8 bytes and the error 4 more. Asking for time adds nothing, since point
    // format 3 has a time field in its core record. --crs adds a second variable length record.
    const std::vector<Case> cases = {
        {{}, 8, 1},
        {{"--attributes", "error"}, 12, 1},
        {{"--attributes", "time,error"}, 12, 1},
        {{"--crs", "EPSG:32632"}, 8, 2},
        {{"--threads", "1"}, 8, 1},
    };
    const std::string script = std::string(QKWORLD_SOURCE_DIR) + "/tests/las/check_las.mjs";
    for (const Case& c : cases) {
        const std::string shown = c.options.empty() ? "(none)" : c.options[0] + " " + c.options[1];
        std::vector<std::string> args{"transform", scan, "-q", "--no-log", "--force"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        // Three runs with equal options: the default version as the reference, version 1.2 to a
        // file, and version 1.2 to standard output.
        std::vector<std::string> old = args, legacy = args, piped = args;
        old.insert(old.end(), {"-o", dir.file("v14.las")});
        legacy.insert(legacy.end(), {"-o", dir.file("v12.las"), "--las-version", "1.2"});
        piped.insert(piped.end(), {"--format", "las", "-o", "-", "--las-version", "1.2"});
        ASSERT_EQ(runCli(old).status, 0) << shown;
        const testsupport::CliResult r = runCli(legacy);
        ASSERT_EQ(r.status, 0) << shown << ": " << r.err;
        const testsupport::CliResult node = runProgram(
            {"node", script, "--version=1.2", dir.file("v12.las"), dir.file("cloud.csv"), dir.file("times.csv")});
        EXPECT_EQ(node.status, 0) << shown << ": " << node.err;

        const std::string v14 = readFile(dir.file("v14.las")), v12 = readFile(dir.file("v12.las"));
        // The LAS 1.2 header is 227 bytes long. This is an ASSERT because the fields read below
        // rely on that layout.
        ASSERT_EQ(valueAt<std::uint16_t>(v12, 94), 227) << shown;
        EXPECT_EQ(v12[24], 1);
        EXPECT_EQ(v12[25], 2);
        EXPECT_EQ(v12[104], 3) << "point format";
        EXPECT_EQ(valueAt<std::uint16_t>(v12, 6), 0) << "no WKT bit in 1.2";
        EXPECT_EQ(valueAt<std::uint32_t>(v12, 100), c.records);
        // The core record of point format 3 has 34 bytes, so with line, pixel and error a record
        // takes 34 + 12 = 46.
        const std::size_t size = 34 + c.extra;
        ASSERT_EQ(valueAt<std::uint16_t>(v12, 105), size);
        // Version 1.4 keeps its point count as 64 bits at offset 247. Version 1.2 has a 32-bit
        // count at 107, followed at 111 by the number of points with return 1.
        const std::uint64_t points = valueAt<std::uint64_t>(v14, 247);
        EXPECT_EQ(valueAt<std::uint32_t>(v12, 107), points);
        EXPECT_EQ(valueAt<std::uint32_t>(v12, 111), points) << "all return 1";
        // The scale, offset and bounds; the points field by field.
        EXPECT_EQ(v12.compare(131, 96, v14, 131, 96), 0) << shown;
        // The headers and records before the points differ in length between the versions, so each
        // file's points start at its own offset and advance by its own record size.
        const std::uint32_t at12 = valueAt<std::uint32_t>(v12, 96), at14 = valueAt<std::uint32_t>(v14, 96);
        ASSERT_EQ(v12.size(), at12 + points * size) << shown << ": the file ends after the last record";
        const std::size_t size14 = valueAt<std::uint16_t>(v14, 105);
        std::size_t differing = 0;
        for (std::uint64_t i = 0; i < points; ++i) {
            const char* a = v12.data() + at12 + i * size;
            const char* b = v14.data() + at14 + i * size14;
            // The first 14 bytes, coordinates and intensity, are laid out alike. Byte 14 packs
            // return 1 of 1 as 1 + (1 << 3) = 9. From there the 1.4 record runs two bytes ahead:
            // time at 22 instead of 20, colour at 30 instead of 28, extra bytes at 36 instead of
            // 34.
            const bool same = std::memcmp(a, b, 14) == 0 && a[14] == 0x09 && std::memcmp(a + 20, b + 22, 8) == 0 &&
                              std::memcmp(a + 28, b + 30, 6) == 0 && std::memcmp(a + 34, b + 36, c.extra) == 0;
            // Differences are counted and checked once after the loop, so a wrong layout gives one
            // failure and not one for each point.
            differing += same ? 0 : 1;
        }
        EXPECT_EQ(differing, 0u) << shown;
        // The extra bytes record describes the same fields.
        EXPECT_EQ(vlrsOf(v12)[0].data, vlrsOf(v14)[0].data);

        const testsupport::CliResult stream = runCli(piped);
        ASSERT_EQ(stream.status, 0) << stream.err;
        std::string out = stream.out, file = v12;
        ASSERT_EQ(out.size(), file.size()) << shown;
        // The day and year of creation are blanked here too, for the same reason as in the first
        // test.
        out.replace(90, 4, 4, '\0');
        file.replace(90, 4, 4, '\0');
        EXPECT_TRUE(out == file) << shown << ": standard output differs from the file";
    }
}

// LAS 1.2 records a coordinate system as GeoTIFF keys: the model, pixels as areas, the
// EPSG code PROJ gives (also for a PROJ string, which names none), the linear unit, and
// a compound system's vertical part.
TEST(CliLas, Version12RecordsTheCrsAsGeoTiffKeysOfItsEpsgCodes) {
    TempDir dir;
    ASSERT_EQ(runCli({"simulate", dir.path(), "-q", "--duration", "0.2", "--points", "4"}).status, 0);
    const std::string scan = dir.file("scan.qks");
    struct Case {
        std::string crs;
        std::vector<std::uint16_t> keys;  // id, location, count, value after the header
    };
    // Each key is four numbers; location 0 means that the fourth is the value itself. Model 1 (key
    // 1024) is projected and 3 geocentric, and unit 9001 is the metre. EPSG:5972 is compound, so
    // it gives its horizontal part 25832 in key 3072 and its vertical part 5941 in key 4096.
    const std::vector<Case> cases = {
        {"EPSG:32632", {1024, 0, 1, 1, 1025, 0, 1, 1, 3072, 0, 1, 32632, 3076, 0, 1, 9001}},
        {"+proj=utm +zone=32 +datum=WGS84", {1024, 0, 1, 1, 1025, 0, 1, 1, 3072, 0, 1, 32632, 3076, 0, 1, 9001}},
        {"EPSG:4978", {1024, 0, 1, 3, 1025, 0, 1, 1, 2048, 0, 1, 4978}},
        {"EPSG:5972",
         {1024, 0, 1, 1, 1025, 0, 1, 1, 3072, 0, 1, 25832, 3076, 0, 1, 9001, 4096, 0, 1, 5941, 4099, 0, 1, 9001}},
    };
    for (const Case& c : cases) {
        const testsupport::CliResult r = runCli(
            {"transform", scan, "-q", "--no-log", "--force", "--las-version", "1.2", "--crs", c.crs, "-o", dir.file("c.las")});
        ASSERT_EQ(r.status, 0) << c.crs << ": " << r.err;
        const std::string las = readFile(dir.file("c.las"));
        // The directory opens with its version, a revision of 1.0 and the number of keys: 16
        // numbers in the table make 4 keys. The cast is required, since a size_t does not convert
        // to a short inside braces.
        std::vector<std::uint16_t> expected = {1, 1, 0, static_cast<std::uint16_t>(c.keys.size() / 4)};
        expected.insert(expected.end(), c.keys.begin(), c.keys.end());
        // The whole directory is compared, so a surplus key or another order of keys fails as
        // well.
        EXPECT_EQ(geoKeysOf(las), expected) << c.crs;
        for (const Vlr& v : vlrsOf(las)) EXPECT_NE(v.record, 2112) << c.crs << ": no WKT record in 1.2";
    }
}

// The points are in metres: a system whose axes are not (degrees, feet) is refused in
// both versions and in PLY, and LAS 1.2 refuses one it has no EPSG code for. Before any work.
TEST(CliLas, ACrsNotInMetresOrWithoutTheCodeLas12NeedsIsRefusedWithTheReason) {
    TempDir dir;
    ASSERT_EQ(runCli({"simulate", dir.path(), "-q", "--duration", "0.2", "--points", "4"}).status, 0);
    const std::string scan = dir.file("scan.qks");
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    // The three texts are parts of the messages; the cases put the option or the particular reason
    // in front where that is checked too.
    const std::string degrees = "its axes are in degree, and the points are in metres";
    const std::string feet = "its axes are in US survey foot, and the points are in metres";
    const std::string noCode = "and LAS 1.2 records a coordinate system as GeoTIFF keys of EPSG codes";
    // The first seven are refused for their units, the next two because LAS 1.2 needs an EPSG code
    // of a projected or geocentric system, and the last two for the --las-version option itself.
    const std::vector<Case> cases = {
        {{"--crs", "EPSG:4326", "-o", dir.file("a.las")}, "--crs EPSG:4326: " + degrees},
        {{"--crs", "EPSG:4326", "-o", dir.file("a.las"), "--las-version", "1.2"}, degrees},
        {{"--crs", "EPSG:4326", "-o", dir.file("a.ply")}, degrees},
        {{"--crs", "EPSG:4979", "-o", dir.file("a.las")}, degrees},
        {{"--crs", "+proj=longlat +datum=WGS84", "-o", dir.file("a.las")}, degrees},
        {{"--crs", "EPSG:2227", "-o", dir.file("a.las")}, feet},
        {{"--crs", "+proj=utm +zone=32 +datum=WGS84 +units=us-ft", "-o", dir.file("a.las"), "--las-version", "1.2"}, feet},
        {{"--crs", "+proj=utm +zone=32 +ellps=intl", "-o", dir.file("a.las"), "--las-version", "1.2"},
         "PROJ identifies no EPSG code for its horizontal system, " + noCode},
        {{"--crs", "EPSG:5703", "-o", dir.file("a.las"), "--las-version", "1.2"}, "neither projected nor geocentric, " + noCode},
        {{"-o", dir.file("a.ply"), "--las-version", "1.2"}, "--las-version: the output is ply, not LAS"},
        {{"-o", dir.file("a.las"), "--las-version", "1.3"}, "--las-version: 1.3 not in {1.2,1.4}"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args{"transform", scan, "-q"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const testsupport::CliResult r = runCli(args);
        EXPECT_EQ(r.status, 2) << c.message;
        EXPECT_TRUE(contains(r.err, c.message)) << r.err;
        // The cases share two output names and none may write, so both are checked each time,
        // whichever one the case named.
        EXPECT_FALSE(fileExists(dir.file("a.las")));
        EXPECT_FALSE(fileExists(dir.file("a.ply")));
        EXPECT_FALSE(fileExists(dir.file("scan.log"))) << "the scan was not even opened";
    }
    // The same systems in metres are taken: 1.4 takes one without an EPSG code as WKT.
    EXPECT_EQ(runCli({"transform", scan, "-q", "--no-log", "--crs", "+proj=utm +zone=32 +ellps=intl", "-o", dir.file("b.las")}).status, 0);
    // EPSG:5703 was refused above only for version 1.2. The default version, which stores WKT and
    // needs no GeoTIFF keys, takes it.
    EXPECT_EQ(runCli({"transform", scan, "-q", "--no-log", "--crs", "EPSG:5703", "-o", dir.file("c.las")}).status, 0);
}
