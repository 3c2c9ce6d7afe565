// The time sync source over scans built in memory.

#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "host/qks.h"
#include "sensors/SensorExternBase.h"
#include "sensors/SyncDataTime.h"
#include "standin/ScanData.h"

namespace {

struct LineFields {
    bool hasRecord = true;
    std::uint32_t stamp = 0;
    std::uint32_t counter = 0;     // syncCounter
    std::uint32_t counterExt = 0;  // syncCounterExt
};

struct Reader {
    QKSLinebyline* r = nullptr;
    ~Reader() {
        if (r) CloseLineByLine(r);
    }
    QKSLinebyline* operator->() const { return r; }
    operator QKSLinebyline*() const { return r; }  // NOLINT: test helper
};

// A scan of the given lines with `pixels` points each.
void open(Reader& reader, const std::vector<LineFields>& lines, std::uint32_t scannerType = 16, int pixels = 100,
          bool header = false, int h = 0, int m = 0, int s = 0) {
    qks::ScanData scan;
    scan.typeCode = 16;
    scan.scannerType = scannerType;
    scan.pixelsPerLine = static_cast<std::uint32_t>(pixels);
    scan.hasHeader = header;
    if (header) scan.longKeys = {{11333, h}, {11334, m}, {11335, s}};
    for (const LineFields& fields : lines) {
        qks::ScanLine line;
        if (fields.hasRecord) {
            QKLineRecord record{};
            record.timeStamp = fields.stamp;
            record.syncCounter = fields.counter;
            record.syncCounterExt = fields.counterExt;
            line.setRecord(record, scan.lineRecordSize);
        }
        scan.lines.push_back(line);
    }
    scan.points.resize(lines.size() * static_cast<std::size_t>(pixels));
    reader.r = qks::OpenScan(scan);
    ASSERT_NE(reader.r, nullptr);
}

std::vector<LineFields> evenLines(int n, std::uint32_t first, std::uint32_t step) {
    std::vector<LineFields> lines;
    for (int i = 0; i < n; ++i) lines.push_back({true, first + static_cast<std::uint32_t>(i) * step, 0, 0});
    return lines;
}

TEST(SyncDataTime, TimeOfDayOffsets) {
    struct Case {
        int h, m;
        double s;
        double offset;
    } cases[] = {{10, 30, 0, 15}, {10, 31, 0, -45}, {10, 29, 30.5, 44.5}, {9, 0, 0, 5415}, {11, 30, 15, -3600}};
    for (const Case& c : cases) {
        Reader reader;
        open(reader, evenLines(3, 5000, 100), 16, 100, true, 10, 30, 15);
        reader->Skip(2);
        SyncDataTime sync(reader, c.h, c.m, c.s, false);
        EXPECT_EQ(sync.timeOffset, c.offset);
        EXPECT_EQ(sync.getOffset(), c.offset);
        EXPECT_EQ(sync.firstStamp, 5000u);
        EXPECT_EQ(reader->CurrentLine(), 0);  // moved back to line 0
        EXPECT_EQ(sync.value(reader), c.offset);  // the first point of line 0
    }
}

TEST(SyncDataTime, WithoutHeaderTheScanStartsAtMidnight) {
    Reader reader;
    open(reader, evenLines(2, 0, 100));
    SyncDataTime sync(reader, 0, 0, 30, false);
    EXPECT_EQ(sync.timeOffset, -30);
}

TEST(SyncDataTime, InterpolatesWithinALine) {
    Reader reader;
    open(reader, {{true, 7000}, {true, 8000}, {true, 8100}, {true, 9100}});
    SyncDataTime sync(reader, 0, 0, 0, false);  // no header: offset 0
    ASSERT_EQ(reader->Skip(1), 1);
    double x, y, z;
    QKrgb colour;
    ASSERT_TRUE(reader->ReadPoint(50, x, y, z, colour));  // stands on point 50
    EXPECT_DOUBLE_EQ(sync.value(reader), 1.05);
    EXPECT_DOUBLE_EQ(sync.pixelTime, 0.001);
    EXPECT_DOUBLE_EQ(sync.lineTime, 1.0);
    EXPECT_EQ(sync.lastLine, 1);
}

TEST(SyncDataTime, StampCounterWrapsBetweenLines) {
    Reader reader;
    const std::uint32_t nearTop = 0xFFFFFFFFu - 499u;  // 500 ms before the wrap
    open(reader, {{true, nearTop}, {true, 500}, {true, 1500}}, 16, 10);
    SyncDataTime sync(reader, 0, 0, 0, false);
    reader->Skip(1);
    EXPECT_DOUBLE_EQ(sync.value(reader), 1.0);
    reader->Skip(1);
    EXPECT_DOUBLE_EQ(sync.value(reader), 2.0);
}

TEST(SyncDataTime, LinesWithoutRecords) {
    Reader reader;
    open(reader, {{true, 1000}, {false}, {true, 1200}, {true, 1300}}, 16, 10);
    SyncDataTime sync(reader, 0, 0, 0, false);
    // Line 0's following line has no record: no interpolation within line 0.
    EXPECT_EQ(sync.value(reader), 0.0);
    EXPECT_EQ(sync.pixelTime, 0.0);
    reader->Skip(1);
    EXPECT_TRUE(std::isnan(sync.value(reader)));
    reader->Skip(1);
    EXPECT_DOUBLE_EQ(sync.value(reader), 0.2);
    reader->Skip(1);  // the last line: nothing follows
    EXPECT_DOUBLE_EQ(sync.value(reader), 0.3);
    EXPECT_EQ(sync.pixelTime, 0.0);
    EXPECT_EQ(reader->Skip(1), -1);
    EXPECT_TRUE(std::isnan(sync.value(reader)));  // past the end
}

// Line 0 without a record still starts the scan: its stamp is taken back from the first
// two lines with one, so the other lines keep their times (they used to count from stamp
// 0, which put every point hours after the samples, and pulse mode found no pulse).
TEST(SyncDataTime, NoRecordOnLineZero) {
    const std::uint32_t top = 0xFFFFFFFFu;
    struct Case {
        const char* what;
        std::vector<LineFields> lines;
        int line;       // a line with a record
        double value;   // its time since line 0, s
    } cases[] = {
        {"one line lost", {{false}, {true, 1010}, {true, 1020}, {true, 1030}}, 3, 0.03},
        {"two lines lost", {{false}, {false}, {true, 1020}, {true, 1030}}, 2, 0.02},
        {"records apart", {{false}, {true, 1010}, {false}, {true, 1030}}, 3, 0.03},
        // 0.5 ms a line: line 0 stamped 999.5 ms, which no stamp holds.
        {"half a millisecond a line", {{false}, {true, 1000}, {false}, {true, 1001}}, 1, 0.0005},
        {"across the counter's wrap", {{false}, {false}, {true, 5}, {true, 15}}, 3, 0.03},
        {"line 0 before the wrap", {{false}, {true, top}, {true, 9}}, 2, 0.02},
        {"a single record", {{false}, {false}, {true, 1020}}, 2, 0.0},
        {"stamps that fall", {{false}, {true, 1010}, {true, 1000}}, 1, 0.0},
    };
    for (const Case& c : cases) {
        Reader reader;
        open(reader, c.lines, 16, 10, true, 10, 30, 15);
        SyncDataTime sync(reader, 10, 30, 0, false);
        EXPECT_EQ(reader->CurrentLine(), 0) << c.what;
        reader->SkipTo(c.line, false);
        EXPECT_NEAR(sync.value(reader), 15.0 + c.value, 1e-9) << c.what;
    }

    // Pulse mode walks the lines with a record: counter 1 on line 1, 2 on line 2.
    Reader reader;
    open(reader, {{false}, {true, 500, 1}, {true, 600, 2}}, 16, 10);
    SyncDataTime sync(reader, 0, 0, 100, true);
    EXPECT_EQ(reader->CurrentLine(), 2);
    EXPECT_DOUBLE_EQ(sync.value(reader), 100.0);
}

TEST(SyncDataTime, EmptyScan) {
    Reader reader;
    open(reader, {});
    SyncDataTime pulse(reader, 0, 0, 100, true);
    EXPECT_EQ(pulse.timeOffset, 0.0);
    SyncDataTime day(reader, 1, 0, 0, false);
    EXPECT_EQ(day.timeOffset, -3600.0);
    EXPECT_TRUE(std::isnan(day.value(reader)));
}

// Counter 7 on lines 0..4 and 8 from line 5, line i stamped 500 ms after line i-1.
std::vector<LineFields> pulseLines(bool onExt) {
    std::vector<LineFields> lines;
    for (int i = 0; i < 8; ++i) {
        const std::uint32_t c = i < 5 ? 7 : 8;
        lines.push_back({true, 20000u + 500u * static_cast<std::uint32_t>(i), onExt ? 0u : c, onExt ? c : 0u});
    }
    return lines;
}

TEST(SyncDataTime, PulseModeByScannerType) {
    struct Case {
        std::uint32_t type;
        bool counterOnExt;
        double offset;
        int standsOn;
    } cases[] = {
        {16, false, 97.5, 5}, {14, false, 97.5, 5},  {115, true, 97.5, 5}, {114, true, 97.5, 5},
        {216, true, 97.5, 5}, {115, false, 0.0, -1}, {16, true, 0.0, -1},  {100, false, 0.0, -1},
        {100, true, 0.0, -1},
    };
    for (const Case& c : cases) {
        Reader reader;
        open(reader, pulseLines(c.counterOnExt), c.type, 10);
        SyncDataTime sync(reader, 0, 0, 100, true);
        EXPECT_EQ(sync.timeOffset, c.offset) << "type " << c.type;
        EXPECT_EQ(reader->CurrentLine(), c.standsOn) << "type " << c.type;
        EXPECT_EQ(sync.pulseMissing(), c.standsOn == -1) << "type " << c.type;
        if (c.standsOn == 5) {
            EXPECT_DOUBLE_EQ(sync.value(reader), 100.0);
        }
    }
}

TEST(SyncDataTime, PulseWalkSkipsLinesWithoutRecord) {
    std::vector<LineFields> lines = pulseLines(false);
    lines[3].hasRecord = false;
    lines[5].hasRecord = false;  // the change shows on line 6
    Reader reader;
    open(reader, lines, 16, 10);
    SyncDataTime sync(reader, 0, 0, 100, true);
    EXPECT_EQ(reader->CurrentLine(), 6);
    EXPECT_DOUBLE_EQ(sync.timeOffset, 97.0);
}

TEST(SyncDataTime, ContainerSetSyncMakesTimeSources) {
    Reader reader;
    open(reader, pulseLines(false), 16, 10, true, 12, 0, 0);
    SensorExternBase c;
    c.setSync("time", reader, 11, 59, 0, false);
    ASSERT_NE(c.syncSource, nullptr);
    EXPECT_EQ(c.syncOffset, 60.0);
    c.setSync("time", reader, 0, 0, 100, true);  // replaces the source
    EXPECT_EQ(c.syncOffset, 97.5);
    EXPECT_EQ(c.syncType, "time");
    c.setSync("none", reader, 0, 0, 0, false);
    EXPECT_EQ(c.syncOffset, 97.5);  // the pulse source stays
}

}  // namespace
