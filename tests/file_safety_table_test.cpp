// Every command that writes, against every hostile setup at the name it writes to (or, for
// the setups of standard output, at the file it reads): what the command does (written,
// refused, kept, waits for a reader) and that nothing else in its directory is lost or
// left behind. Rows are setups, columns commands.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "support/CliRun.h"
#include "support/Spawn.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using testsupport::readFile;
using testsupport::Spawned;
using testsupport::SpawnOptions;
using testsupport::TempDir;
using testsupport::writeFile;

// The columns: each command that writes, and the name under test.
// With standard output opened onto an input, transform -o .csv writes to "-", and pps and
// lines to their default, standard output.
enum Column { Ply, Csv, Las, Report, Simulate, Demo, Enc, Pps, Lines, Info, Sensors, Utm, kColumns };
const char* const kColumnNames[kColumns] = {"transform (default .ply)", "transform -o .csv", "transform -o .las",
                                            "transform --report",       "simulate",          "demo",
                                            "enc",                      "pps -o",            "lines -o",
                                            "info",                     "sensors",           "utm (standard input)"};

enum class Setup {
    regular,
    regularForced,
    directoryForced,
    symlink,
    danglingSymlink,
    hardLinkForced,
    fifoWithReader,
    fifoWithoutReader,
    device,
    theInput,
    theOtherOutput,
    closedStreams,
    appearsDuringTheRun,
    fullFileSystem,
    sigtermMidRun,
    theInputThroughALink,   // the input named through a link to its folder, the output by its name
    stdoutAppendsToTheInput,    // ">> INPUT"
    stdoutReadsAndWritesTheInput,  // "1<> INPUT"
    regularSkipExisting,
    readOnlyFolderForced,   // the folder written into has mode 555 (its parent is writable)
    longName,               // the name written is 255 bytes; a set's folder, 245 below a new folder
    nameTooLong,            // a component of 256 bytes; a set's, below a new folder
    nulInTheConfiguration,  // one NUL byte four levels deep
    fifoWithoutReaderInterrupted,  // as fifoWithoutReader, ended by SIGINT (Ctrl-C)
    linkLoop,               // two links leading to each other; for a set, at its folder
    stderrAppendsToTheInput,       // "2>> INPUT"
    stderrReadsAndWritesTheInput,  // "2<> INPUT"
    stdoutIsTheProcessingLog,      // "> SCAN.log": the log the library writes
};

// Rows named ...WithForce run with --force. W written; R refused, exit 1 with a message; U refused as wrong usage, exit 2; K kept as
// it is, exit 0; H says it waits for a reader and waits, before any work, until the signal ends it; T ended by the signal; O runs,
// exit 0, with nothing written where standard output is opened (the command prints nothing there); - does not apply.
struct Row {
    const char* name;
    Setup setup;
    const char* expected;  // one letter per column, in Column order
    const char* says = "";  // what standard error holds wherever the row applies
};

// clang-format off
const Row kRows[] = {
    //                                                               ply csv las rep sim demo enc pps lines info sens utm
    {"RegularFile",            Setup::regular,              "R R R R R R K R R - - -"},
    {"RegularFileWithForce",   Setup::regularForced,        "W W W W W W K W W - - -"},
    {"DirectoryWithForce",     Setup::directoryForced,      "R R R R R R R R R - - -"},
    {"Symlink",                Setup::symlink,              "U U U U R R K U U - - -"},
    {"DanglingSymlink",        Setup::danglingSymlink,      "U U U U R R R U U - - -"},
    {"HardLinkWithForce",      Setup::hardLinkForced,       "W W W W W W K W W - - -"},
    {"FifoWithReader",         Setup::fifoWithReader,       "R W W W R R R W W - - -"},
    {"FifoWithoutReader",      Setup::fifoWithoutReader,    "R H H H R R R H H - - -"},
    {"DeviceNode",             Setup::device,               "R W W W R R R W W - - -"},
    {"TheInputItselfWithForce",Setup::theInput,             "- U U U - - U U U - - -"},
    {"TheOtherOutput",         Setup::theOtherOutput,       "U U U U - - - - - - - -"},
    {"ClosedStandardStreams",  Setup::closedStreams,        "W W W W W R R W W R - -"},
    {"FileAppearsDuringTheRun",Setup::appearsDuringTheRun,  "R R R R R R - R R - - -"},
    {"FullFileSystem",         Setup::fullFileSystem,       "R R R R R R R R R - - -"},
    {"SigtermMidRun",          Setup::sigtermMidRun,        "T T T T T T - T T - - -"},
    {"TheInputThroughALinkWithForce", Setup::theInputThroughALink, "- U U U - - U U U - - -"},
    {"StdoutAppendsToTheInput",  Setup::stdoutAppendsToTheInput,      "O U O O - - U U U U U U", "standard output is "},
    {"StdoutReadsAndWritesTheInput", Setup::stdoutReadsAndWritesTheInput, "O U O O - - U U U U U U", "standard output is "},
    {"StdoutIsTheProcessingLog", Setup::stdoutIsTheProcessingLog,     "O U O O - - - - - - - -", "standard output is "},
    {"StderrAppendsToTheInput",  Setup::stderrAppendsToTheInput,      "U U U U - - U U U U U U"},
    {"StderrReadsAndWritesTheInput", Setup::stderrReadsAndWritesTheInput, "U U U U - - U U U U U U"},
    {"RegularFileSkipExisting", Setup::regularSkipExisting,     "K K K K - - - - - - - -", " kept (it exists)"},
    {"ReadOnlyFolderWithForce", Setup::readOnlyFolderForced,    "- - - - R R - - - - - -", " is read-only"},
    {"LongName",               Setup::longName,                 "- W W W W W - W W - - -"},
    {"NameTooLong",            Setup::nameTooLong,              "- R R R R R - R R - - -", "File name too long"},
    {"NulInTheConfiguration",  Setup::nulInTheConfiguration,    "- - - - - - - - - - R -", "a NUL byte at line "},
    {"FifoWithoutReaderInterrupted", Setup::fifoWithoutReaderInterrupted, "R H H H R R R H H - - -"},
    {"LinkLoop",               Setup::linkLoop,                 "U U U U R R R U U - - -", "symbolic link"},
};
// clang-format on

char expectedAt(const Row& row, Column c) { return row.expected[2 * c]; }

// A small scan with its configuration and PPS file, and one of the encoder model, made once.
struct Sources {
    TempDir dir;
    std::string scan, encScan;
    Sources() {
        const auto made = testsupport::runCli({"simulate", dir.file("plain"), "--duration", "0.5", "--points", "20", "-q"});
        const auto enc = testsupport::runCli(
            {"simulate", dir.file("enc"), "--duration", "0.5", "--points", "20", "-q", "--model", "encoder"});
        if (made.status != 0 || enc.status != 0) throw std::runtime_error("simulate failed: " + made.err + enc.err);
    }
    void copyInto(const std::string& to, bool encoder) const {
        const std::string from = dir.file(encoder ? "enc" : "plain");
        for (const char* name : {"scan.qks", "scan.user.qkpos", "scan.pps"})
            fs::copy_file(from + "/" + name, to + "/" + name);
    }
};
const Sources& sources() {
    static const Sources s;
    return s;
}

// What a directory holds: each entry's kind and, for a regular file, its bytes.
using Snapshot = std::map<std::string, std::string>;
Snapshot snapshot(const std::string& dir) {
    Snapshot s;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir, ec); it != fs::recursive_directory_iterator(); ++it) {
        struct stat st;
        const std::string path = it->path().string();
        if (::lstat(path.c_str(), &st) != 0) continue;
        std::string what = S_ISREG(st.st_mode)   ? "file:" + readFile(path)
                           : S_ISDIR(st.st_mode) ? "dir"
                           : S_ISLNK(st.st_mode) ? "link:" + fs::read_symlink(path).string()
                                                 : "node:" + std::to_string(st.st_mode & S_IFMT);
        s[path.substr(dir.size())] = what;
    }
    return s;
}

// A reader on a FIFO that takes whatever arrives until stopped.
class FifoReader {
public:
    explicit FifoReader(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_NONBLOCK)) {
        thread_ = std::thread([this] {
            char buf[65536];
            for (;;) {
                pollfd p{fd_, POLLIN, 0};
                ::poll(&p, 1, 20);
                const ssize_t n = ::read(fd_, buf, sizeof buf);
                if (n > 0) got_ += static_cast<std::size_t>(n);
                if (n <= 0 && stop_) break;
            }
        });
    }
    ~FifoReader() {
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }
    // What arrived, waiting up to 5 s for the first bytes (a little while when none are due).
    std::size_t got(bool due) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(due ? 5000 : 50);
        while (got_ == 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return got_;
    }

private:
    int fd_;
    std::atomic<bool> stop_{false};
    std::atomic<std::size_t> got_{0};
    std::thread thread_;
};

// One cell: the directory, the command's arguments and the name under test.
struct Cell {
    TempDir tmp;
    std::string dir = tmp.path();
    std::string target;  // the name under test; empty for a command that writes only to standard output
    std::vector<std::string> args;
    std::string fedInput;  // bytes for standard input, fed once the run has started
    std::string inputFile;  // standard input from this file
    std::string stdoutOnto; // standard output opened onto this file
    bool setColumn = false;
    std::string setDir;
};

std::string d(const Cell& c, const std::string& name) { return c.dir + "/" + name; }

bool onStandardOutput(Setup setup) {
    return setup == Setup::stdoutAppendsToTheInput || setup == Setup::stdoutReadsAndWritesTheInput ||
           setup == Setup::stdoutIsTheProcessingLog;
}

bool onStandardError(Setup setup) {
    return setup == Setup::stderrAppendsToTheInput || setup == Setup::stderrReadsAndWritesTheInput;
}

// A name of bytes bytes in all, ending in ext.
std::string nameOf(std::size_t bytes, char c, const std::string& ext) { return std::string(bytes - ext.size(), c) + ext; }

void buildCell(Cell& c, Column col, Setup setup) {
    const bool force = setup == Setup::regularForced || setup == Setup::hardLinkForced ||
                       setup == Setup::directoryForced || setup == Setup::theInput ||
                       setup == Setup::theInputThroughALink || setup == Setup::readOnlyFolderForced;
    const bool theInput = setup == Setup::theInput || setup == Setup::theInputThroughALink;
    const bool fed = setup == Setup::appearsDuringTheRun || setup == Setup::sigtermMidRun;
    const bool toStdout = onStandardOutput(setup) || onStandardError(setup);
    const bool needsScan = col != Simulate && col != Demo && col != Utm;
    if (needsScan) sources().copyInto(c.dir, col == Enc);
    // Read from a pipe that the test holds open, so that the run waits with its outputs open.
    const std::string scan = fed ? "/dev/stdin" : d(c, "scan.qks");
    if (fed && needsScan) c.fedInput = readFile(d(c, col == Pps ? "scan.pps" : "scan.qks"));
    const std::vector<std::string> small = {"--duration", "0.5", "--points", "20", "-q"};
    // Names at the limits: 255 bytes, the most a directory entry holds, and one more.
    const std::size_t longest = setup == Setup::nameTooLong ? 256 : 255;
    const bool longNames = setup == Setup::longName || setup == Setup::nameTooLong;
    switch (col) {
        case Ply:
            c.target = d(c, "scan.world.ply");
            c.args = {"transform", scan, "-q"};
            if (setup == Setup::theOtherOutput) c.args = {"transform", scan, "-q", "--report", c.target};
            if (fed) c.args = {"transform", scan, "-q", "-o", c.target};  // no default name for a stream
            break;
        case Csv:
        case Las: {
            const std::string ext = col == Csv ? ".csv" : ".las";
            c.target = longNames ? d(c, nameOf(longest, 'o', ext)) : d(c, "out" + ext);
            if (theInput) {
                c.target = d(c, "in" + ext);
                fs::copy_file(d(c, "scan.qks"), c.target);
                c.args = {"transform", c.target, "-o", c.target, "-q"};
            } else if (toStdout && col == Csv) {
                c.args = {"transform", scan, "-o", "-", "--format", "csv", "-q"};
            } else {
                c.args = {"transform", scan, "-o", c.target, "-q"};
                if (setup == Setup::theOtherOutput) c.args.insert(c.args.end(), {"--report", c.target});
            }
            break;
        }
        case Report:
            c.target = theInput ? d(c, "scan.qks") : longNames ? d(c, nameOf(longest, 'r', ".json")) : d(c, "report.json");
            c.args = {"transform", scan, "-o", d(c, "cloud.csv"), "--report", c.target, "-q"};
            if (setup == Setup::theOtherOutput) {
                c.target.clear();
                c.args = {"transform", scan, "-o", "-", "--report", "/dev/stdout", "--format", "csv", "-q"};
            }
            break;
        case Simulate:
        case Demo:
            c.setColumn = true;
            // Long names lie below a folder the run makes, which a failed run removes again.
            c.setDir = setup == Setup::longName      ? d(c, "set/" + nameOf(245, 's', ""))
                       : setup == Setup::nameTooLong ? d(c, "set/" + nameOf(256, 's', "") + "/inner")
                                                     : d(c, "set");
            // The demo's processing log is one of its set files, and one an earlier version did not check.
            c.target = c.setDir + (col == Simulate ? "/scan.qks" : "/scan.log");
            c.args = {col == Simulate ? "simulate" : "demo", c.setDir};
            c.args.insert(c.args.end(), small.begin(), small.end());
            break;
        case Enc:
            c.target = d(c, "scan.enc");
            if (theInput) fs::rename(d(c, "scan.qks"), c.target);  // its entry scan.qks gives scan.enc
            c.args = {"enc", theInput ? c.target : scan, "-q"};
            break;
        case Pps:
            c.target = theInput ? d(c, "scan.pps") : longNames ? d(c, nameOf(longest, 'p', ".csv")) : d(c, "pulses.csv");
            c.args = {"pps", fed ? "-" : d(c, "scan.pps"), "-o", c.target};
            if (toStdout) c.args = {"pps", d(c, "scan.pps")};
            break;
        case Lines:
            c.target = theInput ? d(c, "scan.qks") : longNames ? d(c, nameOf(longest, 'l', ".csv")) : d(c, "lines.csv");
            c.args = {"lines", scan, "-o", c.target, "-q"};
            if (toStdout) c.args = {"lines", scan, "-q"};
            break;
        case Info:
            c.args = {"info", scan};
            break;
        case Sensors:
            c.target = d(c, "scan.user.qkpos");  // the file it reads beside the scan
            c.args = {"sensors", scan};
            break;
        case Utm:
            c.inputFile = d(c, "points.txt");
            writeFile(c.inputFile, "50 12 9\n");
            c.args = {"utm"};
            break;
        case kColumns:
            break;
    }
    if (force && col != Enc) c.args.push_back("--force");  // enc has none: an encoder file is always kept
    if (setup == Setup::regularSkipExisting) {  // not quiet: what is kept is said
        c.args.erase(std::remove(c.args.begin(), c.args.end(), "-q"), c.args.end());
        c.args.push_back("--skip-existing");
    }
    // The input named through a link to its folder: another spelling of the same file.
    if (setup == Setup::theInputThroughALink) {
        fs::create_directory_symlink(c.dir, d(c, "alias"));
        c.args[1] = d(c, "alias") + c.args[1].substr(c.dir.size());
    }
    // Standard output or error opened onto the file the command reads: the sensors'
    // configuration, utm's points, the PPS file, else the scan; or onto the processing log.
    if (toStdout) {
        c.stdoutOnto = setup == Setup::stdoutIsTheProcessingLog ? d(c, "scan.log")
                       : col == Sensors                         ? d(c, "scan.user.qkpos")
                       : col == Utm                             ? c.inputFile
                       : col == Pps                             ? d(c, "scan.pps")
                                                                : d(c, "scan.qks");
        c.target = c.stdoutOnto;
        if (setup == Setup::stdoutIsTheProcessingLog) writeFile(c.stdoutOnto, "");
    }
}

// Makes the hostile thing at the cell's name; false when it cannot be made here (mknod refused).
bool prepare(Cell& c, Setup setup) {
    if (c.target.empty() || onStandardOutput(setup) || onStandardError(setup)) return true;
    // Nothing is at a long name: the set's folders are the run's to make.
    if (setup == Setup::longName || setup == Setup::nameTooLong) return true;
    if (setup != Setup::linkLoop || !c.setColumn) fs::create_directories(fs::path(c.target).parent_path());
    switch (setup) {
        case Setup::regular:
        case Setup::regularForced:
        case Setup::regularSkipExisting:
            writeFile(c.target, "old\n");
            break;
        case Setup::readOnlyFolderForced:
            writeFile(c.target, "old\n");
            ::chmod(fs::path(c.target).parent_path().c_str(), 0555);
            break;
        case Setup::directoryForced:
            fs::create_directory(c.target);
            writeFile(c.target + "/keep", "kept\n");
            break;
        case Setup::symlink:
            writeFile(d(c, "link-target"), "target\n");
            fs::create_symlink(d(c, "link-target"), c.target);
            break;
        case Setup::danglingSymlink:
            fs::create_symlink(d(c, "nowhere"), c.target);
            break;
        case Setup::linkLoop: {
            const std::string at = c.setColumn ? c.setDir : c.target;
            fs::create_symlink(at + ".b", at);
            fs::create_symlink(at, at + ".b");
            break;
        }
        case Setup::hardLinkForced:
            writeFile(d(c, "other-name"), "old\n");
            fs::create_hard_link(d(c, "other-name"), c.target);
            break;
        case Setup::fifoWithReader:
        case Setup::fifoWithoutReader:
        case Setup::fifoWithoutReaderInterrupted:
            ::mkfifo(c.target.c_str(), 0644);
            break;
        case Setup::device:
            if (::mknod(c.target.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) return false;  // the null device
            break;
        case Setup::nulInTheConfiguration: {
            // Inside the sixth element: qk, sensors, sensor, sensor:id, sensor:resolution, sensor:use.
            std::string text = readFile(c.target);
            std::size_t at = 0;
            for (int starts = 0; starts < 6; ++at)
                if (text[at] == '<' && std::isalpha(static_cast<unsigned char>(text[at + 1]))) ++starts;
            text.insert(at + 2, 1, '\0');
            writeFile(c.target, text);
            break;
        }
        default:
            break;
    }
    return true;
}

bool hasTemporary(const std::string& dir) {
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir, ec); it != fs::recursive_directory_iterator(); ++it)
        if (it->path().filename().string().find(".tmp-") != std::string::npos) return true;
    return false;
}

// Waits until the run has its outputs open (a temporary or staging directory exists).
bool waitForTemporary(const std::string& dir, Spawned& run) {
    for (int i = 0; i < 4000; ++i) {
        if (hasTemporary(dir)) return true;
        if (run.waitFor(5)) return false;
    }
    return false;
}

void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

class FileSafetyTable : public ::testing::TestWithParam<Row> {};

TEST_P(FileSafetyTable, EveryCommandAgainstTheSetup) {
    const Row& row = GetParam();
    for (int ci = 0; ci < kColumns; ++ci) {
        const Column col = static_cast<Column>(ci);
        const char want = expectedAt(row, col);
        if (want == '-') continue;
        SCOPED_TRACE(std::string(row.name) + " / " + kColumnNames[col]);
        Cell c;
        buildCell(c, col, row.setup);
        if (!prepare(c, row.setup)) GTEST_SKIP() << "mknod is not permitted here";
        const Snapshot before = snapshot(c.dir);

        SpawnOptions options;
        const bool fed = row.setup == Setup::sigtermMidRun || row.setup == Setup::appearsDuringTheRun;
        if (fed) options.input = SpawnOptions::Input::pipe;
        if (row.setup == Setup::closedStreams) {
            options.input = SpawnOptions::Input::closed;
            options.closeStdout = true;
        }
        if (row.setup == Setup::fullFileSystem) options.fileSizeLimit = 0;  // every write to a file: EFBIG
        if (!c.inputFile.empty()) {
            options.input = SpawnOptions::Input::file;
            options.inputFile = c.inputFile;
        }
        (onStandardError(row.setup) ? options.errorFile : options.outputFile) = c.stdoutOnto;
        options.outputAppends = row.setup == Setup::stdoutAppendsToTheInput;
        options.errorAppends = row.setup == Setup::stderrAppendsToTheInput;
        std::unique_ptr<FifoReader> reader;
        if (row.setup == Setup::fifoWithReader) reader = std::make_unique<FifoReader>(c.target);

        // A set waits, staged, for this lock before it is put in place; a scan, for its bytes.
        testsupport::DirectoryLock lock(fed ? c.dir : std::string());
        Spawned run(c.args, options);
        if (fed) {
            ASSERT_TRUE(waitForTemporary(c.dir, run)) << run.err();
            if (row.setup == Setup::sigtermMidRun) {
                run.signal(SIGTERM);
            } else {
                fs::create_directories(fs::path(c.target).parent_path());
                writeFile(c.target, "appeared\n");
            }
        }
        lock.release();
        if (!c.fedInput.empty()) run.feed(c.fedInput);
        run.closeInput();
        const int ending = row.setup == Setup::fifoWithoutReaderInterrupted ? SIGINT : SIGTERM;
        if (want == 'H') {
            // Still waiting, having said so and done nothing else; then ended.
            EXPECT_FALSE(run.waitFor(500)) << run.err();
            run.signal(ending);
        }
        run.finish();
        if (row.setup == Setup::readOnlyFolderForced) ::chmod(fs::path(c.target).parent_path().c_str(), 0755);
        const Snapshot after = snapshot(c.dir);
        const std::string targetKey = c.target.empty() ? "" : c.target.substr(c.dir.size());

        switch (want) {
            case 'W':
                EXPECT_EQ(run.status(), 0) << run.err();
                if (row.setup == Setup::fifoWithReader) { EXPECT_GT(reader->got(true), 0u); }
                if (row.setup == Setup::device) { EXPECT_EQ(after.at(targetKey), before.at(targetKey)); }
                if (!targetKey.empty() && row.setup != Setup::fifoWithReader && row.setup != Setup::device) {
                    ASSERT_TRUE(after.count(targetKey));
                    EXPECT_EQ(after.at(targetKey).rfind("file:", 0), 0u);
                    EXPECT_NE(after.at(targetKey), "file:old\n");
                    EXPECT_GT(after.at(targetKey).size(), 5u);
                }
                break;
            case 'R':
                EXPECT_EQ(run.status(), 1) << run.err();
                EXPECT_NE(run.err().find("qkworld: error: "), std::string::npos) << run.err();
                break;
            case 'U':
                EXPECT_EQ(run.status(), 2) << run.err();
                break;
            case 'K':
                EXPECT_EQ(run.status(), 0) << run.err();
                EXPECT_NE((run.out() + run.err()).find("kept"), std::string::npos) << run.out() << run.err();
                break;
            case 'H':
                EXPECT_FALSE(c.setColumn);
                EXPECT_EQ(run.err(), "qkworld: waiting for a process to read " + c.target + "\n");
                EXPECT_EQ(run.signalled(), ending) << run.err();
                EXPECT_FALSE(fs::exists(d(c, "scan.log")));  // the transform never started
                break;
            case 'T':
                EXPECT_EQ(run.signalled(), SIGTERM) << run.err();
                break;
            case 'O':
                EXPECT_EQ(run.status(), 0) << run.err();
                EXPECT_EQ(run.out(), "");
                break;
        }
        if (row.setup == Setup::fifoWithReader && want != 'W') { EXPECT_EQ(reader->got(false), 0u); }
        if (want != 'O') { EXPECT_NE(run.err().find(row.says), std::string::npos) << run.err(); }
        // A loop is named as one where the command looks beyond the link.
        if (row.setup == Setup::linkLoop && (c.setColumn || col == Enc)) {
            EXPECT_NE(run.err().find("a loop of symbolic links"), std::string::npos) << run.err();
        }

        // Nothing else lost: whatever was there is there as it was, but the name written, and
        // the processing log, which a run that goes ahead writes anew.
        for (const auto& [name, what] : before) {
            if (want == 'W' && name == targetKey) continue;
            if (want == 'O' && name == "/scan.log") continue;
            ASSERT_TRUE(after.count(name)) << name << " is gone";
            EXPECT_EQ(after.at(name), what) << name << " changed";
        }
        if (row.setup == Setup::appearsDuringTheRun) { EXPECT_EQ(after.at(targetKey), "file:appeared\n"); }
        if (want != 'W' && !targetKey.empty() && !before.count(targetKey) && row.setup != Setup::appearsDuringTheRun) {
            EXPECT_FALSE(after.count(targetKey)) << "made although refused";
        }
        if (c.setColumn && want != 'W' && !before.count("/set")) { EXPECT_FALSE(after.count("/set")); }
        // A name no directory entry holds is refused before any work: the library wrote no log.
        if (row.setup == Setup::nameTooLong) { EXPECT_FALSE(after.count("/scan.log")); }
        EXPECT_FALSE(hasTemporary(c.dir)) << "a temporary file or staging directory is left";
        // A closed standard output is never taken by another file: the log holds no points.
        if (after.count("/scan.log")) {
            EXPECT_EQ(after.at("/scan.log").find("line,pixel"), std::string::npos);
            EXPECT_EQ(after.at("/scan.log").find("file:ply"), std::string::npos);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Setups, FileSafetyTable, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

}  // namespace
