#pragma once
// The scanner types the library knows: which it installs into, on what header
// setting, and which line-record field holds each one's pulse counter. The
// installation, the pulse time base and the command's reasons all ask here.

#include <cstdint>
#include <string>

struct QKLineRecord;

namespace scanner_types {

// Whether the library installs into a scan of a type.
enum class Install {
    never,
    always,
    // only when header key 18 is 2; a scan without a header is taken
    withKey18,
};

// The line-record field that counts a type's pulses.
enum class PulseCounter { none, syncCounter, syncCounterExt };

// The types first..last (the low 24 bits of a type code).
struct ScannerType {
    std::uint32_t first;
    std::uint32_t last;
    Install install;
    PulseCounter counter;
};

// The scanner type of a full type code: its low 24 bits.
inline std::uint32_t typeOfCode(std::uint32_t typeCode) { return typeCode & 0xFFFFFFu; }

// The entry of a scanner type, or null for a type the table does not name.
const ScannerType* find(std::uint32_t type);

// Whether the library installs into a scan of this full type code; key18 is the
// header's key 18 (read as 0 where the header lacks it), null without a header.
bool installs(std::uint32_t typeCode, const long* key18);

// Why the library does not install into such a scan, empty when it does; key18Present
// false says that the header lacks key 18 (then *key18 is 0).
std::string refusal(std::uint32_t typeCode, const long* key18, bool key18Present = true);

// The pulse counter of a line record of a scanner type (not masked); false, with
// counter unchanged, for a type without one.
bool pulseCounter(std::uint32_t type, const QKLineRecord& record, std::uint32_t& counter);

}  // namespace scanner_types
