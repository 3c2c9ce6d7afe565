// Scans opened from files larger than the reader's read window: every value arrives intact,
// late errors read as parsing the same bytes does, and the open costs about the file's size.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "standin/ScanData.h"
#include "support/ScanBuilder.h"
#include "support/TempDir.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using testsupport::TempDir;

struct Shape {
    const char* what;
    int lines;
    int pixels;
    std::uint32_t recordSize;
};

// Lines that straddle the 4 MiB window, odd record sizes, lines without records; and lines
// long enough to be read straight into the store.
const Shape kShapes[] = {
    {"many short lines", 120, 2000, 37},
    {"few long lines", 5, 60000, 4096},
};

qks::ScanData makeScan(const Shape& shape) {
    qks::ScanData s = testsupport::makeScan(shape.lines, shape.pixels);
    s.modelName = "Ostrel 4721 Profilermode enc";  // the model that gives enc2 and enc3
    s.lineRecordSize = shape.recordSize;
    for (int i = 0; i < shape.lines; ++i) {
        qks::ScanLine& line = s.lines[static_cast<std::size_t>(i)];
        if (i % 3 == 2) {
            line.hasRecord = false;
            line.record.clear();
        } else {
            line.record.resize(shape.recordSize);
            for (std::size_t k = 0; k < line.record.size(); ++k)
                line.record[k] = static_cast<std::uint8_t>(k * 7 + static_cast<std::size_t>(i));
        }
        line.way = 0.25 * i;
        line.enc2 = -1.5 * i;
        line.enc3 = 1e-3 * i;
        line.lineValue = -i;
        for (int p = 0; p < shape.pixels; ++p)
            s.point(static_cast<std::size_t>(i), static_cast<std::size_t>(p)) = {
                p + 0.5 * i, -1.0 / (p + 1), 1e6 * i + p, static_cast<std::uint8_t>(p * 31 + i)};
    }
    return s;
}

Bytes serialize(const qks::ScanData& scan) {
    Bytes out;
    std::string message;
    EXPECT_EQ(qks::SerializeScan(scan, out, message), qks::QKS_OK) << message;
    return out;
}

void writeBytes(const std::string& path, const Bytes& b) {
    testsupport::writeFile(path, std::string(b.begin(), b.end()));
}

// Every line's values, record and points as the reader gives them, against the scan.
void expectReaderHolds(QKSLinebyline* r, const qks::ScanData& s) {
    ASSERT_EQ(r->Lines(), static_cast<int>(s.lines.size()));
    ASSERT_EQ(r->Pixel(), static_cast<int>(s.pixelsPerLine));
    auto* model = dynamic_cast<QKModel4721ProfilerEnc*>(r->model);
    ASSERT_NE(model, nullptr);
    int mismatches = 0;
    for (int line = r->SkipTo(0, false); line != -1; line = r->Skip(1)) {
        const qks::ScanLine& l = s.lines[static_cast<std::size_t>(line)];
        EXPECT_EQ(model->Way(&r->lineAccess), l.way) << line;
        EXPECT_EQ(model->GetEnc2(&r->lineAccess), l.enc2) << line;
        EXPECT_EQ(model->GetEnc3(&r->lineAccess), l.enc3) << line;
        EXPECT_EQ(r->lineAccess.LineValue(), l.lineValue) << line;
        ASSERT_EQ(r->lineAccess.record != nullptr, l.hasRecord) << line;
        if (l.hasRecord) {
            const auto* bytes = reinterpret_cast<const std::uint8_t*>(r->lineAccess.record);
            EXPECT_EQ(std::memcmp(bytes, l.record.data(), l.record.size()), 0) << line;
            for (std::size_t k = l.record.size(); k < sizeof(QKLineRecord); ++k)
                EXPECT_EQ(bytes[k], 0) << "line " << line << " byte " << k;
        }
        for (int p = 0; p < r->Pixel(); ++p) {
            double x = 0, y = 0, z = 0;
            QKrgb colour;
            const qks::ScanPoint& e = s.point(static_cast<std::size_t>(line), static_cast<std::size_t>(p));
            // Identity world matrix, way mode off: the stored point itself.
            if (!r->ReadPoint(p, x, y, z, colour) || x != e.x || y != e.y || z != e.z || colour.red != e.intensity)
                ++mismatches;
        }
    }
    EXPECT_EQ(mismatches, 0);
}

TEST(StandinLargeScanFile, EveryValueArrivesThroughTheReadWindow) {
    TempDir dir;
    for (const Shape& shape : kShapes) {
        SCOPED_TRACE(shape.what);
        const qks::ScanData scan = makeScan(shape);
        const Bytes bytes = serialize(scan);
        ASSERT_GT(bytes.size(), std::size_t{5} << 20) << "larger than the window";
        const std::string path = dir.file("large.qks");
        writeBytes(path, bytes);

        qks::qkserr_t error = qks::QKS_ERR_WRITE;
        std::string message;
        testsupport::ReaderPtr r(qks::OpenScanFile(testsupport::widen(path), &error, &message));
        ASSERT_TRUE(r) << message;
        EXPECT_EQ(error, qks::QKS_OK);
        expectReaderHolds(r.get(), scan);

        // ReadScanFile takes the same path through the file: it gives back the same bytes.
        qks::ScanData back;
        ASSERT_EQ(qks::ReadScanFile(path, back, message), qks::QKS_OK) << message;
        EXPECT_EQ(serialize(back), bytes);
    }
}

struct LateBreak {
    const char* what;
    std::size_t shape;
    void (*patch)(Bytes&, const qks::ScanData&);
    qks::qkserr_t expected;
};

// Offset of line i in a scan whose lines all have the same record pattern as makeScan's.
std::size_t lineOffset(const Bytes& b, const qks::ScanData& s, std::size_t i) {
    std::size_t at = b.size();
    for (std::size_t k = s.lines.size(); k-- > i;)
        at -= 1 + 28 + s.lines[k].record.size() + std::size_t{s.pixelsPerLine} * 25;
    return at;
}

const LateBreak kLateBreaks[] = {
    {"hasRecord 2 past the first window", 0, [](Bytes& b, const qks::ScanData& s) { b[lineOffset(b, s, 100)] = 2; },
     qks::QKS_ERR_RANGE},
    {"a record that is not there, past the first window", 0,
     [](Bytes& b, const qks::ScanData& s) { b[lineOffset(b, s, s.lines.size() - 1)] = 1; }, qks::QKS_ERR_TRUNCATED},
    {"cut inside the last line", 0, [](Bytes& b, const qks::ScanData&) { b.resize(b.size() - 1000); },
     qks::QKS_ERR_TRUNCATED},
    {"cut inside a long line", 1, [](Bytes& b, const qks::ScanData&) { b.resize(b.size() - 700000); },
     qks::QKS_ERR_TRUNCATED},
    {"a trailing byte after long lines", 1, [](Bytes& b, const qks::ScanData&) { b.push_back(7); },
     qks::QKS_ERR_TRAILING},
};

TEST(StandinLargeScanFile, LateErrorsReadAsParsingTheSameBytes) {
    TempDir dir;
    const std::string path = dir.file("broken.qks");
    for (const LateBreak& c : kLateBreaks) {
        const qks::ScanData scan = makeScan(kShapes[c.shape]);
        Bytes b = serialize(scan);
        c.patch(b, scan);
        qks::ScanData out;
        std::string parsed;
        ASSERT_EQ(qks::ParseScan(b.data(), b.size(), out, parsed), c.expected) << c.what << ": " << parsed;
        writeBytes(path, b);
        qks::qkserr_t error = qks::QKS_OK;
        std::string message;
        EXPECT_EQ(qks::OpenScanFile(testsupport::widen(path), &error, &message), nullptr) << c.what;
        EXPECT_EQ(error, c.expected) << c.what;
        EXPECT_EQ(message, path + ": " + parsed) << c.what;
    }
}

// The value of a "Vm...:" line of /proc/self/status in bytes, or 0.
std::size_t statusBytes(const char* field) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind(field, 0) == 0) return std::stoul(line.substr(std::strlen(field))) * 1024;
    return 0;
}

// Resets the peak resident size to the current one; false where the system cannot.
bool resetPeak() {
    std::FILE* f = std::fopen("/proc/self/clear_refs", "w");
    if (f == nullptr) return false;
    const bool written = std::fputs("5", f) >= 0;
    return std::fclose(f) == 0 && written;
}

TEST(StandinLargeScanFile, OpeningCostsAboutTheFileSize) {
    TempDir dir;
    const std::string path = dir.file("big.qks");
    std::size_t fileSize = 0;
    {
        const Shape shape{"big", 1000, 1000, 72};
        const Bytes bytes = serialize(makeScan(shape));
        fileSize = bytes.size();
        writeBytes(path, bytes);
    }
    if (!resetPeak()) GTEST_SKIP() << "the peak resident size cannot be reset here";
    const std::size_t before = statusBytes("VmRSS:");
    ASSERT_GT(before, 0u);
    qks::qkserr_t error = qks::QKS_OK;
    std::string message;
    testsupport::ReaderPtr r(qks::OpenScanFile(testsupport::widen(path), &error, &message));
    ASSERT_TRUE(r) << message;
    const std::size_t grown = statusBytes("VmHWM:") - before;
    // The store is the file's size; the read window and the sanitizers' bookkeeping add a
    // little. A whole-file buffer beside the points would double it.
    EXPECT_LT(grown, fileSize + fileSize / 4 + (std::size_t{8} << 20)) << "file " << fileSize << " bytes";
    EXPECT_EQ(r->Lines(), 1000);
}

}  // namespace
