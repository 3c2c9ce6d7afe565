// The file-safety faults found by trying the commands as an attacker and an unlucky user
// would, each held here; the hostile setups against every command are in
// file_safety_table_test.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <ctime>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "standin/ScanData.h"
#include "support/CliRun.h"
#include "support/ScanBuilder.h"
#include "support/Spawn.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using testsupport::contains;
using testsupport::readFile;
using testsupport::runCli;
using testsupport::runShell;
using testsupport::Spawned;
using testsupport::SpawnOptions;
using testsupport::TempDir;
using testsupport::writeFile;

const std::vector<std::string> kSmall = {"--duration", "0.5", "--points", "20", "-q"};

std::vector<std::string> with(std::vector<std::string> args, const std::vector<std::string>& more) {
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

// A small simulated scan in dir/sim: scan.qks, scan.user.qkpos, scan.pps.
std::string simulated(const TempDir& dir) {
    const std::string sim = dir.file("sim");
    EXPECT_EQ(runCli(with({"simulate", sim}, kSmall)).status, 0);
    return sim;
}

TEST(FileSafety, AnInputOrTheOtherOutputIsNeverWritten) {
    TempDir dir;
    const std::string s = simulated(dir);
    const std::string scan = s + "/scan.qks", config = s + "/scan.user.qkpos";
    const std::string scanBytes = readFile(scan), configBytes = readFile(config);
    const std::vector<std::vector<std::string>> cases = {
        {"transform", scan, "-o", s + "/c.ply", "--report", scan, "--force"},
        {"transform", scan, "-o", s + "/c.ply", "--report", config, "--force"},
        {"transform", scan, "-o", s + "/scan.log", "--format", "csv", "--force"},  // unknown extension first
        {"transform", scan, "-o", s + "/c.ply", "--report", s + "/c.ply"},
        {"transform", scan, "-o", "-", "--report", "-", "--format", "csv"},
        {"transform", scan, "-o", "/dev/stdout", "--report", "-", "--format", "csv"},
        {"pps", s + "/scan.pps", "-o", s + "/scan.pps", "--force"},
        {"lines", scan, "-o", scan, "--force"},
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(args[4] + " " + args.back());
        const auto r = runCli(args);
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_TRUE(r.out.empty());  // nothing of the cloud went out either
        EXPECT_EQ(readFile(scan), scanBytes);
        EXPECT_EQ(readFile(config), configBytes);
        EXPECT_FALSE(fs::exists(s + "/c.ply"));
    }
    // The processing log is an output of the library: never the cloud's name.
    const auto r = runCli({"transform", scan, "-o", s + "/scan.ply", "--force", "-q"});
    EXPECT_EQ(r.status, 0) << r.err;  // scan.ply is no input
}

// --skip-existing keeps an output that exists, but an input in any spelling is no output.
TEST(FileSafety, SkipExistingKeepsNoInputNamedAsAnOutput) {
    TempDir dir;
    const std::string s = simulated(dir);
    const std::string scan = s + "/scan.qks", config = s + "/scan.user.qkpos";
    // A scan whose name an output could have, beside a cloud of an earlier run.
    const std::string in = s + "/in.las";
    fs::copy_file(scan, in);
    fs::copy_file(config, s + "/in.user.qkpos");
    fs::create_hard_link(in, s + "/linked.las");
    fs::create_directory(s + "/sub");
    writeFile(s + "/cloud.las", "an earlier cloud");
    const std::vector<std::vector<std::string>> cases = {
        {in, "-o", in},
        {in, "-o", s + "/./in.las"},
        {in, "-o", s + "/sub/../in.las"},
        {in, "-o", s + "/linked.las"},
        {scan, "-o", s + "/cloud.las", "--report", scan},
        {scan, "-o", s + "/cloud.las", "--report", config},
        {scan, "-o", s + "/cloud.las", "--report", s + "/cloud.las"},
    };
    const auto before = testsupport::listDirectory(s);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.back());
        std::vector<std::string> args = with({"transform"}, c);
        const auto r = runCli(with(args, {"--skip-existing"}));
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_TRUE(contains(r.err, " is both ")) << r.err;
        EXPECT_FALSE(contains(r.err, "kept")) << r.err;
        EXPECT_EQ(readFile(in), readFile(scan));
        EXPECT_EQ(readFile(s + "/cloud.las"), "an earlier cloud");
        EXPECT_EQ(testsupport::listDirectory(s), before);
    }
}

// A device that cannot be opened for want of its hardware (/dev/tty in a session without
// a terminal answers ENXIO, as a FIFO without a reader does) is an error, never waited for.
TEST(FileSafety, ADeviceWithoutItsHardwareIsAnErrorAtOnce) {
    TempDir dir;
    const std::string s = simulated(dir);
    const std::vector<std::vector<std::string>> cases = {
        {"transform", s + "/scan.qks", "-o", s + "/c.csv", "--report", "/dev/tty"},
        {"pps", s + "/scan.pps", "-o", "/dev/tty"},
        {"lines", s + "/scan.qks", "-o", "/dev/tty"},
    };
    testsupport::CliRunOptions timeout;
    timeout.timeoutSeconds = 20;
    for (const auto& c : cases) {
        SCOPED_TRACE(c[0]);
        const auto r = testsupport::runProgram(with({"setsid", "-w", QKWORLD_CLI}, c), timeout);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_TRUE(contains(r.err, "qkworld: error: cannot write /dev/tty: No such device or address")) << r.err;
        EXPECT_FALSE(fs::exists(s + "/c.csv"));
    }
}

// The library reads the configuration and writes the log beside the scan file entry it
// starts on, which a scan may name apart from the file opened: those are inputs too.
TEST(FileSafety, TheFilesBesideTheScansFileEntryAreNeverWritten) {
    TempDir dir;
    const std::string s = simulated(dir);
    const std::string config = readFile(s + "/scan.user.qkpos");
    for (const std::string entry : {"other", "sub/part"}) {
        qks::ScanData data = testsupport::makeScan(10, 4);
        data.files = {{entry + ".qks", 10, 0}};
        const std::string scan = testsupport::writeScan(dir, "entries/scan.qks", data);
        const std::string beside = dir.file("entries/" + entry);
        fs::create_directories(fs::path(beside).parent_path());
        writeFile(beside + ".user.qkpos", config);
        for (const std::string& report : {beside + ".user.qkpos", beside + ".log"}) {
            SCOPED_TRACE(report);
            const auto r = runCli({"transform", scan, "-o", dir.file("entries/c.csv"), "--report", report, "--force"});
            EXPECT_EQ(r.status, 2) << r.err;
            EXPECT_TRUE(contains(r.err, report + " is both the report (--report) and the ")) << r.err;
            EXPECT_EQ(readFile(beside + ".user.qkpos"), config);
            EXPECT_FALSE(fs::exists(beside + ".log"));
            EXPECT_FALSE(fs::exists(dir.file("entries/c.csv")));
        }
    }
}

// An empty name (an unset variable in a script) names no file: wrong usage, not the
// default name, standard output or the working directory.
TEST(FileSafety, AnEmptyNameIsWrongUsage) {
    TempDir dir;
    const std::string s = simulated(dir);
    const std::string work = dir.file("work");
    fs::create_directory(work);
    const std::vector<std::vector<std::string>> cases = {
        {"transform", s + "/scan.qks", "-o", ""},
        {"transform", s + "/scan.qks", "-o", work + "/c.csv", "--report", ""},
        {"pps", s + "/scan.pps", "-o", ""},
        {"lines", s + "/scan.qks", "--output", ""},
        {"simulate", "", "--duration", "0.5", "--points", "20"},
        {"demo", "", "--duration", "0.5", "--points", "20"},
    };
    const auto before = testsupport::listDirectory(s);
    for (const auto& c : cases) {
        SCOPED_TRACE(c[0] + " " + c[2]);
        std::string line = "cd '" + work + "' && qkworld";
        for (const std::string& a : c) line += " '" + a + "'";
        const auto r = runShell(line);
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_TRUE(contains(r.err, ": an empty name names no file")) << r.err;
        EXPECT_TRUE(r.out.empty());
        EXPECT_TRUE(testsupport::listDirectory(work).empty());
        EXPECT_EQ(testsupport::listDirectory(s), before);
    }
}

TEST(FileSafety, ClosedStandardOutputIsAnErrorAndNoFileTakesItsPlace) {
    TempDir dir;
    const std::string s = simulated(dir);
    const auto r = runShell("qkworld transform " + s + "/scan.qks -o - --format csv -q >&-");
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, "standard output")) << r.err;
    EXPECT_FALSE(contains(readFile(s + "/scan.log"), "line,pixel"));
    // The commands that print their result refuse before any work.
    const auto enc = runShell("qkworld enc " + s + "/scan.qks >&-");
    EXPECT_EQ(enc.status, 1);
    const auto demo = runShell("qkworld demo " + dir.file("demo") + " --duration 0.5 --points 20 -q >&-");
    EXPECT_EQ(demo.status, 1);
    EXPECT_FALSE(fs::exists(dir.file("demo")));
}

// Standard input is descriptor 0 itself: a socket, and a FIFO whose writer has finished,
// are read to their end (reopening /dev/stdin fails on the one and waits on the other).
TEST(FileSafety, StandardInputIsReadFromDescriptorZero) {
    TempDir dir;
    const std::string s = simulated(dir);
    const std::string pps = readFile(s + "/scan.pps"), scan = readFile(s + "/scan.qks");
    ASSERT_FALSE(pps.empty());
    for (const std::string command : {"pps", "info"}) {
        SCOPED_TRACE(command);
        const std::string& bytes = command == "pps" ? pps : scan;
        int pair[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
        ASSERT_EQ(::write(pair[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        ::shutdown(pair[1], SHUT_WR);
        const std::string fifo = dir.file("fifo-" + command);
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        const int readEnd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
        const int writeEnd = ::open(fifo.c_str(), O_WRONLY);
        ASSERT_EQ(::write(writeEnd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        ::close(writeEnd);
        ::fcntl(readEnd, F_SETFL, 0);
        for (int input : {pair[0], readEnd}) {
            const auto r = runShell("exec <&" + std::to_string(input) + "; qkworld " + command + " -",
                                    testsupport::CliRunOptions{-1, false, "", false, 10});
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_TRUE(command == "pps" ? contains(r.out, "0,37815,") : contains(r.out, "standard input")) << r.out;
        }
        ::close(pair[0]);
        ::close(pair[1]);
        ::close(readEnd);
    }
}

TEST(FileSafety, AScanFromAStreamWritesNoLogBesideIt) {
    TempDir dir;
    const std::string s = simulated(dir);
    ::unlink("/dev/stdin.log");
    for (const std::string& feed : {"< " + s + "/scan.qks", "cat " + s + "/scan.qks |"}) {
        const std::string line = feed[0] == '<' ? "qkworld transform /dev/stdin -o " + s + "/a.csv -q --force " + feed
                                                : feed + " qkworld transform /dev/stdin -o " + s + "/b.csv -q";
        const auto r = runShell(line);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_FALSE(fs::exists("/dev/stdin.log"));
        ::unlink("/dev/stdin.log");
    }
}

// An output's blocks are taken ahead of its end while it is written; the file put in
// place keeps none past its end (a cloud of a few points must not hold 64 MiB of disk).
TEST(FileSafety, AnOutputKeepsNoBlocksPastItsEnd) {
    TempDir dir;
    const std::string s = simulated(dir);
    for (const char* name : {"d.ply", "d.csv", "d.las"}) {
        const auto r = runCli({"transform", s + "/scan.qks", "-o", s + "/" + name, "-q"});
        ASSERT_EQ(r.status, 0) << r.err;
        struct stat st {};
        ASSERT_EQ(::stat((s + "/" + name).c_str(), &st), 0);
        EXPECT_GT(st.st_size, 0) << name;
        EXPECT_LE(st.st_blocks * 512, st.st_size + (1 << 20)) << name;
    }
}

// A temporary that a run killed outright left beside its output is removed by the next
// run that writes that output, also at once; a live run's (locked), a young empty one, and anything of
// another name or kind are left.
TEST(FileSafety, TemporariesAKilledRunLeftAreRemovedByTheNextRun) {
    TempDir dir;
    const std::string s = simulated(dir);
    const std::string out = dir.file("out");
    fs::create_directories(out);
    writeFile(dir.file("elsewhere"), "not a temporary\n");
    struct Entry {
        std::string name;
        enum { file, old, made, locked, link, directory } kind;
        bool removed;
    };
    const std::vector<Entry> entries = {
        {".c.ply.tmp-AbC123", Entry::old, true},       // left by a killed run
        {".c.ply.tmp-RetRy1", Entry::file, true},      // by one killed a moment ago (a retry at once)
        {".c.ply.tmp-LiVe12", Entry::locked, false},   // a run at work holds it
        // Made a moment ago and empty, as a run killed at once leaves it: a run locks its
        // temporary before the temporary has a name, so an unlocked one is never a live run's.
        {".c.ply.tmp-NeW123", Entry::made, true},
        {".d.ply.tmp-AbC123", Entry::old, false},      // another output's
        {".c.ply.tmp-AbC12", Entry::old, false},       // not of the pattern
        {".c.ply.tmp-AbC1234", Entry::old, false},
        {".c.ply.tmp-Ab.123", Entry::old, false},
        {".c.ply.tmp-LnK123", Entry::link, false},     // a link, not followed
        {".c.ply.tmp-DiR123", Entry::directory, false},
    };
    std::vector<int> held;
    const timespec hourAgo[2] = {{std::time(nullptr) - 3600, 0}, {std::time(nullptr) - 3600, 0}};
    const timespec soon[2] = {{std::time(nullptr) + 60, 0}, {std::time(nullptr) + 60, 0}};
    for (const Entry& e : entries) {
        const std::string path = out + "/" + e.name;
        if (e.kind == Entry::link) {
            ASSERT_EQ(::symlink(dir.file("elsewhere").c_str(), path.c_str()), 0);
            ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), hourAgo, AT_SYMLINK_NOFOLLOW), 0);
            continue;
        }
        if (e.kind == Entry::directory)
            fs::create_directory(path);
        else
            writeFile(path, e.kind == Entry::made ? "" : "part of a cloud");
        if (e.kind != Entry::file) {
            // The one just made dated a little ahead, so that it stays young however long the run takes.
            ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), e.kind == Entry::made ? soon : hourAgo, 0), 0);
        }
        if (e.kind == Entry::locked) {
            const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(::flock(fd, LOCK_EX), 0);
            held.push_back(fd);
        }
    }
    const auto r = runCli({"transform", s + "/scan.qks", "-o", out + "/c.ply", "-q"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::is_regular_file(out + "/c.ply"));
    for (const Entry& e : entries) {
        EXPECT_EQ(!fs::exists(fs::symlink_status(out + "/" + e.name)), e.removed) << e.name;
    }
    EXPECT_EQ(readFile(dir.file("elsewhere")), "not a temporary\n");
    for (int fd : held) ::close(fd);
}

// An empty temporary that no run holds locked, made a moment ago (a run killed at once
// after it made its report's temporary, and started again), is removed when the next run
// has made its own: runs lock their temporaries before they have names. It used to stay
// until a run two seconds later put an output there.
TEST(FileSafety, AnEmptyTemporaryMadeAMomentAgoIsRemovedAtTheStart) {
    TempDir dir;
    const std::string s = simulated(dir);
    const std::string left = dir.file(".c.csv.tmp-KiLLed");
    writeFile(left, "");
    const timespec soon[2] = {{std::time(nullptr) + 60, 0}, {std::time(nullptr) + 60, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, left.c_str(), soon, 0), 0);  // young however slowly the run starts
    SpawnOptions options;
    options.input = SpawnOptions::Input::pipe;
    Spawned run({"transform", "/dev/stdin", "-o", dir.file("c.csv"), "-q"}, options);
    // The run has made its own temporary and waits for its scan.
    std::string own;
    for (int i = 0; i < 2000 && own.empty(); ++i) {
        for (const auto& e : fs::directory_iterator(dir.path())) {
            const std::string name = e.path().filename().string();
            if (name.rfind(".c.csv.tmp-", 0) == 0 && e.path() != left) own = e.path();
        }
        if (own.empty()) run.waitFor(5);
    }
    ASSERT_FALSE(own.empty()) << run.err();
    for (int i = 0; i < 2000 && fs::exists(left); ++i) run.waitFor(5);
    EXPECT_FALSE(fs::exists(left));
    EXPECT_TRUE(fs::exists(own));
    run.feed(readFile(s + "/scan.qks"));
    run.closeInput();
    run.finish();
    EXPECT_EQ(run.status(), 0) << run.err();
    EXPECT_TRUE(fs::is_regular_file(dir.file("c.csv")));
    EXPECT_FALSE(fs::exists(own));
}

// A run at work holds its temporary locked, so that no other run takes it for one a
// killed run left.
TEST(FileSafety, ARunHoldsItsTemporaryLocked) {
    TempDir dir;
    const std::string s = simulated(dir);
    SpawnOptions options;
    options.input = SpawnOptions::Input::pipe;
    Spawned run({"transform", "/dev/stdin", "-o", dir.file("c.csv"), "-q"}, options);
    // The run waits for the scan with its temporary made.
    std::string temp;
    for (int i = 0; i < 2000 && temp.empty(); ++i) {
        for (const auto& e : fs::directory_iterator(dir.path()))
            if (e.path().filename().string().rfind(".c.csv.tmp-", 0) == 0) temp = e.path().string();
        if (temp.empty()) run.waitFor(5);
    }
    ASSERT_FALSE(temp.empty()) << run.err();
    // The lock comes a moment after the file: wait for it in /proc/locks, which a probe
    // by flock would take from the run in that moment.
    struct stat st {};
    ASSERT_EQ(::stat(temp.c_str(), &st), 0);
    const std::string inode = ":" + std::to_string(st.st_ino) + " ";
    bool listed = false;
    for (int i = 0; i < 2000 && !listed; ++i) {
        listed = contains(readFile("/proc/locks"), inode);
        if (!listed) run.waitFor(5);
    }
    EXPECT_TRUE(listed);
    const int fd = ::open(temp.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_NE(::flock(fd, LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(errno, EWOULDBLOCK);
    ::close(fd);
    run.feed(readFile(s + "/scan.qks"));
    run.closeInput();
    run.finish();
    EXPECT_EQ(run.status(), 0) << run.err();
    EXPECT_TRUE(fs::is_regular_file(dir.file("c.csv")));
}

TEST(FileSafety, StandardOutputByNameTakesTheFormatOption) {
    TempDir dir;
    const std::string s = simulated(dir);
    const auto r = runCli({"transform", s + "/scan.qks", "-o", "/dev/stdout", "--format", "csv", "-q"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.rfind("line,pixel,x,y,z,red,green,blue\n", 0), 0u);
}

TEST(FileSafety, AReportThatCannotBeWrittenFailsBeforeTheTransform) {
    TempDir dir;
    const std::string s = simulated(dir);
    writeFile(dir.file("plain"), "a file, not a directory\n");
    for (const std::string& report : {dir.file("missing/r.json"), dir.file("plain/r.json")}) {
        const auto r = runCli({"transform", s + "/scan.qks", "-o", s + "/c.ply", "--report", report});
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(contains(r.err, "cannot write " + report)) << r.err;
        EXPECT_FALSE(fs::exists(s + "/scan.log"));  // the scan was never read
        EXPECT_FALSE(fs::exists(s + "/c.ply"));
    }
}

// simulate and demo into DIR as ".", a symbolic link to a directory, and a directory of
// the user's: the set is written there and nothing else is touched.
TEST(FileSafety, SetsGoIntoTheWorkingDirectoryAndThroughLinks) {
    TempDir dir;
    for (const std::string command : {"simulate", "demo"}) {
        SCOPED_TRACE(command);
        const std::string work = dir.file(command + "-work");
        fs::create_directories(work);
        writeFile(work + "/notes.txt", "mine\n");
        for (int run = 0; run < 2; ++run) {
            const auto r = runShell("cd " + work + " && qkworld " + command +
                                    " . --duration 0.5 --points 20 -q" + (run == 1 ? " --force" : "") + " >/dev/null");
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_TRUE(fs::is_regular_file(work + "/scan.qks"));
            EXPECT_EQ(readFile(work + "/notes.txt"), "mine\n");
        }
        const std::string real = dir.file(command + "-real"), link = dir.file(command + "-link");
        fs::create_directories(real);
        fs::create_directory_symlink(real, link);
        const auto r = runCli(with({command, link}, kSmall));
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(fs::is_symlink(link));
        EXPECT_TRUE(fs::is_regular_file(real + "/scan.user.qkpos"));
        for (const auto& e : fs::directory_iterator(dir.path()))
            EXPECT_EQ(e.path().filename().string().find(".tmp-"), std::string::npos) << e.path();
    }
}

// A set is never half old and half new: a directory holding only the set is exchanged
// as a whole, and two runs at once leave one run's set.
TEST(FileSafety, ASetIsSwappedInAsAWhole) {
    TempDir dir;
    const std::string set = dir.file("set");
    ASSERT_EQ(runCli(with({"simulate", set, "--seed", "1"}, kSmall)).status, 0);
    struct stat before, after;
    ASSERT_EQ(::stat(set.c_str(), &before), 0);
    ASSERT_EQ(runCli(with({"simulate", set, "--seed", "2", "--force"}, kSmall)).status, 0);
    ASSERT_EQ(::stat(set.c_str(), &after), 0);
    EXPECT_NE(before.st_ino, after.st_ino);  // a new directory took the name in one step

    // Runs of two seeds at once: afterwards every file comes from the same run.
    std::vector<std::string> scans, configs;
    for (const char* seed : {"3", "4"}) {
        const std::string one = dir.file(std::string("seed") + seed);
        ASSERT_EQ(runCli(with({"simulate", one, "--seed", seed, "--noise", "0.01"}, kSmall)).status, 0);
        scans.push_back(readFile(one + "/scan.qks"));
        configs.push_back(readFile(one + "/truth_points.ply"));
    }
    for (int round = 0; round < 5; ++round) {
        Spawned a(with({"simulate", set, "--seed", "3", "--noise", "0.01", "--force"}, kSmall));
        Spawned b(with({"simulate", set, "--seed", "4", "--noise", "0.01", "--force"}, kSmall));
        a.finish();
        b.finish();
        EXPECT_EQ(a.status(), 0) << a.err();
        EXPECT_EQ(b.status(), 0) << b.err();
        const std::string scan = readFile(set + "/scan.qks");
        const int which = scan == scans[0] ? 0 : scan == scans[1] ? 1 : -1;
        ASSERT_NE(which, -1);
        EXPECT_EQ(readFile(set + "/truth_points.ply"), configs[static_cast<std::size_t>(which)]);
    }
}

// SIGINT, SIGTERM and SIGHUP during simulate remove its staging directory; staging of a
// run that ended without clean-up (SIGKILL) is removed by the next run once proven
// stale, and staging that is not provably qkworld's is left alone.
TEST(FileSafety, StagingIsRemovedOnSignalsAndWhenStale) {
    TempDir dir;
    const std::string set = dir.file("set");
    const auto staging = [&] {
        std::vector<std::string> found;
        for (const auto& e : fs::directory_iterator(dir.path()))
            if (e.path().filename().string().rfind(".set.tmp-", 0) == 0) found.push_back(e.path());
        return found;
    };
    // The runs wait, staged, for this lock before they put their set in place.
    testsupport::DirectoryLock lock(dir.path());
    const auto startAndWait = [&](Spawned& run) {
        for (int i = 0; i < 4000 && staging().empty() && !run.waitFor(5);) ++i;
    };
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        Spawned run(with({"simulate", set}, kSmall));
        startAndWait(run);
        ASSERT_FALSE(staging().empty());
        run.signal(sig);
        run.finish();
        EXPECT_EQ(run.signalled(), sig);
        EXPECT_TRUE(staging().empty());
        EXPECT_FALSE(fs::exists(set));
    }
    {
        Spawned run(with({"simulate", set}, kSmall));
        startAndWait(run);
        ASSERT_FALSE(staging().empty());
        // SIGKILL cannot be held: it is sent once the staging directory holds its owner's note.
        for (int i = 0; i < 4000 && !fs::exists(staging().front() + "/.qkworld-staging"); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        run.signal(SIGKILL);
        run.finish();
    }
    lock.release();
    ASSERT_EQ(staging().size(), 1u);
    const std::string stale = staging().front();
    const std::string foreign = dir.file(".set.tmp-foreign");
    fs::create_directory(foreign);
    writeFile(foreign + "/data", "not qkworld's\n");
    ASSERT_EQ(runCli(with({"simulate", set}, kSmall)).status, 0);
    EXPECT_FALSE(fs::exists(stale));
    EXPECT_EQ(readFile(foreign + "/data"), "not qkworld's\n");
}

}  // namespace
