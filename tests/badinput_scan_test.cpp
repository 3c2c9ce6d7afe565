// Hostile scan files: every truncation, broken fields, huge counts, odd numbers and text.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "standin/ScanData.h"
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

}  // namespace
