// MakeEncFile and WreiteEnc2File: file names, rows and number forms, existing files,
// other models, reader positioning, bad file indices and failed writes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "encoder/EncFile.h"
#include "support/ScanBuilder.h"
#include "support/TempDir.h"

namespace {

using namespace std::string_literals;
using testsupport::fileExists;
using testsupport::openScan;
using testsupport::readFile;
using testsupport::TempDir;
using testsupport::widen;

// Encoder files are written only for a scan with a matching model name. The test on other models
// shows that dropping the " enc" ending or changing the case is enough to get none.
const char* const kEncoderModel = "Ostrel 4721 Profilermode enc";

// The model name has to be replaced: with makeScan's own name MakeEncFile would return true and
// write nothing.
qks::ScanData encoderScan(int lines) {
    qks::ScanData scan = testsupport::makeScan(lines, 1);
    scan.modelName = kEncoderModel;
    return scan;
}

// Rows of makeScan's lines first..first+count-1: enc3 = 3i, enc2 = 2i, LineValue = i.
std::string rows(int first, int count) {
    std::string text;
    // Only the first column restarts at 1; the other three follow the line's index in the whole
    // scan. So rows(3, 3) begins with "1 9 6 3\r\n" and ends with "3 15 10 5\r\n".
    for (int i = first; i < first + count; ++i)
        text += std::to_string(i - first + 1) + " " + std::to_string(3 * i) + " " + std::to_string(2 * i) + " " +
                std::to_string(i) + "\r\n";
    return text;
}

// Scan files a.qks (lines 0-2) and b.qks (lines 3-5) of one six-line scan.
qks::ScanData twoFiles() {
    qks::ScanData scan = encoderScan(6);
    scan.files = {{"a.qks", 3, 0}, {"b.qks", 3, 3}};
    return scan;
}

// Lines the reader lands on, in order, through its line callback.
void recordLanding(QKSLinebyline* reader, std::vector<int>& landed) {
    // The reader keeps the address of landed, so the vector must outlive every move of the reader.
    // The lambda captures nothing and gets the vector back through the context pointer.
    reader->lineContext = &landed;
    reader->lineCallback = [](QKSLinebyline*, void* context, std::int32_t line) {
        static_cast<std::vector<int>*>(context)->push_back(line);
    };
}

// GoogleTest makes a new fixture, and with it a new folder, for every test. Cases looped over
// within one test share dir_, so where leftovers of one case would disturb the next, the loop
// makes its own TempDir.
class EncFile : public ::testing::Test {
protected:
    std::string scanPath(const std::string& name = "scan.qks") const { return dir_.file(name); }
    TempDir dir_;
};

// The suffix goes between the scan's name and ".enc". One ".qks" at the end is dropped, so
// "scan.qks.qks" gives "scan.qks.enc", while another ending such as ".dat" stays. The last case
// takes UTF-8 bytes through both the wide scan path and the narrow suffix.
TEST_F(EncFile, NamesAndRows) {
    const struct {
        const char* scanName;
        const char* suffix;
        const char* encName;
    } cases[] = {
        {"scan.qks", "_b", "scan_b.enc"},
        {"scan.qks", "", "scan.enc"},
        {"scan.dat", "_b", "scan.dat_b.enc"},
        {"scan.qks.qks", "", "scan.qks.enc"},
        {"m\xc3\xa4r.qks", "_\xc3\xbf", "m\xc3\xa4r_\xc3\xbf.enc"},
    };
    for (const auto& c : cases) {
        auto reader = openScan(encoderScan(4), widen(scanPath(c.scanName)));
        ASSERT_TRUE(reader);
        EXPECT_TRUE(MakeEncFile(reader.get(), c.suffix));
        EXPECT_EQ(readFile(dir_.file(c.encName)), rows(0, 4)) << c.encName;
        // -1 is the reader's position past the end of the scan, here after the fourth and last
        // line.
        EXPECT_EQ(reader->CurrentLine(), -1) << "the reader stays where the writing stopped";
    }
    // The cases share one folder, so their encoder names must all differ: an existing file would
    // be left as it is, and the count would fall short.
    EXPECT_EQ(testsupport::listDirectory(dir_.path()).size(), std::size(cases));  // no temporaries left
}

// Numbers have six significant digits and at least three digits in the exponent, where glibc's %g
// would print two: 1e-5 gives "1e-005". The integer line value takes the same form, so 1234567
// becomes "1.23457e+006". 0.0001 is the smallest power of ten still written without an exponent,
// and a negative zero keeps its sign.
TEST_F(EncFile, NumberForms) {
    qks::ScanData scan = encoderScan(4);
    const struct {
        double enc3, enc2;
        std::int32_t value;
    } lines[] = {
        {12.5, 0.5, 2},
        {1e-5, 2.5e6, 2500000},
        {-1.5e-5, 1e100, 1234567},
        {0.0001, -0.0, -7},
    };
    for (std::size_t i = 0; i < std::size(lines); ++i) {
        scan.lines[i].enc3 = lines[i].enc3;
        scan.lines[i].enc2 = lines[i].enc2;
        scan.lines[i].lineValue = lines[i].value;
    }
    auto reader = openScan(scan, widen(scanPath()));
    ASSERT_TRUE(MakeEncFile(reader.get(), ""));
    EXPECT_EQ(readFile(dir_.file("scan.enc")),
              "1 12.5 0.5 2\r\n"
              "2 1e-005 2.5e+006 2.5e+006\r\n"
              "3 -1.5e-005 1e+100 1.23457e+006\r\n"
              "4 0.0001 -0 -7\r\n");
}

TEST_F(EncFile, ExistingFileIsLeftByteForByte) {
    // The s suffix keeps the zero byte and the x after it in the string; built from a plain
    // literal, it would end before them.
    const std::string existing = "old\r\ncontent\n\0x"s;
    testsupport::writeFile(dir_.file("scan.enc"), existing);
    auto reader = openScan(encoderScan(3), widen(scanPath()));
    // Finding the file already there counts as success, so the result doesn't tell a kept file
    // from a new one.
    EXPECT_TRUE(MakeEncFile(reader.get(), ""));
    EXPECT_EQ(readFile(dir_.file("scan.enc")), existing);
    EXPECT_EQ(testsupport::listDirectory(dir_.path()), std::vector<std::string>{"scan.enc"});
}

// Whatever has the encoder file's name is looked at, never opened (an open of a FIFO waits
// for a writer, inside the host): all of it is left alone, and the scan's other encoder
// file is still written.
TEST_F(EncFile, WhatHasTheNameIsLeftAloneWithoutOpeningIt) {
    using Kind = encoder_detail::EncOutcome::Kind;
    // make puts something at name, the path of a.enc, and may use other, a second path in the same
    // folder, as the target of a link. kind is the outcome expected for the scan's first file:
    // kept when the name leads to a regular file, occupied otherwise.
    struct Setup {
        const char* what;
        void (*make)(const std::string& name, const std::string& other);
        Kind kind;
    };
    const Setup setups[] = {
        {"a FIFO", [](const std::string& n, const std::string&) { ASSERT_EQ(mkfifo(n.c_str(), 0600), 0); },
         Kind::occupied},
        {"a directory", [](const std::string& n, const std::string&) { ASSERT_EQ(mkdir(n.c_str(), 0700), 0); },
         Kind::occupied},
        {"a dangling link", [](const std::string& n, const std::string& o) { ASSERT_EQ(symlink(o.c_str(), n.c_str()), 0); },
         Kind::occupied},
        {"a link to a FIFO",
         [](const std::string& n, const std::string& o) {
             ASSERT_EQ(mkfifo(o.c_str(), 0600), 0);
             ASSERT_EQ(symlink(o.c_str(), n.c_str()), 0);
         },
         Kind::occupied},
        {"a link to a regular file",
         [](const std::string& n, const std::string& o) {
             testsupport::writeFile(o, "theirs\n");
             ASSERT_EQ(symlink(o.c_str(), n.c_str()), 0);
         },
         Kind::kept},
    };
    for (const Setup& s : setups) {
        TempDir dir;
        const std::string name = dir.file("a.enc");
        const std::string other = dir.file("other");
        s.make(name, other);
        struct stat before;
        // lstat describes a link itself rather than its target, so the comparison further down
        // also notices a link that was replaced.
        ASSERT_EQ(lstat(name.c_str(), &before), 0) << s.what;
        // A FIFO with a reader waiting: an encoder file opened on it would reach the reader.
        const int reader = std::filesystem::is_fifo(name) ? open(name.c_str(), O_RDONLY | O_NONBLOCK) : -1;

        // The writing runs in a child process, so an open that waits forever can't hang the test
        // run. The alarm ends such a child with a signal, which the WIFEXITED check then reports.
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            alarm(10);
            auto scan = openScan(twoFiles(), widen(dir.file("scan.qks")));
            // The first call gives the outcome for a.enc alone; MakeEncFile then goes through both
            // files and so writes b.enc. The exit status carries the kind, or 100 if MakeEncFile
            // returns false. _exit runs no destructors, so the child's copies of the parent's
            // objects, dir among them, are not destroyed there.
            const Kind kind = encoder_detail::writeEncFile(scan.get(), 0, "").kind;
            _exit(MakeEncFile(scan.get(), "") ? static_cast<int>(kind) : 100);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status)) << s.what << ": ended by signal " << WTERMSIG(status);
        EXPECT_EQ(WEXITSTATUS(status), static_cast<int>(s.kind)) << s.what;

        struct stat after;
        ASSERT_EQ(lstat(name.c_str(), &after), 0) << s.what;
        EXPECT_EQ(after.st_mode, before.st_mode) << s.what;
        // An equal inode rules out a new file renamed over the name, which equal contents or mode
        // alone would not show.
        EXPECT_EQ(after.st_ino, before.st_ino) << s.what;
        if (reader >= 0) {
            char byte;
            // Without data the read gives 0 when no writer has the FIFO open, or -1 when one has;
            // only bytes put into it make the result positive.
            EXPECT_LE(read(reader, &byte, 1), 0) << s.what << ": something was written into it";
            close(reader);
        }
        EXPECT_EQ(readFile(dir.file("b.enc")), rows(3, 3)) << s.what;
        std::vector<std::string> expected = {"a.enc", "b.enc"};
        if (std::filesystem::exists(std::filesystem::symlink_status(other))) expected.push_back("other");
        EXPECT_EQ(testsupport::listDirectory(dir.path()), expected) << s.what << ": nothing else, no temporary";
    }
}

TEST_F(EncFile, OtherModelsWriteNothing) {
    qks::ScanData scan = testsupport::makeScan(3, 1);
    for (const char* model : {"test scanner", "Ostrel 4721 Profilermode", "ostrel 4721 profilermode enc", ""}) {
        scan.modelName = model;
        auto reader = openScan(scan, widen(scanPath()));
        ASSERT_TRUE(reader);
        EXPECT_TRUE(MakeEncFile(reader.get(), ""));
        EXPECT_TRUE(WreiteEnc2File(reader.get(), 0, ""));
        // The reader has not moved from its first line either: the model is ruled out before any
        // line is read.
        EXPECT_EQ(reader->CurrentLine(), 0);
    }
    EXPECT_TRUE(testsupport::listDirectory(dir_.path()).empty());
    // A null reader is accepted by both functions and counts as nothing to do.
    EXPECT_TRUE(MakeEncFile(nullptr, ""));
    EXPECT_TRUE(WreiteEnc2File(nullptr, 0, ""));
}

TEST_F(EncFile, FileIndexOutsideTheListWritesNothing) {
    auto reader = openScan(twoFiles(), widen(scanPath()));
    // The scan has two files, so 0 and 1 are the valid indices and 2 is the first one past them.
    for (int index : {-1, 2, 1000}) {
        EXPECT_TRUE(WreiteEnc2File(reader.get(), index, ""));
        EXPECT_EQ(reader->CurrentLine(), 0) << index;
    }
    EXPECT_TRUE(testsupport::listDirectory(dir_.path()).empty());
}

// Entries whose names lead out of the scan's folder through a link, or that come from a
// stream, get no encoder file; one through a real subfolder does.
TEST_F(EncFile, EntriesAreWrittenBeneathTheScansFolderOnly) {
    // An entry's name is resolved from the folder of the opened scan, which is d in the first two
    // cases and /dev in the third. notWritten is where following the name blindly would put the
    // file.
    const struct {
        const char* what;
        const char* entry;
        const wchar_t* opened;  // empty: the case's scan path
        const char* written;    // where the file is; empty: written nowhere
        const char* notWritten;
    } cases[] = {
        {"a folder linked out of the scan's", "sub/part.qks", L"", "", "outside/part.enc"},
        {"a real subfolder", "in/part.qks", L"", "d/in/part.enc", ""},
        {"a scan read from a stream", "part.qks", L"/dev/stdin", "", "/dev/part.enc"},
    };
    std::filesystem::create_directories(dir_.file("d/in"));
    std::filesystem::create_directories(dir_.file("outside"));
    // The link's target is relative to d, where the link lies, so d/sub leads to the outside
    // folder next to d.
    std::filesystem::create_directory_symlink("../outside", dir_.file("d/sub"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        qks::ScanData scan = encoderScan(2);
        scan.files = {{c.entry, 2, 0}};
        auto reader = openScan(scan, *c.opened ? std::wstring(c.opened) : widen(dir_.file("d/scan.qks")));
        ASSERT_TRUE(MakeEncFile(reader.get(), ""));
        if (*c.written) { EXPECT_EQ(readFile(dir_.file(c.written)), rows(0, 2)); }
        // A path with a leading slash is taken as it stands; the others lie in the test's folder.
        const std::string away = c.notWritten[0] == '/' ? c.notWritten : dir_.file(c.notWritten);
        if (*c.notWritten) { EXPECT_FALSE(fileExists(away)); }
    }
}

// Each of the three calls has its own suffix, because files left by an earlier call would be kept
// and could pass for the output of the next.
TEST_F(EncFile, ScanFilesOfOneScan) {
    qks::ScanData scan = twoFiles();
    auto reader = openScan(scan, widen(scanPath()));
    ASSERT_TRUE(MakeEncFile(reader.get(), "_x"));
    EXPECT_EQ(readFile(dir_.file("a_x.enc")), rows(0, 3));
    EXPECT_EQ(readFile(dir_.file("b_x.enc")), rows(3, 3));  // numbered from 1 again

    // firstFile 1: only the second file; firstFile == fileCount: none.
    scan.firstFile = 1;
    reader = openScan(scan, widen(scanPath()));
    ASSERT_TRUE(MakeEncFile(reader.get(), "_y"));
    EXPECT_FALSE(fileExists(dir_.file("a_y.enc")));
    EXPECT_EQ(readFile(dir_.file("b_y.enc")), rows(3, 3));
    scan.firstFile = 2;
    reader = openScan(scan, widen(scanPath()));
    ASSERT_TRUE(MakeEncFile(reader.get(), "_z"));
    // The three are a_x, b_x and b_y; the call with "_z" adds none.
    EXPECT_EQ(testsupport::listDirectory(dir_.path()).size(), 3u);
}

TEST_F(EncFile, LineCountsAtTheEdges) {
    qks::ScanData scan = encoderScan(5);
    // An empty scan file, one that runs past the end of the scan, one cut short.
    scan.files = {{"empty.qks", 0, 2}, {"long.qks", 10, 3}, {"short.qks", 2, 1}};
    auto reader = openScan(scan, widen(scanPath()));
    ASSERT_TRUE(MakeEncFile(reader.get(), ""));
    // Existence is checked by itself, since the text expected of the file is empty.
    EXPECT_TRUE(fileExists(dir_.file("empty.enc")));
    EXPECT_EQ(readFile(dir_.file("empty.enc")), "");
    EXPECT_EQ(readFile(dir_.file("long.enc")), rows(3, 2));
    EXPECT_EQ(readFile(dir_.file("short.enc")), rows(1, 2));

    // A scan of no lines: an empty file as well.
    auto none = openScan(encoderScan(0), widen(scanPath("none.qks")));
    ASSERT_TRUE(MakeEncFile(none.get(), ""));
    EXPECT_TRUE(fileExists(dir_.file("none.enc")));
    EXPECT_EQ(readFile(dir_.file("none.enc")), "");
}

TEST_F(EncFile, ReaderIsPositionedOnTheFirstLine) {
    const struct {
        const char* what;
        int start;  // -1: run past the end of the scan first
        std::vector<int> landed;
    } cases[] = {
        {"before the file: moved on without rewinding", 1, {3, 4, 5}},
        {"on the first line: not moved", 3, {4, 5}},
        {"behind the first line: rewound", 4, {0, 3, 4, 5}},
        {"past the end of the scan: rewound", -1, {0, 3, 4, 5}},
    };
    for (const auto& c : cases) {
        TempDir dir;
        auto reader = openScan(twoFiles(), widen(dir.file("scan.qks")));
        if (c.start == -1) {
            ASSERT_EQ(reader->SkipTo(6, false), -1);
        } else {
            ASSERT_EQ(reader->SkipTo(c.start, false), c.start);
        }
        std::vector<int> landed;
        // Recording starts only after the reader has been placed, so the list holds just the moves
        // made by WreiteEnc2File.
        recordLanding(reader.get(), landed);
        EXPECT_TRUE(WreiteEnc2File(reader.get(), 1, ""));
        EXPECT_EQ(landed, c.landed) << c.what;
        EXPECT_EQ(readFile(dir.file("b.enc")), rows(3, 3)) << c.what;
    }
}

TEST_F(EncFile, FileThatCannotBeCreatedIsSkipped) {
    qks::ScanData scan = twoFiles();
    // The missing folders are not created, and the failure neither stops the second file nor turns
    // the result of MakeEncFile to false.
    scan.files[0].name = "no/such/dir/a.qks";
    auto reader = openScan(scan, widen(scanPath()));
    ASSERT_TRUE(MakeEncFile(reader.get(), ""));
    EXPECT_EQ(readFile(dir_.file("b.enc")), rows(3, 3));
    EXPECT_EQ(testsupport::listDirectory(dir_.path()), std::vector<std::string>{"b.enc"});
}

// A write that fails part way leaves neither the encoder file nor its temporary.
TEST_F(EncFile, FailedWriteLeavesNoFile) {
    const int lines = 20000;  // about 600 kB of rows
    // The run without a limit is the control: it shows that the same rows are written in full and
    // are larger than the limit, so the limited run has to fail part way.
    for (const bool limited : {false, true}) {
        TempDir dir;
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            if (limited) {
                // By default SIGXFSZ ends the process when a write passes the size limit. Ignored,
                // it lets the write fail with an error that the code under test has to handle.
                std::signal(SIGXFSZ, SIG_IGN);
                // Both the soft and the hard limit are set, and an unprivileged process can't
                // raise a hard limit again. Setting them in the child keeps the later tests free
                // of them.
                const rlimit limit{100000, 100000};
                if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(2);
            }
            auto reader = openScan(encoderScan(lines), widen(dir.file("scan.qks")));
            _exit(reader && MakeEncFile(reader.get(), "") ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        // 0 is expected in both runs, so MakeEncFile returns true even after the failed write; 1
        // would mean no reader or a false result, 2 that the limit could not be set.
        EXPECT_EQ(WEXITSTATUS(status), 0);
        if (limited) {
            EXPECT_TRUE(testsupport::listDirectory(dir.path()).empty());
        } else {
            EXPECT_EQ(readFile(dir.file("scan.enc")), rows(0, lines));
            EXPECT_GT(readFile(dir.file("scan.enc")).size(), 100000u);
        }
    }
}

}  // namespace
