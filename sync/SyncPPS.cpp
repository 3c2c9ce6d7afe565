#include "sync/SyncPPS.h"

#include <algorithm>
#include <clocale>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "common/FileHandle.h"
#include "sync/PpsRead.h"

namespace qkworld {

SyncPPSPuls::SyncPPSPuls()
    : index(0),
      time(0.0),
      spare(0.0),
      latitude(0.0),
      longitude(0.0),
      extra(0.0),
      easting(0.0),
      northing(0.0),
      line(0) {}

SyncPPSPuls& SyncPPSPuls::operator=(const SyncPPSPuls& other) {
    index = other.index;
    time = other.time;
    spare = other.spare;
    latitude = other.latitude;
    longitude = other.longitude;
    extra = other.extra;
    easting = other.easting;
    northing = other.northing;
    line = other.line;
    return *this;
}

SyncPPSParam::SyncPPSParam() : reserved(0) {}

SyncPPSParam& SyncPPSParam::operator=(const SyncPPSParam& other) {
    reserved = other.reserved;
    return *this;
}

SyncPPS::SyncPPS() = default;

// Members are copied in declaration order: pulses, then lines.
SyncPPS::SyncPPS(const SyncPPS& other) : pulses(other.pulses), lines(other.lines) {}

// Members are destroyed in reverse order: lines, then pulses.
SyncPPS::~SyncPPS() = default;

SyncPPS& SyncPPS::operator=(const SyncPPS& other) {
    if (this != &other) {
        SyncPPS copy(other);  // leaves this object unchanged if a copy fails
        pulses.swap(copy.pulses);
        lines.swap(copy.lines);
    }
    return *this;
}

namespace {

constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                             1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// A field as strtod reads it; begin..end is the field and *end is NUL.
// Plain decimals of at most 15 significant digits and 22 decimals are exact
// integers divided by an exact power of ten, which rounds once, as strtod does.
// Everything else (exponents, hex, inf, nan, long mantissas, text) goes to strtod.
double parseField(const char* begin, const char* end, bool plainDecimals) {
    if (plainDecimals) {
        const char* p = begin;
        const bool negative = *p == '-';
        if (*p == '+' || *p == '-') ++p;
        std::uint64_t mantissa = 0;
        int significant = 0;
        int decimals = 0;
        int digits = 0;
        bool point = false;
        for (; p != end; ++p) {
            const char ch = *p;
            if (ch >= '0' && ch <= '9') {
                ++digits;
                if (point && ++decimals > 22) break;
                if (mantissa != 0 || ch != '0') {
                    if (++significant > 15) break;
                    mantissa = mantissa * 10 + static_cast<std::uint64_t>(ch - '0');
                }
            } else if (ch == '.' && !point) {
                point = true;
            } else {
                break;
            }
        }
        if (p == end && digits > 0) {
            const double value = static_cast<double>(mantissa) / kPow10[decimals];
            return negative ? -value : value;
        }
    }
    return std::strtod(begin, nullptr);
}

// Reads the pulses of one stream into out; returns the number of records appended.
class PpsParser {
public:
    PpsParser(std::vector<SyncPPSPuls>& out, bool plainDecimals) : out_(out), plainDecimals_(plainDecimals) {}

    // One line without its line end; line[length] may be overwritten.
    void line(char* text, std::size_t length) {
        char* const stop = text + length;
        char* fieldBegin[4];
        char* fieldEnd[4];
        int fields = 0;
        char* p = text;
        while (fields < 4) {
            while (p != stop && *p == ' ') ++p;
            if (p == stop || *p == '\0') break;  // a NUL ends the content, as in a C string
            fieldBegin[fields] = p;
            while (p != stop && *p != ' ' && *p != '\0') ++p;
            fieldEnd[fields] = p;
            ++fields;
        }
        if (fields < 4) return;
        for (int i = 0; i < 4; ++i) *fieldEnd[i] = '\0';

        SyncPPSPuls record;
        record.index = index_++;
        record.time = parseField(fieldBegin[0], fieldEnd[0], plainDecimals_) / 1000.0;
        record.latitude = parseField(fieldBegin[1], fieldEnd[1], plainDecimals_);
        record.longitude = parseField(fieldBegin[2], fieldEnd[2], plainDecimals_);
        record.extra = parseField(fieldBegin[3], fieldEnd[3], plainDecimals_);
        out_.push_back(record);
    }

private:
    std::vector<SyncPPSPuls>& out_;
    bool plainDecimals_;
    std::int32_t index_ = 0;
};

constexpr std::size_t kBlock = 1 << 16;

}  // namespace

namespace pps_detail {

PpsRead readPulses(const std::wstring& fileName, std::vector<SyncPPSPuls>& pulses) {
    FileHandle handle;
    handle.name = qksdll::FileName(fileName);
    handle.mode = "rb";
    if (!handle.open()) return PpsRead::cannotOpen;
    return readPulses(handle.file, pulses);
}

PpsRead readPulses(std::FILE* file, std::vector<SyncPPSPuls>& pulses) {
    // The fast number path assumes the decimal point of the C locale.
    const char* point = std::localeconv()->decimal_point;
    PpsParser parser(pulses, point != nullptr && std::strcmp(point, ".") == 0);
    const std::size_t before = pulses.size();

    // Lines are split in place in a block buffer; a line longer than the buffer
    // grows it, up to one byte beyond the longest line allowed. One byte beyond the
    // data is kept free to end the last field.
    std::vector<char> buffer(kBlock + 1);
    std::size_t filled = 0;
    std::size_t scanned = 0;  // bytes already known to hold no line end
    bool atStart = true;
    for (;;) {
        const std::size_t room = buffer.size() - 1 - filled;
        const std::size_t got = std::fread(buffer.data() + filled, 1, room, file);
        const bool end = got == 0;
        filled += got;
        // A UTF-8 byte order mark (editors on Windows write one) is no part of the first
        // time: read as a field, it would make that time 0.
        if (atStart && (filled >= 3 || end)) {
            atStart = false;
            if (filled >= 3 && std::memcmp(buffer.data(), "\xEF\xBB\xBF", 3) == 0) {
                std::memmove(buffer.data(), buffer.data() + 3, filled - 3);
                filled -= 3;
                scanned = 0;
            }
        }

        char* const data = buffer.data();
        std::size_t lineStart = 0;
        for (std::size_t i = scanned; i < filled; ++i) {
            if (data[i] == '\n' || data[i] == '\r') {  // CR LF gives an empty line, which is skipped
                if (i > lineStart) parser.line(data + lineStart, i - lineStart);
                lineStart = i + 1;
            }
        }
        if (lineStart > 0) atStart = false;  // the file's first bytes are gone
        if (end) {
            if (filled > lineStart) parser.line(data + lineStart, filled - lineStart);
            break;
        }
        std::memmove(data, data + lineStart, filled - lineStart);
        filled -= lineStart;
        // A NUL ends a line's content: keep the line only up to it, so a long run of zero
        // bytes (a preallocated logger file) does not pile up in memory.
        if (const void* nul = std::memchr(data, '\0', filled))
            filled = static_cast<std::size_t>(static_cast<const char*>(nul) - data) + 1;
        scanned = filled;
        if (filled == buffer.size() - 1) {
            // No PPS file holds such a line: the file is refused before it can take the memory.
            if (filled > kMaxLineBytes) {
                pulses.erase(pulses.begin() + static_cast<std::ptrdiff_t>(before), pulses.end());
                return PpsRead::lineTooLong;
            }
            buffer.resize(std::min(2 * buffer.size() - 1, kMaxLineBytes + 2));
        }
    }
    return PpsRead::read;
}

}  // namespace pps_detail

bool SyncPPS::Read(const std::wstring& fileName) {
    return pps_detail::readPulses(fileName, pulses) == pps_detail::PpsRead::read && !pulses.empty();
}

}  // namespace qkworld
