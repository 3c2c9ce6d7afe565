#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

#include "common/PoseUnset.h"
#include "host/qks.h"
#include "sensors/SensorDataBase.h"

// One pose element of a combined container: the samples of all sensors in use
// at one sync value, folded into a matrix, a flag and the pose as given.
class SensorDataMatrix final : public SensorDataBase {
public:
    static constexpr int kType = 3;
    int type() override { return kType; }
    bool apply(double& x, double& y, double& z) override {
        matrix.World(x, y, z);
        return true;
    }
    // Highlights when show is true and flag is 1.
    bool applyRGB(QKrgb& colour) override {
        if (show && flag == 1) highlight(colour);
        return true;
    }
    bool reserved() override { return true; }
    // part == 1 reads the angle, part == 2 the position; colon names only.
    bool read(const TiXmlElement* element, int unit, int part, int unused) override;

    // Takes one sample of a sensor with the given unit; false (nothing changed)
    // when the sync values disagree.
    bool merge(const SensorDataBase* sample, int unit);

    QKTRMatrix matrix;
    std::int32_t flag = 0;
    double factorRed = 1.0;
    double factorGreen = 0.0;
    double factorBlue = 0.0;
    // The pose as the merged samples gave it; kPoseUnset where none did.
    static constexpr float kPoseUnset = static_cast<float>(qkworld::kPoseUnset);
    float poseX = kPoseUnset;
    float poseY = kPoseUnset;
    float poseZ = kPoseUnset;
    float poseAngle = kPoseUnset;

private:
    void highlight(QKrgb& colour) const;
};

// How the pose changes from element a to element b: the turn about z (radians,
// the shorter way, within (-pi, pi]) and the translation. False when either
// matrix holds more than a turn about z and a translation.
struct PoseChange {
    double angle = 0.0;
    double dx = 0.0, dy = 0.0, dz = 0.0;
};
// atan2(y, x), for a turn below about 0.0625 rad by a series (within one unit in the
// last place of atan2, and several times faster), else by atan2 itself.
inline double smallTurnAngle(double y, double x) {
    if (!(x > 0.0 && std::fabs(y) <= 0.0625 * x)) return std::atan2(y, x);
    const double t = y / x, t2 = t * t;
    // The first term left out, t^17 / 17, is below 1e-21.
    const double tail = 1.0 / 13 - t2 * (1.0 / 15);
    return t + t * t2 * (-1.0 / 3 + t2 * (1.0 / 5 + t2 * (-1.0 / 7 + t2 * (1.0 / 9 + t2 * (-1.0 / 11 + t2 * tail)))));
}

// Whether the element's matrix holds no more than a turn about z and a translation:
// m[2], m[6], m[8] and m[9] zero (either sign) and m[10] one, tested on their bits.
inline bool turnsAboutZ(const SensorDataMatrix& e) {
    std::uint64_t bits[5];
    const double* m = e.matrix.m;
    const double values[5] = {m[2], m[6], m[8], m[9], m[10]};
    std::memcpy(bits, values, sizeof bits);
    return ((bits[0] | bits[1] | bits[2] | bits[3]) << 1) == 0 && bits[4] == 0x3FF0000000000000u;
}
// poseChange for two elements that turnsAboutZ holds for. quickTurn: the angle by
// smallTurnAngle instead of atan2 (for estimates, where the last bits do not matter).
// The sine and cosine parts of Ra^T Rb, which turns by the angle from a to b, for two
// elements that turnsAboutZ holds for.
inline void turnParts(const SensorDataMatrix& a, const SensorDataMatrix& b, double& sinPart, double& cosPart) {
    const double* ma = a.matrix.m;
    const double* mb = b.matrix.m;
    sinPart = ma[1] * mb[0] + ma[5] * mb[4];
    cosPart = ma[0] * mb[0] + ma[4] * mb[4];
}
// The size of the turn from a to b or a little more, for bounds: the tangent of a
// turn below about 0.0625 rad (above the turn by a third of its cube at most), else
// atan2's.
inline double turnAtMost(const SensorDataMatrix& a, const SensorDataMatrix& b) {
    double sinPart, cosPart;
    turnParts(a, b, sinPart, cosPart);
    if (cosPart > 0.0 && std::fabs(sinPart) <= 0.0625 * cosPart) return std::fabs(sinPart / cosPart);
    return std::fabs(std::atan2(sinPart, cosPart));
}
inline PoseChange poseChangeOfTurns(const SensorDataMatrix& a, const SensorDataMatrix& b, bool quickTurn) {
    const double* ma = a.matrix.m;
    const double* mb = b.matrix.m;
    PoseChange change;
    double sinPart, cosPart;
    turnParts(a, b, sinPart, cosPart);
    change.angle = quickTurn ? smallTurnAngle(sinPart, cosPart) : std::atan2(sinPart, cosPart);
    change.dx = mb[3] - ma[3];
    change.dy = mb[7] - ma[7];
    change.dz = mb[11] - ma[11];
    return change;
}
inline bool poseChange(const SensorDataMatrix& a, const SensorDataMatrix& b, PoseChange& change,
                       bool quickTurn = false) {
    if (!turnsAboutZ(a) || !turnsAboutZ(b)) return false;
    change = poseChangeOfTurns(a, b, quickTurn);
    return true;
}
