// The rules of the format, checked on a ScanData before it is written or read from.
#include <climits>
#include <string>

#include "standin/ScanFormat.h"
#include "standin/ScanStore.h"

namespace qks {

// Checks run in a fixed order and stop at the first violation, so message names one field even
// when several are wrong; on success message is left as it was.
qkserr_t ValidateScan(const ScanData& s, std::string& message) {
    auto fail = [&](const std::string& text) {
        message = text;
        return QKS_ERR_INVALID;
    };
    if (s.lineRecordSize < kMinRecordSize || s.lineRecordSize > kMaxRecordSize)
        return fail("lineRecordSize: " + str(s.lineRecordSize) + " is outside " + str(kMinRecordSize) + " to " +
                    str(kMaxRecordSize));
    // Zero pixels per line passes; the final check then requires points to be empty.
    if (s.pixelsPerLine > kMaxPixels)
        return fail("pixelsPerLine: " + str(s.pixelsPerLine) + " exceeds " + str(kMaxPixels));
    if (s.modelName.size() > kMaxNameLength)
        return fail("modelName: length " + str(s.modelName.size()) + " exceeds " + str(kMaxNameLength));
    if (s.longKeys.size() > kMaxKeys)
        return fail("longKeys: count " + str(s.longKeys.size()) + " exceeds " + str(kMaxKeys));
    if (s.doubleKeys.size() > kMaxKeys)
        return fail("doubleKeys: count " + str(s.doubleKeys.size()) + " exceeds " + str(kMaxKeys));
    // keysUnique puts the repeated key here for the message. The two lists are checked apart, so
    // one key may occur once in each.
    std::int32_t duplicate = 0;
    if (!keysUnique(s.longKeys, duplicate))
        return fail("longKeys: key " + std::to_string(duplicate) + " appears more than once");
    if (!keysUnique(s.doubleKeys, duplicate))
        return fail("doubleKeys: key " + std::to_string(duplicate) + " appears more than once");
    if (s.files.size() > kMaxFiles) return fail("fileCount: " + str(s.files.size()) + " exceeds " + str(kMaxFiles));
    // Equality passes, so with no files firstFile must be 0, and with three files 0 to 3 are
    // accepted.
    if (s.firstFile > s.files.size())
        return fail("firstFile: " + str(s.firstFile) + " exceeds fileCount " + str(s.files.size()));
    for (std::size_t i = 0; i < s.files.size(); ++i) {
        if (s.files[i].name.size() > kMaxNameLength)
            return fail("files[" + str(i) + "].name: length " + str(s.files[i].name.size()) + " exceeds " +
                        str(kMaxNameLength));
        // A non-null result is the reason the name is refused.
        if (const char* why = entryNameFault(s.files[i].name))
            return fail("files[" + str(i) + "].name" + entryNameMessage(why));
    }
    // ScanStore::lines() returns the count as an int, and the writer stores it in 32 bits.
    if (s.lines.size() > static_cast<std::size_t>(INT_MAX))
        return fail("lineCount: " + str(s.lines.size()) + " exceeds " + str(INT_MAX));
    for (std::size_t i = 0; i < s.lines.size(); ++i) {
        const ScanLine& l = s.lines[i];
        // The size must match exactly: a line with hasRecord false fails even for one leftover
        // byte.
        const std::size_t expected = l.hasRecord ? s.lineRecordSize : 0;
        if (l.record.size() != expected)
            return fail("lines[" + str(i) + "].record: " + str(l.record.size()) + " bytes where " + (l.hasRecord ? "" : "hasRecord is false and ") +
                        str(expected) + " are required");
    }
    // Points lie line after line in one array, so 3 lines of 4 pixels need exactly 12.
    // SerializeScan walks the array without bounds checks and relies on this.
    if (s.points.size() != s.lines.size() * std::size_t{s.pixelsPerLine})
        return fail("points: " + str(s.points.size()) + " points where " + str(s.lines.size()) + " lines of " +
                    str(s.pixelsPerLine) + " need " + str(s.lines.size() * std::size_t{s.pixelsPerLine}));
    return QKS_OK;
}

}  // namespace qks
