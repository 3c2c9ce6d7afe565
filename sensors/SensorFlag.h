/*
 * Declares a sample that moves no point but recolours it by three factors while its flag is 1;
 * read fills it from an XML element.
 */
#pragma once

#include <cstdint>

#include "sensors/SensorDataBase.h"

// A flag; flag 1 highlights the points of its time.
class SensorFlag : public SensorDataBase {
public:
    int type() override { return 4; }
    bool apply(double& x, double& y, double& z) override;
    bool applyRGB(QKrgb& colour) override;
    bool reserved() override { return true; }
    bool read(const TiXmlElement* element, int unit, int part, int unused) override;

    // Stays -1, which highlights nothing, until a sample is read.
    std::int32_t flag = -1;
    double factorRed = 1.0;
    double factorGreen = 0.0;
    double factorBlue = 0.0;
};
