#pragma once
// The stand-in's in-memory scan behind a reader: the scan's values, every line record
// padded and zero-filled to at least the full record layout, and the resolved file list.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/qks.h"
#include "standin/ScanData.h"

namespace qks {

struct ScanStore {
    std::shared_ptr<const ScanData> data;  // valid by the rules of the format
    std::size_t recordStride = 0;          // bytes per stored record: lineRecordSize rounded up, at least 72
    std::unique_ptr<std::uint64_t[]> recordBytes;  // 8-byte aligned storage of the stored records
    std::vector<const QKLineRecord*> records;      // one per line; null where the line has no record
    QKFileList files;                              // at least one entry, names resolved

    int lines() const { return static_cast<int>(records.size()); }
    int pixels() const { return static_cast<int>(data->pixelsPerLine); }
    bool hasLine(int line) const { return line >= 0 && line < lines(); }

    // Builds the store of a scan that passed validation; openedPath names the file it came from.
    static std::shared_ptr<const ScanStore> build(std::shared_ptr<const ScanData> scan,
                                                  const std::wstring& openedPath);
};

// Checks scan against the rules of the format; on a violation returns QKS_ERR_INVALID and
// a message naming the field.
qkserr_t ValidateScan(const ScanData& scan, std::string& message);

// Limits of the format.
constexpr std::uint32_t kMinRecordSize = 20;
constexpr std::uint32_t kMaxRecordSize = 4096;
constexpr std::uint32_t kMaxPixels = 1000000;
constexpr std::uint32_t kMaxNameLength = 4096;
constexpr std::uint32_t kMaxKeys = 65536;
constexpr std::uint32_t kMaxFiles = 65536;

}  // namespace qks
