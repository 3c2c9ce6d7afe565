#pragma once

#include <cstdint>

#include "host/qks.h"

namespace qkworld_detail {

// A point of a scan as one word, its line in the lower half and its pixel in the
// upper one, so that both are compared at once.
inline std::uint64_t pointKey(int line, int pixel) {
    return static_cast<std::uint64_t>(static_cast<std::uint32_t>(pixel)) << 32 | static_cast<std::uint32_t>(line);
}
inline std::uint64_t pointKey(const QKSLinebyline& reader) {
    return pointKey(reader.CurrentLine(), reader.CurrentPixel());
}
// The key of the next pixel of the same line.
inline std::uint64_t nextPixel(std::uint64_t key) { return key + (std::uint64_t{1} << 32); }
inline int lineOfKey(std::uint64_t key) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(key)); }
inline int pixelOfKey(std::uint64_t key) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(key >> 32)); }

}  // namespace qkworld_detail
