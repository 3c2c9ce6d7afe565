#pragma once
// Scans for tests, in memory or as files.
//
//   qks::ScanData scan = testsupport::makeScan(3, 4);   // 3 lines of 4 points
//   testsupport::editRecord(scan, 1, [](QKLineRecord& r) { r.timeStamp = 5000; });
//   auto reader = testsupport::openScan(scan);          // closed when it goes out of scope
//   std::string path = testsupport::writeScan(dir, "a.qks", scan);
//   testsupport::forEachPoint(reader.get(), [](int line, int p, double x, double y, double z, QKrgb c) {});
//
// makeScan(lines, pixels) gives scanner type 16 (typeCode and scannerType), 72-byte records,
// no header, no file entries, the identity world matrix, way mode off, model name "test
// scanner". Line i has a record with syncCounter = syncCounterExt = lineCounter = i and
// timeStamp = 1000 + 100 * i (ms), way = i, enc2 = 2i, enc3 = 3i, lineValue = i; its point
// p is (p, i, 0) with intensity p % 256.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/qks.h"
#include "standin/ScanData.h"
#include "support/TempDir.h"

namespace testsupport {

qks::ScanData makeScan(int lines, int pixels);

// The fields of the line's record, zero past its size; all zero when the line has none.
QKLineRecord record(const qks::ScanData& scan, std::size_t line);
// Gives the line a record of the scan's lineRecordSize holding fields.
void setRecord(qks::ScanData& scan, std::size_t line, const QKLineRecord& fields);
// Reads the line's record, lets edit change it and stores it back.
template <class Edit>
void editRecord(qks::ScanData& scan, std::size_t line, Edit edit) {
    QKLineRecord fields = record(scan, line);
    edit(fields);
    setRecord(scan, line, fields);
}

struct ReaderCloser {
    void operator()(QKSLinebyline* reader) const { CloseLineByLine(reader); }
};
using ReaderPtr = std::unique_ptr<QKSLinebyline, ReaderCloser>;

// A reader over scan (null when scan breaks a rule of the format); openedPath stands for
// the file it came from.
ReaderPtr openScan(const qks::ScanData& scan, const std::wstring& openedPath = L"");
// A reader over the scan file at path; throws std::runtime_error with the reason when it fails.
ReaderPtr openScanFile(const std::string& path);

// Writes scan to dir/name, creating missing directories, and returns the path; throws
// std::runtime_error with the reason when it fails.
std::string writeScan(const TempDir& dir, const std::string& name, const qks::ScanData& scan);

// Reads every point of reader line by line, as a host program does, and calls
// visit(line, pixel, x, y, z, colour) after each.
template <class Visit>
void forEachPoint(QKSLinebyline* reader, Visit visit) {
    double x = 0, y = 0, z = 0;
    QKrgb colour;
    for (int line = reader->SkipTo(0, false); line != -1; line = reader->Skip(1)) {
        for (int p = 0; p < reader->Pixel(); ++p) {
            reader->ReadPoint(p, x, y, z, colour);
            visit(line, p, x, y, z, colour);
        }
    }
}

// The bytes of scan with the name of file entry `entry` replaced by name, which may be one
// the writer refuses (empty, ".", absolute, with a ".." component): for the reader to meet. nameAt, when
// given, receives the name's offset in the bytes. Throws std::runtime_error when scan
// cannot be written.
std::vector<std::uint8_t> serializeWithEntryName(qks::ScanData scan, std::size_t entry, const std::string& name,
                                                 std::size_t* nameAt = nullptr);

// UTF-8 to wide text and back.
std::wstring widen(const std::string& utf8);
std::string narrow(const std::wstring& wide);

}  // namespace testsupport
