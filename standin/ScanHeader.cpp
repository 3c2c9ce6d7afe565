/*
 * Reads the part of a scan from the magic through the file entries off a Cursor into a ScanHead,
 * leaving the cursor at the line count that parseBody reads next. The order of the reads is the
 * file layout, so moving one shifts the fields after it. The first 32 bytes have fixed offsets,
 * which messages give as constants; from the model name on lengths vary, so offsets come from the
 * cursor. The first bad field ends the reading and leaves the ScanHead partly filled.
 */
#include "standin/ScanHeader.h"

#include <cstring>

#include "standin/ScanFormat.h"
#include "standin/ScanStore.h"

namespace qks {
namespace {

// A u32 count, the field named name, at most limit.
qkserr_t readCount(Cursor& c, const std::string& name, std::uint32_t limit, std::uint32_t& count,
                   std::string& message) {
    // Taken before the read moves the cursor, so a range message points at the count itself.
    const std::size_t start = c.offset();
    if (!c.read(count, name, message)) return QKS_ERR_TRUNCATED;
    if (count > limit) {
        message = at(name, start) + ": " + str(count) + " exceeds " + str(limit);
        return QKS_ERR_RANGE;
    }
    return QKS_OK;
}

// A u32 length followed by that many bytes of text.
qkserr_t readName(Cursor& c, const std::string& field, std::string& out, std::string& message) {
    std::uint32_t length = 0;
    const qkserr_t e = readCount(c, field + " length", kMaxNameLength, length, message);
    if (e != QKS_OK) return e;
    if (!c.need(length, field, message)) return QKS_ERR_TRUNCATED;
    // The text is copied out before the cursor moves past it.
    out.assign(reinterpret_cast<const char*>(c.here()), length);
    c.advance(length);
    return QKS_OK;
}

// A u32 count of (i32 key, Value) pairs, at most kMaxKeys, keys unique.
template <class Value>
qkserr_t readKeys(Cursor& c, const std::string& field, std::vector<std::pair<std::int32_t, Value>>& out,
                  std::string& message) {
    const std::size_t start = c.offset();
    std::uint32_t count = 0;
    const qkserr_t e = readCount(c, field + " count", kMaxKeys, count, message);
    if (e != QKS_OK) return e;
    // Size in the file, without padding: 12 bytes for an 8-byte Value, where the std::pair in
    // memory may take 16.
    const std::size_t entry = 4 + sizeof(Value);
    // One check covers all pairs, and it precedes the resize so that a count without bytes behind
    // it allocates nothing.
    if (!c.need(count * entry, field, message)) return QKS_ERR_TRUNCATED;
    out.resize(count);
    for (auto& kv : out) {
        kv.first = c.take<std::int32_t>();
        kv.second = c.take<Value>();
    }
    std::int32_t duplicate = 0;
    // keysUnique sorts its own copy, so out keeps the file's order. The offset reported is that of
    // the first pair, just after the count, not of the repeated key.
    if (!keysUnique(out, duplicate)) {
        message = at(field, start + 4) + ": key " + std::to_string(duplicate) + " appears more than once";
        return QKS_ERR_DUPLICATE;
    }
    return QKS_OK;
}

}  // namespace

qkserr_t ReadScanHeader(Cursor& c, ScanHead& s, std::string& message) {
    c.has(4);  // a stream is read up to its first bytes
    if (c.remaining() == 0) {
        message = "magic at offset 0: the file is empty";
        return QKS_ERR_TRUNCATED;
    }
    // A short file is compared on the bytes it has: "AB" is refused as no scan, while "QK" matches
    // and is then reported as truncated.
    const std::size_t magicBytes = std::min<std::size_t>(c.remaining(), 4);
    // No message is set here; parse in ScanParser.cpp fills it in from the cursor when a read has
    // failed.
    if (!c.fetch(magicBytes)) return QKS_ERR_OPEN;
    if (std::memcmp(c.here(), kMagic, magicBytes) != 0) {
        message = "magic at offset 0: not a scan file (\"QKSF\" expected)";
        return QKS_ERR_MAGIC;
    }
    if (!c.need(4, "magic", message)) return QKS_ERR_TRUNCATED;
    c.advance(4);

    std::uint32_t version = 0;
    if (!c.read(version, "version", message)) return QKS_ERR_TRUNCATED;
    if (version != kVersion) {
        message = at("version", 4) + ": " + str(version) + " is not a known version (1 expected)";
        return QKS_ERR_VERSION;
    }
    if (!c.read(s.typeCode, "typeCode", message) || !c.read(s.scannerType, "scannerType", message) ||
        !c.read(s.lineRecordSize, "lineRecordSize", message))
        return QKS_ERR_TRUNCATED;
    // parseBody divides by this size to bound the lines with a record, so it must never be 0.
    if (s.lineRecordSize < kMinRecordSize || s.lineRecordSize > kMaxRecordSize) {
        message = at("lineRecordSize", 16) + ": " + str(s.lineRecordSize) + " is outside " + str(kMinRecordSize) +
                  " to " + str(kMaxRecordSize);
        return QKS_ERR_RANGE;
    }
    if (!c.read(s.scanInfoValue, "scanInfoValue", message) || !c.read(s.pixelsPerLine, "pixelsPerLine", message))
        return QKS_ERR_TRUNCATED;
    if (s.pixelsPerLine > kMaxPixels) {
        message = at("pixelsPerLine", 24) + ": " + str(s.pixelsPerLine) + " exceeds " + str(kMaxPixels);
        return QKS_ERR_RANGE;
    }
    std::uint8_t flags = 0;
    if (!c.read(flags, "flags", message)) return QKS_ERR_TRUNCATED;
    // For example, 3 sets both flags, while 5 leaves bit 2 over and is refused.
    if ((flags & ~(kFlagWayMode | kFlagHeader)) != 0) {
        message = at("flags", 28) + ": unknown bits in " + str(flags) + " (only bits 0 and 1 are defined)";
        return QKS_ERR_RANGE;
    }
    s.wayMode = (flags & kFlagWayMode) != 0;
    s.hasHeader = (flags & kFlagHeader) != 0;
    if (!c.need(3, "reserved", message)) return QKS_ERR_TRUNCATED;
    for (int i = 0; i < 3; ++i) {
        const std::uint8_t b = c.take<std::uint8_t>();
        if (b != 0) {
            message = at("reserved", 29 + static_cast<std::size_t>(i)) + ": " + str(b) + " where 0 is required";
            return QKS_ERR_RANGE;
        }
    }

    qkserr_t e = readName(c, "modelName", s.modelName, message);
    if (e != QKS_OK) return e;
    // These 128 bytes must match the size of worldMatrix, as the loop has no check of its own.
    if (!c.need(16 * 8, "worldMatrix", message)) return QKS_ERR_TRUNCATED;
    for (double& v : s.worldMatrix) v = c.take<double>();
    if ((e = readKeys(c, "longKeys", s.longKeys, message)) != QKS_OK) return e;
    if ((e = readKeys(c, "doubleKeys", s.doubleKeys, message)) != QKS_OK) return e;

    const std::size_t fileCountAt = c.offset();
    std::uint32_t fileCount = 0;
    if (!c.read(fileCount, "fileCount", message) || !c.read(s.firstFile, "firstFile", message))
        return QKS_ERR_TRUNCATED;
    if (fileCount > kMaxFiles) {
        message = at("fileCount", fileCountAt) + ": " + str(fileCount) + " exceeds " + str(kMaxFiles);
        return QKS_ERR_RANGE;
    }
    // Equality passes, so a scan with no files can hold 0 here; firstFile is not always a valid
    // index.
    if (s.firstFile > fileCount) {
        message = at("firstFile", fileCountAt + 4) + ": " + str(s.firstFile) + " exceeds fileCount " + str(fileCount);
        return QKS_ERR_RANGE;
    }
    // An entry takes at least 12 bytes: name length, lineCount and firstLine, 4 each. Ten entries
    // thus need 120 bytes before files is resized.
    if (!c.has(std::size_t{fileCount} * 12)) {
        message = c.truncated("file entries", std::size_t{fileCount} * 12);
        return QKS_ERR_TRUNCATED;
    }
    s.files.resize(fileCount);
    for (std::uint32_t i = 0; i < fileCount; ++i) {
        const std::string field = "files[" + str(i) + "]";
        ScanFileEntry& f = s.files[i];
        // Skips the 4-byte length, so the message points at the name's text.
        const std::size_t nameAt = c.offset() + 4;
        if ((e = readName(c, field + ".name", f.name, message)) != QKS_OK) return e;
        if (const char* why = entryNameFault(f.name)) {
            message = at(field + ".name", nameAt) + entryNameMessage(why);
            return QKS_ERR_RANGE;
        }
        // Covers firstLine too, so a file cut in either field is reported under lineCount.
        if (!c.need(8, field + ".lineCount", message)) return QKS_ERR_TRUNCATED;
        f.lineCount = c.take<std::uint32_t>();
        f.firstLine = c.take<std::uint32_t>();
    }
    return QKS_OK;
}

}  // namespace qks
