#pragma once
// Reading the figures a binary point file holds: a value at a byte offset, and whether a
// float is the one a writer gives for a double figure.

#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <string>

namespace testsupport {

template <class T>
T bytesAt(const std::string& bytes, std::size_t offset) {
    T v;
    std::memcpy(&v, bytes.data() + offset, sizeof v);
    return v;
}

// The float a file holds for the figure e: the nearest float not below e, so that a
// bound never reads smaller than the double it was; NaN stays NaN.
inline bool isFloatOf(double e, double f) {
    if (std::isnan(e)) return std::isnan(f);
    const float near = static_cast<float>(e);
    return f == (near < e ? std::nextafter(near, std::numeric_limits<float>::infinity()) : near);
}

}  // namespace testsupport
