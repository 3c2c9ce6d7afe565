#pragma once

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
