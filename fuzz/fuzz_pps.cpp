// SyncPPS::Read on an arbitrary PPS file, twice into one object.
#include <cstdlib>

#include "FuzzSupport.h"
#include "sync/SyncPPS.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string path = fuzzsupport::scratchDir() + "/pulses.pps";
    static const std::wstring wpath = fuzzsupport::widen(path);
    fuzzsupport::writeBytes(path, data, size);

    qkworld::SyncPPS pps;
    const bool first = pps.Read(wpath);
    const std::size_t n = pps.pulses.size();
    if (first != (n != 0)) std::abort();
    // A record needs four fields and three separators: at least seven bytes.
    if (n * 7 > size) std::abort();
    for (std::size_t i = 0; i < n; ++i)
        if (pps.pulses[i].index != static_cast<int>(i) || pps.pulses[i].easting != 0.0) std::abort();

    const bool second = pps.Read(wpath);
    if (pps.pulses.size() != 2 * n || second != (n != 0)) std::abort();
    qkworld::SyncPPS copy(pps);
    if (copy.pulses.size() != pps.pulses.size()) std::abort();
    return 0;
}
