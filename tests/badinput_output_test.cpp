// Writing that fails part way (file size limit in a child) must lose nothing: no
// truncated encoder file or command output, an existing file kept, exit status 1.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "encoder/EncFile.h"
#include "standin/ScanData.h"
#include "standin/TempFiles.h"
#include "support/CliRun.h"
#include "support/Spawn.h"
#include "support/TempDir.h"

namespace {

using testsupport::CliResult;
using testsupport::fileExists;
using testsupport::readFile;
using testsupport::runCli;
using testsupport::TempDir;

constexpr long kLimit = 16 * 1024;

// A profiler scan with encoder of two scan files, each far larger as encoder text than kLimit.
std::string writeEncoderScan(const TempDir& dir) {
    qks::ScanData scan;
    scan.modelName = "Ostrel 4721 Profilermode enc";
    scan.pixelsPerLine = 1;
    for (int i = 0; i < 4000; ++i) {
        qks::ScanLine line;
        QKLineRecord record{};
        record.timeStamp = static_cast<std::uint32_t>(i);
        record.latitude = 50.0;
        record.longitude = 9.0;
        line.setRecord(record, scan.lineRecordSize);
        line.enc2 = 0.123456 * i;
        line.enc3 = 1234.5 + i;
        line.lineValue = 2500000 + i;
        scan.lines.push_back(line);
        scan.points.push_back({});
    }
    scan.files = {{"first.qks", 2000, 0}, {"second.qks", 2000, 2000}};
    const std::string path = dir.file("scan.qks");
    std::string message;
    EXPECT_EQ(qks::WriteScanFile(path, scan, message), qks::QKS_OK) << message;
    return path;
}

// Runs MakeEncFile on the scan in a child limited to kLimit bytes per file; returns the
// child's exit status (0: MakeEncFile returned true).
int makeEncLimited(const std::string& scanPath) {
    const pid_t pid = fork();
    if (pid == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{static_cast<rlim_t>(kLimit), static_cast<rlim_t>(kLimit)};
        setrlimit(RLIMIT_FSIZE, &limit);
        std::wstring wide(scanPath.begin(), scanPath.end());
        qks::qkserr_t error = qks::QKS_OK;
        QKSLinebyline* reader = OpenLineByLine(wide.c_str(), 0, &error);
        if (reader == nullptr) _exit(3);
        const bool ok = MakeEncFile(reader, "");
        CloseLineByLine(reader);
        _exit(ok ? 0 : 4);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

TEST(FailedOutput, EncoderFileIsWholeOrAbsent) {
    TempDir dir;
    const std::string scan = writeEncoderScan(dir);
    EXPECT_EQ(makeEncLimited(scan), 0) << "MakeEncFile returns true whatever happens";
    EXPECT_EQ(testsupport::listDirectory(dir.path()), std::vector<std::string>{"scan.qks"}) << "no partial or temporary file";

    // Without the limit both files appear whole: 2000 rows each.
    std::wstring wide(scan.begin(), scan.end());
    qks::qkserr_t error = qks::QKS_OK;
    QKSLinebyline* reader = OpenLineByLine(wide.c_str(), 0, &error);
    ASSERT_NE(reader, nullptr);
    EXPECT_TRUE(MakeEncFile(reader, ""));
    CloseLineByLine(reader);
    for (const char* name : {"first.enc", "second.enc"}) {
        const std::string text = readFile(dir.file(name));
        EXPECT_GT(text.size(), static_cast<std::size_t>(kLimit)) << name;
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2000) << name;
    }
}

TEST(FailedOutput, EncCommandExitsOneAndLeavesNoFile) {
    TempDir dir;
    const std::string scan = writeEncoderScan(dir);
    testsupport::CliRunOptions limited;
    limited.fileSizeLimit = kLimit;
    const CliResult r = runCli({"enc", scan, "--quiet"}, limited);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.err.find("qkworld: error: cannot write " + dir.file("first.enc") + ": File too large"),
              std::string::npos)
        << "why, as the other commands say it: " << r.err;
    EXPECT_EQ(testsupport::listDirectory(dir.path()), std::vector<std::string>{"scan.qks"});
}

TEST(FailedOutput, LinesCommandKeepsAnExistingFile) {
    TempDir dir;
    const std::string scan = writeEncoderScan(dir);
    const std::string out = dir.file("lines.csv");
    testsupport::writeFile(out, "old content\n");
    testsupport::CliRunOptions limited;
    limited.fileSizeLimit = kLimit;

    const CliResult r = runCli({"lines", scan, "-o", out, "--force", "--quiet"}, limited);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind("qkworld: error: cannot write " + out + ": ", 0), 0u) << r.err;
    EXPECT_EQ(readFile(out), "old content\n") << "a failed write replaces nothing";
    EXPECT_EQ(testsupport::listDirectory(dir.path()), (std::vector<std::string>{"lines.csv", "scan.qks"}));

    const CliResult full = runCli({"lines", scan, "-o", out, "--force", "--quiet"});
    EXPECT_EQ(full.status, 0) << full.err;
    const std::string text = readFile(out);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 4001);
}

// Standard output that cannot take the rows (a full disk) is a failure, not a success.
TEST(FailedOutput, FullStandardOutput) {
    TempDir dir;
    const std::string scan = writeEncoderScan(dir);
    const pid_t pid = fork();
    if (pid == 0) {
        FILE* full = std::freopen("/dev/full", "w", stdout);
        if (full == nullptr) _exit(126);
        FILE* quiet = std::freopen("/dev/null", "w", stderr);
        (void)quiet;
        execl(QKWORLD_CLI, QKWORLD_CLI, "lines", scan.c_str(), "--quiet", static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
}

// The file type of path, not following a link.
mode_t typeOf(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & S_IFMT) : 0;
}

// Devices and FIFOs are written into, never replaced by a file; links are refused.
// The device nodes are the test's own (as root), never the machine's /dev/null or /dev/full.
TEST(FailedOutput, DevicesFifosAndLinksAsOutput) {
    TempDir dir;
    const std::string scan = writeEncoderScan(dir);
    const std::string null = dir.file("null");
    const std::string full = dir.file("full");
    if (::mknod(null.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0 ||
        ::mknod(full.c_str(), S_IFCHR | 0666, makedev(1, 7)) != 0)
        GTEST_SKIP() << "making device nodes needs root";

    for (bool force : {false, true}) {
        std::vector<std::string> args{"lines", scan, "-o", null, "--quiet"};
        if (force) args.push_back("--force");
        const CliResult r = runCli(args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(typeOf(null), S_IFCHR) << "the device stays a device";
    }
    const CliResult onFull = runCli({"lines", scan, "-o", full, "--force", "--quiet"});
    EXPECT_EQ(onFull.status, 1);
    EXPECT_TRUE(testsupport::contains(onFull.err, "qkworld: error: cannot write " + full + ": ")) << onFull.err;
    EXPECT_EQ(typeOf(full), S_IFCHR);

    // A FIFO gets the rows through, and stays a FIFO.
    const std::string fifo = dir.file("rows.fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        alarm(20);
        execl(QKWORLD_CLI, QKWORLD_CLI, "lines", scan.c_str(), "-o", fifo.c_str(), "--force", "--quiet",
              static_cast<char*>(nullptr));
        _exit(127);
    }
    const int reader = ::open(fifo.c_str(), O_RDONLY);  // waits for the command to open it
    ASSERT_GE(reader, 0);
    std::string rows;
    char buffer[65536];
    for (ssize_t n; (n = ::read(reader, buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        rows.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(reader);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(std::count(rows.begin(), rows.end(), '\n'), 4001);
    EXPECT_EQ(typeOf(fifo), S_IFIFO);

    // A symbolic link is neither replaced nor written through: exit 2, both unchanged.
    const std::string victim = dir.file("victim.txt");
    const std::string link = dir.file("link.csv");
    testsupport::writeFile(victim, "precious");
    ASSERT_EQ(::symlink(victim.c_str(), link.c_str()), 0);
    for (const char* command : {"lines", "pps"}) {
        const CliResult r = runCli({command, scan, "-o", link, "--force"});
        EXPECT_EQ(r.status, 2) << command;
        EXPECT_TRUE(testsupport::contains(r.err, link + " is a symbolic link")) << r.err;
        EXPECT_EQ(typeOf(link), S_IFLNK);
        EXPECT_EQ(readFile(victim), "precious");
    }

    // /dev/stdout is standard output, not a file to replace.
    const CliResult toStdout = runCli({"lines", scan, "-o", "/dev/stdout", "--force", "--quiet"});
    EXPECT_EQ(toStdout.status, 0) << toStdout.err;
    EXPECT_EQ(std::count(toStdout.out.begin(), toStdout.out.end(), '\n'), 4001);
}

// Output names up to the longest a directory entry allows are written, their temporary
// file included; the command's and the encoder's.
TEST(FailedOutput, LongestOutputNamesAreWritten) {
    TempDir dir;
    const std::string scan = writeEncoderScan(dir);
    for (std::size_t length : {244u, 250u, 255u}) {
        const std::string out = dir.file(std::string(length - 4, 'n') + ".csv");
        const CliResult r = runCli({"lines", scan, "-o", out, "--quiet"});
        EXPECT_EQ(r.status, 0) << length << r.err;
        const std::string rows = readFile(out);
        EXPECT_EQ(std::count(rows.begin(), rows.end(), '\n'), 4001) << length;
        ::unlink(out.c_str());
    }

    // An encoder file of a 255-byte name: the scan file's entry name ends in .qks.
    qks::ScanData scanData;
    std::string message;
    ASSERT_EQ(qks::ReadScanFile(scan, scanData, message), qks::QKS_OK) << message;
    const std::string base(251, 'e');
    scanData.files = {{base + ".qks", 10, 0}};
    const std::string longScan = dir.file("long.qks");
    ASSERT_EQ(qks::WriteScanFile(longScan, scanData, message), qks::QKS_OK) << message;
    std::wstring wide(longScan.begin(), longScan.end());
    qks::qkserr_t error = qks::QKS_OK;
    QKSLinebyline* reader = OpenLineByLine(wide.c_str(), 0, &error);
    ASSERT_NE(reader, nullptr);
    EXPECT_TRUE(MakeEncFile(reader, ""));
    CloseLineByLine(reader);
    const std::string rows = readFile(dir.file(base + ".enc"));
    EXPECT_EQ(std::count(rows.begin(), rows.end(), '\n'), 10) << "written, not silently skipped";
}

// A temporary file is removed when the process is ended by SIGINT, SIGTERM or SIGHUP.
TEST(FailedOutput, TemporaryFilesAreRemovedOnSignals) {
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        TempDir dir;
        const pid_t pid = fork();
        if (pid == 0) {
            std::string temp;
            if (qks::CreateTemporaryBeside(dir.file("out.csv"), temp) < 0) _exit(3);
            ::kill(::getpid(), sig);
            _exit(4);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << sig;
        EXPECT_TRUE(testsupport::listDirectory(dir.path()).empty()) << sig;
    }
}

// Another process that writes the encoder file while ours is being written keeps its
// file; ours is dropped and the outcome says so (the command used to say "written").
TEST(FailedOutput, EncoderFileWrittenMeanwhileByAnotherProcess) {
    TempDir dir;
    const std::string scan = writeEncoderScan(dir);
    std::wstring wide(scan.begin(), scan.end());
    qks::qkserr_t error = qks::QKS_OK;
    QKSLinebyline* reader = OpenLineByLine(wide.c_str(), 0, &error);
    ASSERT_NE(reader, nullptr);
    static std::string other;
    other = dir.file("first.enc");
    reader->lineCallback = [](QKSLinebyline*, void*, std::int32_t line) {
        if (line == 1000) testsupport::writeFile(other, "theirs\n");
    };
    const encoder_detail::EncOutcome done = encoder_detail::writeEncFile(reader, 0, "");
    CloseLineByLine(reader);
    EXPECT_EQ(done.kind, encoder_detail::EncOutcome::raced);
    EXPECT_EQ(readFile(other), "theirs\n");
    EXPECT_EQ(testsupport::listDirectory(dir.path()), (std::vector<std::string>{"first.enc", "scan.qks"}));
}

// The files a scan's own names lead the command to: the processing log, the encoder files
// and the default output. Each row: the command, what it exits with and says, and the
// files that keep their bytes or are not made.
TEST(FilesOfTheScan, NamesTheScanChoseNeverLoseAFile) {
    struct Case {
        const char* what;
        bool encoder;                   // a scan of the encoder model
        std::vector<std::string> entries;  // its file entries; none: the scan is its own
        const char* scanName;
        std::vector<std::string> args;  // SCAN stands for the scan's path
        bool scanOnStdin;
        bool fullDisk;  // every write to a file fails
        int status;
        const char* said;      // in standard error or output
        const char* unchanged;  // a file (from the case's folder) that keeps its bytes; empty: none
        const char* absent;     // a file that is not made; empty: none
        const char* made;       // a file that is made; empty: none
    };
    const Case cases[] = {
        {"transform: a scan named as its own log", false, {}, "run.log", {"transform", "SCAN", "-q"}, false, false, 0,
         "warning: the processing log", "d/run.log", "", ""},
        {"transform: the log of an entry through a linked folder", false, {"sub/part.qks"}, "scan.qks",
         {"transform", "SCAN", "-q"}, false, false, 0, "symbolic link out of the scan's folder", "outside/part.log", "", ""},
        {"transform: a log on a full disk", false, {}, "scan.qks", {"transform", "SCAN", "-o", "-", "--format", "csv",
         "-q"}, false, true, 0, "warning: the processing log", "", "", ""},
        {"transform: a scan from a stream has no default output", false, {}, "scan.qks",
         {"transform", "/dev/stdin", "-q"}, true, false, 2, "is a stream, with no folder for a default output", "", "", ""},
        {"enc: a scan from a stream has no folder for its files", true, {}, "scan.qks", {"enc", "/dev/stdin", "-q"},
         true, false, 2, "save the scan to a file", "", "", ""},
        {"enc: an entry through a linked folder", true, {"sub/part.qks"}, "scan.qks", {"enc", "SCAN", "-q"}, false,
         false, 1, "symbolic link out of the scan's folder", "", "outside/part.enc", ""},
        {"enc: two entries of one stem", true, {"x.qks", "x"}, "scan.qks", {"enc", "SCAN", "-q"}, false, false, 1,
         "failed   d/x.enc (not written for d/x: it is the encoder file of the entry d/x.qks before it)", "", "", "d/x.enc"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        std::filesystem::create_directories(dir.file("d"));
        std::filesystem::create_directories(dir.file("outside"));
        std::filesystem::create_directory_symlink("../outside", dir.file("d/sub"));
        testsupport::writeFile(dir.file("outside/part.log"), "precious");
        qks::ScanData scan;
        if (c.encoder) scan.modelName = "Ostrel 4721 Profilermode enc";
        scan.pixelsPerLine = 1;
        for (int i = 0; i < 4; ++i) {
            scan.lines.emplace_back();
            scan.points.push_back({});
        }
        for (std::size_t i = 0; i < c.entries.size(); ++i)
            scan.files.push_back({c.entries[i], 2, static_cast<std::uint32_t>(2 * i)});
        const std::string path = dir.file("d/" + std::string(c.scanName));
        std::string message;
        ASSERT_EQ(qks::WriteScanFile(path, scan, message), qks::QKS_OK) << message;
        const std::string unchanged = *c.unchanged ? dir.file(c.unchanged) : std::string();
        const std::string before = unchanged.empty() ? std::string() : readFile(unchanged);

        std::vector<std::string> args = c.args;
        std::replace(args.begin(), args.end(), std::string("SCAN"), std::string("d/") + c.scanName);
        // Output and error through pipes, which a file size limit leaves alone.
        testsupport::SpawnOptions options;
        if (c.scanOnStdin) options.input = testsupport::SpawnOptions::Input::pipe;
        if (c.fullDisk) options.fileSizeLimit = 0;
        const std::string here = std::filesystem::current_path();
        std::filesystem::current_path(dir.path());
        testsupport::Spawned run(args, options);
        std::filesystem::current_path(here);
        if (c.scanOnStdin) run.feed(readFile(path));
        run.closeInput();
        run.finish();
        EXPECT_EQ(run.status(), c.status) << run.out() << run.err();
        EXPECT_NE((run.err() + run.out()).find(c.said), std::string::npos) << run.out() << run.err();
        if (!unchanged.empty()) { EXPECT_EQ(readFile(unchanged), before); }
        EXPECT_EQ(readFile(dir.file("outside/part.log")), "precious");
        if (*c.absent) { EXPECT_FALSE(fileExists(dir.file(c.absent))); }
        if (*c.made) { EXPECT_TRUE(fileExists(dir.file(c.made))); }
    }
}

}  // namespace
