// The stand-in reader: moves, line records, file entries, callbacks, points, models, ownership.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "standin/ScanData.h"
#include "support/ScanBuilder.h"

namespace {

using testsupport::makeScan;
using testsupport::openScan;
using testsupport::ReaderPtr;

// Where the reader stands, as the line callback and the two accesses see it.
void expectOnLine(const QKSLinebyline& r, int line) {
    // Suits scans where each line has a record whose lineCounter equals the line's index. Pass -1
    // for a reader that stands on no line.
    EXPECT_EQ(r.CurrentLine(), line);
    // A landing resets the pixel to 0, and a reader on no line reports pixel 0 too.
    EXPECT_EQ(r.CurrentPixel(), 0);
    EXPECT_EQ(r.lineAccess.line, line);
    const bool onLine = line >= 0 && line < r.Lines();
    const bool hasNext = onLine && line + 1 < r.Lines();
    EXPECT_EQ(r.lineAccess.record != nullptr, onLine);
    EXPECT_EQ(r.nextLineAccess.line, hasNext ? line + 1 : -1);
    EXPECT_EQ(r.nextLineAccess.record != nullptr, hasNext);
    if (onLine) {
        // The guard matters because the EXPECT above does not stop the test: on no line the record
        // is null and must not be dereferenced.
        EXPECT_EQ(r.lineAccess.record->lineCounter, line);
    }
    if (hasNext) {
        EXPECT_EQ(r.nextLineAccess.record->lineCounter, line + 1);
    }
}

// Collects the lines reported through lineCallback. The object is handed over as lineContext and
// comes back as self, so it must outlive the moves made while the callback is set.
struct Landings {
    std::vector<int> lines;
    void* context = nullptr;
    QKSLinebyline* reader = nullptr;
    // Static, so that it fits a plain function pointer; the state comes in through self.
    static void record(QKSLinebyline* r, void* self, std::int32_t line) {
        auto* l = static_cast<Landings*>(self);
        l->reader = r;
        l->lines.push_back(line);
        // The reader already stands on the line it reports.
        EXPECT_EQ(r->CurrentLine(), line);
    }
};

TEST(StandinReader, OpensOnLineZeroOrOnNoLine) {
    ReaderPtr r = openScan(makeScan(3, 2));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->Lines(), 3);
    EXPECT_EQ(r->Pixel(), 2);
    expectOnLine(*r, 0);
    EXPECT_TRUE(r->objects.empty());
    EXPECT_EQ(r->lineCallback, nullptr);
    EXPECT_EQ(r->header, nullptr);

    ReaderPtr empty = openScan(makeScan(0, 5));
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->CurrentLine(), -1);
    EXPECT_EQ(empty->SkipTo(0, false), -1);
    EXPECT_EQ(empty->Skip(1), -1);
    expectOnLine(*empty, -1);
}

TEST(StandinReader, MovesLandOnExistingLinesOnly) {
    ReaderPtr r = openScan(makeScan(4, 1));
    Landings seen;
    r->lineCallback = &Landings::record;
    r->lineContext = &seen;

    struct Step {
        const char* what;
        // The marker cannot be -1, since SkipTo(-1) is itself one of the tested moves.
        int skipTo;  // -100: Skip(n) instead
        int n;
        int expected;
    } steps[] = {
        {"SkipTo 2", 2, 0, 2},       {"Skip 1", -100, 1, 3},      {"Skip past the end", -100, 1, -1},
        {"Skip from no line", -100, -1, -1}, {"SkipTo 0", 0, 0, 0},  {"Skip back before 0", -100, -1, -1},
        {"SkipTo 3", 3, 0, 3},       {"Skip -3", -100, -3, 0},    {"SkipTo 4", 4, 0, -1},
        {"SkipTo -1", -1, 0, -1},    {"SkipTo 1", 1, 0, 1},       {"Skip INT_MAX", -100, 2147483647, -1},
        {"SkipTo 1 again", 1, 0, 1}, {"Skip INT_MIN", -100, -2147483647 - 1, -1},
    };
    std::vector<int> expectedLandings;
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        const int got = s.skipTo == -100 ? r->Skip(s.n) : r->SkipTo(s.skipTo, false);
        EXPECT_EQ(got, s.expected);
        expectOnLine(*r, s.expected);
        if (s.expected != -1) expectedLandings.push_back(s.expected);
    }
    EXPECT_EQ(seen.lines, expectedLandings);
    EXPECT_EQ(seen.reader, r.get());
}

TEST(StandinReader, SkipZeroStaysAndCallsNothing) {
    ReaderPtr r = openScan(makeScan(3, 2));
    Landings seen;
    r->lineCallback = &Landings::record;
    r->lineContext = &seen;
    ASSERT_EQ(r->SkipTo(1, false), 1);
    double x, y, z;
    QKrgb colour;
    // Moves the pixel off 0; otherwise a Skip(0) that wrongly landed again and reset the pixel
    // could not be told from one that stayed.
    ASSERT_TRUE(r->ReadPoint(1, x, y, z, colour));
    EXPECT_EQ(r->Skip(0), 1);
    EXPECT_EQ(r->CurrentPixel(), 1) << "Skip(0) does not move, so the pixel stays";
    EXPECT_EQ(seen.lines, std::vector<int>{1});
    // Landing again on the same line by SkipTo is a landing.
    EXPECT_EQ(r->SkipTo(1, false), 1);
    EXPECT_EQ(r->CurrentPixel(), 0);
    EXPECT_EQ(seen.lines, (std::vector<int>{1, 1}));
}

TEST(StandinReader, RecordsAreNullWhereALineHasNoneAndPaddedWithZeros) {
    qks::ScanData scan = makeScan(3, 1);
    scan.lineRecordSize = 20;  // covers up to auxByte2; auxByte1, latitude, longitude lie beyond
    for (std::size_t i = 0; i < scan.lines.size(); ++i) {
        QKLineRecord r;
        std::memset(&r, 0x5A, sizeof r);  // fields beyond 20 bytes must not reach the reader
        r.timeStamp = 7;
        r.auxByte2 = -3;
        // Stores the first 20 bytes of r, so the 0x5A filler after them must be replaced by zeros
        // when the reader hands out a whole QKLineRecord.
        scan.lines[i].setRecord(r, scan.lineRecordSize);
    }
    scan.lines[1].hasRecord = false;
    scan.lines[1].record.clear();
    ReaderPtr r = openScan(scan);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->scanInfo.lineRecordSize, 20);
    ASSERT_NE(r->lineAccess.record, nullptr);
    EXPECT_EQ(r->nextLineAccess.record, nullptr) << "line 1 has no record";
    const QKLineRecord& rec = *r->lineAccess.record;
    EXPECT_EQ(rec.timeStamp, 7u);
    EXPECT_EQ(rec.auxByte2, -3);
    EXPECT_EQ(rec.auxByte1, 0);
    EXPECT_EQ(rec.latitude, 0.0);
    EXPECT_EQ(rec.longitude, 0.0);
    // reserved17 starts at byte 17 of the record, so its elements 0 to 2 are bytes 17 to 19, which
    // were stored and keep 0x5A. From element 3, byte 20, the padding begins.
    for (std::size_t i = 0; i < sizeof rec.reserved17; ++i)
        EXPECT_EQ(rec.reserved17[i], 17 + i < 20 ? 0x5A : 0) << "byte " << 17 + i;
    // The two accesses are independent: standing on a line without a record must not hide the
    // record of the line after it.
    ASSERT_EQ(r->SkipTo(1, false), 1);
    EXPECT_EQ(r->lineAccess.record, nullptr);
    ASSERT_NE(r->nextLineAccess.record, nullptr);
    EXPECT_EQ(r->nextLineAccess.record->longitude, 0.0);
}

TEST(StandinReader, LargeRecordsKeepEveryByte) {
    qks::ScanData scan = makeScan(2, 1);
    scan.lineRecordSize = 4096;
    for (std::size_t i = 0; i < scan.lines.size(); ++i) {
        // Each line gets its own fill value, 1 or 2, so bytes taken from the neighbouring record
        // would show.
        scan.lines[i].record.assign(4096, static_cast<std::uint8_t>(i + 1));
        scan.lines[i].hasRecord = true;
    }
    ReaderPtr r = openScan(scan);
    ASSERT_TRUE(r);
    const auto* first = reinterpret_cast<const std::uint8_t*>(r->lineAccess.record);
    const auto* second = reinterpret_cast<const std::uint8_t*>(r->nextLineAccess.record);
    EXPECT_EQ(first[4095], 1);
    EXPECT_EQ(second[0], 2);
    // The bytes are handed out as a QKLineRecord pointer, so later records must start on that
    // type's alignment as well as the first.
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(second) % alignof(QKLineRecord), 0u);
}

TEST(StandinReader, FileEntriesResolveAgainstTheOpenedFile) {
    qks::ScanData scan = makeScan(6, 1);
    ReaderPtr single = openScan(scan, L"/data/run/a.qks");
    ASSERT_EQ(single->files.fileCount, 1) << "no entries: the opened file holds every line";
    EXPECT_EQ(single->files.firstFile, 0);
    EXPECT_STREQ(single->files[0].name.w_str(), L"/data/run/a.qks");
    EXPECT_EQ(single->files[0].lineCount, 6);
    EXPECT_EQ(single->files[0].firstLine, 0);
    single->SkipTo(5, false);
    EXPECT_STREQ(single->CurrentFileNameW(), L"/data/run/a.qks");

    scan.files = {{"p1.qks", 2, 0}, {"./p2.qks", 2, 2}, {"sub/p3.qks", 1, 4}};
    // Differs from 0 to show that the fallback for a line without an entry is entry 0, p1, and not
    // the entry firstFile points to.
    scan.firstFile = 1;
    ReaderPtr r = openScan(scan, L"/data/run/a.qks");
    ASSERT_EQ(r->files.fileCount, 3);
    EXPECT_EQ(r->files.firstFile, 1);
    EXPECT_STREQ(r->files[0].name.w_str(), L"/data/run/p1.qks");
    // The entry is appended to the opened file's directory as it stands; the "./" is not tidied
    // away.
    EXPECT_STREQ(r->files[1].name.w_str(), L"/data/run/./p2.qks");
    EXPECT_STREQ(r->files[2].name.w_str(), L"/data/run/sub/p3.qks");
    EXPECT_EQ(r->files[2].firstLine, 4);

    const wchar_t* expected[] = {L"/data/run/p1.qks",   L"/data/run/p1.qks",     L"/data/run/./p2.qks",
                                 L"/data/run/./p2.qks", L"/data/run/sub/p3.qks",
                                 L"/data/run/p1.qks"};  // line 5: no entry holds it
    for (int line = 0; line < 6; ++line) {
        ASSERT_EQ(r->SkipTo(line, false), line);
        EXPECT_STREQ(r->CurrentFileNameW(), expected[line]) << "line " << line;
    }
    r->Skip(1);
    EXPECT_STREQ(r->CurrentFileNameW(), L"/data/run/p1.qks") << "on no line: the first entry";

    ReaderPtr bare = openScan(scan, L"a.qks");  // opened without a directory
    EXPECT_STREQ(bare->files[0].name.w_str(), L"p1.qks");
}

TEST(StandinReader, HugeFileEntryCountsDoNotOverflow) {
    qks::ScanData scan = makeScan(3, 1);
    scan.files = {{"late.qks", 0xFFFFFFFFu, 0xFFFFFFF0u}, {"all.qks", 0xFFFFFFFFu, 0}};
    ReaderPtr r = openScan(scan, L"/d/s.qks");
    r->SkipTo(2, false);
    EXPECT_STREQ(r->CurrentFileNameW(), L"/d/all.qks");
}

// Stands in for a host's point callback: it notes what it was given, writes a fixed point, and
// returns a result the test can switch to false.
struct PointLog {
    int calls = 0;
    const QKLineAccess* access = nullptr;
    int pixelSeen = -1;
    bool result = true;
    static bool point(QKSLinebyline* r, const QKLineAccess* access, void* self, void* unused1, int unused2,
                      double* x, double* y, double* z) {
        auto* log = static_cast<PointLog*>(self);
        ++log->calls;
        log->access = access;
        log->pixelSeen = r->CurrentPixel();
        EXPECT_EQ(unused1, nullptr);
        EXPECT_EQ(unused2, 0);
        *x = 100;
        *y = 200;
        *z = 300;
        return log->result;
    }
};

// Stands in for a host's colour callback. It copies the colour before changing blue, so seen holds
// what the reader passed in and the caller's colour shows the change.
struct ColourLog {
    QKrgb seen;
    int calls = 0;
    static bool colour(QKSLinebyline*, void* self, QKrgb* c) {
        auto* log = static_cast<ColourLog*>(self);
        log->seen = *c;
        ++log->calls;
        c->blue = 9;
        return true;
    }
};

TEST(StandinReader, ReadPointWithoutCallbackAppliesModelMatrixAndWay) {
    qks::ScanData scan = makeScan(2, 3);
    scan.point(1, 2) = {1.0, 2.0, 3.0, 77};
    scan.lines[1].way = 10.0;
    // Rotation by 90 degrees about z (x' = y, y' = -x) plus a translation.
    scan.worldMatrix = {0, 1, 0, 5, -1, 0, 0, 6, 0, 0, 1, 7, 0, 0, 0, 1};
    for (bool wayMode : {false, true}) {
        SCOPED_TRACE(wayMode ? "way mode" : "no way mode");
        // Way mode is set on the scan before opening, so each mode needs a reader of its own.
        scan.wayMode = wayMode;
        ReaderPtr r = openScan(scan);
        EXPECT_EQ(r->IsWayModeEnabled(), wayMode);
        ASSERT_EQ(r->SkipTo(1, false), 1);
        double x = 0, y = 0, z = 0;
        QKrgb colour;
        ASSERT_TRUE(r->ReadPoint(2, x, y, z, colour));
        EXPECT_EQ(r->CurrentPixel(), 2);
        // The stored point (1, 2, 3) becomes (2 + 5, -1 + 6, 3 + 7) = (7, 5, 10), and way mode
        // makes x 17. The way is added after the matrix: added before it, the rotation would turn
        // the 10 into a change of y, which stays 5 in both modes.
        EXPECT_DOUBLE_EQ(x, 2.0 + 5.0 + (wayMode ? 10.0 : 0.0));
        EXPECT_DOUBLE_EQ(y, -1.0 + 6.0);
        EXPECT_DOUBLE_EQ(z, 3.0 + 7.0);
        // The single intensity value fills the three colour channels, giving a grey.
        EXPECT_EQ(colour.red, 77);
        EXPECT_EQ(colour.green, 77);
        EXPECT_EQ(colour.blue, 77);
    }
}

TEST(StandinReader, ReadPointThroughCallbacks) {
    qks::ScanData scan = makeScan(2, 3);
    scan.point(0, 1).intensity = 42;
    ReaderPtr r = openScan(scan);
    PointLog points;
    ColourLog colours;
    r->pointCallback = &PointLog::point;
    r->pointContext = &points;
    r->rgbCallback = &ColourLog::colour;
    r->rgbContext = &colours;

    double x = 0, y = 0, z = 0;
    QKrgb colour;
    EXPECT_TRUE(r->ReadPoint(1, x, y, z, colour));
    EXPECT_EQ(points.calls, 1);
    EXPECT_EQ(points.access, &r->lineAccess);
    EXPECT_EQ(points.pixelSeen, 1) << "the pixel is current before the callback runs";
    EXPECT_EQ(x, 100);
    EXPECT_EQ(z, 300);
    EXPECT_EQ(colours.calls, 1);
    EXPECT_EQ(colours.seen.red, 42) << "the colour callback sees the intensity colour";
    EXPECT_EQ(colour.red, 42);
    EXPECT_EQ(colour.blue, 9) << "and may change it";

    points.result = false;
    EXPECT_FALSE(r->ReadPoint(0, x, y, z, colour)) << "the point callback's result is returned";
    EXPECT_EQ(colours.calls, 2) << "the colour callback runs whatever the point callback said";
}

TEST(StandinReader, ReadPointOutsideTheLineChangesNothing) {
    ReaderPtr r = openScan(makeScan(2, 3));
    PointLog points;
    ColourLog colours;
    r->pointCallback = &PointLog::point;
    r->pointContext = &points;
    r->rgbCallback = &ColourLog::colour;
    r->rgbContext = &colours;
    double x = 0, y = 0, z = 0;
    QKrgb colour;
    // One valid read brings both call counts to 1, so counts still at 1 in the end show that the
    // refused reads ran neither callback.
    ASSERT_TRUE(r->ReadPoint(2, x, y, z, colour));
    // Values that neither callback writes, so a refused read that touched its outputs would be
    // seen.
    x = y = z = -5;
    colour = QKrgb{1, 2, 3};
    // With 3 pixels per line the valid range is 0 to 2: these are one below it, one above it and
    // one far beyond.
    for (int pixel : {-1, 3, 1 << 30}) {
        EXPECT_FALSE(r->ReadPoint(pixel, x, y, z, colour)) << pixel;
    }
    r->Skip(5);
    EXPECT_FALSE(r->ReadPoint(0, x, y, z, colour)) << "on no line";
    EXPECT_EQ(points.calls, 1);
    EXPECT_EQ(colours.calls, 1);
    EXPECT_EQ(x, -5);
    EXPECT_EQ(y, -5);
    EXPECT_EQ(z, -5);
    EXPECT_EQ(colour.red, 1);
    EXPECT_EQ(colour.green, 2);
    EXPECT_EQ(colour.blue, 3);
}

// The host's reading loop visits every point once, in order.
TEST(StandinReader, HostLoopReadsEveryPoint) {
    ReaderPtr r = openScan(makeScan(3, 4));
    std::vector<std::pair<double, double>> seen;
    double x, y, z;
    QKrgb colour;
    // Skip(1) returns -1 after the last line, which ends the loop; on a scan without lines
    // SkipTo(0) would return -1 and the body would not run.
    for (int line = r->SkipTo(0, false); line != -1; line = r->Skip(1))
        for (int p = 0; p < r->Pixel(); ++p) {
            ASSERT_TRUE(r->ReadPoint(p, x, y, z, colour));
            seen.emplace_back(x, y);
        }
    ASSERT_EQ(seen.size(), 12u);
    EXPECT_EQ(seen[5], std::make_pair(1.0, 1.0));
    EXPECT_EQ(seen[11], std::make_pair(3.0, 2.0));
}

TEST(StandinReader, ModelsAndLineValues) {
    qks::ScanData scan = makeScan(2, 2);
    scan.lines[1].way = 1.5;
    scan.lines[1].enc2 = -2.5;
    scan.lines[1].enc3 = 3.25;
    scan.lines[1].lineValue = -77;
    scan.point(1, 1) = {4, 5, 6, 0};

    // The encoder model is chosen by the exact name: one trailing space is enough to get the plain
    // model, and an empty name still gives a model.
    struct Case {
        const char* name;
        bool encoder;
    } cases[] = {{"Ostrel 4721 Profilermode enc", true},
                 {"Ostrel 4721 Profilermode", false},
                 {"Ostrel 4721 Profilermode enc ", false},
                 {"", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        scan.modelName = c.name;
        ReaderPtr r = openScan(scan);
        ASSERT_NE(r->model, nullptr);
        EXPECT_STREQ(r->model->Name(), c.name);
        auto* enc = dynamic_cast<QKModel4721ProfilerEnc*>(r->model);
        EXPECT_EQ(enc != nullptr, c.encoder);
        ASSERT_EQ(r->SkipTo(1, false), 1);
        EXPECT_EQ(r->model->Way(&r->lineAccess), 1.5);
        EXPECT_EQ(r->lineAccess.LineValue(), -77);
        EXPECT_EQ(r->nextLineAccess.LineValue(), 0) << "no following line";
        if (enc != nullptr) {
            EXPECT_EQ(enc->GetEnc2(&r->lineAccess), -2.5);
            EXPECT_EQ(enc->GetEnc3(&r->lineAccess), 3.25);
        }
        double x = 0, y = 0, z = 0;
        QKrgb colour;
        ASSERT_TRUE(r->ReadPoint(1, x, y, z, colour));
        // Cleared so that model->Point has to write the values itself; those left by ReadPoint
        // would otherwise pass the checks.
        x = y = z = 0;
        r->model->Point(&r->lineAccess, x, y, z);
        EXPECT_EQ(x, 4);
        EXPECT_EQ(y, 5);
        EXPECT_EQ(z, 6);
        // An access on no line leaves the point alone and has no way.
        x = -1;
        r->model->Point(&r->nextLineAccess, x, y, z);
        EXPECT_EQ(x, -1);
        EXPECT_EQ(r->model->Way(&r->nextLineAccess), 0.0);
        EXPECT_EQ(r->model->Way(nullptr), 0.0);
    }
}

TEST(StandinReader, HeaderOnlyWhenTheScanHasOne) {
    qks::ScanData scan = makeScan(1, 1);
    // The keys are out of ascending order and one double key is negative, so lookups must work
    // whatever order the scan lists them in.
    scan.longKeys = {{23000, 1}, {1, -4}, {18, 2}};
    scan.doubleKeys = {{23101, 0.25}, {-5, 1e300}};
    ReaderPtr none = openScan(scan);
    EXPECT_EQ(none->header, nullptr) << "keys without the header flag are not a header";

    scan.hasHeader = true;
    ReaderPtr r = openScan(scan);
    ASSERT_NE(r->header, nullptr);
    EXPECT_EQ(r->header->GetLong(1, 0), -4);
    EXPECT_EQ(r->header->GetLong(18, 0), 2);
    EXPECT_EQ(r->header->GetLong(23000, 0), 1);
    // A key the table lacks gives back the caller's default.
    EXPECT_EQ(r->header->GetLong(23001, 99), 99);
    EXPECT_EQ(r->header->GetLong(23101, 7), 7) << "the tables are separate";
    EXPECT_EQ(r->header->GetDouble(23101, 0.0), 0.25);
    EXPECT_EQ(r->header->GetDouble(-5, 0.0), 1e300);
    EXPECT_EQ(r->header->GetDouble(1, -1.0), -1.0);
}

TEST(StandinReader, ScanInfoAndMatrixComeFromTheScan) {
    qks::ScanData scan = makeScan(1, 1);
    scan.typeCode = 0x7F000074;
    scan.scannerType = 214;
    scan.lineRecordSize = 44;
    // The record must be rebuilt at the new size, since a record whose length differs from
    // lineRecordSize makes the open fail.
    scan.lines[0].setRecord(QKLineRecord{}, 44);
    scan.scanInfoValue = -12;
    // The matrix is stored row by row, so elements 3, 7 and 11 are the last column, which holds
    // the translation.
    scan.worldMatrix[3] = 1.5;
    scan.worldMatrix[7] = 2.5;
    scan.worldMatrix[11] = 3.5;
    ReaderPtr r = openScan(scan);
    EXPECT_EQ(r->scanInfo.typeCode, 0x7F000074u);
    EXPECT_EQ(r->scanInfo.lineRecordSize, 44);
    EXPECT_EQ(r->scanInfo.scanInfoValue, -12);
    EXPECT_EQ(r->scannerType, 214u);
    EXPECT_EQ(r->worldMatrix.transX, 1.5);
    EXPECT_EQ(r->worldMatrix.transY, 2.5);
    EXPECT_EQ(r->worldMatrix.transZ, 3.5);
    r->Set(0, 0);  // no effect
    EXPECT_EQ(r->CurrentLine(), 0);
}

TEST(StandinReader, InvalidScansGiveNoReader) {
    qks::ScanData wrongPoints = makeScan(2, 2);
    // 2 lines of 2 pixels need exactly 4 points; this leaves 3.
    wrongPoints.points.pop_back();
    EXPECT_FALSE(openScan(wrongPoints));
    qks::ScanData wrongRecord = makeScan(2, 2);
    wrongRecord.lines[0].record.resize(71);
    EXPECT_FALSE(openScan(wrongRecord));
    EXPECT_EQ(qks::OpenScan(std::shared_ptr<const qks::ScanData>()), nullptr);
}

// Each attached object notes its destruction, and what it still sees of the reader.
class Attached : public QKBase {
public:
    // Keeps a reference to order and a plain pointer to the reader. Both are used in the
    // destructor, so both must still exist when the reader destroys its objects.
    Attached(int id, std::vector<int>& order, const QKSLinebyline* reader)
        : id_(id), order_(order), reader_(reader) {}
    ~Attached() override {
        order_.push_back(id_);
        // Attached objects go while the reader's model still exists.
        EXPECT_NE(reader_->model, nullptr);
        EXPECT_STREQ(reader_->model->Name(), "test scanner");
    }

private:
    int id_;
    std::vector<int>& order_;
    const QKSLinebyline* reader_;
};

TEST(StandinReader, CloseDestroysAttachedObjectsNewestFirst) {
    std::vector<int> order;
    // A raw pointer rather than a ReaderPtr, because the test closes the reader itself and has to
    // look at order afterwards.
    QKSLinebyline* r = qks::OpenScan(makeScan(1, 1));
    ASSERT_NE(r, nullptr);
    // The reader takes over each object: CloseLineByLine deletes them, so the test must not.
    for (int id = 1; id <= 3; ++id) r->addObj(new Attached(id, order, r));
    ASSERT_EQ(r->objects.size(), 3u);
    CloseLineByLine(r);
    EXPECT_EQ(order, (std::vector<int>{3, 2, 1}));
    CloseLineByLine(nullptr);
}

TEST(StandinReader, BaseClassIdentity) {
    QKBase base;
    EXPECT_STREQ(QKBase::cname, "QKBase");
    EXPECT_STREQ(base.className(), "QKBase");
    EXPECT_TRUE(base.isKindOf("QKBase"));
    EXPECT_FALSE(base.isKindOf("DynamicWorld"));
    // A null name must be answered with false rather than compared as a string.
    EXPECT_FALSE(base.isKindOf(nullptr));
}

}  // namespace
