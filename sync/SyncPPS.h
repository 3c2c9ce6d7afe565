/*
 * Holds PPS pulses and positioned scan lines in one record type; Sync fills its vector from the
 * scan alone, so it needs no earlier Read.
 */
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/qkworld_api.h"

class QKSLinebyline;

namespace qkworld {

// One pulse of a PPS file or one scan line; member order is read by hosts.
class QKWORLD_API SyncPPSPuls {
public:
    SyncPPSPuls();
    SyncPPSPuls(const SyncPPSPuls&) = default;
    SyncPPSPuls& operator=(const SyncPPSPuls& other);

    std::int32_t index;
    // Sync stores the line's time stamp divided by 1000, so 1500 becomes 1.5.
    double time;
    double spare;
    double latitude;
    double longitude;
    double extra;
    double easting;
    double northing;
    // Counts from 0 and skips scan lines that have no record.
    std::int32_t line;
};

struct QKWORLD_API SyncPPSParam {
    SyncPPSParam();
    SyncPPSParam(const SyncPPSParam&) = default;
    SyncPPSParam& operator=(const SyncPPSParam& other);
    std::int32_t reserved;
};

class QKWORLD_API SyncPPS {
public:
    SyncPPS();
    SyncPPS(const SyncPPS& other);
    ~SyncPPS();
    SyncPPS& operator=(const SyncPPS& other);

    bool Read(const std::wstring& fileName);
    bool Sync(const std::wstring& scanFileName, const SyncPPSParam& param);
    bool Sync(QKSLinebyline* reader, const SyncPPSParam& param);

    std::vector<SyncPPSPuls> pulses;
    // Sync appends without clearing, so a repeated call adds the lines again.
    std::vector<SyncPPSPuls> lines;
};

}  // namespace qkworld
