#pragma once

#include <cmath>
#include <cstdint>

#include "host/qks.h"
#include "sensors/SensorDataBase.h"

// One pose element of a combined container: the samples of all sensors in use
// at one sync value, folded into a matrix, a flag and the pose as given.
class SensorDataMatrix final : public SensorDataBase {
public:
    int type() override { return 3; }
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
    // part 1 reads the angle, part 2 the position; colon names only.
    bool read(const TiXmlElement* element, int unit, int part, int unused) override;

    // Takes one sample of a sensor with the given unit; false (nothing changed)
    // when the sync values disagree.
    bool merge(const SensorDataBase* sample, int unit);

    QKTRMatrix matrix;
    std::int32_t flag = 0;
    double factorRed = 1.0;
    double factorGreen = 0.0;
    double factorBlue = 0.0;
    float poseX = -1000.0f;
    float poseY = -1000.0f;
    float poseZ = -1000.0f;
    float poseAngle = -1000.0f;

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
inline bool poseChange(const SensorDataMatrix& a, const SensorDataMatrix& b, PoseChange& change) {
    const double* ma = a.matrix.m;
    const double* mb = b.matrix.m;
    for (const double* m : {ma, mb})
        if (m[2] != 0.0 || m[6] != 0.0 || m[8] != 0.0 || m[9] != 0.0 || m[10] != 1.0) return false;
    // Ra^T Rb turns by the angle wanted.
    change.angle = std::atan2(ma[1] * mb[0] + ma[5] * mb[4], ma[0] * mb[0] + ma[4] * mb[4]);
    change.dx = mb[3] - ma[3];
    change.dy = mb[7] - ma[7];
    change.dz = mb[11] - ma[11];
    return true;
}
