// The whole chain on one input: a 4-byte little-endian length, that many bytes of
// sensor configuration, and the rest as a scan file. The scan is parsed, opened,
// the library installed with its log, and every point read with its colour.
#include <cstdlib>
#include <cstring>
#include <memory>

#include "FuzzSupport.h"
#include "world/DynamicWorld.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 4) return 0;
    std::uint32_t configSize = 0;
    for (int i = 3; i >= 0; --i) configSize = configSize << 8 | data[i];
    data += 4;
    size -= 4;
    if (configSize > size) return 0;

    auto scan = std::make_shared<qks::ScanData>();
    std::string message;
    if (qks::ParseScan(data + configSize, size - configSize, *scan, message) != qks::QKS_OK) return 0;

    // Entry names would let the input choose where the log is written; keep them all
    // on the scratch directory's scan, line ranges unchanged.
    for (qks::ScanFileEntry& entry : scan->files) entry.name = "chain.qks";

    static const std::string dir = fuzzsupport::scratchDir();
    static const std::wstring scanName = fuzzsupport::widen(dir + "/chain.qks");
    fuzzsupport::writeBytes(dir + "/chain.user.qkpos", data, configSize);

    QKSLinebyline* reader = qks::OpenScan(std::shared_ptr<const qks::ScanData>(scan), scanName);
    if (reader == nullptr) std::abort();
    if (DynamicInstall(reader, true) != nullptr) fuzzsupport::readAllPoints(reader);
    CloseLineByLine(reader);
    return 0;
}
