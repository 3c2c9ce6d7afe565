// The output files on file systems unlike the one the tests run on: one without
// renameat2's flags (a preloaded shim refuses them, as FAT or an older network file
// system does), and two mounts whose files share inode numbers.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "support/CliRun.h"
#include "support/TempDir.h"

namespace {

using testsupport::contains;
using testsupport::readFile;
using testsupport::runCli;
using testsupport::runShell;
using testsupport::TempDir;
using testsupport::writeFile;

// A small simulated scan in dir/sim.
std::string simulated(const TempDir& dir) {
    const std::string sim = dir.file("sim");
    EXPECT_EQ(runCli({"simulate", sim, "-q", "--duration", "0.5", "--points", "20"}).status, 0);
    return sim + "/scan.qks";
}

struct FallbackCase {
    const char* name;
    const char* refusal;  // the errno renameat2 answers its flags with
    bool existing;        // out.ply is there before the run
    bool force;
    int status;
    bool placed;  // the run put files in place (and so met the refusal)
};

class WithoutRenameFlags : public ::testing::TestWithParam<FallbackCase> {};

// What puts a command under the shim: renameat2's flags answered with refusal, each
// refusal noted in log.
std::string underShim(const char* refusal, const std::string& log) {
    return std::string("env LD_PRELOAD='") + QKWORLD_RENAMEAT2_SHIM + "' QKWORLD_TEST_RENAMEAT2_ERRNO=" + refusal +
           " QKWORLD_TEST_RENAMEAT2_LOG='" + log + "' ASAN_OPTIONS=verify_asan_link_order=0 ";
}

// transform into dir (out.ply and r.json), run from dir; with refusal, under the shim.
testsupport::CliResult transformInto(const std::string& dir, const std::string& scan, const FallbackCase* c) {
    const std::string env = c != nullptr ? underShim(c->refusal, dir + "/../refusals") : std::string();
    return runShell("cd '" + dir + "' && " + env + "qkworld transform '" + scan + "' -q --no-log -o out.ply --report r.json" +
                    (c != nullptr && c->force ? " --force" : ""));
}

TEST_P(WithoutRenameFlags, OutputsAreWrittenByLinkAndRenameAndNothingIsLost) {
    const FallbackCase& c = GetParam();
    TempDir tmp;
    const std::string scan = simulated(tmp);
    const std::string expected = tmp.file("expected"), got = tmp.file("got");
    ASSERT_EQ(runShell("mkdir '" + expected + "' '" + got + "'").status, 0);
    ASSERT_EQ(transformInto(expected, scan, nullptr).status, 0);
    if (c.existing) writeFile(got + "/out.ply", "old");

    const testsupport::CliResult r = transformInto(got, scan, &c);
    EXPECT_EQ(r.status, c.status) << r.err;
    if (c.status == 0) {
        EXPECT_TRUE(readFile(got + "/out.ply") == readFile(expected + "/out.ply"));
        EXPECT_EQ(readFile(got + "/r.json"), readFile(expected + "/r.json"));
        EXPECT_EQ(testsupport::listDirectory(got), (std::vector<std::string>{"out.ply", "r.json"}));
    } else {
        EXPECT_TRUE(contains(r.err, "out.ply exists")) << r.err;
        EXPECT_EQ(readFile(got + "/out.ply"), "old");
        EXPECT_EQ(testsupport::listDirectory(got), (std::vector<std::string>{"out.ply"}));
    }
    // The shim was in the run and refused it the flags.
    EXPECT_EQ(!readFile(tmp.file("refusals")).empty(), c.placed);
}

const FallbackCase kFallbackCases[] = {
    {"NewFilesEINVAL", "EINVAL", false, false, 0, true},
    {"NewFilesENOSYS", "ENOSYS", false, false, 0, true},
    {"ExistingKeptEINVAL", "EINVAL", true, false, 1, false},
    {"ExistingReplacedEINVAL", "EINVAL", true, true, 0, true},
    {"ExistingReplacedENOSYS", "ENOSYS", true, true, 0, true},
};

INSTANTIATE_TEST_SUITE_P(Refusals, WithoutRenameFlags, ::testing::ValuesIn(kFallbackCases),
                         [](const ::testing::TestParamInfo<FallbackCase>& i) { return std::string(i.param.name); });

struct SetCase {
    const char* name;
    const char* command;  // simulate or demo
    const char* refusal;
    bool existing;  // an earlier set of the command (other options) is in DIR
    bool userFile;  // DIR also holds a file of the user's
    bool force;
    int status;
};

class SetsWithoutRenameFlags : public ::testing::TestWithParam<SetCase> {};

// The files of dir and what each holds.
std::vector<std::pair<std::string, std::string>> contentsOf(const std::string& dir) {
    std::vector<std::pair<std::string, std::string>> files;
    for (const std::string& name : testsupport::listDirectory(dir)) files.emplace_back(name, readFile(dir + "/" + name));
    return files;
}

TEST_P(SetsWithoutRenameFlags, TheSetIsPutInPlaceAsWithThemAndNothingIsLostOrLeft) {
    const SetCase& c = GetParam();
    TempDir tmp;
    const std::string expected = tmp.file("expected"), got = tmp.file("got");
    const auto run = [&](const std::string& dir, const char* points, const std::string& env, bool force) {
        return runShell(env + "qkworld " + c.command + " '" + dir + "' -q --duration 0.5 --points " + points +
                        (force ? " --force" : ""));
    };
    ASSERT_EQ(run(expected, "20", "", false).status, 0);
    if (c.existing) {
        ASSERT_EQ(run(got, "10", "", false).status, 0);
    }
    if (c.userFile) {
        ASSERT_EQ(runShell("mkdir -p '" + got + "'").status, 0);
        writeFile(got + "/notes.txt", "mine");
    }
    const auto before = c.existing || c.userFile ? contentsOf(got) : decltype(contentsOf(got))();

    const testsupport::CliResult r = run(got, "20", underShim(c.refusal, tmp.file("refusals")), c.force);
    ASSERT_EQ(r.status, c.status) << r.err;
    if (c.status == 0) {
        // The shim was in the run and refused it the flags.
        EXPECT_FALSE(readFile(tmp.file("refusals")).empty());
        std::vector<std::string> names = testsupport::listDirectory(expected);
        if (c.userFile) {
            EXPECT_EQ(readFile(got + "/notes.txt"), "mine");
            names.push_back("notes.txt");
            std::sort(names.begin(), names.end());
        }
        EXPECT_EQ(testsupport::listDirectory(got), names);
        for (const std::string& name : testsupport::listDirectory(expected)) {
            // The processing log names the staging directory the scan was read from.
            if (name == "scan.log") continue;
            EXPECT_TRUE(readFile(got + "/" + name) == readFile(expected + "/" + name)) << name;
        }
    } else {
        EXPECT_TRUE(contains(r.err, "exists (use --force")) << r.err;
        EXPECT_TRUE(contentsOf(got) == before);
    }
    // No staging directory, and no temporary, beside the set.
    std::vector<std::string> beside = testsupport::listDirectory(tmp.path());
    beside.erase(std::remove(beside.begin(), beside.end(), "refusals"), beside.end());
    EXPECT_EQ(beside, (std::vector<std::string>{"expected", "got"}));
}

const SetCase kSetCases[] = {
    {"SimulateNewEINVAL", "simulate", "EINVAL", false, false, false, 0},
    {"SimulateNewENOSYS", "simulate", "ENOSYS", false, false, false, 0},
    {"SimulateReplacedEINVAL", "simulate", "EINVAL", true, false, true, 0},
    {"SimulateReplacedENOSYS", "simulate", "ENOSYS", true, false, true, 0},
    {"SimulateReplacedBesideUsersFileEINVAL", "simulate", "EINVAL", true, true, true, 0},
    {"SimulateKeptEINVAL", "simulate", "EINVAL", true, false, false, 1},
    {"SimulateKeptENOSYS", "simulate", "ENOSYS", true, false, false, 1},
    {"DemoNewEINVAL", "demo", "EINVAL", false, false, false, 0},
    {"DemoNewENOSYS", "demo", "ENOSYS", false, false, false, 0},
    {"DemoReplacedEINVAL", "demo", "EINVAL", true, false, false, 0},
};

INSTANTIATE_TEST_SUITE_P(Refusals, SetsWithoutRenameFlags, ::testing::ValuesIn(kSetCases),
                         [](const ::testing::TestParamInfo<SetCase>& i) { return std::string(i.param.name); });

// Two fresh tmpfs mounts number their files alike: the scan on one and an existing output
// on the other have one inode number and are still two files, which the run writes.
TEST(TwoMounts, FilesOfEqualInodeNumbersOnTwoDevicesAreTwoFiles) {
    TempDir tmp;
    const std::string scan = simulated(tmp);
    const std::string sensors = scan.substr(0, scan.size() - 4) + ".user.qkpos";
    const std::string a = tmp.file("a"), b = tmp.file("b");
    const std::string unshare = ::geteuid() == 0 ? "unshare -m" : "unshare -rm";
    const std::string script =
        "mkdir '" + a + "' '" + b + "' && " + unshare + " sh -c '" +
        "mount -t tmpfs none " + a + " && mount -t tmpfs none " + b + " || exit 77; " +
        "cp " + scan + " " + a + "/scan.qks && cp " + sensors + " " + a + "/scan.user.qkpos && echo old > " + b + "/out.ply && " +
        "stat -c \"%d %i\" " + a + "/scan.qks " + b + "/out.ply > " + tmp.path() + "/ids && " +
        "qkworld transform " + a + "/scan.qks -q --no-log -o " + b + "/out.ply --force; echo $? > " + tmp.path() +
        "/status; cp " + b + "/out.ply " + tmp.path() + "/got.ply'";
    const testsupport::CliResult r = runShell(script);
    if (r.status == 77 || (r.status != 0 && readFile(tmp.file("ids")).empty()))
        GTEST_SKIP() << "no tmpfs mounts in a mount namespace here: " << r.err;
    const std::vector<std::string> ids = testsupport::splitLines(readFile(tmp.file("ids")));
    ASSERT_EQ(ids.size(), 2u);
    const std::string inodeA = ids[0].substr(ids[0].find(' ')), inodeB = ids[1].substr(ids[1].find(' '));
    if (inodeA != inodeB || ids[0] == ids[1]) GTEST_SKIP() << "the mounts number files apart: " << ids[0] << ", " << ids[1];
    EXPECT_EQ(readFile(tmp.file("status")), "0\n") << r.err;
    ASSERT_EQ(runCli({"transform", scan, "-q", "--no-log", "-o", tmp.file("expected.ply")}).status, 0);
    EXPECT_TRUE(readFile(tmp.file("got.ply")) == readFile(tmp.file("expected.ply")));
}

}  // namespace
