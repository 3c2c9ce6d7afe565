// qkworld pps, lines and enc.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "standin/ScanData.h"
#include "support/CliRun.h"
#include "support/ScanBuilder.h"
#include "support/TempDir.h"

namespace {

using testsupport::CliResult;
using testsupport::fileExists;
using testsupport::readFile;
using testsupport::runCli;
using testsupport::TempDir;
using testsupport::writeFile;
using testsupport::contains;
using testsupport::csvNumbers;
using testsupport::splitLines;
using testsupport::writeScan;

// ---- pps

TEST(CliPps, ListsPulsesAsCsv) {
    TempDir dir;
    // The first field is in milliseconds and is listed in seconds, so 1500 becomes 1.5 and 250
    // becomes 0.25. The index counts accepted pulses, not input lines: the pulse on the fifth line
    // gets index 2.
    const std::string pps = dir.file("gps.pps");
    // LF and CR LF lines, a run of spaces, a short line that is skipped, extra fields ignored.
    writeFile(pps, "1500 50.25 9.75 120\r\n2500  50.5 9.5 -3 77 88\nshort line\n\n250 0.1 -0 1e3\n");
    CliResult r = runCli({"pps", pps});
    ASSERT_EQ(r.status, 0) << r.err;
    // Numbers are printed anew rather than copied from the input: 50.50 style padding is not kept,
    // 1e3 comes out as 1000, and -0 keeps its sign. The fields 77 and 88 after the fourth are
    // dropped.
    EXPECT_EQ(r.out,
              "index,time,latitude,longitude,extra\n"
              "0,1.5,50.25,9.75,120\n"
              "1,2.5,50.5,9.5,-3\n"
              "2,0.25,0.1,-0,1000\n");
    // Skipped lines are passed over silently as long as the file holds at least one pulse.
    EXPECT_TRUE(r.err.empty()) << r.err;
}

// The first input line has four numbers but separates them with tabs, and it must not count as a
// pulse. The result is a header-only CSV, status 0 and a single message on standard error.
TEST(CliPps, FileWithoutPulseIsNotAnError) {
    TempDir dir;
    const std::string pps = dir.file("empty.pps");
    writeFile(pps, "1\t2\t3\t4\nonly three fields\n");
    const std::string out = dir.file("pulses.csv");
    CliResult r = runCli({"pps", pps, "-o", out});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readFile(out), "index,time,latitude,longitude,extra\n");
    ASSERT_EQ(r.errLines().size(), 1u) << r.err;
    EXPECT_TRUE(contains(r.err, "no pulse")) << r.err;
}

// A missing file and a directory must fail alike. On some systems a directory can be opened and
// fails only when read, so it is tried separately from the missing path.
TEST(CliPps, UnreadableFileExitsOne) {
    TempDir dir;
    for (const std::string& path : {dir.file("missing.pps"), dir.path()}) {
        CliResult r = runCli({"pps", path});
        EXPECT_EQ(r.status, 1) << path;
        EXPECT_TRUE(r.out.empty()) << r.out;
        ASSERT_EQ(r.errLines().size(), 1u) << r.err;
        // rfind with position 0 matches only at the start, so this is a prefix test. The reason
        // after the last colon is left open.
        EXPECT_EQ(r.err.rfind("qkworld: error: cannot open " + path + ": ", 0), 0u) << r.err;
    }
}

// The second line has 1048576 + 1 bytes, one more than the limit named in the message. The line
// before it is a valid pulse, so the missing output file shows that rows already read are not left
// behind as a partial result.
TEST(CliPps, OverlongLineExitsOneAndWritesNothing) {
    TempDir dir;
    const std::string pps = dir.file("long.pps");
    writeFile(pps, "1000 1 2 3\n" + std::string((1 << 20) + 1, 'x') + "\n");
    const std::string out = dir.file("pulses.csv");
    CliResult r = runCli({"pps", pps, "-o", out});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "qkworld: error: " + pps + ": a line longer than 1048576 bytes; no PPS file holds such lines\n");
    EXPECT_FALSE(fileExists(out));
}

// ---- lines

// Three lines, the middle one without a record; line i at latitude, longitude + i * step.
qks::ScanData gpsScan(std::uint32_t recordSize, double latitude = 50.0, double longitude = 9.0, double step = 1.0) {
    // The record size goes both into the scan and into each setRecord call, and the two must
    // agree. With the default step the records lie at longitudes 9 and 11; with step 0 they share
    // one position.
    qks::ScanData scan;
    scan.lineRecordSize = recordSize;
    scan.pixelsPerLine = 1;
    for (int i = 0; i < 3; ++i) {
        qks::ScanLine line;
        if (i != 1) {  // the middle line has no record
            QKLineRecord record{};
            // The second stamp is the largest 32-bit unsigned value. Read as signed it would be -1
            // and print as -0.001 instead of 4294967.295.
            record.timeStamp = i == 0 ? 1500u : 4294967295u;
            record.latitude = latitude;
            record.longitude = longitude + i * step;
            line.setRecord(record, recordSize);
        }
        scan.lines.push_back(line);
    }
    // One point for each of the three lines, as pixelsPerLine is 1; the line without a record
    // still has its point.
    scan.points.resize(3);
    return scan;
}

TEST(CliLines, ListsTheLineRecords) {
    TempDir dir;
    const std::string scan = writeScan(dir, "gps.qks", gpsScan(72));
    CliResult r = runCli({"lines", scan});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> rows = splitLines(r.out);
    ASSERT_EQ(rows.size(), 3u) << r.out;
    EXPECT_EQ(rows[0], "line,time,latitude,longitude,easting,northing");

    // Line 1 has no record: the rows are lines 0 and 2; the stamp is unsigned.
    const std::vector<double> first = csvNumbers(rows[1]);
    const std::vector<double> last = csvNumbers(rows[2]);
    // These must be ASSERTs, because the checks below index up to element 5 and a short row would
    // be read past its end.
    ASSERT_EQ(first.size(), 6u);
    ASSERT_EQ(last.size(), 6u);
    // The text prefix fixes how time and position are printed, and only the first digits of the
    // easting. The remaining digits are compared as numbers below, to within half a millimetre.
    EXPECT_EQ(rows[1].substr(0, 17), "0,1.5,50,9,316445");
    EXPECT_NEAR(first[4], 31644535.665, 0.0005);  // central meridian 0
    EXPECT_NEAR(first[5], 5577555.964, 0.0005);
    EXPECT_EQ(rows[2].substr(0, 21), "2,4294967.295,50,11,3");
    EXPECT_GT(last[4], first[4]);
}

// 71 is one byte below the 72 that the test above passes with, so the two tests together pin the
// boundary. Nothing reaches standard output, not even the header.
TEST(CliLines, ShortRecordsExitOne) {
    TempDir dir;
    const std::string scan = writeScan(dir, "short.qks", gpsScan(71));
    CliResult r = runCli({"lines", scan});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.out.empty());
    ASSERT_EQ(r.errLines().size(), 1u) << r.err;
    EXPECT_TRUE(contains(r.err, scan + ": line records are 71 bytes")) << r.err;
    EXPECT_TRUE(contains(r.err, "72")) << r.err;
}

// Every record is converted on central meridian 0: a position the series does not reach
// from there still gives its row, with a warning that names the first such line.
TEST(CliLines, PositionsBeyondTheGridAreWarnedOf) {
    // The cases sit at the edges of the rule. Longitude -10 is exactly 10 degrees away and gives
    // no warning, since only more than 10 does. Longitude 200 is also too far from the meridian,
    // but is reported as outside -180 to 180, so the range check comes before the distance check.
    const double nan = std::nan("");
    struct Case {
        double latitude, longitude;
        const char* warning;  // its end after "the first, ", empty for none
    } cases[] = {
        {50.0, 9.0, ""},
        {-89.5, -10.0, ""},
        {nan, 9.0, ""},  // NaN in, NaN out: visible in the row
        {30.0, 100.0, "line 0: longitude 100 is 100 degrees from central meridian 0, more than 10"},
        {50.0, -179.5, "line 0: longitude -179.5 is 179.5 degrees from central meridian 0, more than 10"},
        {95.0, 9.0, "line 0: latitude 95 is outside -90 to 90"},
        {50.0, 200.0, "line 0: longitude 200 is outside -180 to 180"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        const std::string scan = writeScan(dir, "gps.qks", gpsScan(72, c.latitude, c.longitude, 0.0));
        // The warning is expected even with -q, and it does not change the exit status.
        CliResult r = runCli({"lines", scan, "-q"});
        const std::string shown = std::to_string(c.latitude) + " " + std::to_string(c.longitude);
        EXPECT_EQ(r.status, 0) << shown << r.err;
        // The header and two rows: a line beyond the grid's reach is still listed.
        EXPECT_EQ(splitLines(r.out).size(), 3u) << shown << r.out;
        if (*c.warning == '\0') {
            EXPECT_EQ(r.err, "") << shown;
        } else {
            // Comparing the whole of standard error also shows that there is one warning for the
            // scan, not one for each line.
            EXPECT_EQ(r.err, "qkworld: warning: " + scan +
                                 ": 2 of 2 lines with a record lie beyond the reach of the grid on central meridian "
                                 "0: their easting and northing are off (1 m at 11.4 degrees from the meridian, 53 "
                                 "m at 20, 18 km at 45); the first, " + c.warning + "\n")
                << shown;
        }
    }
}

// ---- enc

qks::ScanData encoderScan(const std::string& model) {
    qks::ScanData scan;
    scan.modelName = model;
    scan.pixelsPerLine = 1;
    for (int i = 0; i < 3; ++i) {
        qks::ScanLine line;
        line.enc2 = 0.25 * (i + 1);
        line.enc3 = 12.5 + i;
        line.lineValue = 7 + i;
        scan.lines.push_back(line);
    }
    scan.points.resize(3);
    scan.files = {{"a.qks", 2, 0}, {"b.qks", 1, 2}};
    return scan;
}

TEST(CliEnc, SaysWrittenKeptOrSkipped) {
    TempDir dir;
    const std::string scan = writeScan(dir, "enc.qks", encoderScan("Ostrel 4721 Profilermode enc"));
    // This file exists before the run, so the entry a.qks must be reported as kept while b.qks is
    // written. A kept file is no error: the status stays 0.
    writeFile(dir.file("a_x.enc"), "keep me\n");

    CliResult r = runCli({"enc", scan, "--suffix", "_x"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "kept     " + dir.file("a_x.enc") + " (it existed)\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "written  " + dir.file("b_x.enc") + "\n")) << r.out;
    EXPECT_EQ(readFile(dir.file("a_x.enc")), "keep me\n");
    const std::string written = readFile(dir.file("b_x.enc"));
    EXPECT_TRUE(written == "1 14.5 0.75 9\n" || written == "1 14.5 0.75 9\r\n") << written;

    // A second run keeps both.
    CliResult again = runCli({"enc", scan, "--suffix", "_x"});
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_TRUE(contains(again.out, "kept     " + dir.file("b_x.enc"))) << again.out;
}

// An entry that lists lines past the scan's end gets the rows the scan has, and says so
// (a short file used to pass as any other).
TEST(CliEnc, EntriesPastTheScansEndSayHowManyRows) {
    TempDir dir;
    qks::ScanData data = encoderScan("Ostrel 4721 Profilermode enc");  // 3 lines
    data.files = {{"a.qks", 5, 1}, {"b.qks", 1, 7}, {"c.qks", 2, 1}};
    const std::string scan = writeScan(dir, "enc.qks", data);
    CliResult r = runCli({"enc", scan, "-q"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "written  " + dir.file("a.enc") + " (2 rows: the entry lists 5 lines from line 1, the scan has 3)\n" +
                         "written  " + dir.file("b.enc") + " (0 rows: the entry lists 1 line from line 7, the scan has 3)\n" +
                         "written  " + dir.file("c.enc") + "\n");
    EXPECT_EQ(readFile(dir.file("a.enc")), readFile(dir.file("c.enc")));
    EXPECT_EQ(readFile(dir.file("b.enc")), "");
}

// A scan file must not decide where encoder files go: an absolute entry, one that climbs
// out of the scan's folder or one that names the folder itself ("", ".") makes the scan
// unreadable, and nothing is written there.
TEST(CliEnc, EntriesOutsideTheScansFolderAreAFormatError) {
    TempDir dir;
    std::filesystem::create_directories(dir.file("scans"));
    for (const std::string& entry :
         {dir.file("elsewhere/a.qks"), std::string("../elsewhere/a.qks"), std::string(), std::string(".")}) {
        // The target folder has to exist, otherwise a write into it would fail for that reason
        // alone and the check that it is empty would prove nothing.
        std::filesystem::create_directories(dir.file("elsewhere"));
        // The entry name is put into the serialized bytes directly, at entry 0, which is the
        // files[0] that the error message names.
        const auto bytes = testsupport::serializeWithEntryName(encoderScan("Ostrel 4721 Profilermode enc"), 0, entry);
        const std::string scan = dir.file("scans/enc.qks");
        writeFile(scan, std::string(bytes.begin(), bytes.end()));
        CliResult r = runCli({"enc", scan});
        EXPECT_EQ(r.status, 1) << entry;
        EXPECT_TRUE(contains(r.err, "qkworld: error: " + scan + ": files[0].name at offset ")) << r.err;
        EXPECT_TRUE(contains(r.err, "a file entry must name a file inside the scan's folder")) << r.err;
        EXPECT_TRUE(testsupport::listDirectory(dir.file("elsewhere")).empty()) << entry;
        // The scan's own folder must hold nothing but the scan, so the valid second entry b.qks
        // produces no encoder file either.
        EXPECT_EQ(testsupport::listDirectory(dir.file("scans")), std::vector<std::string>{"enc.qks"}) << entry;
    }
}

TEST(CliEnc, FifoAtTheEncoderNameIsLeftAloneAndExitsOne) {
    TempDir dir;
    const std::string scan = writeScan(dir, "enc.qks", encoderScan("Ostrel 4721 Profilermode enc"));
    // Opening a FIFO can block until its other end is opened, so the timeout below turns a hang
    // into a failed test. Mode 0600 lets the owner read and write it, so permissions are not what
    // makes the write fail.
    ASSERT_EQ(mkfifo(dir.file("a.enc").c_str(), 0600), 0);
    testsupport::CliRunOptions options;
    options.timeoutSeconds = 20;  // it used to wait for a writer forever
    CliResult r = runCli({"enc", scan, "-q"}, options);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(contains(r.out, "failed   " + dir.file("a.enc") + "\n")) << r.out;
    // A failure on one entry does not stop the entries after it, but the run as a whole still
    // exits with 1.
    EXPECT_TRUE(contains(r.out, "written  " + dir.file("b.enc") + "\n")) << r.out;
    EXPECT_EQ(r.err, "qkworld: error: cannot write " + dir.file("a.enc") +
                         ": a FIFO has that name; it was left as it is\n");
    EXPECT_TRUE(std::filesystem::is_fifo(dir.file("a.enc")));
}

// The model name lacks the "Profilermode enc" ending used by the other tests. Each entry is then
// skipped, listed under its .qks name, and the run still succeeds.
TEST(CliEnc, OtherModelIsSkipped) {
    TempDir dir;
    const std::string scan = writeScan(dir, "other.qks", encoderScan("Ostrel 4721"));
    CliResult r = runCli({"enc", scan});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "skipped  " + dir.file("a.qks"))) << r.out;
    EXPECT_TRUE(contains(r.out, "skipped  " + dir.file("b.qks"))) << r.out;
    EXPECT_FALSE(fileExists(dir.file("a.enc")));
    EXPECT_FALSE(fileExists(dir.file("b.enc")));
}

TEST(CliEnc, UnwritableEncoderFileExitsOne) {
    TempDir dir;
    qks::ScanData data = encoderScan("Ostrel 4721 Profilermode enc");
    // The name stays inside the scan's folder, so the scan is read without a format error and the
    // failure comes only when the encoder file is written. The missing directory is not created.
    data.files = {{"sub/a.qks", 3, 0}};  // the directory sub does not exist
    const std::string scan = writeScan(dir, "enc.qks", data);
    CliResult r = runCli({"enc", scan});
    EXPECT_EQ(r.status, 1);
    ASSERT_EQ(r.errLines().size(), 1u) << r.err;
    EXPECT_TRUE(contains(r.err, "qkworld: error: cannot write " + dir.file("sub/a.enc"))) << r.err;
}

// ---- output files shared by pps and lines

TEST(CliOutput, ExistingOutputIsKeptUnlessForced) {
    TempDir dir;
    const std::string pps = dir.file("gps.pps");
    writeFile(pps, "1000 1 2 3\n");
    const std::string out = dir.file("out.csv");
    writeFile(out, "precious\n");

    // Without --force an existing output is refused with status 1 and its content stays untouched.
    // The second run differs only in --force and must replace the whole content.
    CliResult refused = runCli({"pps", pps, "-o", out});
    EXPECT_EQ(refused.status, 1);
    ASSERT_EQ(refused.errLines().size(), 1u) << refused.err;
    EXPECT_TRUE(contains(refused.err, out + " exists")) << refused.err;
    EXPECT_TRUE(contains(refused.err, "--force")) << refused.err;
    EXPECT_EQ(readFile(out), "precious\n");

    CliResult forced = runCli({"pps", pps, "-o", out, "--force"});
    EXPECT_EQ(forced.status, 0) << forced.err;
    EXPECT_EQ(readFile(out), "index,time,latitude,longitude,extra\n0,1,1,2,3\n");
}

TEST(CliOutput, FailedWriteLeavesNothing) {
    TempDir dir;
    const std::string pps = dir.file("big.pps");
    std::string text;
    for (int i = 0; i < 5000; ++i) text += std::to_string(i * 1000) + " 50.123456789 9.987654321 " + std::to_string(i) + "\n";
    writeFile(pps, text);
    const std::string out = dir.file("pulses.csv");

    testsupport::CliRunOptions limited;
    // The limit is given only to this run. The input, itself larger than 64 KB, has been written
    // before, so it is the output that fails partway through.
    limited.fileSizeLimit = 64 * 1024;  // the CSV is about 250 KB
    CliResult r = runCli({"pps", pps, "-o", out}, limited);
    EXPECT_EQ(r.status, 1);
    ASSERT_EQ(r.errLines().size(), 1u) << r.err;
    EXPECT_EQ(r.err.rfind("qkworld: error: cannot write " + out + ": ", 0), 0u) << r.err;
    EXPECT_FALSE(fileExists(out));
    // No temporary file is left beside it either: only the input remains.
    int entries = 0;
    // Walking the directory finds a leftover under any name, so the test need not know what a
    // temporary file would be called.
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
        ++entries;
        EXPECT_EQ(e.path().filename(), "big.pps");
    }
    EXPECT_EQ(entries, 1);
}

}  // namespace
