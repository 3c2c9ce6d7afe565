#pragma once

#include <cstdint>

#include "host/qks.h"

namespace qkworld_detail {

// A point of a scan as one word, its line in the upper half and its pixel in the
// lower one, so that both are compared at once and the next pixel is one more.
inline std::uint64_t pointKey(int line, int pixel) {
    return static_cast<std::uint64_t>(static_cast<std::uint32_t>(line)) << 32 | static_cast<std::uint32_t>(pixel);
}
inline std::uint64_t pointKey(const QKSLinebyline& reader) {
    return pointKey(reader.CurrentLine(), reader.CurrentPixel());
}
// The key of the next pixel of the same line (pixels are never negative).
inline std::uint64_t nextPixel(std::uint64_t key) { return key + 1; }
inline int lineOfKey(std::uint64_t key) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(key >> 32)); }
inline int pixelOfKey(std::uint64_t key) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(key)); }

}  // namespace qkworld_detail
