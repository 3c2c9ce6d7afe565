// The files the library names after a scan's file entries on a kernel without openat2
// (a preloaded shim refuses it, with ENOSYS or with EPERM as a container's filter does):
// the folders on the way are walked one at a time and no link is followed, so an entry
// through a linked folder still leads no log, configuration or encoder file out of the
// scan's folder, and an entry in a real subfolder still gets them.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "standin/ScanData.h"
#include "support/CliRun.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using testsupport::contains;
using testsupport::fileExists;
using testsupport::readFile;
using testsupport::runShell;
using testsupport::TempDir;
using testsupport::writeFile;

struct WalkCase {
    const char* name;
    const char* refusal;  // the errno openat2 answers with
    const char* entry;    // the scan's one file entry, in d/ where sub links to ../outside and near to in
    const char* command;  // "transform" or "enc"
    int status;
    const char* said;     // in the run's output or error; empty: nothing asked
    const char* made;     // a file that is made; empty: none
};

void PrintTo(const WalkCase& c, std::ostream* os) { *os << c.name; }

class WithoutOpenat2 : public ::testing::TestWithParam<WalkCase> {};

TEST_P(WithoutOpenat2, EntriesResolveBeneathTheScansFolderFollowingNoLink) {
    const WalkCase& c = GetParam();
    TempDir dir;
    fs::create_directories(dir.file("d/in"));
    fs::create_directories(dir.file("outside"));
    fs::create_directory_symlink("../outside", dir.file("d/sub"));
    fs::create_directory_symlink("in", dir.file("d/near"));
    writeFile(dir.file("outside/part.log"), "precious");
    writeFile(dir.file("outside/part.user.qkpos"), "<qk><sensors/></qk>");
    qks::ScanData scan;
    if (std::string(c.command) == "enc") scan.modelName = "Ostrel 4721 Profilermode enc";
    scan.pixelsPerLine = 1;
    for (int i = 0; i < 2; ++i) {
        scan.lines.emplace_back();
        scan.points.push_back({});
    }
    scan.files.push_back({c.entry, 2, 0});
    std::string message;
    ASSERT_EQ(qks::WriteScanFile(dir.file("d/scan.qks"), scan, message), qks::QKS_OK) << message;

    const std::string args = std::string(c.command) == "enc" ? "enc d/scan.qks -q" : "transform d/scan.qks -q -o out.csv --report r.json";
    const testsupport::CliResult r =
        runShell("cd '" + dir.path() + "' && env LD_PRELOAD='" + QKWORLD_OPENAT2_SHIM + "' QKWORLD_TEST_OPENAT2_ERRNO=" +
                 c.refusal + " QKWORLD_TEST_OPENAT2_LOG='" + dir.file("refusals") +
                 "' ASAN_OPTIONS=verify_asan_link_order=0 qkworld " + args);
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    if (*c.said) { EXPECT_TRUE(contains(r.out + r.err, c.said)) << r.out << r.err; }
    if (*c.made) { EXPECT_TRUE(fileExists(dir.file(c.made))) << c.made; }
    // Nothing outside the scan's folder is written or read as this scan's.
    EXPECT_EQ(readFile(dir.file("outside/part.log")), "precious");
    EXPECT_FALSE(fileExists(dir.file("outside/part.enc")));
    if (std::string(c.command) == "transform") {
        EXPECT_FALSE(nlohmann::json::parse(readFile(dir.file("r.json"))).at("configuration_read").get<bool>());
    }
    // The shim was in the run and refused openat2 its call.
    EXPECT_FALSE(readFile(dir.file("refusals")).empty());
}

const char kOut[] = "a folder on its way is a symbolic link out of the scan's folder";

const WalkCase kWalkCases[] = {
    {"LogThroughALinkOutENOSYS", "ENOSYS", "sub/part.qks", "transform", 0, kOut, ""},
    {"LogThroughALinkOutEPERM", "EPERM", "sub/part.qks", "transform", 0, kOut, ""},
    {"EncoderFileThroughALinkOut", "ENOSYS", "sub/part.qks", "enc", 1, kOut, ""},
    // A walk follows no link at all, also one that stays inside.
    {"LogThroughALinkInside", "ENOSYS", "near/part.qks", "transform", 0, kOut, ""},
    {"LogInARealSubfolder", "ENOSYS", "in/part.qks", "transform", 0, "", "d/in/part.log"},
    {"EncoderFileInARealSubfolder", "EPERM", "in/part.qks", "enc", 0, "written  d/in/part.enc", "d/in/part.enc"},
};

INSTANTIATE_TEST_SUITE_P(Walk, WithoutOpenat2, ::testing::ValuesIn(kWalkCases),
                         [](const ::testing::TestParamInfo<WalkCase>& info) { return std::string(info.param.name); });

}  // namespace
