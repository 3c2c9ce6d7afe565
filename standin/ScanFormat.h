#pragma once
// Constants and small helpers shared by the scan file's reader, validation and writer.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "host/qks.h"

namespace qks {

static_assert(sizeof(double) == 8, "f64 fields");

constexpr char kMagic[4] = {'Q', 'K', 'S', 'F'};
constexpr std::uint32_t kVersion = 1;
constexpr std::uint8_t kFlagWayMode = 1;
constexpr std::uint8_t kFlagHeader = 2;
constexpr std::size_t kLineFixedBytes = 1 + 3 * 8 + 4;  // hasRecord, way, enc2, enc3, lineValue

inline std::string str(std::uint64_t v) { return std::to_string(v); }

// "FIELD at offset N", the start of a message about a field of a file.
inline std::string at(const std::string& field, std::size_t offset) { return field + " at offset " + str(offset); }

// Why a file entry's name does not name a file inside the scan's folder, or null when it
// does: an empty name, one that names a folder ("", ".", "sub/", "sub/."), an absolute name,
// a ".." component, or a NUL byte (where the system would cut the name short). A scan file
// must not decide where the library writes, and the encoder file is named after the entry.
inline const char* entryNameFault(const std::string& name) {
    if (name.empty()) return "is empty";
    if (name.find('\0') != std::string::npos) return "holds a NUL byte";
    if (name[0] == '/') return "is absolute";
    for (std::size_t start = 0; start <= name.size();) {
        std::size_t end = name.find('/', start);
        if (end == std::string::npos) end = name.size();
        if (name.compare(start, end - start, "..") == 0) return "climbs out with a \"..\" component";
        if (end == name.size() && (start == end || name.compare(start, end - start, ".") == 0))
            return "names a folder, not a file";
        start = end + 1;
    }
    return nullptr;
}

// The message on such a name, after the field's name.
inline std::string entryNameMessage(const char* why) {
    return std::string(": the name ") + why + "; a file entry must name a file inside the scan's folder";
}

// "WHAT PATH: strerror(error)".
inline std::string systemError(const std::string& what, const std::string& path, int error) {
    return what + " " + path + ": " + std::strerror(error);
}

// Runs f and returns its result; a failed allocation in it gives QKS_ERR_MEMORY and a
// message on what, so that no exception reaches the host.
template <class F>
auto withoutThrowing(const char* what, std::string& message, F f) -> decltype(f()) {
    try {
        return f();
    } catch (const std::bad_alloc&) {
    } catch (const std::length_error&) {
    }
    message = std::string("not enough memory to ") + what;
    return QKS_ERR_MEMORY;
}

// True when no key appears twice; otherwise false with one of the repeated keys.
template <class Value>
bool keysUnique(std::vector<std::pair<std::int32_t, Value>> keys, std::int32_t& duplicate) {
    std::sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (std::size_t i = 1; i < keys.size(); ++i) {
        if (keys[i].first == keys[i - 1].first) {
            duplicate = keys[i].first;
            return false;
        }
    }
    return true;
}

}  // namespace qks
