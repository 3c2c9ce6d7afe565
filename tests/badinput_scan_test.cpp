// Hostile scan files: every truncation, broken fields, huge counts, odd numbers and text.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "standin/ScanData.h"
#include "support/MemoryLimit.h"
#include "support/ScanBuilder.h"
#include "support/TempDir.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Byte offsets of the fixed part of a version 1 file.
constexpr std::size_t kVersion = 4;
constexpr std::size_t kRecordSize = 16;
constexpr std::size_t kPixels = 24;
constexpr std::size_t kFlags = 28;
constexpr std::size_t kReserved = 29;
constexpr std::size_t kModelLength = 32;

qks::ScanData validScan() {
    qks::ScanData scan;
    scan.pixelsPerLine = 2;
    scan.hasHeader = true;
    scan.modelName = "model";
    scan.longKeys = {{1, 5}, {2, 6}};
    scan.doubleKeys = {{3, 0.5}};
    scan.files = {{"a.qks", 1, 0}, {"b.qks", 1, 1}};
    for (int i = 0; i < 2; ++i) {
        qks::ScanLine line;
        if (i == 0) {
            QKLineRecord record{};
            record.timeStamp = 1000;
            line.setRecord(record, scan.lineRecordSize);
        }
        line.lineValue = i;
        scan.lines.push_back(line);
        scan.points.push_back({1, 2, 3, 4});
        scan.points.push_back({5, 6, 7, 8});
    }
    return scan;
}

Bytes serialize(const qks::ScanData& scan) {
    Bytes out;
    std::string message;
    EXPECT_EQ(qks::SerializeScan(scan, out, message), qks::QKS_OK) << message;
    return out;
}

void putU32(Bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b.at(at + i) = static_cast<std::uint8_t>(v >> (8 * i));
}

// Offset of the longKeys count: after the model name and the 16 matrix doubles.
std::size_t longKeysAt(const Bytes& b) {
    std::uint32_t nameLength = 0;
    std::memcpy(&nameLength, b.data() + kModelLength, 4);
    return kModelLength + 4 + nameLength + 16 * 8;
}

qks::qkserr_t parse(const Bytes& b, std::string* message = nullptr) {
    qks::ScanData out;
    std::string text;
    const qks::qkserr_t e = qks::ParseScan(b.data(), b.size(), out, text);
    if (e != qks::QKS_OK) {
        EXPECT_FALSE(text.empty()) << "a rejection names its field";
    }
    if (message) *message = text;
    return e;
}

TEST(BadScanFile, EveryTruncationIsRejectedAsTruncated) {
    const Bytes whole = serialize(validScan());
    ASSERT_EQ(parse(whole), qks::QKS_OK);
    for (std::size_t n = 0; n < whole.size(); ++n) {
        const Bytes cut(whole.begin(), whole.begin() + static_cast<long>(n));
        const qks::qkserr_t e = parse(cut);
        // A piece shorter than the magic may equally be called "not a scan file".
        if (n < 4 && e == qks::QKS_ERR_MAGIC) continue;
        EXPECT_EQ(e, qks::QKS_ERR_TRUNCATED) << "cut at byte " << n;
    }
}

// A written file is exactly as long as its fields: header keys once gave trailing zero bytes.
TEST(BadScanFile, WrittenFileWithHeaderKeysReadsBack) {
    testsupport::TempDir dir;
    qks::ScanData scan = validScan();
    scan.longKeys = {{11333, 10}, {11334, 30}, {11335, 15}};
    std::string message;
    ASSERT_EQ(qks::WriteScanFile(dir.file("k.qks"), scan, message), qks::QKS_OK) << message;
    qks::ScanData back;
    ASSERT_EQ(qks::ReadScanFile(dir.file("k.qks"), back, message), qks::QKS_OK) << message;
    EXPECT_EQ(back.longKeys, scan.longKeys);
    EXPECT_EQ(serialize(back).size(), testsupport::readFile(dir.file("k.qks")).size());
}

TEST(BadScanFile, TrailingByteIsRejected) {
    Bytes b = serialize(validScan());
    b.push_back(0);
    EXPECT_EQ(parse(b), qks::QKS_ERR_TRAILING);
}

struct FieldCase {
    const char* what;
    void (*patch)(Bytes&);
    qks::qkserr_t expected;
};

// One broken field each; the rest of the file stays well-formed.
const FieldCase kFieldCases[] = {
    {"magic", [](Bytes& b) { b[3] = 'G'; }, qks::QKS_ERR_MAGIC},
    {"version 0", [](Bytes& b) { putU32(b, kVersion, 0); }, qks::QKS_ERR_VERSION},
    {"version 2", [](Bytes& b) { putU32(b, kVersion, 2); }, qks::QKS_ERR_VERSION},
    {"record size 19", [](Bytes& b) { putU32(b, kRecordSize, 19); }, qks::QKS_ERR_RANGE},
    {"record size 4097", [](Bytes& b) { putU32(b, kRecordSize, 4097); }, qks::QKS_ERR_RANGE},
    {"record size 0xFFFFFFFF", [](Bytes& b) { putU32(b, kRecordSize, 0xFFFFFFFFu); }, qks::QKS_ERR_RANGE},
    {"pixels 1000001", [](Bytes& b) { putU32(b, kPixels, 1000001); }, qks::QKS_ERR_RANGE},
    {"pixels 0xFFFFFFFF", [](Bytes& b) { putU32(b, kPixels, 0xFFFFFFFFu); }, qks::QKS_ERR_RANGE},
    {"flag bit 2", [](Bytes& b) { b[kFlags] |= 4; }, qks::QKS_ERR_RANGE},
    {"flag bit 7", [](Bytes& b) { b[kFlags] |= 0x80; }, qks::QKS_ERR_RANGE},
    {"reserved byte", [](Bytes& b) { b[kReserved + 2] = 1; }, qks::QKS_ERR_RANGE},
    {"duplicate long key", [](Bytes& b) { putU32(b, longKeysAt(b) + 4 + 8, 1); }, qks::QKS_ERR_DUPLICATE},
};

TEST(BadScanFile, BrokenFieldsGiveTheirError) {
    const Bytes whole = serialize(validScan());
    for (const FieldCase& c : kFieldCases) {
        Bytes b = whole;
        c.patch(b);
        std::string message;
        EXPECT_EQ(parse(b, &message), c.expected) << c.what << ": " << message;
    }
}

// Counts far beyond the bytes that follow: rejected at once, nothing allocated for them.
TEST(BadScanFile, HugeCountsAreRejectedWithoutAllocating) {
    qks::ScanData empty;
    const Bytes base = serialize(empty);
    const std::size_t longKeys = longKeysAt(base);
    const std::size_t doubleKeys = longKeys + 4;
    const std::size_t fileCount = doubleKeys + 4;
    const std::size_t firstFile = fileCount + 4;
    const std::size_t lineCount = firstFile + 4;
    ASSERT_EQ(lineCount + 4, base.size());

    struct Case {
        const char* what;
        std::size_t at;
        std::uint32_t value;
        bool rangeRule;  // the format bounds this count; otherwise only the bytes do
    } cases[] = {
        {"model name length", kModelLength, 0xFFFFFFFFu, true},
        {"long key count", longKeys, 0xFFFFFFFFu, true},
        {"long key count 65537", longKeys, 65537, true},
        {"double key count", doubleKeys, 0xFFFFFFFFu, true},
        {"file count", fileCount, 0xFFFFFFFFu, true},
        {"line count", lineCount, 0xFFFFFFFFu, false},
        {"line count 1", lineCount, 1, false},
    };
    for (const Case& c : cases) {
        Bytes b = base;
        putU32(b, c.at, c.value);
        const qks::qkserr_t e = parse(b);
        if (c.rangeRule)
            EXPECT_TRUE(e == qks::QKS_ERR_RANGE || e == qks::QKS_ERR_TRUNCATED) << c.what << ": " << e;
        else
            EXPECT_EQ(e, qks::QKS_ERR_TRUNCATED) << c.what;
    }
    // firstFile beyond fileCount (0) breaks a rule although the bytes are all there.
    Bytes b = base;
    putU32(b, firstFile, 1);
    EXPECT_EQ(parse(b), qks::QKS_ERR_RANGE);

    // A million pixels a line and four billion lines: the product is not trusted either.
    qks::ScanData wide;
    wide.pixelsPerLine = 1000000;
    Bytes w = serialize(wide);
    putU32(w, w.size() - 4, 0xFFFFFFFFu);
    EXPECT_EQ(parse(w), qks::QKS_ERR_TRUNCATED);
}

TEST(BadScanFile, NameLengthsAtTheLimit) {
    qks::ScanData scan;
    scan.modelName.assign(4096, 'm');
    scan.files = {{std::string(4096, 'f'), 0, 0}};
    Bytes b = serialize(scan);
    ASSERT_EQ(parse(b), qks::QKS_OK);

    // One byte more, with the byte present: the rule, not the end of the file, rejects it.
    putU32(b, kModelLength, 4097);
    b.insert(b.begin() + static_cast<long>(kModelLength + 4), 'm');
    EXPECT_EQ(parse(b), qks::QKS_ERR_RANGE);
}

TEST(BadScanFile, LineRecordFlagOtherThanZeroOrOne) {
    qks::ScanData scan;
    scan.lines.resize(1);
    Bytes b = serialize(scan);
    // The only line: hasRecord 0, then way, enc2, enc3 and lineValue (28 bytes).
    const std::size_t hasRecord = b.size() - 29;
    ASSERT_EQ(b[hasRecord], 0);
    b[hasRecord] = 2;
    EXPECT_EQ(parse(b), qks::QKS_ERR_RANGE);
}

// NaN and infinite numbers are data: kept bit for bit, delivered by the reader, no trap.
TEST(BadScanFile, NonFiniteNumbersPassThrough) {
    qks::ScanData scan = validScan();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    scan.points[0] = {nan, inf, -inf, 255};
    scan.worldMatrix[3] = nan;
    scan.lines[0].way = inf;
    scan.doubleKeys = {{3, nan}};
    const Bytes b = serialize(scan);
    qks::ScanData back;
    std::string message;
    ASSERT_EQ(qks::ParseScan(b.data(), b.size(), back, message), qks::QKS_OK) << message;
    EXPECT_TRUE(std::isnan(back.points[0].x));
    EXPECT_EQ(back.points[0].y, inf);
    EXPECT_TRUE(std::isnan(back.worldMatrix[3]));

    std::unique_ptr<QKSLinebyline, void (*)(QKSLinebyline*)> reader(qks::OpenScan(back), CloseLineByLine);
    ASSERT_NE(reader, nullptr);
    ASSERT_EQ(reader->SkipTo(0, false), 0);
    double x = 0, y = 0, z = 0;
    QKrgb colour;
    EXPECT_TRUE(reader->ReadPoint(1, x, y, z, colour));
    EXPECT_TRUE(std::isnan(x));  // the NaN translation of the world matrix reaches every point
    EXPECT_FALSE(reader->ReadPoint(2, x, y, z, colour));
    EXPECT_FALSE(reader->ReadPoint(-1, x, y, z, colour));
}

// Invalid UTF-8 in names is not the reader's to judge: decoded with U+FFFD, never read past.
TEST(BadScanFile, InvalidUtf8InNames) {
    qks::ScanData scan = validScan();
    scan.modelName = std::string("\xff\xfe", 2);
    scan.files = {{std::string("bad\xc3", 4), 2, 0}};  // ends in the lead byte of a pair
    const Bytes b = serialize(scan);
    qks::ScanData back;
    std::string message;
    ASSERT_EQ(qks::ParseScan(b.data(), b.size(), back, message), qks::QKS_OK) << message;
    EXPECT_EQ(back.files[0].name, scan.files[0].name);

    std::unique_ptr<QKSLinebyline, void (*)(QKSLinebyline*)> reader(qks::OpenScan(back, L"/d/s.qks"),
                                                                    CloseLineByLine);
    ASSERT_NE(reader, nullptr);
    const std::wstring name = reader->CurrentFileNameW();
    EXPECT_EQ(name, std::wstring(L"/d/bad") + wchar_t(0xFFFD));
}

// Entry names that would take the library outside the scan's folder, or that name a folder
// and not a file, are a format error in a file and in a ScanData; names that only look like
// one are read.
TEST(BadScanFile, FileEntriesThatLeaveTheScansFolder) {
    struct NameCase {
        std::string name;
        bool refused;
    };
    const NameCase cases[] = {
        {"/tmp/a.qks", true},
        {"/", true},
        {"../a.qks", true},
        {"..", true},
        {"sub/../../a.qks", true},
        {"sub/..", true},
        {"sub//../a.qks", true},
        {std::string("a\0/../b", 7), true},  // the system would read the name as "a"
        {"", true},                           // qkworld enc wrote DIR/.enc
        {".", true},                          // and DIR/..enc
        {"./", true},
        {"sub/", true},
        {"sub/.", true},
        {"..a.qks", false},
        {"a..qks", false},
        {"...", false},
        {"./a.qks", false},
        {"sub/./a.qks", false},
        {"sub/a../b", false},
        {".a.qks", false},
        {"a.", false},
        {"sub/.a", false},
    };
    for (const NameCase& c : cases) {
        qks::ScanData scan = validScan();
        std::size_t nameAt = 0;
        const Bytes b = testsupport::serializeWithEntryName(scan, 1, c.name, &nameAt);
        std::string message;
        const qks::qkserr_t read = parse(b, &message);
        if (c.refused) {
            EXPECT_EQ(read, qks::QKS_ERR_RANGE) << c.name;
            EXPECT_NE(message.find("files[1].name at offset " + std::to_string(nameAt) + ": the name "),
                      std::string::npos)
                << message;
            EXPECT_NE(message.find("a file entry must name a file inside the scan's folder"), std::string::npos)
                << message;
        } else {
            EXPECT_EQ(read, qks::QKS_OK) << c.name << ": " << message;
        }
        scan.files[1].name = c.name;
        Bytes written;
        EXPECT_EQ(qks::SerializeScan(scan, written, message), c.refused ? qks::QKS_ERR_INVALID : qks::QKS_OK)
            << c.name;
        std::unique_ptr<QKSLinebyline, void (*)(QKSLinebyline*)> reader(qks::OpenScan(scan, L"/d/s.qks"),
                                                                        CloseLineByLine);
        EXPECT_EQ(reader == nullptr, c.refused) << c.name;
    }
}

TEST(BadScanFile, FilesThatCannotBeRead) {
    testsupport::TempDir dir;
    qks::ScanData out;
    std::string message;
    EXPECT_EQ(qks::ReadScanFile(dir.file("missing.qks"), out, message), qks::QKS_ERR_OPEN);
    EXPECT_NE(message.find("missing.qks"), std::string::npos) << message;
    EXPECT_EQ(qks::ReadScanFile(dir.path(), out, message), qks::QKS_ERR_OPEN) << "a directory";

    testsupport::writeFile(dir.file("empty.qks"), "");
    qks::qkserr_t error = qks::QKS_OK;
    std::wstring wide;
    qksdll::QKConvert::UTF8_to_UTF16(dir.file("empty.qks"), wide);
    EXPECT_EQ(OpenLineByLine(wide.c_str(), 0, &error), nullptr);
    EXPECT_TRUE(error == qks::QKS_ERR_TRUNCATED || error == qks::QKS_ERR_MAGIC) << error;
}

// A stream that never ends (a device such as /dev/zero, or a pipe whose writer stays) and
// does not begin with the magic is refused on its first bytes, not read to its end.
TEST(BadScanFile, EndlessStreamThatIsNoScan) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[1]);
        alarm(20);  // a reader that waits for the end is killed
        qks::ScanData out;
        std::string message;
        const qks::qkserr_t e = qks::ReadScanFile("/dev/fd/" + std::to_string(fds[0]), out, message);
        _exit(e == qks::QKS_ERR_MAGIC && message.find("magic at offset 0") != std::string::npos ? 0 : 1);
    }
    close(fds[0]);
    const char zeros[64] = {};
    ASSERT_EQ(write(fds[1], zeros, sizeof zeros), static_cast<ssize_t>(sizeof zeros));
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    close(fds[1]);
    ASSERT_TRUE(WIFEXITED(status)) << "the reader waited for the end of the stream";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// ---- streams and memory

enum class Via { read, visit, open };

struct Outcome {
    qks::qkserr_t error = qks::QKS_OK;
    std::string message;
};

struct CountingVisitor : qks::ScanVisitor {
    void head(const qks::ScanHead&, std::size_t) override {}
    void line(std::size_t, const std::uint8_t*, double) override {}
    void points(std::size_t, const qks::ScanPoint*, std::size_t count) override { points_ += count; }
    std::size_t points_ = 0;
};

Outcome readPath(const std::string& path, Via via) {
    Outcome o;
    if (via == Via::read) {
        qks::ScanData out;
        o.error = qks::ReadScanFile(path, out, o.message);
    } else if (via == Via::visit) {
        CountingVisitor visitor;
        o.error = qks::VisitScanFile(path, visitor, o.message);
    } else {
        const std::wstring wide(path.begin(), path.end());
        QKSLinebyline* reader = qks::OpenScanFile(wide, &o.error, &o.message);
        EXPECT_EQ(reader == nullptr, o.error != qks::QKS_OK);
        CloseLineByLine(reader);
    }
    return o;
}

// Reads bytes as a stream: a thread writes them into a pipe and, with keepOpen, leaves it
// open, so that only a reader that answers on the bytes it has returns; an alarm ends a
// reader that waits for more. The message loses its path.
Outcome readStream(const Bytes& bytes, Via via, bool keepOpen) {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    std::signal(SIGPIPE, SIG_IGN);  // the reader may stop before the writer is done
    std::thread writer([&] {
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = write(fds[1], bytes.data() + done, bytes.size() - done);
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        if (!keepOpen) close(fds[1]);
    });
    const std::string path = "/dev/fd/" + std::to_string(fds[0]);
    alarm(60);
    Outcome o = readPath(path, via);
    alarm(0);
    close(fds[0]);
    writer.join();
    if (keepOpen) close(fds[1]);
    const std::size_t at = o.message.find(path + ": ");
    if (at != std::string::npos) o.message.erase(at, path.size() + 2);
    return o;
}

// The same bytes as a regular file; the message loses its path.
Outcome readFileOf(const Bytes& bytes, Via via) {
    testsupport::TempDir dir;
    const std::string path = dir.file("s.qks");
    testsupport::writeFile(path, std::string(bytes.begin(), bytes.end()));
    Outcome o = readPath(path, via);
    const std::size_t at = o.message.find(path + ": ");
    if (at != std::string::npos) o.message.erase(at, path.size() + 2);
    return o;
}

// A stream (a pipe, a device) is checked field by field as its bytes arrive: one that starts
// with the magic and breaks a rule is refused at once, though it never ends (it used to be
// read whole into memory first), and a stream gives what the same bytes as a file give.
TEST(BadScanFile, StreamsAreCheckedAsTheyArrive) {
    for (Via via : {Via::read, Via::visit, Via::open}) {
        Bytes endless = {'Q', 'K', 'S', 'F'};
        endless.resize(32768);  // zeros, and the pipe stays open
        const Outcome o = readStream(endless, via, true);
        EXPECT_EQ(o.error, qks::QKS_ERR_VERSION) << o.message;
        EXPECT_EQ(o.message, "version at offset 4: 0 is not a known version (1 expected)");
    }
    const Bytes whole = serialize(validScan());
    for (const FieldCase& c : kFieldCases) {
        Bytes b = whole;
        c.patch(b);
        EXPECT_EQ(readStream(b, Via::read, true).error, c.expected) << c.what;
    }

    // Every cut, the whole and one byte more: closed streams, against files of those bytes.
    Bytes longer = whole;
    longer.push_back(0);
    for (std::size_t n = 0; n <= longer.size(); ++n) {
        const Bytes b(longer.begin(), longer.begin() + static_cast<long>(n));
        const Via via = n % 3 == 0 ? Via::read : n % 3 == 1 ? Via::visit : Via::open;
        const Outcome stream = readStream(b, via, false);
        const Outcome file = readFileOf(b, via);
        EXPECT_EQ(stream.error, file.error) << "cut at byte " << n << ": " << stream.message;
        EXPECT_EQ(stream.message, file.message) << "cut at byte " << n;
    }
    ASSERT_EQ(readStream(whole, Via::read, false).error, qks::QKS_OK);

    // More bytes after the last line than a window, the pipe left open: refused all the same.
    Bytes trailing = whole;
    trailing.resize(whole.size() + (std::size_t{5} << 20));
    const Outcome t = readStream(trailing, Via::read, true);
    EXPECT_EQ(t.error, qks::QKS_ERR_TRAILING);
    EXPECT_NE(t.message.find("at least 4194304 bytes follow the last line"), std::string::npos) << t.message;
}

// A line longer than the read window, its stream ending inside the points: truncated, for
// the reader's store (read straight into it) and the others (read window by window).
TEST(BadScanFile, StreamEndingInsideALongLine) {
    qks::ScanData scan;
    scan.pixelsPerLine = 400000;  // 10 MB a line
    scan.lines.resize(1);
    scan.points.resize(scan.pixelsPerLine);
    const Bytes whole = serialize(scan);
    const Bytes cut(whole.begin(), whole.end() - 1000);
    for (Via via : {Via::read, Via::visit, Via::open}) {
        EXPECT_EQ(readStream(whole, via, false).error, qks::QKS_OK);
        const Outcome o = readStream(cut, via, false);
        EXPECT_EQ(o.error, qks::QKS_ERR_TRUNCATED) << o.message;
        EXPECT_NE(o.message.find("lines[0] points at offset"), std::string::npos) << o.message;
        EXPECT_NE(o.message.find("of 10000000 bytes"), std::string::npos) << o.message;
    }
}

// A scan whose lines need more memory than the process may have: the readers that keep the
// lines answer QKS_ERR_MEMORY (std::bad_alloc used to abort the host); the visitor, which
// keeps nothing, reads it whole. Likewise a stream whose counts alone exceed the memory.
TEST(BadScanFile, ScanBeyondTheMemoryGivesAnError) {
    if (testsupport::underAddressSanitizer() || std::getenv("LD_PRELOAD") != nullptr)
        GTEST_SKIP() << "the sanitizer or valgrind needs more address space than the limit leaves";
    testsupport::TempDir dir;
    qks::ScanData scan;
    scan.pixelsPerLine = 100000;
    Bytes head = serialize(scan);
    constexpr std::uint32_t kLines = 200;  // 500 MB of points, all zero
    putU32(head, head.size() - 4, kLines);
    const std::string path = dir.file("big.qks");
    testsupport::writeFile(path, std::string(head.begin(), head.end()));
    ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(head.size() + kLines * (29 + 25 * scan.pixelsPerLine))), 0);

    // A stream that says 2 000 000 000 lines of 100 000 points follow, and goes on.
    Bytes claims = head;
    putU32(claims, claims.size() - 4, 2000000000u);
    claims.resize(claims.size() + (std::size_t{5} << 20));

    const pid_t pid = fork();
    if (pid == 0) {
        alarm(60);
        const rlim_t limit = testsupport::addressSpaceInUse() + (std::size_t{128} << 20);
        const rlimit as{limit, limit};
        if (setrlimit(RLIMIT_AS, &as) != 0) _exit(10);
        qks::qkserr_t error = qks::QKS_OK;
        const std::wstring wide(path.begin(), path.end());
        if (OpenLineByLine(wide.c_str(), 0, &error) != nullptr || error != qks::QKS_ERR_MEMORY) _exit(11);
        const Outcome read = readPath(path, Via::read);
        if (read.error != qks::QKS_ERR_MEMORY || read.message != path + ": not enough memory to read the scan")
            _exit(12);
        if (readPath(path, Via::visit).error != qks::QKS_OK) _exit(13);
        for (Via via : {Via::read, Via::open})
            if (readStream(claims, via, true).error != qks::QKS_ERR_MEMORY) _exit(14);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "the reader was ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "10 setrlimit, 11 OpenLineByLine, 12 ReadScanFile, 13 VisitScanFile, 14 stream";
}

}  // namespace
