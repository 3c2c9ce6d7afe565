// SyncPPS::Read on an arbitrary PPS file, twice into one object, checked against a
// plain reference reading: a UTF-8 byte order mark at the start is dropped, lines end at
// LF or CR, a NUL ends a line's content, fields are separated by spaces, and every number
// is exactly what strtod reads.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "sync/SyncPPS.h"

namespace {

struct Expected {
    double time, latitude, longitude, extra;
};

std::vector<Expected> reference(const std::uint8_t* data, std::size_t size) {
    std::vector<Expected> out;
    const bool marked = size >= 3 && std::memcmp(data, "\xEF\xBB\xBF", 3) == 0;
    std::size_t start = marked ? 3 : 0;
    for (std::size_t i = start; i <= size; ++i) {
        if (i < size && data[i] != '\n' && data[i] != '\r') continue;
        std::string content(reinterpret_cast<const char*>(data) + start, i - start);
        content = content.c_str();  // up to a NUL
        start = i + 1;
        std::vector<std::string> fields;
        std::size_t p = 0;
        while (fields.size() < 4) {
            p = content.find_first_not_of(' ', p);
            if (p == std::string::npos) break;
            const std::size_t q = content.find(' ', p);
            fields.push_back(content.substr(p, q == std::string::npos ? std::string::npos : q - p));
            p = q;
        }
        if (fields.size() < 4) continue;
        out.push_back({std::strtod(fields[0].c_str(), nullptr) / 1000.0, std::strtod(fields[1].c_str(), nullptr),
                       std::strtod(fields[2].c_str(), nullptr), std::strtod(fields[3].c_str(), nullptr)});
    }
    return out;
}

bool same(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string path = fuzzsupport::scratchDir() + "/pulses.pps";
    static const std::wstring wpath = fuzzsupport::widen(path);
    fuzzsupport::writeBytes(path, data, size);

    qkworld::SyncPPS pps;
    const bool first = pps.Read(wpath);
    const std::vector<Expected> expected = reference(data, size);
    const std::size_t n = pps.pulses.size();
    if (n != expected.size() || first != (n != 0)) std::abort();
    for (std::size_t i = 0; i < n; ++i) {
        const qkworld::SyncPPSPuls& r = pps.pulses[i];
        const Expected& e = expected[i];
        if (r.index != static_cast<int>(i) || !same(r.time, e.time) || !same(r.latitude, e.latitude) ||
            !same(r.longitude, e.longitude) || !same(r.extra, e.extra) || r.easting != 0.0 || r.line != 0)
            std::abort();
    }

    // A second reading appends a second run, numbered from 0 again.
    const bool second = pps.Read(wpath);
    if (pps.pulses.size() != 2 * n || second != (n != 0)) std::abort();
    for (std::size_t i = 0; i < n; ++i)
        if (pps.pulses[n + i].index != static_cast<int>(i)) std::abort();
    return 0;
}
