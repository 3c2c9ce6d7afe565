#pragma once

#include <cstdint>

class TiXmlElement;
struct QKrgb;

// One sample of a sensor, holding at one sync value.
class SensorDataBase {
public:
    virtual ~SensorDataBase() = default;
    virtual int type() = 0;  // 1 SensorAngleAbs, 2 SensorPosXYZ, 3 SensorDataMatrix, 4 SensorFlag
    virtual bool apply(double& x, double& y, double& z) = 0;
    virtual bool applyRGB(QKrgb& colour) = 0;
    // The design's; every kind answers true and no operation calls it.
    virtual bool reserved() = 0;
    virtual bool read(const TiXmlElement* element, int unit, int part, int unused) = 0;

    double syncValue = -1.0;
    std::int32_t unusedNumber = -1;  // the design's, kept in its layout; no operation uses it
    bool show = false;
};
