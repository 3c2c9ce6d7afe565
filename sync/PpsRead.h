#pragma once
// The PPS reader behind SyncPPS::Read, with what became of the file, for callers that
// report it.

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

#include "sync/SyncPPS.h"

namespace qkworld {
namespace pps_detail {

// The longest line a PPS file may hold; a real one is well under a hundred bytes.
constexpr std::size_t kMaxLineBytes = std::size_t{1} << 20;

enum class PpsRead {
    read,         // the file was read to its end; its records were appended
    cannotOpen,   // nothing appended
    lineTooLong,  // a line longer than kMaxLineBytes: the reading stopped there, nothing appended
};

PpsRead readPulses(const std::wstring& fileName, std::vector<SyncPPSPuls>& pulses);
// The same on a stream already open (the command's standard input), read to its end.
PpsRead readPulses(std::FILE* file, std::vector<SyncPPSPuls>& pulses);

}  // namespace pps_detail
}  // namespace qkworld
