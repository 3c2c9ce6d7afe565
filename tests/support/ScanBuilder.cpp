/*
 * Builds scans in memory, edits their line records and turns them into readers, files or raw
 * bytes. makeScan supplies the data that the other functions copy, open or write. Failures to open
 * a file, write one or serialize become exceptions carrying the library's message, while openScan
 * hands back a null pointer. Readers come wrapped in ReaderPtr, which closes them.
 */
#include "support/ScanBuilder.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace testsupport {

qks::ScanData makeScan(int lines, int pixels) {
    qks::ScanData scan;
    scan.modelName = "test scanner";
    // A negative count is raised to 0 before the cast, which would otherwise wrap -1 to
    // 4294967295. The point loop below then adds nothing either.
    scan.pixelsPerLine = static_cast<std::uint32_t>(std::max(pixels, 0));
    for (int i = 0; i < lines; ++i) {
        qks::ScanLine line;
        QKLineRecord r{};
        r.syncCounter = static_cast<std::uint32_t>(i);
        r.syncCounterExt = static_cast<std::uint32_t>(i);
        r.lineCounter = i;
        r.timeStamp = 1000u + 100u * static_cast<std::uint32_t>(i);
        line.setRecord(r, scan.lineRecordSize);
        line.way = i;
        line.enc2 = 2.0 * i;
        line.enc3 = 3.0 * i;
        line.lineValue = i;
        scan.lines.push_back(line);
        for (int p = 0; p < pixels; ++p)
            scan.points.push_back({static_cast<double>(p), static_cast<double>(i), 0.0, static_cast<std::uint8_t>(p % 256)});
    }
    return scan;
}

QKLineRecord record(const qks::ScanData& scan, std::size_t line) {
    QKLineRecord fields{};
    const qks::ScanLine& l = scan.lines.at(line);
    // Copies no more than both sides hold: a shorter record leaves the remaining fields zero, and
    // a longer one loses its tail.
    if (l.hasRecord) std::memcpy(&fields, l.record.data(), std::min(l.record.size(), sizeof fields));
    return fields;
}

void setRecord(qks::ScanData& scan, std::size_t line, const QKLineRecord& fields) {
    scan.lines.at(line).setRecord(fields, scan.lineRecordSize);
}

ReaderPtr openScan(const qks::ScanData& scan, const std::wstring& openedPath) {
    return ReaderPtr(qks::OpenScan(scan, openedPath));
}

ReaderPtr openScanFile(const std::string& path) {
    qks::qkserr_t error = qks::QKS_OK;
    std::string message;
    ReaderPtr reader(qks::OpenScanFile(widen(path), &error, &message));
    if (!reader) throw std::runtime_error("cannot open " + path + ": " + message);
    return reader;
}

std::string writeScan(const TempDir& dir, const std::string& name, const qks::ScanData& scan) {
    const std::string path = dir.file(name);
    // name may contain directories, as in "sub/a.qks".
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::string message;
    if (qks::WriteScanFile(path, scan, message) != qks::QKS_OK)
        throw std::runtime_error("cannot write " + path + ": " + message);
    return path;
}

std::vector<std::uint8_t> serializeWithEntryName(qks::ScanData scan, std::size_t entry, const std::string& name,
                                                 std::size_t* nameAt) {
    // A placeholder of the name's length (one byte for an empty name, taken out after),
    // unlike any other bytes of a scan.
    const std::string placeholder = "<" + std::string(name.empty() ? 0 : name.size() - 1, '#');
    // scan was taken by value, so the caller's entry keeps its name.
    scan.files.at(entry).name = placeholder;
    std::vector<std::uint8_t> bytes;
    std::string message;
    if (qks::SerializeScan(scan, bytes, message) != qks::QKS_OK) throw std::runtime_error(message);
    const auto at = std::search(bytes.begin(), bytes.end(), placeholder.begin(), placeholder.end());
    const std::size_t offset = static_cast<std::size_t>(at - bytes.begin());
    if (name.empty()) {
        // The serialized name was one byte long. That byte goes, and the four bytes before it,
        // which hold the length, are set to 0 to match.
        bytes.erase(at);
        std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(offset) - 4, bytes.begin() + static_cast<std::ptrdiff_t>(offset), 0);
    } else {
        // The placeholder is exactly as long as name, so overwriting it moves no other byte and
        // the stored length stays right.
        std::copy(name.begin(), name.end(), at);
    }
    if (nameAt != nullptr) *nameAt = offset;
    return bytes;
}

std::wstring widen(const std::string& utf8) {
    std::wstring wide;
    qksdll::QKConvert::UTF8_to_UTF16(utf8, wide);
    return wide;
}

std::string narrow(const std::wstring& wide) {
    std::string utf8;
    qksdll::QKConvert::UTF16_to_UTF8(wide, utf8);
    return utf8;
}

}  // namespace testsupport
