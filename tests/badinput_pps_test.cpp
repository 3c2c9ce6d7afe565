// Hostile PPS files: odd line ends, overlong lines, binary bytes, odd numbers.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/MemoryLimit.h"
#include "support/TempDir.h"
#include "sync/PpsRead.h"
#include "sync/SyncPPS.h"

namespace {

using testsupport::TempDir;
using testsupport::writeFile;

std::wstring wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

struct Read {
    bool result = false;
    std::vector<qkworld::SyncPPSPuls> pulses;
};

Read readText(const std::string& text) {
    TempDir dir;
    const std::string path = dir.file("p.pps");
    writeFile(path, text);
    qkworld::SyncPPS pps;
    Read r;
    r.result = pps.Read(wide(path));
    r.pulses = pps.pulses;
    return r;
}

TEST(BadPpsFile, FilesThatCannotBeOpened) {
    TempDir dir;
    qkworld::SyncPPS pps;
    EXPECT_FALSE(pps.Read(wide(dir.file("missing.pps"))));
    EXPECT_FALSE(pps.Read(L""));
    EXPECT_TRUE(pps.pulses.empty());
    // A directory opens on Linux but cannot be read: no records, no hang.
    EXPECT_FALSE(pps.Read(wide(dir.path())));
    EXPECT_TRUE(pps.pulses.empty());
}

struct Case {
    const char* what;
    std::string text;
    std::vector<double> times;  // time of each record, in order
};

TEST(BadPpsFile, LineEndsLengthsAndBytes) {
    const std::string line = "1000 50 9 1";
    const Case cases[] = {
        {"empty", "", {}},
        {"only line ends", "\n\r\n\r\r\n\n", {}},
        {"no final line end", "1000 50 9 1", {1}},
        {"lone CR ends a line", line + "\r2000 50 9 1\r3000 50 9 1\r", {1, 2, 3}},
        {"CR LF and LF", line + "\r\n2000 50 9 1\n", {1, 2}},
        {"tabs make one field", "1000\t50\t9\t1\n", {}},
        {"three fields", "1000 50 9\n", {}},
        {"NUL ends the content", std::string("1000 50\0 9 1\n2000 50 9 1\n", 25), {2}},
        {"NUL at the start", std::string("\0" "1000 50 9 1\n", 13), {}},
        {"invalid UTF-8 fields read as 0", "\xff\xfe 50 9 1\n", {0}},
        {"a lead byte at the end of the file", "1000 50 9 \xc3", {1}},
        {"leading and repeated spaces", "   1000    50  9 1   \n", {1}},
        {"a line longer than 255 characters is read whole", std::string(251, ' ') + "1000" + " 2 3 4\n", {1}},
        {"one overlong line of digits", std::string(100000, '9') + "\n", {}},
        {"fields after the fourth ignored", "1000 2 3 4 5 6 7 8\n", {1}},
    };
    for (const Case& c : cases) {
        const Read r = readText(c.text);
        ASSERT_EQ(r.pulses.size(), c.times.size()) << c.what;
        EXPECT_EQ(r.result, !c.times.empty()) << c.what;
        for (std::size_t i = 0; i < c.times.size(); ++i) {
            EXPECT_EQ(r.pulses[i].time, c.times[i]) << c.what;
            EXPECT_EQ(r.pulses[i].index, static_cast<int>(i)) << c.what;
        }
    }
}

// A line longer than any read buffer is one line: no record is made of its tail.
TEST(BadPpsFile, LongLinesAreNotSplit) {
    std::string first = "1000 2 3 4";
    first += std::string(255 - first.size() - 8, ' ') + "5000 6 7";  // 255 characters
    const Read r = readText(first + " 8 9 10 11\n");
    ASSERT_EQ(r.pulses.size(), 1u);
    EXPECT_EQ(r.pulses[0].time, 1.0);
    EXPECT_EQ(r.pulses[0].extra, 4.0);

    // Across the reader's 64 KiB blocks, too.
    const std::string longLine = "7000 1 2 3" + std::string(200000, ' ') + "8000 5 6 7\n";
    const Read l = readText(longLine + "9000 1 1 1\n");
    ASSERT_EQ(l.pulses.size(), 2u);
    EXPECT_EQ(l.pulses[0].time, 7.0);
    EXPECT_EQ(l.pulses[1].time, 9.0);
}

// A line longer than any PPS file holds ends the reading with false; the records this file
// gave before it are dropped, those of an earlier file stay.
TEST(BadPpsFile, OverlongLineEndsTheReadingWithFalse) {
    const std::string record = "9000 1 1 1";
    const std::string longest = "1000 2 3 4" + std::string(qkworld::pps_detail::kMaxLineBytes - 10, ' ');
    struct LongCase {
        const char* what;
        std::string text;
        std::size_t added;  // records appended; none when refused
    };
    const LongCase cases[] = {
        {"a line as long as allowed", record + "\n" + longest + "\n" + record + "\n", 3},
        {"as long as allowed, ending the file", record + "\n" + longest, 2},
        {"one byte longer", record + "\n" + longest + " \n" + record + "\n", 0},
        {"one byte longer, ending the file", record + "\n" + longest + "x", 0},
        {"one byte longer behind CR LF lines", record + "\r\n" + longest + " \r\n", 0},
    };
    TempDir dir;
    writeFile(dir.file("earlier.pps"), "5000 1 1 1\n");
    for (const LongCase& c : cases) {
        qkworld::SyncPPS pps;
        ASSERT_TRUE(pps.Read(wide(dir.file("earlier.pps"))));
        writeFile(dir.file("p.pps"), c.text);
        EXPECT_EQ(pps.Read(wide(dir.file("p.pps"))), c.added != 0) << c.what;
        ASSERT_EQ(pps.pulses.size(), 1 + c.added) << c.what;
        EXPECT_EQ(pps.pulses[0].time, 5.0) << c.what;
        if (c.added != 0) {
            EXPECT_EQ(pps.pulses[2].time, 1.0) << c.what;
        }
    }
}

// An endless line (a pipe whose writer never sends a line end) under a lower address-space
// limit: false once the line passes the limit, without growing the buffer until
// std::bad_alloc is thrown into the host.
TEST(BadPpsFile, EndlessLineUnderAMemoryLimitGivesFalse) {
    if (testsupport::underAddressSanitizer() || std::getenv("LD_PRELOAD") != nullptr)
        GTEST_SKIP() << "the sanitizer or valgrind needs more address space than the limit leaves";
    const pid_t pid = fork();
    if (pid == 0) {
        alarm(60);
        int fds[2];
        if (pipe(fds) != 0) _exit(10);
        const pid_t writer = fork();
        if (writer == 0) {
            close(fds[0]);
            const std::string block(1 << 16, 'x');
            for (;;)  // ends with SIGPIPE once the reader is gone
                if (write(fds[1], block.data(), block.size()) < 0) _exit(0);
        }
        close(fds[1]);
        const rlim_t limit = testsupport::addressSpaceInUse() + (std::size_t{64} << 20);
        const rlimit as{limit, limit};
        if (setrlimit(RLIMIT_AS, &as) != 0) _exit(11);
        try {
            qkworld::SyncPPS pps;
            const bool read = pps.Read(wide("/dev/fd/" + std::to_string(fds[0])));
            close(fds[0]);
            kill(writer, SIGKILL);
            _exit(read || !pps.pulses.empty() ? 12 : 0);
        } catch (...) {
            kill(writer, SIGKILL);
            _exit(13);
        }
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "the reader was ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "10 pipe, 11 setrlimit, 12 true or records, 13 an exception";
}

TEST(BadPpsFile, NonFiniteAndHugeNumbers) {
    const Read r = readText("nan inf -inf 1e999\n1e-999 -0 0x10 1e308\n99999999999999999999999 x 1e 1e+\n");
    ASSERT_EQ(r.pulses.size(), 3u);
    EXPECT_TRUE(std::isnan(r.pulses[0].time));
    EXPECT_EQ(r.pulses[0].latitude, INFINITY);
    EXPECT_EQ(r.pulses[0].longitude, -INFINITY);
    EXPECT_EQ(r.pulses[0].extra, INFINITY);
    EXPECT_EQ(r.pulses[1].time, 0.0);
    EXPECT_EQ(r.pulses[1].longitude, 16.0);
    EXPECT_EQ(r.pulses[2].time, std::strtod("99999999999999999999999", nullptr) / 1000.0);
    EXPECT_EQ(r.pulses[2].latitude, 0.0);
    EXPECT_EQ(r.pulses[2].longitude, 1.0);
    EXPECT_EQ(r.pulses[2].extra, 1.0);
}

// Many short lines: one record each, numbered through.
TEST(BadPpsFile, ManyMinimalRecords) {
    std::string text;
    for (int i = 0; i < 20000; ++i) text += "1 2 3 4\n";
    const Read r = readText(text);
    ASSERT_EQ(r.pulses.size(), 20000u);
    EXPECT_EQ(r.pulses.back().index, 19999);
}

// A zero-filled file, as a logger leaves after a power loss: one line whose content ends at
// its first byte. It is read in blocks without holding the rest (once it was held whole).
TEST(BadPpsFile, ZeroFilledFileIsReadInLittleMemory) {
    TempDir dir;
    const std::string path = dir.file("zeros.pps");
    const long size = 1L << 29;
    writeFile(path, "");
    ASSERT_EQ(truncate(path.c_str(), size), 0);  // sparse: no disk space taken

    const pid_t pid = fork();
    if (pid == 0) {
        qkworld::SyncPPS pps;
        _exit(pps.Read(wide(path)) || !pps.pulses.empty() ? 1 : 0);
    }
    int status = 0;
    rusage usage{};
    ASSERT_EQ(wait4(pid, &status, 0, &usage), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_LT(usage.ru_maxrss * 1024L, size / 4) << "peak resident size of the reading, bytes";
}

}  // namespace
