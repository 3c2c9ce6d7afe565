// qkworld simulate and qkworld demo at the command line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/CliRun.h"
#include "support/TempDir.h"

namespace {

using testsupport::fileExists;
using testsupport::readFile;
using testsupport::runCli;
using testsupport::TempDir;

const std::vector<std::string> kSmall = {"--duration", "2", "--line-rate", "50", "--points", "40",
                                         "--sensor-rate", "10", "--quiet"};

std::vector<std::string> args(std::vector<std::string> head, const std::vector<std::string>& tail = kSmall) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

// The vertex count of a PLY header, -1 when there is none.
long plyVertices(const std::string& bytes) {
    const std::string key = "element vertex ";
    const std::string::size_type at = bytes.find(key);
    const std::string::size_type end = bytes.find("end_header\n");
    if (at == std::string::npos || end == std::string::npos || at > end) return -1;
    return std::stol(bytes.substr(at + key.size()));
}

TEST(SimulateCli, WritesTheScanItsSensorsPulsesAndTruthAndRefusesToOverwriteThem) {
    TempDir dir;
    const std::string out = dir.file("run");
    const auto first = runCli(args({"simulate", out}));
    ASSERT_EQ(first.status, 0) << first.err;
    for (const char* name : {"scan.qks", "scan.user.qkpos", "scan.pps", "truth_lines.csv", "truth_samples.csv",
                             "truth_points.ply", "scene.csv"})
        EXPECT_TRUE(fileExists(out + "/" + name)) << name;
    EXPECT_EQ(plyVertices(readFile(out + "/truth_points.ply")), 100 * 40);
    const std::string xml = readFile(out + "/scan.user.qkpos");
    EXPECT_NE(xml.find("<sensor:id>PPS</sensor:id>"), std::string::npos);
    EXPECT_NE(xml.find("<sensor:useTime>0</sensor:useTime>"), std::string::npos);

    // The library reads what was written: the sensors report shows both sensors in use.
    const auto sensors = runCli({"sensors", out + "/scan.qks"});
    EXPECT_EQ(sensors.status, 0) << sensors.err;
    EXPECT_NE(sensors.out.find("AngleZ"), std::string::npos);
    EXPECT_NE(sensors.out.find("PosXYZ"), std::string::npos);

    const std::string before = readFile(out + "/scan.qks");
    const auto again = runCli(args({"simulate", out, "--seed", "7"}));
    EXPECT_EQ(again.status, 1);
    EXPECT_NE(again.err.find("qkworld: error: "), std::string::npos);
    EXPECT_NE(again.err.find("exists"), std::string::npos);
    EXPECT_EQ(readFile(out + "/scan.qks"), before) << "an existing scan is kept";

    const auto forced = runCli(args({"simulate", out, "--seed", "7", "--force"}));
    EXPECT_EQ(forced.status, 0) << forced.err;
}

TEST(SimulateCli, BadOptionsAreUsageErrorsAndImpossibleDrivesFailWithAReason) {
    TempDir dir;
    struct Case {
        std::vector<std::string> extra;
        int status;
    };
    const Case cases[] = {
        {{"--units", "km"}, 2},
        {{"--angle-units", "grad"}, 2},
        {{"--speed", "-1"}, 2},
        {{"--points", "1"}, 2},
        {{"--line-rate", "abc"}, 2},
        {{"--seed", "-1"}, 2},                    // was read as 2^64 - 1
        {{"--seed", "18446744073709551616"}, 2},  // was cut to 2^64 - 1
        {{"--speed", "nan"}, 1},                  // the range check lets NaN through; the simulator refuses it
        {{"--path", "arc", "--curvature", "0.9"}, 1},  // turns far past 60 degrees
    };
    for (const Case& c : cases) {
        std::vector<std::string> a = args({"simulate", dir.file("bad")});
        a.insert(a.end(), c.extra.begin(), c.extra.end());
        const auto r = runCli(a);
        EXPECT_EQ(r.status, c.status) << c.extra[0] << ": " << r.err;
        if (c.status == 1) {
            EXPECT_EQ(r.err.rfind("qkworld: error: ", 0), 0u) << r.err;
            EXPECT_FALSE(fileExists(dir.file("bad/scan.qks")));
        }
    }
}

TEST(DemoCli, WritesBothCloudsAndThePictureReportsTheDistancesAndReplacesOnlyItsOwnDemo) {
    TempDir dir;
    const std::string out = dir.file("demo");
    const auto r = runCli(args({"demo", out}));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("every corrected point lies within the bound"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("with sensors"), std::string::npos);
    EXPECT_NE(r.out.find("without sensors"), std::string::npos);
    EXPECT_NE(r.out.find("files in " + out), std::string::npos);
    EXPECT_EQ(plyVertices(readFile(out + "/corrected.ply")), 100 * 40);
    EXPECT_EQ(plyVertices(readFile(out + "/uncorrected.ply")), 100 * 40);
    EXPECT_EQ(readFile(out + "/demo.png").substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    EXPECT_NE(readFile(out + "/scan.log").find("Sensor AngleZ found => use = true"), std::string::npos);

    // A second run replaces its own demo.
    const auto again = runCli(args({"demo", out}));
    EXPECT_EQ(again.status, 0) << again.err;

    // A directory that holds a file of the demo's names but was not made by it is left alone.
    const std::string foreign = dir.file("foreign");
    ASSERT_EQ(runCli(args({"simulate", foreign})).status, 0);
    const std::string scan = readFile(foreign + "/scan.qks");
    const auto refused = runCli(args({"demo", foreign}));
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("was not made by qkworld demo"), std::string::npos) << refused.err;
    EXPECT_EQ(readFile(foreign + "/scan.qks"), scan);
}

// A simulate that fails part way leaves the earlier set as it was, whole (it used to
// leave a new scan.qks beside the old ground truth); a refused one makes no directory,
// and removes those it made on the way (it used to leave them).
TEST(SimulateCli, AFailedRunLeavesTheOldSetAndNoDirectory) {
    TempDir dir;
    const std::string out = dir.file("sim");
    ASSERT_EQ(runCli({"simulate", out, "--quiet"}).status, 0);
    const std::vector<std::string> names = testsupport::listDirectory(out);
    std::vector<std::string> before;
    for (const std::string& n : names) before.push_back(testsupport::readFile(out + "/" + n));

    testsupport::CliRunOptions limited;
    limited.fileSizeLimit = 30L << 20;  // the scan file fits, the point truth does not
    const auto failed = runCli({"simulate", out, "--quiet", "--force", "--speed", "2"}, limited);
    EXPECT_EQ(failed.status, 1) << failed.err;
    EXPECT_EQ(testsupport::listDirectory(out), names);
    for (std::size_t i = 0; i < names.size(); ++i)
        EXPECT_TRUE(testsupport::readFile(out + "/" + names[i]) == before[i]) << names[i] << " changed";
    EXPECT_EQ(testsupport::listDirectory(dir.path()), std::vector<std::string>{"sim"}) << "nothing left beside";

    const std::string fresh = dir.file("new/sub");
    const auto refused = runCli({"simulate", fresh, "--quiet", "--duration", "0.001"});  // under two lines
    EXPECT_EQ(refused.status, 1) << refused.err;
    EXPECT_FALSE(fileExists(fresh));
    EXPECT_FALSE(fileExists(dir.file("new")));
}

}  // namespace
