// qkworld info and utm, and the command's usage conventions.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "standin/ScanData.h"
#include "support/CliRun.h"
#include "support/ScanBuilder.h"
#include "support/TempDir.h"

namespace {

using testsupport::CliResult;
using testsupport::CliRunOptions;
using testsupport::runCli;
using testsupport::TempDir;
using testsupport::contains;
using testsupport::writeScan;

// Builds the smallest scan these tests share: three lines of two pixels, with time stamps 0, 100
// and 200. Callers add a header, keys, file entries or another model name before writing it to
// disk.
qks::ScanData smallScan(std::uint32_t typeCode) {
    qks::ScanData scan;
    scan.typeCode = typeCode;
    // The type proper is the low 24 bits of the code: 0x05000010 gives 0x10, that is 16.
    scan.scannerType = typeCode & 0xFFFFFFu;
    scan.lineRecordSize = 72;
    scan.pixelsPerLine = 2;
    scan.modelName = "Test model";
    for (int i = 0; i < 3; ++i) {
        qks::ScanLine line;
        QKLineRecord record{};
        record.timeStamp = static_cast<std::uint32_t>(i * 100);
        // The record is stored with the size set above, so lineRecordSize has to be assigned
        // before the loop.
        line.setRecord(record, scan.lineRecordSize);
        scan.lines.push_back(line);
    }
    // Three lines times two pixels. The number must follow if either is changed, since points are
    // held in one list for the whole scan.
    scan.points.resize(6);
    return scan;
}

TEST(CliInfo, ShowsWhatTheScanHolds) {
    TempDir dir;
    qks::ScanData scan = smallScan(16);
    scan.hasHeader = true;
    scan.wayMode = true;
    scan.longKeys = {{18, 1}, {11333, 10}};
    scan.doubleKeys = {{23101, 2.5}};
    // An entry gives name, number of lines and first line. The two cover the three lines of the
    // scan without a gap: 0 and 1 in part1, 2 in part2.
    scan.files = {{"part1.qks", 2, 0}, {"part2.qks", 1, 2}};
    const std::string path = writeScan(dir, "scan.qks", scan);

    CliResult r = runCli({"info", path});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "scanner type:    16 ")) << r.out;
    EXPECT_TRUE(contains(r.out, "model:           Test model\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "lines:           3\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "points per line: 2\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "record size:     72 bytes\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "way mode:        on\n")) << r.out;
    // Keys are listed in the order in which they are stored, the long ones before the double ones.
    EXPECT_TRUE(contains(r.out, "  long 18 = 1\n  long 11333 = 10\n  double 23101 = 2.5\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "part1.qks  lines 2  first line 0\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "part2.qks  lines 1  first line 2\n")) << r.out;
    // Type 16 is handled whatever key 18 says.
    EXPECT_TRUE(contains(r.out, "handled:         yes\n")) << r.out;
}

// Model and file entry names are the scan's bytes, sensor ids and units the configuration's:
// what the commands print of them keeps each on its line and sends the terminal no control byte.
TEST(CliInfo, NamesFromFilesStayOnTheirLine) {
    TempDir dir;
    qks::ScanData scan = smallScan(16);
    // The model name tries to forge a line of its own: a line break, then text that looks like the
    // verdict of info, then an escape sequence. The bytes C2 9B are the UTF-8 form of U+009B, a
    // control character that a test for bytes below 0x20 would not catch.
    scan.modelName = "Evil\nhandled:         yes\x1b[31m\xc2\x9b";
    scan.files = {{"a\tb\x1b.qks", 2, 0}, {"x\nqkworld: error: y.qks", 1, 2}};
    const std::string path = writeScan(dir, "scan.qks", scan);
    // The configuration of the first file entry, where the library looks.
    testsupport::writeFile(dir.path() + "/a\tb\x1b.user.qkpos",
                           "<qk><sensors><sensor><sensor:id>Evil&#10;qkworld: error: x&#27;[31m</sensor:id></sensor>"
                           "<sensor><sensor:id>PosXYZ</sensor:id><sensor:resolution unit=\"m&#27;m\">1&#10;2"
                           "</sensor:resolution><sensor:sync>ti&#10;me</sensor:sync></sensor></sensors></qk>");
    qks::ScanData encoder = scan;
    // The model name decides what enc does: with this one it writes encoder files, with the name
    // above it skips the entries. The file entries stay the same, so their odd names are tried on
    // both paths.
    encoder.modelName = "Ostrel 4721 Profilermode enc";
    const std::string encoderPath = writeScan(dir, "enc.qks", encoder);
    // The first entry's encoder file cannot be made: a directory has its name.
    std::filesystem::create_directory(dir.path() + "/a\tb\x1b.enc");

    const auto countOf = [](const std::string& text, const std::string& part) {
        std::size_t n = 0;
        for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
        return n;
    };
    // A line break is the one control character allowed; even a tab fails. After C2, the mask
    // picks the bytes 0x80 to 0x9F: 0x9B & 0xE0 is 0x80 and fails, while 0xA0 & 0xE0 is 0xA0 and
    // passes, as it is a no-break space and no control character.
    const auto controlFree = [](const std::string& text) {
        for (std::size_t i = 0; i < text.size(); ++i) {
            const auto b = static_cast<unsigned char>(text[i]);
            if ((b < 0x20 && b != '\n') || b == 0x7F) return false;
            if (b == 0xC2 && i + 1 < text.size() && (static_cast<unsigned char>(text[i + 1]) & 0xE0) == 0x80)
                return false;
        }
        return true;
    };
    const std::string model = R"(Evil\x0ahandled:         yes\x1b[31m\xc2\x9b)";
    // Rows that repeat a command look for different names in the same output. The line count is
    // what catches a name that breaks its line, because each break printed raw adds one. In the
    // last two rows the first entry cannot be written, so the exit code is 1, yet the second entry
    // is still done and reported.
    struct Case {
        std::vector<std::string> args;
        int status;
        bool onStdout;
        std::string shown;  // a line of the output holds it
        std::size_t lines;  // lines of the output
    } cases[] = {
        {{"info", path}, 0, true, "model:           " + model + "\n", 15},
        {{"info", path}, 0, true, R"(  0  a\x09b\x1b.qks  lines 2)", 15},
        {{"sensors", path}, 0, true, R"(sensor 1: Evil\x0aqkworld: error: x\x1b[31m)" "\n", 26},
        {{"sensors", path}, 0, true, R"(  unit:        "m\x1bm")", 26},
        {{"sensors", path}, 0, true, R"(  resolution:  1\x0a2)" "\n", 26},
        {{"sensors", path}, 0, true, R"(  sync:        "ti\x0ame")", 26},
        {{"enc", path}, 0, true, "skipped  " + dir.path() + R"(/x\x0aqkworld: error: y.qks (model ")" + model, 2},
        {{"enc", encoderPath, "-q"}, 1, false, R"(qkworld: error: cannot write )" + dir.path() + R"(/a\x09b\x1b.enc)", 1},
        {{"enc", encoderPath, "-q"}, 1, true, "written  " + dir.path() + R"(/x\x0aqkworld: error: y.enc)", 2},
    };
    for (const Case& c : cases) {
        CliResult r = runCli(c.args);
        // The expected text and the line count apply to one stream, while the control bytes are
        // looked for in both.
        const std::string& text = c.onStdout ? r.out : r.err;
        EXPECT_EQ(r.status, c.status) << c.args[0] << r.err;
        EXPECT_TRUE(contains(text, c.shown)) << c.shown << "\n" << text;
        EXPECT_EQ(countOf(text, "\n"), c.lines) << text;
        EXPECT_TRUE(controlFree(r.out) && controlFree(r.err)) << r.out << r.err;
        // The leading line break in the pattern ties it to the start of a line, so the "handled:"
        // inside the escaped model name does not count.
        EXPECT_EQ(countOf(r.out, "\nhandled:"), c.args[0] == "info" ? 1u : 0u) << r.out;  // a line of its own
        // The runs on the encoder scan leave this file behind; removing it lets the next one start
        // from the same directory. Removing a file that does not exist is no error, so this can
        // follow any case.
        std::filesystem::remove(dir.path() + "/x\nqkworld: error: y.enc");
    }
}

// The scanner-type rule of the installation, as info reports it.
TEST(CliInfo, HandledFollowsTheInstallRule) {
    struct Case {
        std::uint32_t typeCode;
        bool header;
        std::vector<std::pair<std::int32_t, std::int32_t>> keys;
        std::string expected;
    };
    // No header and a header without key 18 are different cases: type 115 is accepted with no
    // header at all, while type 114 is refused when a header is there but lacks the key. The last
    // row is type 16 with a bit pattern above the low 24 bits.
    const std::vector<Case> cases = {
        {115, true, {{18, 2}}, "handled:         yes\n"},
        {115, false, {}, "handled:         yes\n"},
        {216, true, {{18, 1}}, "handled:         no: scanner type 216 is handled only with header key 18 = 2 (it is 1)"},
        {114, true, {}, "handled:         no: scanner type 114 is handled only with header key 18 = 2 (the header lacks it)"},
        {14, false, {}, "handled:         no: scanner type 14 is not handled by the library"},
        {117, false, {}, "handled:         no: scanner type 117 is not handled"},
        {0x05000010u, false, {}, "handled:         yes\n"},  // only the low 24 bits count
    };
    TempDir dir;
    for (const Case& c : cases) {
        qks::ScanData scan = smallScan(c.typeCode);
        scan.hasHeader = c.header;
        scan.longKeys = c.keys;
        // The same path is rewritten on each pass, so info reads the scan just built.
        CliResult r = runCli({"info", writeScan(dir, "t.qks", scan)});
        // A scanner type that is not handled is information and no failure, so the exit code stays
        // 0.
        EXPECT_EQ(r.status, 0) << c.typeCode;
        EXPECT_TRUE(contains(r.out, c.expected)) << c.typeCode << "\n" << r.out;
    }
}

TEST(CliInfo, CorruptOrMissingFileGivesOneErrorLine) {
    TempDir dir;
    const std::string good = writeScan(dir, "good.qks", smallScan(16));
    std::string bytes = testsupport::readFile(good);
    // Makes sure that there is enough of the file to cut: with fewer than 5 bytes the unsigned
    // size minus 5 below would wrap round to a huge number.
    ASSERT_GT(bytes.size(), 40u);

    const std::string truncated = dir.file("truncated.qks");
    // The start of the file stays intact and the last five bytes are missing, so the fault lies at
    // the end of the data.
    testsupport::writeFile(truncated, bytes.substr(0, bytes.size() - 5));
    const std::string badMagic = dir.file("magic.qks");
    // Only the first four bytes change; the rest is a good scan, so the magic is the sole reason
    // to refuse it.
    testsupport::writeFile(badMagic, "XKSF" + bytes.substr(4));
    const std::string missing = dir.file("missing.qks");

    for (const std::string& path : {truncated, badMagic, missing}) {
        CliResult r = runCli({"info", path});
        EXPECT_EQ(r.status, 1) << path;
        // Nothing of the scan may be printed before the fault is found, not even the fields that
        // could be read.
        EXPECT_TRUE(r.out.empty()) << r.out;
        ASSERT_EQ(r.errLines().size(), 1u) << r.err;
        EXPECT_EQ(r.err.rfind("qkworld: error: " + path + ": ", 0), 0u) << r.err;
        // The message must be longer than the prefix and its line break alone, which means at
        // least one character of reason after the path.
        EXPECT_GT(r.err.size(), ("qkworld: error: " + path + ": \n").size()) << "the reason is missing";
    }
}

// A stream that starts with the magic and never ends is refused on the field that breaks a
// rule; it used to be read into memory until it ended or the memory ran out.
TEST(CliInfo, EndlessStreamIsRefusedOnItsFirstBadField) {
    CliRunOptions options;
    options.pipeInput = true;
    // The version follows the four letters of the magic at offset 4 and reads as 0 here, so the
    // first few bytes are enough to refuse the stream.
    options.input = "QKSF" + std::string(32768, '\0');
    // The stream is not closed after these bytes, so a command that waits for its end would hang.
    // The time limit below turns that into a failed test.
    options.inputStaysOpen = true;
    options.timeoutSeconds = 20;
    // The dash and the device path name the same stream in two ways, and both have to stop early.
    const std::vector<std::vector<std::string>> commands = {
        {"info", "-"}, {"info", "/dev/stdin"}, {"lines", "/dev/stdin"}};
    for (const auto& args : commands) {
        const CliResult r = runCli(args, options);
        EXPECT_EQ(r.status, 1) << args[0] << " " << args[1] << " did not answer before the stream ended";
        EXPECT_TRUE(contains(r.err, "version at offset 4: 0 is not a known version")) << r.err;
    }
}

TEST(CliUsage, WrongUsageExitsTwoWithTheUsage) {
    // The values are wrong in themselves, so no scan is made for them. A longitude of 369 exits 2
    // here, as an argument; on a line of standard input it exits 1. The meridian -180.5 is just
    // past the limit of -180.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"nosuchcommand"},
        {"info"},
        {"info", "a.qks", "b.qks"},
        {"utm", "50", "12"},
        {"utm", "abc", "12", "9"},
        {"utm", "91", "12", "9"},
        {"utm", "50", "nan", "9"},
        {"utm", "50", "369", "9"},
        {"utm", "50", "12", "-180.5"},
        {"utm", "50", "1e999", "9"},
        {"utm", "50", "12", "--lon0", "200"},
        {"utm", "50", "12", "9", "--precision", "-1"},
        {"transform", "a.qks", "--format", "xyz"},
        {"sensors", "a.qks", "--format", "xml"},
        {"enc", "a.qks", "--suffix", "../x"},
    };
    for (const auto& args : cases) {
        CliResult r = runCli(args);
        // The joined arguments serve the failure message alone, to tell which row went wrong.
        std::string joined;
        for (const auto& a : args) joined += a + " ";
        EXPECT_EQ(r.status, 2) << joined << "\n" << r.err;
        EXPECT_FALSE(r.err.empty()) << joined;
    }
}

// Help and version that were asked for are results: they go to standard output with exit code 0,
// unlike the usage text that goes with an error.
TEST(CliUsage, HelpAndVersionExitZero) {
    CliResult version = runCli({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_FALSE(version.out.empty());

    CliResult help = runCli({"transform", "--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_TRUE(contains(help.out, "--force")) << help.out;
    EXPECT_TRUE(contains(help.out, "not overwritten unless --force")) << help.out;
}

TEST(CliUtm, PrintsEastingAndNorthing) {
    struct Case {
        std::vector<std::string> args;
        std::string expected;
    };
    // The easting starts with the zone number: on meridian 9 it is 32, followed by the usual
    // 500000, hence 32500000.000. South of the equator the northing is simply negative, with no
    // 10000000 added. The --grs80 row equals the first one because the two ellipsoids agree here
    // to the millimetre.
    const std::vector<Case> cases = {
        {{"50", "12", "9"}, "32714984.237 5542944.012\n"},
        {{"50", "9", "9"}, "32500000.000 5538630.697\n"},
        {{"48.137", "11.575", "9"}, "32691567.326 5334734.324\n"},
        {{"-33.9", "18.4", "21"}, "34259583.222 -3754111.950\n"},  // negative positionals
        {{"0", "6", "3"}, "31833978.556 0.000\n"},
        {{"50", "9", "0"}, "31644535.665 5577555.964\n"},
        {{"50", "12", "9", "--grs80"}, "32714984.237 5542944.012\n"},
        {{"50", "12", "9", "--precision", "0"}, "32714984 5542944\n"},
        {{"50", "12", "9", "--precision", "1"}, "32714984.2 5542944.0\n"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args{"utm"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        CliResult r = runCli(args);
        EXPECT_EQ(r.status, 0) << r.err;
        // The message reads the first three arguments, so a new row needs at least three.
        EXPECT_EQ(r.out, c.expected) << c.args[0] << " " << c.args[1] << " " << c.args[2];
    }
}

// The ellipsoids share their equatorial radius and differ slightly in flattening, so six decimals
// are needed to see the difference at all.
TEST(CliUtm, Grs80DiffersBelowTheMillimetre) {
    CliResult wgs = runCli({"utm", "50", "12", "9", "--precision", "6"});
    CliResult grs = runCli({"utm", "50", "12", "9", "--grs80", "--precision", "6"});
    ASSERT_EQ(wgs.status, 0);
    ASSERT_EQ(grs.status, 0);
    // The northing starts at the space between the two numbers; strtod skips that space and stops
    // at the line break.
    const double wgsNorthing = std::strtod(wgs.out.substr(wgs.out.find(' ')).c_str(), nullptr);
    const double grsNorthing = std::strtod(grs.out.substr(grs.out.find(' ')).c_str(), nullptr);
    EXPECT_LT(grsNorthing, wgsNorthing);
    // The tolerance allows 0.0001 to 0.0005 m: more than nothing, which shows that the option
    // takes effect, and less than the last digit of the default output.
    EXPECT_NEAR(wgsNorthing - grsNorthing, 0.0003, 0.0002);
}

}  // namespace
