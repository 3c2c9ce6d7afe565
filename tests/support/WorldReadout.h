#pragma once
// What a host sees of an installed scan, point by point, for comparing two readings
// bit for bit:
//
//   std::vector<testsupport::Readout> a = testsupport::readEveryPoint(reader, world);
//   EXPECT_EQ(testsupport::firstDifference(a, b), -1);

#include <cstdint>
#include <cstring>
#include <vector>

#include "support/ScanBuilder.h"
#include "world/DynamicWorld.h"

namespace testsupport {

// One point as read, with the world's pose members after it.
struct Readout {
    double x = 0, y = 0, z = 0;
    QKrgb colour;
    float pose[4] = {};
    std::int32_t poseIndex = 0;
    double poseMatrix[16] = {};
    double poseSync = 0, poseRelativeSync = 0;
};

inline std::vector<Readout> readEveryPoint(QKSLinebyline* reader, const DynamicWorld* world) {
    std::vector<Readout> out;
    forEachPoint(reader, [&](int, int, double x, double y, double z, QKrgb colour) {
        Readout r;
        r.x = x;
        r.y = y;
        r.z = z;
        r.colour = colour;
        const float pose[4] = {world->poseX, world->poseY, world->poseZ, world->poseAngle};
        std::memcpy(r.pose, pose, sizeof pose);
        r.poseIndex = world->poseIndex;
        std::memcpy(r.poseMatrix, world->poseMatrix, sizeof r.poseMatrix);
        r.poseSync = world->poseSync;
        r.poseRelativeSync = world->poseRelativeSync;
        out.push_back(r);
    });
    return out;
}

template <class T>
bool sameBits(const T& a, const T& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

inline bool sameBits(const Readout& a, const Readout& b) {
    return sameBits(a.x, b.x) && sameBits(a.y, b.y) && sameBits(a.z, b.z) && a.colour.red == b.colour.red &&
           a.colour.green == b.colour.green && a.colour.blue == b.colour.blue && sameBits(a.pose, b.pose) &&
           a.poseIndex == b.poseIndex && sameBits(a.poseMatrix, b.poseMatrix) && sameBits(a.poseSync, b.poseSync) &&
           sameBits(a.poseRelativeSync, b.poseRelativeSync);
}

// The index of the first point that differs in any bit, or in the count; -1 when none.
inline long firstDifference(const std::vector<Readout>& a, const std::vector<Readout>& b) {
    const std::size_t n = a.size() < b.size() ? a.size() : b.size();
    for (std::size_t i = 0; i < n; ++i)
        if (!sameBits(a[i], b[i])) return static_cast<long>(i);
    return a.size() == b.size() ? -1 : static_cast<long>(n);
}

}  // namespace testsupport
