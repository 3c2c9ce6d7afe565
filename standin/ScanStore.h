#pragma once
// The stand-in's in-memory scan behind a reader, kept about as compact as the file: the
// points as the file's 25-byte records, the per-line values in flat arrays, every line
// record padded and zero-filled to at least the full record layout, and the resolved
// file list.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "host/qks.h"
#include "standin/ScanData.h"

namespace qks {

// One point in a file and in the store: f64 x, y, z, then u8 intensity, unaligned.
constexpr std::size_t kPointBytes = 3 * 8 + 1;

struct ScanStore {
    ScanHead head;  // valid by the rules of the format
    std::size_t lineCount = 0;
    std::unique_ptr<std::uint8_t[]> points;  // lineCount * pixelsPerLine records of kPointBytes
    std::unique_ptr<double[]> way;
    std::unique_ptr<double[]> enc2;
    std::unique_ptr<double[]> enc3;
    std::unique_ptr<std::int32_t[]> lineValue;
    std::size_t recordStride = 0;                  // bytes per stored record: lineRecordSize rounded up, at least 72
    std::unique_ptr<std::uint64_t[]> recordBytes;  // 8-byte aligned storage of the stored records
    std::unique_ptr<const QKLineRecord*[]> records;  // one per line; null where the line has no record
    std::size_t recordCapacity = 0;                  // records recordBytes holds
    std::size_t recordsUsed = 0;
    QKFileList files;                                // at least one entry, names resolved

    int lines() const { return static_cast<int>(lineCount); }
    int pixels() const { return static_cast<int>(head.pixelsPerLine); }
    bool hasLine(int line) const { return line >= 0 && static_cast<std::size_t>(line) < lineCount; }

    // The stored point record of a line and pixel that exist.
    const std::uint8_t* point(int line, int pixel) const {
        return points.get() + (static_cast<std::size_t>(line) * head.pixelsPerLine + static_cast<std::size_t>(pixel)) *
                                  kPointBytes;
    }

    // Allocates the arrays of lines lines (none filled; records for at most withRecord
    // of them) for a head that passed validation.
    void allocate(std::size_t lines, std::size_t withRecord);
    // Gives line a copy of the lineRecordSize bytes at bytes, zero-filled to the stride;
    // ignored once the allocated records are used up.
    void setRecord(std::size_t line, const std::uint8_t* bytes);
    // Resolves the file list once the head and the lines are in; openedPath names the file.
    void resolveFiles(const std::wstring& openedPath);
};

// Checks scan against the rules of the format; on a violation returns QKS_ERR_INVALID and
// a message naming the field.
qkserr_t ValidateScan(const ScanData& scan, std::string& message);

// The store of a scan that passed validation; openedPath names the file it came from.
std::shared_ptr<const ScanStore> BuildStore(const ScanData& scan, const std::wstring& openedPath);

// Limits of the format.
constexpr std::uint32_t kMinRecordSize = 20;
constexpr std::uint32_t kMaxRecordSize = 4096;
constexpr std::uint32_t kMaxPixels = 1000000;
constexpr std::uint32_t kMaxNameLength = 4096;
constexpr std::uint32_t kMaxKeys = 65536;
constexpr std::uint32_t kMaxFiles = 65536;

}  // namespace qks
