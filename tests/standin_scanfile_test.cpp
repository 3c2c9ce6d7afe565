// Scan file format version 1: exact layout, round trips, and rejection of every broken rule.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "standin/ScanData.h"
#include "support/ScanBuilder.h"
#include "support/TempDir.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using testsupport::TempDir;

// Little-endian bytes, built field by field.
struct Out {
    Bytes b;
    template <class T>
    Out& put(T v) {
        // The template argument sets the width: put<std::uint8_t>(3) adds one byte and
        // put<std::uint32_t>(2) adds four. The bytes are copied in the host's own order, so the
        // expected layout matches the format on a little-endian host.
        std::uint8_t raw[sizeof v];
        std::memcpy(raw, &v, sizeof v);
        b.insert(b.end(), raw, raw + sizeof v);
        return *this;
    }
    Out& text(const std::string& s) {
        // The cast matters because size() is wider than four bytes on 64-bit platforms. A string
        // is its 32-bit length and then its characters with no terminator, so "m4" takes 6 bytes.
        put(static_cast<std::uint32_t>(s.size()));
        b.insert(b.end(), s.begin(), s.end());
        return *this;
    }
};

// Checks the last of the four bytes through at() and steps back to the first, so an offset too
// close to the end throws before anything is written.
void putU32(Bytes& b, std::size_t at, std::uint32_t v) { std::memcpy(&b.at(at + 3) - 3, &v, 4); }

// Uses EXPECT because ASSERT cannot be used in a function that returns a value. A scan that fails
// to serialize is reported here, and the caller goes on with whatever out holds.
Bytes serialize(const qks::ScanData& scan) {
    Bytes out;
    std::string message;
    EXPECT_EQ(qks::SerializeScan(scan, out, message), qks::QKS_OK) << message;
    return out;
}

// Drops the parsed scan, for tests that compare only the code and the message.
qks::qkserr_t parse(const Bytes& b, std::string& message) {
    qks::ScanData out;
    return qks::ParseScan(b.data(), b.size(), out, message);
}

// What opening bytes as a file gives: the code, and the message with the path prefix removed.
struct FileResult {
    qks::qkserr_t error;
    std::string message;
};

// Each call overwrites the same file in dir, so one directory serves a whole loop of broken
// inputs. With the path prefix removed, the message can be compared directly with the one
// ParseScan gives for the same bytes.
FileResult openAsFile(const TempDir& dir, const Bytes& b) {
    const std::string path = dir.file("cut.qks");
    testsupport::writeFile(path, std::string(b.begin(), b.end()));
    FileResult r{qks::QKS_OK, {}};
    QKSLinebyline* reader = qks::OpenScanFile(testsupport::widen(path), &r.error, &r.message);
    if (reader != nullptr) CloseLineByLine(reader);
    // A reader comes back exactly when the code is QKS_OK; a null reader with QKS_OK, or a reader
    // with an error, fails here.
    EXPECT_EQ(reader == nullptr, r.error != qks::QKS_OK);
    // rfind with start position 0 can match only at the beginning, so this is a prefix test. The 2
    // accounts for the colon and the space.
    if (r.message.rfind(path + ": ", 0) == 0) r.message.erase(0, path.size() + 2);
    else if (r.error != qks::QKS_OK) ADD_FAILURE() << "the message does not start with the path: " << r.message;
    return r;
}

// A scan that uses every part of the format, with fields at fixed offsets:
// model name "m4", 20-byte records, 2 points a line, 2 long keys, 1 double key, 2 files, 2 lines.
qks::ScanData fixture() {
    qks::ScanData s = testsupport::makeScan(2, 2);
    s.typeCode = 0x01000010;
    s.scannerType = 16;
    s.lineRecordSize = 20;
    // Negative, as is the value of long key 1 below, so a field stored or read back with the wrong
    // sign shows up.
    s.scanInfoValue = -9;
    s.wayMode = true;
    s.hasHeader = true;
    s.modelName = "m4";
    s.worldMatrix[3] = 0.5;
    // Key 18 comes before key 1 on purpose: the layout test expects the keys in this order, so
    // sorting them would fail it.
    s.longKeys = {{18, 2}, {1, -1}};
    s.doubleKeys = {{23101, 0.125}};
    s.firstFile = 1;
    s.files = {{"a.qks", 1, 0}, {"b.qks", 1, 1}};
    QKLineRecord r{};
    r.timeStamp = 123;
    // Stores the first 20 bytes of the record, the smallest size the format allows, which must
    // equal lineRecordSize.
    s.lines[0].setRecord(r, 20);
    s.lines[1].hasRecord = false;
    // The bytes must go together with the flag: SerializeScan rejects a line that has record bytes
    // while hasRecord is false.
    s.lines[1].record.clear();
    s.lines[1].way = -2.5;
    // Values that a conversion would damage: 1e300 does not fit a float, the sign of -0.0 is lost
    // to an ordinary comparison, and 255 is the top of a byte.
    s.point(1, 1) = {1e300, -0.0, 3.5, 255};
    return s;
}

// The fixed fields take 32 bytes and the name length 4. Each offset below builds on the one
// before, so a change to a variable-length part of fixture() must be carried into the sums here.
constexpr std::size_t kName = 36;                // model name bytes
// 36 + 2 characters + 16 matrix doubles = 166, the offset that the expected messages spell out.
constexpr std::size_t kLongKeys = kName + 2 + 128;
// A 4-byte count and two pairs of 4-byte key and 4-byte value: 166 + 20 = 186.
constexpr std::size_t kDoubleKeys = kLongKeys + 4 + 2 * 8;
// A 4-byte count and one pair of 4-byte key and 8-byte double: 186 + 16 = 202, which puts
// firstFile at 206 and the entries at 210.
constexpr std::size_t kFileCount = kDoubleKeys + 4 + 12;
constexpr std::size_t kFirstFile = kFileCount + 4;
constexpr std::size_t kFileEntries = kFirstFile + 4;
// An entry is a 4-byte name length, 5 characters and two 4-byte numbers, 17 bytes in all: 210 + 34
// = 244.
constexpr std::size_t kLineCount = kFileEntries + 2 * (4 + 5 + 8);
constexpr std::size_t kFirstLine = kLineCount + 4;
// One hasRecord byte, 28 bytes for three doubles and a 32-bit value, and 25 bytes for each of two
// points (three doubles and an intensity byte): 79.
constexpr std::size_t kLineBytes = 1 + 28 + 2 * 25;  // a line without record
constexpr std::size_t kFixtureSize = kFirstLine + 20 + 2 * kLineBytes;

// Builds the expected bytes by hand and not through the serializer, so a mistake made alike in
// writing and reading, which a round trip would miss, still fails.
TEST(StandinScanFile, LayoutIsExactlyTheFormat) {
    const Bytes b = serialize(fixture());
    Out e;
    e.b = {'Q', 'K', 'S', 'F'};
    e.put<std::uint32_t>(1).put<std::uint32_t>(0x01000010).put<std::uint32_t>(16).put<std::uint32_t>(20);
    // The byte 3 carries both flags, wayMode and hasHeader, in its two lowest bits. The three zero
    // bytes after it bring the name length to offset 32.
    e.put<std::int32_t>(-9).put<std::uint32_t>(2).put<std::uint8_t>(3).put<std::uint8_t>(0).put<std::uint16_t>(0);
    e.text("m4");
    // The identity matrix, whose diagonal is at indexes 0, 5, 10 and 15, with the 0.5 that
    // fixture() puts at index 3.
    for (int i = 0; i < 16; ++i) e.put<double>(i == 3 ? 0.5 : (i % 5 == 0 ? 1.0 : 0.0));
    e.put<std::uint32_t>(2).put<std::int32_t>(18).put<std::int32_t>(2).put<std::int32_t>(1).put<std::int32_t>(-1);
    e.put<std::uint32_t>(1).put<std::int32_t>(23101).put<double>(0.125);
    e.put<std::uint32_t>(2).put<std::uint32_t>(1);
    e.text("a.qks").put<std::uint32_t>(1).put<std::uint32_t>(0);
    e.text("b.qks").put<std::uint32_t>(1).put<std::uint32_t>(1);
    e.put<std::uint32_t>(2);
    // Line 0: a 20-byte record (syncCounter, syncCounterExt 0, timeStamp 123, lineCounter 0, auxByte2 0).
    e.put<std::uint8_t>(1);
    e.put<std::uint32_t>(0).put<std::uint32_t>(0).put<std::uint32_t>(123).put<std::int32_t>(0).put<std::uint32_t>(0);
    e.put<double>(0).put<double>(0).put<double>(0).put<std::int32_t>(0);
    e.put<double>(0).put<double>(0).put<double>(0).put<std::uint8_t>(0);
    e.put<double>(1).put<double>(0).put<double>(0).put<std::uint8_t>(1);
    // Line 1: no record.
    e.put<std::uint8_t>(0);
    e.put<double>(-2.5).put<double>(2).put<double>(3).put<std::int32_t>(1);
    e.put<double>(0).put<double>(1).put<double>(0).put<std::uint8_t>(0);
    e.put<double>(1e300).put<double>(-0.0).put<double>(3.5).put<std::uint8_t>(255);
    // Ties the offset constants to the hand-built bytes, so a wrong total stops the test before
    // the contents are compared.
    ASSERT_EQ(e.b.size(), kFixtureSize);
    EXPECT_EQ(b, e.b);
}

// Sizes are asserted before the elements are indexed. A failed ASSERT leaves only this helper; the
// calling test carries on.
void expectSameScan(const qks::ScanData& a, const qks::ScanData& b) {
    EXPECT_EQ(a.typeCode, b.typeCode);
    EXPECT_EQ(a.scannerType, b.scannerType);
    EXPECT_EQ(a.lineRecordSize, b.lineRecordSize);
    EXPECT_EQ(a.scanInfoValue, b.scanInfoValue);
    EXPECT_EQ(a.pixelsPerLine, b.pixelsPerLine);
    EXPECT_EQ(a.wayMode, b.wayMode);
    EXPECT_EQ(a.hasHeader, b.hasHeader);
    EXPECT_EQ(a.modelName, b.modelName);
    EXPECT_EQ(a.worldMatrix, b.worldMatrix);
    EXPECT_EQ(a.longKeys, b.longKeys);
    EXPECT_EQ(a.doubleKeys, b.doubleKeys);
    EXPECT_EQ(a.firstFile, b.firstFile);
    ASSERT_EQ(a.files.size(), b.files.size());
    for (std::size_t i = 0; i < a.files.size(); ++i) {
        EXPECT_EQ(a.files[i].name, b.files[i].name);
        EXPECT_EQ(a.files[i].lineCount, b.files[i].lineCount);
        EXPECT_EQ(a.files[i].firstLine, b.files[i].firstLine);
    }
    ASSERT_EQ(a.lines.size(), b.lines.size());
    for (std::size_t i = 0; i < a.lines.size(); ++i) {
        EXPECT_EQ(a.lines[i].hasRecord, b.lines[i].hasRecord) << i;
        EXPECT_EQ(a.lines[i].record, b.lines[i].record) << i;
        EXPECT_EQ(a.lines[i].way, b.lines[i].way) << i;
        EXPECT_EQ(a.lines[i].enc2, b.lines[i].enc2) << i;
        EXPECT_EQ(a.lines[i].enc3, b.lines[i].enc3) << i;
        EXPECT_EQ(a.lines[i].lineValue, b.lines[i].lineValue) << i;
    }
    ASSERT_EQ(a.points.size(), b.points.size());
    for (std::size_t i = 0; i < a.points.size(); ++i) {
        // Compares the 24 bytes of x, y and z, which must lie next to each other, because == would
        // accept 0.0 for -0.0. Intensity is compared apart so that padding in the struct plays no
        // part.
        EXPECT_EQ(std::memcmp(&a.points[i].x, &b.points[i].x, 24), 0) << "point " << i;
        EXPECT_EQ(a.points[i].intensity, b.points[i].intensity) << "point " << i;
    }
}

TEST(StandinScanFile, RoundTripsThroughBytesAndFiles) {
    const qks::ScanData scan = fixture();
    qks::ScanData back;
    std::string message;
    const Bytes b = serialize(scan);
    ASSERT_EQ(qks::ParseScan(b.data(), b.size(), back, message), qks::QKS_OK) << message;
    expectSameScan(scan, back);

    TempDir dir;
    // The path lies two directories down, and WriteScanFile by itself fails when the directory is
    // missing, so the helper has to create them.
    const std::string path = testsupport::writeScan(dir, "deep/er/scan.qks", scan);
    qks::ScanData fromFile;
    ASSERT_EQ(qks::ReadScanFile(path, fromFile, message), qks::QKS_OK) << message;
    expectSameScan(scan, fromFile);
    // The file holds exactly the serialized bytes, with nothing added before or after.
    EXPECT_EQ(testsupport::readFile(path), std::string(b.begin(), b.end()));

    // Larger records, no header, no files, many lines.
    qks::ScanData wide = testsupport::makeScan(50, 7);
    wide.lineRecordSize = 4096;
    // Every record has to grow along with lineRecordSize, or SerializeScan rejects the scan. 4096
    // is the largest size allowed.
    for (auto& line : wide.lines) line.record.assign(4096, 0xA5);
    const Bytes wb = serialize(wide);
    // back still holds the two-line fixture, so this also shows that a successful parse replaces
    // the old contents and does not append to them.
    ASSERT_EQ(qks::ParseScan(wb.data(), wb.size(), back, message), qks::QKS_OK) << message;
    expectSameScan(wide, back);
}

TEST(StandinScanFile, OpenLineByLineReadsTheFile) {
    TempDir dir;
    qks::ScanData scan = fixture();
    const std::string path = testsupport::writeScan(dir, "run/s.qks", scan);
    // Starts as an error, so the QKS_OK expected below proves that the call sets it.
    qks::qkserr_t error = qks::QKS_ERR_WRITE;
    QKSLinebyline* r = OpenLineByLine(testsupport::widen(path).c_str(), 1026, &error);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(error, qks::QKS_OK);
    EXPECT_EQ(r->Lines(), 2);
    EXPECT_EQ(r->CurrentLine(), 0);
    EXPECT_TRUE(r->IsWayModeEnabled());
    ASSERT_NE(r->header, nullptr);
    EXPECT_EQ(r->header->GetLong(18, 0), 2);
    EXPECT_EQ(r->lineAccess.record->timeStamp, 123u);
    EXPECT_EQ(r->files.fileCount, 2);
    EXPECT_EQ(r->files.firstFile, 1);
    // The scan stores the bare name "b.qks"; the reader gives it joined to the directory of the
    // scan file.
    EXPECT_EQ(testsupport::narrow(r->files[1].name.w_str()), dir.file("run/b.qks"));
    r->Skip(1);
    EXPECT_EQ(testsupport::narrow(r->CurrentFileNameW()), dir.file("run/b.qks"));
    CloseLineByLine(r);

    scan.files.clear();
    // firstFile may not exceed the number of files, so leaving it at 1 with an empty list would
    // make the write fail.
    scan.firstFile = 0;
    const std::string plain = testsupport::writeScan(dir, "plain.qks", scan);
    testsupport::ReaderPtr p = testsupport::openScanFile(plain);
    // Without file entries the reader lists the scan file itself as the single file, holding all
    // the lines.
    ASSERT_EQ(p->files.fileCount, 1);
    EXPECT_EQ(testsupport::narrow(p->files[0].name.w_str()), plain);
    EXPECT_EQ(p->files[0].lineCount, 2);
}

TEST(StandinScanFile, FilesThatCannotBeOpened) {
    TempDir dir;
    qks::ScanData out = fixture();
    std::string message;
    EXPECT_EQ(qks::ReadScanFile(dir.file("none.qks"), out, message), qks::QKS_ERR_OPEN);
    EXPECT_NE(message.find("none.qks"), std::string::npos) << message;
    // A directory exists but cannot be read as a scan, and it gives the same code as a missing
    // file.
    EXPECT_EQ(qks::ReadScanFile(dir.path(), out, message), qks::QKS_ERR_OPEN);
    EXPECT_EQ(out.modelName, "m4") << "a failed read leaves the target alone";

    qks::qkserr_t error = qks::QKS_OK;
    EXPECT_EQ(OpenLineByLine(nullptr, 0, &error), nullptr);
    EXPECT_EQ(error, qks::QKS_ERR_OPEN);
    // The error pointer may be null when the caller does not want the code.
    EXPECT_EQ(OpenLineByLine(testsupport::widen(dir.file("none.qks")).c_str(), 0, nullptr), nullptr);

    // The explicit length keeps the zero bytes, at which a plain C string would end. The file
    // stops right after version 2, so the version must be judged before the missing fields are
    // noticed, or the code would be QKS_ERR_TRUNCATED.
    testsupport::writeFile(dir.file("bad.qks"), std::string("QKSF\2\0\0\0", 8));
    EXPECT_EQ(OpenLineByLine(testsupport::widen(dir.file("bad.qks")).c_str(), 0, &error), nullptr);
    EXPECT_EQ(error, qks::QKS_ERR_VERSION);
    EXPECT_EQ(qks::OpenScanFile(testsupport::widen(dir.file("bad.qks")), &error, &message), nullptr);
    EXPECT_NE(message.find("bad.qks"), std::string::npos) << message;
    EXPECT_NE(message.find("version at offset 4"), std::string::npos) << message;
}

TEST(StandinScanFile, EveryCutFailsAsTruncatedNamingAField) {
    const Bytes whole = serialize(fixture());
    ASSERT_EQ(whole.size(), kFixtureSize);
    // Runs through all lengths from 0 to 425. Cuts inside the magic or the version count too: they
    // must give QKS_ERR_TRUNCATED and not a magic or version error.
    for (std::size_t n = 0; n < whole.size(); ++n) {
        // A heap copy of exactly n bytes, so the sanitizers catch any read past the end.
        std::unique_ptr<std::uint8_t[]> cut(new std::uint8_t[n == 0 ? 1 : n]);
        std::memcpy(cut.get(), whole.data(), n);
        qks::ScanData out;
        std::string message;
        // Length 0 is passed with a null pointer, which ParseScan has to accept as empty input.
        EXPECT_EQ(qks::ParseScan(n == 0 ? nullptr : cut.get(), n, out, message), qks::QKS_ERR_TRUNCATED)
            << "cut at " << n;
        EXPECT_NE(message.find(" at offset "), std::string::npos) << "cut at " << n << ": " << message;
    }
}

TEST(StandinScanFile, OpeningACutFileFailsExactlyAsParsingIt) {
    const Bytes whole = serialize(fixture());
    TempDir dir;
    for (std::size_t n = 0; n < whole.size(); ++n) {
        const Bytes cut(whole.begin(), whole.begin() + static_cast<long>(n));
        std::string message;
        const qks::qkserr_t parsed = parse(cut, message);
        ASSERT_EQ(parsed, qks::QKS_ERR_TRUNCATED) << "cut at " << n;
        const FileResult opened = openAsFile(dir, cut);
        EXPECT_EQ(opened.error, parsed) << "cut at " << n;
        EXPECT_EQ(opened.message, message) << "cut at " << n;
    }
    // The control: the uncut bytes open through the same helper, so the failures above come from
    // the cuts alone.
    EXPECT_EQ(openAsFile(dir, whole).error, qks::QKS_OK);
}

// One way to break a good file: patch changes a copy of the fixture's bytes in place, and the code
// and message are what parsing the result must give.
struct Corruption {
    const char* what;
    std::function<void(Bytes&)> patch;
    qks::qkserr_t expected;
    const char* message;  // must appear in the message
};

void setU32(Bytes& b, std::size_t at, std::uint32_t v) { putU32(b, at, v); }

const std::vector<Corruption>& corruptions() {
    static const std::vector<Corruption> cases = {
        {"magic", [](Bytes& b) { b[0] = 'X'; }, qks::QKS_ERR_MAGIC, "magic at offset 0"},
        {"version 0", [](Bytes& b) { setU32(b, 4, 0); }, qks::QKS_ERR_VERSION, "version at offset 4: 0"},
        {"version 2", [](Bytes& b) { setU32(b, 4, 2); }, qks::QKS_ERR_VERSION, "version at offset 4: 2"},
        {"record size 19", [](Bytes& b) { setU32(b, 16, 19); }, qks::QKS_ERR_RANGE,
         "lineRecordSize at offset 16: 19 is outside 20 to 4096"},
        {"record size 4097", [](Bytes& b) { setU32(b, 16, 4097); }, qks::QKS_ERR_RANGE,
         "lineRecordSize at offset 16: 4097"},
        {"pixels 2000000", [](Bytes& b) { setU32(b, 24, 2000000); }, qks::QKS_ERR_RANGE,
         "pixelsPerLine at offset 24: 2000000 exceeds 1000000"},
        {"pixels at the limit, bytes missing", [](Bytes& b) { setU32(b, 24, 1000000); }, qks::QKS_ERR_TRUNCATED,
         "lineCount at offset"},
        {"flags bit 2", [](Bytes& b) { b[28] |= 4; }, qks::QKS_ERR_RANGE, "flags at offset 28"},
        {"flags bit 7", [](Bytes& b) { b[28] |= 0x80; }, qks::QKS_ERR_RANGE, "flags at offset 28"},
        {"reserved", [](Bytes& b) { b[30] = 1; }, qks::QKS_ERR_RANGE, "reserved at offset 30"},
        {"model name 4097", [](Bytes& b) { setU32(b, 32, 4097); }, qks::QKS_ERR_RANGE,
         "modelName length at offset 32: 4097 exceeds 4096"},
        {"model name huge", [](Bytes& b) { setU32(b, 32, 0xFFFFFFFF); }, qks::QKS_ERR_RANGE, "modelName length"},
        {"model name past the end", [](Bytes& b) { setU32(b, 32, 4000); }, qks::QKS_ERR_TRUNCATED,
         "modelName at offset 36"},
        {"long keys 65537", [](Bytes& b) { setU32(b, kLongKeys, 65537); }, qks::QKS_ERR_RANGE,
         "longKeys count at offset 166: 65537 exceeds 65536"},
        {"long keys 65536, bytes missing", [](Bytes& b) { setU32(b, kLongKeys, 65536); }, qks::QKS_ERR_TRUNCATED,
         "longKeys at offset 170"},
        {"duplicate long key", [](Bytes& b) { setU32(b, kLongKeys + 12, 18); }, qks::QKS_ERR_DUPLICATE,
         "longKeys at offset 170: key 18"},
        {"double keys huge", [](Bytes& b) { setU32(b, kDoubleKeys, 0xFFFFFFFF); }, qks::QKS_ERR_RANGE,
         "doubleKeys count at offset"},
        {"file count 65537", [](Bytes& b) { setU32(b, kFileCount, 65537); }, qks::QKS_ERR_RANGE,
         "fileCount at offset"},
        {"file count past the end", [](Bytes& b) { setU32(b, kFileCount, 1000); }, qks::QKS_ERR_TRUNCATED,
         "file entries at offset"},
        {"first file beyond the count", [](Bytes& b) { setU32(b, kFirstFile, 3); }, qks::QKS_ERR_RANGE,
         "firstFile at offset 206: 3 exceeds fileCount 2"},
        {"file name 4097", [](Bytes& b) { setU32(b, kFileEntries, 4097); }, qks::QKS_ERR_RANGE,
         "files[0].name length at offset 210: 4097"},
        {"file name past the end", [](Bytes& b) { setU32(b, kFileEntries + 17, 4000); }, qks::QKS_ERR_TRUNCATED,
         "files[1].name at offset"},
        {"hasRecord 2", [](Bytes& b) { b[kFirstLine] = 2; }, qks::QKS_ERR_RANGE, "lines[0].hasRecord at offset"},
        {"second hasRecord 1, bytes missing", [](Bytes& b) { b[kFirstLine + 1 + 20 + kLineBytes - 1] = 1; },
         qks::QKS_ERR_TRUNCATED, "lines[1] at offset"},
        {"one line more", [](Bytes& b) { setU32(b, kLineCount, 3); }, qks::QKS_ERR_TRUNCATED, "lineCount at offset"},
        {"huge line count", [](Bytes& b) { setU32(b, kLineCount, 0xFFFFFFFF); }, qks::QKS_ERR_TRUNCATED,
         "lineCount at offset"},
        {"one line fewer", [](Bytes& b) { setU32(b, kLineCount, 1); }, qks::QKS_ERR_TRAILING,
         "bytes follow the last line"},
        {"trailing byte", [](Bytes& b) { b.push_back(0); }, qks::QKS_ERR_TRAILING, "1 bytes follow the last line"},
    };
    return cases;
}

TEST(StandinScanFile, EachBrokenRuleHasItsErrorAndNamesItsField) {
    const Bytes whole = serialize(fixture());
    TempDir dir;
    for (const Corruption& c : corruptions()) {
        // A fresh copy for each case, so that patches do not add up and each result comes from one
        // change.
        Bytes b = whole;
        c.patch(b);
        std::string message;
        EXPECT_EQ(parse(b, message), c.expected) << c.what << ": " << message;
        EXPECT_NE(message.find(c.message), std::string::npos) << c.what << ": " << message;
        // The file route must give the same code and, without the path, the same message as
        // parsing in memory.
        const FileResult opened = openAsFile(dir, b);
        EXPECT_EQ(opened.error, c.expected) << c.what << " (file)";
        EXPECT_EQ(opened.message, message) << c.what << " (file)";
    }
}

TEST(StandinScanFile, LimitsThemselvesAreAccepted) {
    qks::ScanData s = fixture();
    Bytes b = serialize(s);
    std::string message;
    // With two files 2 is still accepted, while the corruption table shows 3 rejected.
    setU32(b, kFirstFile, 2);  // firstFile may equal fileCount
    EXPECT_EQ(parse(b, message), qks::QKS_OK) << message;

    qks::ScanData edge = testsupport::makeScan(0, 0);
    // Set after makeScan so that no points are needed: zero lines of a million pixels still make
    // zero points, and the scan stays small.
    edge.pixelsPerLine = 1000000;
    edge.lineRecordSize = 20;
    edge.modelName.assign(4096, 'n');
    edge.files = {{std::string(4096, 'f'), 0, 0}};
    // Keys run from -32768 to 32767, all different, since a repeated key would be rejected before
    // the count limit could be tested.
    for (int k = 0; k < 65536; ++k) edge.longKeys.emplace_back(k - 32768, k);
    const Bytes eb = serialize(edge);
    qks::ScanData back;
    ASSERT_EQ(qks::ParseScan(eb.data(), eb.size(), back, message), qks::QKS_OK) << message;
    EXPECT_EQ(back.longKeys.size(), 65536u);
}

TEST(StandinScanFile, AFailedParseLeavesTheTargetAlone) {
    Bytes b = serialize(fixture());
    // An extra byte is found only after the last line, when everything else has been read. A
    // parser that filled the target as it went would have changed it by then.
    b.push_back(1);
    // Differs from the fixture in both line count and model name, so a partial overwrite would
    // show in either check.
    qks::ScanData out = testsupport::makeScan(3, 1);
    std::string message;
    ASSERT_EQ(qks::ParseScan(b.data(), b.size(), out, message), qks::QKS_ERR_TRAILING);
    EXPECT_EQ(out.lines.size(), 3u);
    EXPECT_EQ(out.modelName, "test scanner");
}

TEST(StandinScanFile, SerializeRejectsScansThatBreakARule) {
    struct Case {
        const char* what;
        std::function<void(qks::ScanData&)> change;
        const char* message;
    } cases[] = {
        {"record size 19", [](qks::ScanData& s) { s.lineRecordSize = 19; }, "lineRecordSize"},
        {"record size 4097", [](qks::ScanData& s) { s.lineRecordSize = 4097; }, "lineRecordSize"},
        {"pixels", [](qks::ScanData& s) { s.pixelsPerLine = 1000001; }, "pixelsPerLine"},
        {"model name", [](qks::ScanData& s) { s.modelName.assign(4097, 'm'); }, "modelName"},
        {"long key count", [](qks::ScanData& s) { s.longKeys.resize(65537); }, "longKeys"},
        {"duplicate long key", [](qks::ScanData& s) { s.longKeys.push_back({1, 9}); }, "longKeys: key 1"},
        {"duplicate double key", [](qks::ScanData& s) { s.doubleKeys.push_back({23101, 9}); }, "doubleKeys"},
        {"file count", [](qks::ScanData& s) { s.files.resize(65537); }, "fileCount"},
        {"first file", [](qks::ScanData& s) { s.firstFile = 3; }, "firstFile"},
        {"file name", [](qks::ScanData& s) { s.files[1].name.assign(4097, 'f'); }, "files[1].name"},
        {"record size of a line", [](qks::ScanData& s) { s.lines[0].record.resize(21); }, "lines[0].record"},
        {"record without hasRecord", [](qks::ScanData& s) { s.lines[0].hasRecord = false; }, "lines[0].record"},
        {"hasRecord without record", [](qks::ScanData& s) { s.lines[1].hasRecord = true; }, "lines[1].record"},
        {"too few points", [](qks::ScanData& s) { s.points.pop_back(); }, "points"},
        {"too many points", [](qks::ScanData& s) { s.points.emplace_back(); }, "points"},
    };
    TempDir dir;
    for (const Case& c : cases) {
        // Starts again from a valid scan, so changes from earlier cases cannot cause the error.
        qks::ScanData s = fixture();
        c.change(s);
        Bytes out{1, 2, 3};
        std::string message;
        EXPECT_EQ(qks::SerializeScan(s, out, message), qks::QKS_ERR_INVALID) << c.what;
        EXPECT_NE(message.find(c.message), std::string::npos) << c.what << ": " << message;
        // The scan has to be refused before a file is created; the check after the loop relies on
        // this for all cases together.
        EXPECT_EQ(qks::WriteScanFile(dir.file("x.qks"), s, message), qks::QKS_ERR_INVALID) << c.what;
        EXPECT_EQ(qks::OpenScan(s), nullptr) << c.what;
    }
    EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << "nothing was written";
}

TEST(StandinScanFile, FailedWritesLeaveNoPartialFile) {
    TempDir dir;
    std::string message;
    const qks::ScanData small = fixture();
    EXPECT_EQ(qks::WriteScanFile(dir.file("missing/s.qks"), small, message), qks::QKS_ERR_WRITE);
    EXPECT_NE(message.find("missing/s.qks"), std::string::npos) << message;

    // A directory already holds the target name, so the file cannot be put in its place.
    std::filesystem::create_directory(dir.file("taken.qks"));
    EXPECT_EQ(qks::WriteScanFile(dir.file("taken.qks"), small, message), qks::QKS_ERR_WRITE);
    EXPECT_NE(message.find("taken.qks"), std::string::npos) << message;

    // The old file survives a write that runs out of room part way.
    const std::string path = testsupport::writeScan(dir, "s.qks", small);
    const std::string before = testsupport::readFile(path);
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Going over the file size limit raises SIGXFSZ, which by default ends the process. Ignored,
    // it lets the write call fail with an error that WriteScanFile can report.
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = saved;
    // Only the soft limit is lowered. The hard limit stays, so the process may raise the soft one
    // again afterwards without privileges.
    limited.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    // The points alone take 100 * 100 * 25 = 250000 bytes, far over the 4096 allowed. EXPECT,
    // unlike ASSERT, lets the test go on to restore the limit and the signal handler if this
    // fails.
    EXPECT_EQ(qks::WriteScanFile(path, testsupport::makeScan(100, 100), message), qks::QKS_ERR_WRITE);
    // Both settings apply to the whole process, so they are put back before any later test writes
    // a file.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_EQ(testsupport::readFile(path), before);
    // The exact listing also shows that the directory "missing" was not created; taken.qks is the
    // directory made above.
    EXPECT_EQ(testsupport::listDirectory(dir.path()), (std::vector<std::string>{"s.qks", "taken.qks"})) << "no temporary left";

    // A successful write replaces the old file.
    qks::ScanData other = testsupport::makeScan(1, 1);
    ASSERT_EQ(qks::WriteScanFile(path, other, message), qks::QKS_OK) << message;
    qks::ScanData back;
    ASSERT_EQ(qks::ReadScanFile(path, back, message), qks::QKS_OK) << message;
    // One line, where the old file had two, shows that the new contents were read.
    EXPECT_EQ(back.lines.size(), 1u);
}

}  // namespace
