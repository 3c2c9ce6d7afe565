// The names of the files beside a scan, and the processing log's bytes on disk.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <string>

#include "support/ScanBuilder.h"
#include "support/TempDir.h"
#include "host/qktools.h"
#include "world/DynamicWorld.h"

namespace {

using testsupport::fileExists;
using testsupport::readFile;
using testsupport::TempDir;
using testsupport::writeFile;

// Makes createLogName reachable; naming and logging need no reader.
class LogWorld : public DynamicWorld {
public:
    // The null reader is enough here because no test built on this class reads a scan. The flag
    // decides whether openLog may create a file at all.
    explicit LogWorld(bool logging) : DynamicWorld(nullptr, logging) {}
    using DynamicWorld::createLogName;
};

// Paths come from TempDir as byte strings while openLog takes wide names, so each path passes
// through here on its way in.
std::wstring widen(const std::string& s) {
    std::wstring out;
    qksdll::QKConvert::UTF8_to_UTF16(s, out);
    return out;
}

std::string narrow(const std::wstring& s) {
    std::string out;
    qksdll::QKConvert::UTF16_to_UTF8(s, out);
    return out;
}

struct NameCase {
    const wchar_t* scan;
    const wchar_t* sensorFile;
    const wchar_t* logFile;
};

// Both slash kinds end a folder name, so the dot in data.old is never taken for an extension. Only
// the last dot of the final component counts: a.b.qks becomes a.b.log. A trailing dot is an empty
// extension and is replaced, and a name without a dot, even an empty one, just gets the suffix.
TEST(WorldFileNames, ExtensionIsReplacedInTheLastPathComponentOnly) {
    const NameCase cases[] = {
        {L"C:\\scans\\a.qks", L"C:\\scans\\a.user.qkpos", L"C:\\scans\\a.log"},
        {L"D:\\scans\\line7.qks", L"D:\\scans\\line7.user.qkpos", L"D:\\scans\\line7.log"},
        {L"scan", L"scan.user.qkpos", L"scan.log"},
        {L"", L".user.qkpos", L".log"},
        {L"C:\\data.old\\scan", L"C:\\data.old\\scan.user.qkpos", L"C:\\data.old\\scan.log"},
        {L"/data.old/scan", L"/data.old/scan.user.qkpos", L"/data.old/scan.log"},
        {L"/data/a.b.qks", L"/data/a.b.user.qkpos", L"/data/a.b.log"},
        {L"/data.d/sub\\x.qks", L"/data.d/sub\\x.user.qkpos", L"/data.d/sub\\x.log"},
        {L"scan.", L"scan.user.qkpos", L"scan.log"},
        {L"/data/", L"/data/.user.qkpos", L"/data/.log"},
        {L"/d/\u00fcber.qks", L"/d/\u00fcber.user.qkpos", L"/d/\u00fcber.log"},
    };
    // Logging can stay off, since the names are worked out without opening a file.
    LogWorld world(false);
    // Compared as UTF-8: valgrind misreads the vectorised wide-string compare.
    for (const NameCase& c : cases) {
        EXPECT_EQ(narrow(world.createSensorFileName(c.scan)), narrow(c.sensorFile)) << narrow(c.scan);
        EXPECT_EQ(narrow(world.createLogName(c.scan)), narrow(c.logFile)) << narrow(c.scan);
    }
}

// gtest builds a new fixture for each test, so each starts in its own folder with no log there.
// logPath is where a log opened for scanPath has to appear; the two must keep the same stem.
class WorldLog : public ::testing::Test {
protected:
    TempDir dir;
    std::string scanPath() const { return dir.file("line7.qks"); }
    std::string logPath() const { return dir.file("line7.log"); }
};

TEST_F(WorldLog, LinesEndInCrLfAndReachTheFileWhenTheWorldIsDestroyed) {
    {
        LogWorld world(true);
        ASSERT_TRUE(world.openLog(widen(scanPath())));
        world.printfLog("abc");
        const char* empty = "";
        world.printfLog(empty, 0);  // an empty format writes the line end alone
        world.printfLog("Sensor %s found => use = %s", "PosXYZ", "true");
        // 2.5 in a field of five with two decimals comes out as " 2.50". The line feed inside the
        // argument stays a bare one, because only the end of a message gets CR LF.
        world.printfLog("%d|%5.2f|%s", -3, 2.5, "x\ny");
    }
    EXPECT_EQ(readFile(logPath()), "abc\r\n"
                                   "\r\n"
                                   "Sensor PosXYZ found => use = true\r\n"
                                   "-3| 2.50|x\ny\r\n");
}

TEST_F(WorldLog, ExactBytesOfSingleMessages) {
    struct Case {
        const char* message;
        std::string bytes;
    };
    // Both cases log to the same path, so the second also depends on truncation: were the first
    // log kept, the file would hold abc and two line ends instead of one.
    const Case cases[] = {{"abc", "abc\r\n"}, {"", "\r\n"}};
    for (const Case& c : cases) {
        {
            LogWorld world(true);
            ASSERT_TRUE(world.openLog(widen(scanPath())));
            world.printfLog("%s", c.message);
        }
        EXPECT_EQ(readFile(logPath()), c.bytes);
    }
}

TEST_F(WorldLog, AnOldLogIsTruncated) {
    // The old content is 5011 bytes and the new log 5, so writing over the start without
    // truncating would leave a long tail and fail the comparison.
    writeFile(logPath(), std::string(5000, 'o') + "\r\nold run\r\n");
    {
        LogWorld world(true);
        ASSERT_TRUE(world.openLog(widen(scanPath())));
        world.printfLog("new");
    }
    EXPECT_EQ(readFile(logPath()), "new\r\n");
}

TEST_F(WorldLog, OpeningAgainKeepsTheOpenFile) {
    {
        LogWorld world(true);
        ASSERT_TRUE(world.openLog(widen(scanPath())));
        world.printfLog("one");
        // True here means that a log is open, not that it belongs to the scan just named: the
        // first file stays in use and other.log is never made.
        EXPECT_TRUE(world.openLog(widen(dir.file("other.qks"))));
        // The same name again, this time through a pointer. Opening the file afresh would truncate
        // it and lose "one".
        EXPECT_TRUE(world.openLog(widen(scanPath()).c_str()));
        world.printfLog("two");
    }
    EXPECT_EQ(readFile(logPath()), "one\r\ntwo\r\n");
    EXPECT_FALSE(fileExists(dir.file("other.log")));
}

TEST_F(WorldLog, NothingIsCreatedWhenLoggingIsOff) {
    // The file exists beforehand, so an open that truncated it would show even if nothing were
    // written afterwards.
    writeFile(logPath(), "kept");
    {
        LogWorld world(false);
        EXPECT_FALSE(world.openLog(widen(scanPath())));
        EXPECT_FALSE(world.openLog(widen(dir.file("fresh.qks")).c_str()));
        world.printfLog("dropped");
        EXPECT_FALSE(world.log.is_open());
    }
    EXPECT_EQ(readFile(logPath()), "kept");
    EXPECT_FALSE(fileExists(dir.file("fresh.log")));
}

TEST_F(WorldLog, ALogThatCannotBeOpenedDropsMessagesAndALaterOpenTriesAgain) {
    const std::string missingDir = dir.file("not-yet");
    const std::string scan = missingDir + "/s.qks";
    {
        LogWorld world(true);
        // The folder does not exist yet, so the open fails. That failure must not be remembered,
        // as the same call has to succeed once the folder is there. The message in between is
        // dropped, not held back for the later file.
        EXPECT_FALSE(world.openLog(widen(scan)));
        world.printfLog("lost");
        ASSERT_EQ(0, ::mkdir(missingDir.c_str(), 0700));
        EXPECT_TRUE(world.openLog(widen(scan)));
        world.printfLog("kept");
    }
    EXPECT_EQ(readFile(missingDir + "/s.log"), "kept\r\n");
}

TEST_F(WorldLog, EachLineReachesTheFileAtOnce) {
    LogWorld world(true);
    ASSERT_TRUE(world.openLog(widen(scanPath())));
    world.printfLog("first");
    // The world is still alive at this point, so the line must have been flushed by printfLog
    // itself and not by the closing of the file.
    EXPECT_EQ(readFile(logPath()), "first\r\n") << "a host killed now keeps the line";
    world.printfLog("second");
    EXPECT_EQ(readFile(logPath()), "first\r\nsecond\r\n");
}

// Something planted under the log's name is left as it is and no log is kept: the log
// never writes through a link or into a FIFO, and never waits for one.
TEST_F(WorldLog, ALogNameThatIsNoPlainFileIsLeftAlone) {
    const std::string victim = dir.file("victim.txt");
    const std::string missing = dir.file("missing.txt");
    struct Case {
        const char* what;
        // An ASSERT inside one of these lambdas returns from the lambda only. A failed plant marks
        // the test as failed, but the loop goes on with the case.
        std::function<void()> plant;
    };
    const Case cases[] = {
        {"symbolic link to a file", [&] { ASSERT_EQ(::symlink(victim.c_str(), logPath().c_str()), 0); }},
        {"dangling symbolic link", [&] { ASSERT_EQ(::symlink(missing.c_str(), logPath().c_str()), 0); }},
        {"hard link", [&] { ASSERT_EQ(::link(victim.c_str(), logPath().c_str()), 0); }},
        {"FIFO", [&] { ASSERT_EQ(::mkfifo(logPath().c_str(), 0600), 0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeFile(victim, "precious");
        // The calls that plant something fail if the name is taken, so the unlink at the end of
        // each round is needed for the next one.
        c.plant();
        // In a child, so that a log that waits on the FIFO is killed instead of hanging the test.
        const pid_t pid = fork();
        if (pid == 0) {
            // Nothing handles SIGALRM, so it ends a child that is still blocked after 20 seconds.
            // The parent then finds WIFEXITED false.
            alarm(20);
            LogWorld world(true);
            const bool opened = world.openLog(widen(scanPath()));
            world.printfLog("log line");
            // The exit code is turned round: 0 says the log was refused. _exit runs no destructors
            // or exit handlers, so the child does not go through the test program's own shutdown.
            _exit(opened ? 1 : 0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status)) << "the log waited";
        EXPECT_EQ(WEXITSTATUS(status), 0) << "no log is kept";
        EXPECT_EQ(readFile(victim), "precious");
        EXPECT_FALSE(fileExists(missing));
        ::unlink(logPath().c_str());
    }

    // A FIFO that a reader holds open is refused too, and gets nothing.
    ASSERT_EQ(::mkfifo(logPath().c_str(), 0600), 0);
    // O_NONBLOCK lets this open return with no writer present. With a reader in place a
    // non-blocking open for writing would succeed too, so the log has to refuse the FIFO for what
    // it is, not because the open fails.
    const int reader = ::open(logPath().c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    {
        LogWorld world(true);
        EXPECT_FALSE(world.openLog(widen(scanPath())));
        world.printfLog("log line");
    }
    char byte;
    // With no writer left, read gives 0 for end of file; 1 would mean that a byte of the log had
    // arrived.
    EXPECT_LE(::read(reader, &byte, 1), 0);
    ::close(reader);
}

TEST_F(WorldLog, ANullNameOpensNothing) {
    LogWorld world(true);
    // Logging is on, so the refusal comes from the null name alone.
    EXPECT_FALSE(world.openLog(static_cast<const wchar_t*>(nullptr)));
    EXPECT_FALSE(world.log.is_open());
}

TEST_F(WorldLog, ALongMessageIsCutToTheBuffer) {
    const std::string fits(65535, 'a');
    // These are 65539 characters, four over what a message can hold, so exactly TAIL is lost. The
    // line end is added after the cut, which keeps the next message on a line of its own.
    const std::string tooLong = std::string(65535, 'b') + "TAIL";
    {
        LogWorld world(true);
        ASSERT_TRUE(world.openLog(widen(scanPath())));
        world.printfLog("%s", fits.c_str());
        world.printfLog("%s", tooLong.c_str());
        world.printfLog("after");
    }
    EXPECT_EQ(readFile(logPath()), fits + "\r\n" + std::string(65535, 'b') + "\r\nafter\r\n");
}

TEST_F(WorldLog, TheLogNameIsWrittenAsUtf8) {
    const std::wstring scan = widen(dir.path()) + L"/\u00fcber \u20ac.qks";
    {
        LogWorld world(true);
        ASSERT_TRUE(world.openLog(scan));
        world.printfLog("x");
    }
    // The literal is split because a hex escape takes in every hex digit that follows, and the b
    // and e of "ber" are such digits.
    EXPECT_EQ(readFile(dir.file("\xc3\xbc" "ber \xe2\x82\xac.log")), "x\r\n");
}

// The library installed by a host program, against names a scan file chose: the log is
// never a file the run reads, nothing named after an entry is written or read through a
// link out of the scan's folder, and a log refused or cut short says so (logWarning).
TEST(WorldLogInstalled, TheLogNeverReplacesAnInputNorLeavesTheScansFolder) {
    struct Case {
        const char* what;
        const char* scanName;    // in the case's folder
        const char* entry;       // the scan's one file entry; null: none (the scan is its own entry)
        const char* victim;      // a file that must keep its bytes
        bool fullDisk;           // every write to a file fails (EFBIG)
        const char* warning;     // words logWarning holds; empty: none
    };
    // In the first two cases replacing the extension leads back to the scan: run.log and the entry
    // run both give run.log. The entry sub/part.qks would have its log at outside/part.log,
    // reached through the link.
    const Case cases[] = {
        {"a scan named as its own log", "run.log", nullptr, "run.log", false, "it is the scan"},
        {"an entry named as the log of the opened scan", "run.log", "run", "run.log", false, "it is the scan"},
        {"an entry's folder linked out of the scan's", "scan.qks", "sub/part.qks", "outside/part.log", false,
         "symbolic link out of the scan's folder"},
        {"an entry in a real subfolder", "scan.qks", "in/part.qks", "scan.qks", false, ""},
        {"a full disk", "scan.qks", nullptr, "scan.qks", true, "not written in full"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        qks::ScanData scan = testsupport::makeScan(2, 3);
        if (c.entry != nullptr) scan.files.push_back({c.entry, 2, 0});
        std::filesystem::create_directories(dir.file("d/in"));
        std::filesystem::create_directories(dir.file("outside"));
        // A relative link target is resolved from the folder that holds the link, so ../outside
        // seen from d is the outside folder beside it.
        std::filesystem::create_directory_symlink("../outside", dir.file("d/sub"));
        const std::string path = testsupport::writeScan(dir, "d/" + std::string(c.scanName), scan);
        // The configuration beside the linked entry is not to be read.
        writeFile(dir.file("outside/part.log"), "precious");
        writeFile(dir.file("outside/part.user.qkpos"), "<Sensors/>");
        // Searching backwards from position 0 can match only at the start, which makes this a
        // prefix test. Victims under outside/ lie in the temporary folder itself, the others in d
        // with the scan.
        const std::string victim =
            std::string(c.victim).rfind("outside/", 0) == 0 ? dir.file(c.victim) : dir.file("d/" + std::string(c.victim));
        const std::string before = readFile(victim);
        // In a child, so that the file size limit stays there.
        int pipeFds[2];
        ASSERT_EQ(::pipe(pipeFds), 0);
        const pid_t pid = fork();
        if (pid == 0) {
            ::close(pipeFds[0]);
            if (c.fullDisk) {
                // A write past the size limit raises SIGXFSZ, which would kill the child. Once it
                // is ignored the write fails with EFBIG and the world can report it. The limit
                // does not apply to pipes, so the answer still gets through.
                std::signal(SIGXFSZ, SIG_IGN);
                const rlimit none{0, 0};
                ::setrlimit(RLIMIT_FSIZE, &none);
            }
            std::string said;
            {
                testsupport::ReaderPtr reader = testsupport::openScanFile(path);
                DynamicWorld* world = DynamicInstall(reader.get(), true);
                said = world == nullptr ? "not installed" : world->logWarning();
                if (world != nullptr && !narrow(world->FileName()).empty()) said += " [configuration read]";
            }
            if (::write(pipeFds[1], said.data(), said.size()) < 0) _exit(2);
            _exit(0);
        }
        ::close(pipeFds[1]);
        std::string said;
        char buf[4096];
        // The loop ends at end of file, which comes only because the parent has closed its own
        // write end and the child exits. Reading before waitpid also means the child cannot hang
        // on a full pipe.
        for (ssize_t n; (n = ::read(pipeFds[0], buf, sizeof buf)) > 0;) said.append(buf, static_cast<std::size_t>(n));
        ::close(pipeFds[0]);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << said;
        EXPECT_EQ(readFile(victim), before);
        EXPECT_EQ(readFile(dir.file("outside/part.log")), "precious");
        EXPECT_EQ(said.find("[configuration read]"), std::string::npos) << said;
        // Without an expected warning the answer must be empty, which also rules out "not
        // installed". Otherwise the words need only occur somewhere in it.
        if (*c.warning == '\0') {
            EXPECT_EQ(said, "");
        } else {
            EXPECT_NE(said.find(c.warning), std::string::npos) << said;
        }
    }
}

}  // namespace
