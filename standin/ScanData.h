#pragma once
// The stand-in scan library's own interface: scan files as plain values.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "host/qks.h"

namespace qks {

struct ScanPoint {
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;
    std::uint8_t intensity = 0;
};

struct ScanLine {
    bool hasRecord = false;
    std::vector<std::uint8_t> record;  // lineRecordSize bytes when hasRecord
    double way = 0.0;
    double enc2 = 0.0;
    double enc3 = 0.0;
    std::int32_t lineValue = 0;

    // Stores the first recordSize bytes of fields (zero bytes past 72) as this line's record.
    QKS_API void setRecord(const QKLineRecord& fields, std::uint32_t recordSize);
};

struct ScanFileEntry {
    std::string name;  // UTF-8; relative names resolve against the scan file's directory
    std::uint32_t lineCount = 0;
    std::uint32_t firstLine = 0;
};

// What a scan file holds besides its lines, as the file gives it: keys and file entries
// in file order, no entry supplied for fileCount 0.
struct ScanHead {
    std::uint32_t typeCode = 16;
    std::uint32_t scannerType = 16;
    std::uint32_t lineRecordSize = 72;
    std::int32_t scanInfoValue = 0;
    std::uint32_t pixelsPerLine = 0;
    bool wayMode = false;
    bool hasHeader = false;
    std::string modelName;
    std::array<double, 16> worldMatrix{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    std::vector<std::pair<std::int32_t, std::int32_t>> longKeys;
    std::vector<std::pair<std::int32_t, double>> doubleKeys;
    std::uint32_t firstFile = 0;
    std::vector<ScanFileEntry> files;
};

// Everything a scan file holds.
struct ScanData : ScanHead {
    std::vector<ScanLine> lines;
    std::vector<ScanPoint> points;  // lines.size() * pixelsPerLine, line by line

    ScanPoint& point(std::size_t line, std::size_t pixel) { return points[line * pixelsPerLine + pixel]; }
    const ScanPoint& point(std::size_t line, std::size_t pixel) const {
        return points[line * pixelsPerLine + pixel];
    }
};

// Errors carry a message naming the field and its byte offset. ParseScan keeps keys and
// file entries in file order (fileCount 0 gives no entries; the reader supplies the one) and
// leaves out unchanged on failure. SerializeScan and WriteScanFile refuse a ScanData that
// breaks a rule of the format with QKS_ERR_INVALID. WriteScanFile writes a temporary file
// beside path and renames it into place once complete. None of them throws: a scan that
// needs more memory than there is gives QKS_ERR_MEMORY.
QKS_API qkserr_t ParseScan(const std::uint8_t* data, std::size_t size, ScanData& out, std::string& message);
QKS_API qkserr_t SerializeScan(const ScanData& scan, std::vector<std::uint8_t>& out, std::string& message);
QKS_API qkserr_t ReadScanFile(const std::string& path, ScanData& out, std::string& message);
QKS_API qkserr_t WriteScanFile(const std::string& path, const ScanData& scan, std::string& message);

// Receives a scan file as it is read, for a caller that keeps only what it needs.
// The calls come in file order: head once, then for each line its values and its
// points (in one or more pieces). A file that breaks a rule stops the calls where
// the parser found the fault.
class ScanVisitor {
public:
    virtual ~ScanVisitor() = default;
    virtual void head(const ScanHead& head, std::size_t lines) = 0;
    // record: lineRecordSize bytes, null when the line has none.
    virtual void line(std::size_t index, const std::uint8_t* record, double way) = 0;
    virtual void points(std::size_t line, const ScanPoint* points, std::size_t count) = 0;
};

// Reads the scan file at path through visitor without keeping it: a regular file is read
// window by window, any other (a pipe, a device) as its bytes arrive, each field checked as
// it comes. Errors as ReadScanFile.
QKS_API qkserr_t VisitScanFile(const std::string& path, ScanVisitor& visitor, std::string& message);
// The same on a descriptor already open (standard input), read from where it stands and
// not closed; name stands for the file in messages.
QKS_API qkserr_t VisitScanDescriptor(int fd, const std::string& name, ScanVisitor& visitor, std::string& message);

// A reader over an in-memory scan; openedPath stands for the file it came from
// (file list, CurrentFileNameW). Returns null for a scan that breaks a rule of the format.
QKS_API QKSLinebyline* OpenScan(const ScanData& scan, const std::wstring& openedPath = L"");
QKS_API QKSLinebyline* OpenScan(std::shared_ptr<const ScanData> scan, const std::wstring& openedPath = L"");

// Like OpenLineByLine, with the reason of a failure. The file is read in chunks straight
// into the reader's compact store, so the reader costs about the file's size.
QKS_API QKSLinebyline* OpenScanFile(const std::wstring& path, qkserr_t* error, std::string* message);

// Another reader over the scan behind reader, sharing its memory, as OpenLineByLine
// gives one: on line 0, no callbacks, nothing attached. A reader is used by one thread
// at a time; readers over one scan may be used by one thread each.
QKS_API QKSLinebyline* OpenSameScan(const QKSLinebyline& reader);

// The head of the scan behind reader, as its file gives it.
QKS_API const ScanHead& HeadOf(const QKSLinebyline& reader);

}  // namespace qks
