// Writing that fails part way (file size limit in a child) must lose nothing: no
// truncated encoder file or command output, an existing file kept, exit status 1.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "encoder/EncFile.h"
#include "standin/ScanData.h"
#include "support/CliRun.h"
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
    EXPECT_NE(r.err.find("qkworld: error: cannot write " + dir.file("first.enc")), std::string::npos) << r.err;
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

}  // namespace
