#pragma once

#include "sensors/SensorDataBase.h"

// A position, in metres once read.
class SensorPosXYZ : public SensorDataBase {
public:
    int type() override { return 2; }
    bool apply(double& px, double& py, double& pz) override;
    bool applyRGB(QKrgb& colour) override;
    bool reserved() override { return true; }
    bool read(const TiXmlElement* element, int unit, int part, int unused) override;

    double x = 0.0;
    double y = 0.0;
    double z = 0.0;
};
