// SyncPPS::Sync: one entry per line with a record, its time, position and grid
// coordinates; record sizes, gaps, repeated passes and the file form.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gps/Geo2Utm.h"
#include "support/ScanBuilder.h"
#include "support/TempDir.h"
#include "sync/SyncPPS.h"

namespace {

using qkworld::SyncPPS;
using qkworld::SyncPPSParam;
using testsupport::editRecord;
using testsupport::makeScan;
using testsupport::openScan;
using testsupport::TempDir;

// Changes the stored record of one line in place, angles in degrees. The tests call it before the
// scan is opened or written to a file.
void setPosition(qks::ScanData& scan, std::size_t line, double latitude, double longitude) {
    editRecord(scan, line, [&](QKLineRecord& r) {
        r.latitude = latitude;
        r.longitude = longitude;
    });
}

TEST(PpsSync, OneEntryPerLine) {
    qks::ScanData scan = makeScan(3, 2);
    setPosition(scan, 0, 50.0, 9.0);
    setPosition(scan, 1, -33.9, 18.4);
    // The largest 32-bit stamp, in milliseconds: 4294967295 / 1000 = 4294967.295 s. Read as signed
    // it would give -0.001.
    editRecord(scan, 2, [](QKLineRecord& r) { r.timeStamp = 4294967295u; });
    auto reader = openScan(scan);
    ASSERT_TRUE(reader);
    SyncPPS pps;
    // Two pulses are put in beforehand to show that Sync fills lines and leaves pulses alone.
    pps.pulses.resize(2);
    EXPECT_TRUE(pps.Sync(reader.get(), SyncPPSParam()));

    ASSERT_EQ(pps.lines.size(), 3u);
    EXPECT_EQ(pps.pulses.size(), 2u);
    const qkworld::SyncPPSPuls& first = pps.lines[0];
    EXPECT_EQ(first.index, 0);
    EXPECT_EQ(first.time, 1.0);
    EXPECT_EQ(first.spare, 0.0);
    EXPECT_EQ(first.latitude, 50.0);
    EXPECT_EQ(first.longitude, 9.0);
    EXPECT_EQ(first.extra, 0.0);
    EXPECT_NEAR(first.easting, 31644535.665, 0.0005);  // central meridian 0, WGS 84
    EXPECT_NEAR(first.northing, 5577555.964, 0.0005);
    EXPECT_EQ(first.line, 0);

    EXPECT_EQ(pps.lines[1].time, 1.1);
    EXPECT_EQ(pps.lines[1].latitude, -33.9);
    double easting = 0.0, northing = 0.0;
    // Calling geo2utm with central meridian 0 allows an exact comparison, which a rounded table
    // value would not.
    ASSERT_TRUE(qkworld::gps::geo2utm(-33.9, 18.4, 0.0, easting, northing, qkworld::gps::WGS84));
    EXPECT_EQ(pps.lines[1].easting, easting);
    EXPECT_EQ(pps.lines[1].northing, northing);
    EXPECT_EQ(pps.lines[1].line, 1);

    EXPECT_EQ(pps.lines[2].time, 4294967.295);  // the stamp is unsigned
    // This line kept the position 0, 0, so the easting is the false easting, (0 + 3) / 6 + 30.5 =
    // 31 million, and the northing is 0.
    EXPECT_EQ(pps.lines[2].easting, 31000000.0);
    EXPECT_EQ(pps.lines[2].northing, 0.0);
    EXPECT_EQ(pps.lines[2].line, 2);

    EXPECT_EQ(reader->CurrentLine(), -1);  // left after the last line
}

TEST(PpsSync, LinesWithoutRecordLeaveAGap) {
    qks::ScanData scan = makeScan(4, 0);
    for (std::size_t i : {1u, 3u}) {
        scan.lines[i].hasRecord = false;
        scan.lines[i].record.clear();
    }
    auto reader = openScan(scan);
    ASSERT_TRUE(reader);
    SyncPPS pps;
    EXPECT_TRUE(pps.Sync(reader.get(), SyncPPSParam()));
    ASSERT_EQ(pps.lines.size(), 2u);
    EXPECT_EQ(pps.lines[0].line, 0);
    EXPECT_EQ(pps.lines[1].line, 2);
    EXPECT_EQ(pps.lines[1].time, 1.2);
}

TEST(PpsSync, RecordSize) {
    // 72 bytes is the smallest record size accepted; 71 is just below it, and 200 shows that
    // longer records work too.
    for (std::uint32_t size : {20u, 71u, 72u, 200u}) {
        qks::ScanData scan = makeScan(3, 0);
        scan.lineRecordSize = size;
        for (std::size_t i = 0; i < scan.lines.size(); ++i) setPosition(scan, i, 50.0, 9.0);
        auto reader = openScan(scan);
        ASSERT_TRUE(reader) << size;
        ASSERT_EQ(reader->SkipTo(1, false), 1);
        SyncPPS pps;
        const bool result = pps.Sync(reader.get(), SyncPPSParam());
        if (size < 72) {
            EXPECT_FALSE(result) << size;
            EXPECT_TRUE(pps.lines.empty()) << size;
            EXPECT_EQ(reader->CurrentLine(), 1) << "not moved, size " << size;
        } else {
            EXPECT_TRUE(result) << size;
            ASSERT_EQ(pps.lines.size(), 3u) << size;  // from line 0 whatever the start
            EXPECT_EQ(pps.lines[0].line, 0);
            EXPECT_EQ(pps.lines[2].latitude, 50.0);
        }
    }
    SyncPPS pps;
    // The cast selects the overload that takes a reader, since Sync also accepts a file name. A
    // null reader is refused with false.
    EXPECT_FALSE(pps.Sync(static_cast<QKSLinebyline*>(nullptr), SyncPPSParam()));
}

TEST(PpsSync, PassesAppend) {
    auto reader = openScan(makeScan(3, 0));
    SyncPPS pps;
    ASSERT_TRUE(pps.Sync(reader.get(), SyncPPSParam()));
    ASSERT_TRUE(pps.Sync(reader.get(), SyncPPSParam()));
    ASSERT_EQ(pps.lines.size(), 6u);
    for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(pps.lines[i].line, static_cast<int>(i % 3));

    // A scan of no lines: a completed pass that appends nothing.
    auto empty = openScan(makeScan(0, 0));
    ASSERT_TRUE(empty);
    // True reports a completed pass here, not that entries were added.
    EXPECT_TRUE(pps.Sync(empty.get(), SyncPPSParam()));
    EXPECT_EQ(pps.lines.size(), 6u);
}

TEST(PpsSync, FileForm) {
    TempDir dir;
    qks::ScanData scan = makeScan(2, 1);
    setPosition(scan, 1, 50.0, 9.0);
    const std::string path = testsupport::writeScan(dir, "scan.qks", scan);
    SyncPPS pps;
    EXPECT_TRUE(pps.Sync(testsupport::widen(path), SyncPPSParam()));
    ASSERT_EQ(pps.lines.size(), 2u);
    EXPECT_NEAR(pps.lines[1].northing, 5577555.964, 0.0005);

    // A missing file and one that is not a scan both return false, and the two entries from the
    // earlier pass stay as they were.
    EXPECT_FALSE(pps.Sync(testsupport::widen(dir.file("missing.qks")), SyncPPSParam()));
    testsupport::writeFile(dir.file("bad.qks"), "not a scan");
    EXPECT_FALSE(pps.Sync(testsupport::widen(dir.file("bad.qks")), SyncPPSParam()));
    EXPECT_EQ(pps.lines.size(), 2u);
}

}  // namespace
