// The whole chain on one input: a 4-byte little-endian length, that many bytes of
// sensor configuration, and the rest as a scan file. The scan is parsed, opened,
// the library installed with its log, every point read with its colour and the
// correction report collecting; then the
// per-line GPS records and the encoder file are made from the same reader.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "FuzzSupport.h"
#include "encoder/EncFile.h"
#include "sync/SyncPPS.h"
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
    // The points are read with the correction report collecting, interpolated on odd sizes;
    // the report's point figures add up and agree with the coverage from the lines' times.
    if (DynamicWorld* world = DynamicInstall(reader, true)) {
        world->setReport(true);
        world->setInterpolation(size % 2 == 1);
        fuzzsupport::readAllPoints(reader);
        const qkworld::CorrectionReport read = world->correctionReport();
        const qkworld::ContainerReport& t = read.total;
        if (t.before + t.after + t.withoutTime + t.withoutSample > t.points) std::abort();
        if (t.interpolated > t.points || t.linesOutside > static_cast<std::uint64_t>(reader->Lines())) std::abort();
        const qkworld::CorrectionReport lines = world->coverageReport();
        if (lines.total.before != t.before || lines.total.after != t.after) std::abort();
    }

    qkworld::SyncPPS pps;
    const bool synced = pps.Sync(reader, qkworld::SyncPPSParam());
    if (pps.lines.size() > static_cast<std::size_t>(reader->Lines())) std::abort();
    if (scan->lineRecordSize < 72 && (synced || !pps.lines.empty())) std::abort();

    static const std::string enc = dir + "/chain.enc";
    std::remove(enc.c_str());
    if (!MakeEncFile(reader, "")) std::abort();
    if (std::FILE* f = std::fopen(enc.c_str(), "rb")) {
        int rows = 0;
        for (int c; (c = std::fgetc(f)) != EOF;) rows += c == '\n';
        std::fclose(f);
        if (rows > reader->Lines()) std::abort();
    }
    CloseLineByLine(reader);
    return 0;
}
