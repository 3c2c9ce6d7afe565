/*
 * Gives fuzz targets a place for their files, a known scan to start from and a full read of a
 * reader's points. Setup failures abort the process, so they show up as a crash and not as an
 * input that found nothing.
 */
#include "FuzzSupport.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace fuzzsupport {

namespace {

struct Scratch {
    std::string path;
    Scratch() {
        std::error_code ec;
        const char* base = std::filesystem::is_directory("/dev/shm", ec) ? "/dev/shm" : "/tmp";
        std::string pattern = std::string(base) + "/qkworld-fuzz-XXXXXX";
        // mkdtemp replaces the X characters inside pattern itself, so path is taken from it only
        // afterwards.
        if (mkdtemp(pattern.data()) == nullptr) {
            std::perror("mkdtemp");
            std::abort();
        }
        path = pattern;
    }
    ~Scratch() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
};

}  // namespace

const std::string& scratchDir() {
    // Made on the first call and removed by the destructor at normal exit; abort skips that and
    // leaves the directory behind.
    static Scratch scratch;
    return scratch.path;
}

void writeBytes(const std::string& path, const std::uint8_t* data, std::size_t size) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    // fclose is tested too, since buffered bytes may reach the file only then.
    if (f == nullptr || (size != 0 && std::fwrite(data, 1, size, f) != size) || std::fclose(f) != 0) {
        std::perror(path.c_str());
        std::abort();
    }
}

std::wstring widen(const std::string& utf8) {
    std::wstring out;
    qksdll::QKConvert::UTF8_to_UTF16(utf8, out);
    return out;
}

qks::ScanData smallScan() {
    qks::ScanData scan;
    scan.typeCode = 16;
    scan.scannerType = 16;
    scan.lineRecordSize = 72;
    scan.pixelsPerLine = 3;
    scan.hasHeader = true;
    scan.longKeys = {{11333, 10}, {11334, 30}, {11335, 15}};
    scan.modelName = "fuzz";
    for (std::uint32_t i = 0; i < 10; ++i) {
        qks::ScanLine line;
        if (i != 7) {
            QKLineRecord record{};
            record.timeStamp = 1000 + 100 * i;
            record.syncCounter = i < 4 ? 0 : 1;
            record.syncCounterExt = record.syncCounter;
            record.lineCounter = static_cast<std::int32_t>(i);
            record.latitude = 50.0;
            record.longitude = 9.0;
            line.setRecord(record, scan.lineRecordSize);
        }
        line.way = 0.5 * i;
        scan.lines.push_back(line);
        for (std::uint32_t p = 0; p < scan.pixelsPerLine; ++p)
            scan.points.push_back({1.0 * p, 2.0, 0.25 * i, static_cast<std::uint8_t>(40 * p + i)});
    }
    return scan;
}

std::size_t readAllPoints(QKSLinebyline* reader) {
    std::size_t n = 0;
    double x = 0, y = 0, z = 0;
    QKrgb colour;
    // A result of -1 from SkipTo or Skip ends the loop, so a reader without a first line gives 0.
    for (int line = reader->SkipTo(0, false); line != -1; line = reader->Skip(1))
        for (int p = 0; p < reader->Pixel(); ++p) {
            reader->ReadPoint(p, x, y, z, colour);
            ++n;
        }
    return n;
}

}  // namespace fuzzsupport
