// The stand-in's scan-file parser on arbitrary bytes. An accepted scan must open as a
// reader, every point must read, and writing it again must give back the same bytes.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "FuzzSupport.h"
#include "standin/ScanData.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    qks::ScanData scan;
    std::string message;
    if (qks::ParseScan(data, size, scan, message) != qks::QKS_OK) {
        if (message.empty()) std::abort();  // every rejection names its field
        return 0;
    }

    std::vector<std::uint8_t> again;
    if (qks::SerializeScan(scan, again, message) != qks::QKS_OK) std::abort();
    if (again.size() != size || std::memcmp(again.data(), data, size) != 0) std::abort();

    QKSLinebyline* reader = qks::OpenScan(scan, L"/fuzz/scan.qks");
    if (reader == nullptr) std::abort();
    const std::size_t expected = scan.lines.size() * scan.pixelsPerLine;
    if (fuzzsupport::readAllPoints(reader) != expected) std::abort();
    for (int i = 0; i < reader->files.fileCount; ++i) (void)reader->files[i].name.c_str();
    (void)reader->CurrentFileNameW();
    if (reader->header) (void)reader->header->GetLong(11333, 0);
    CloseLineByLine(reader);
    return 0;
}
