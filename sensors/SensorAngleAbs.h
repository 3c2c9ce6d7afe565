#pragma once

#include "host/qks.h"
#include "sensors/SensorDataBase.h"

// An absolute angle about the z axis, kept as read and as a rotation matrix.
class SensorAngleAbs : public SensorDataBase {
public:
    int type() override { return 1; }
    bool apply(double& x, double& y, double& z) override;
    bool applyRGB(QKrgb& colour) override;
    bool reserved() override { return true; }
    bool read(const TiXmlElement* element, int unit, int part, int unused) override;

    double angle = 0.0;
    QKTRMatrix matrix;
};
