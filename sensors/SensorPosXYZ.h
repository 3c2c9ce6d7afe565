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

    // read in three steps: the values held (sync value, x, y, z), those of the element
    // read over them (false, and nothing read, without a sync child; notNumbers counts
    // the values whose text reads as no number), then the sample made from them with
    // the sensor's unit.
    static constexpr int kValues = 4;
    static bool values(const TiXmlElement* element, double (&v)[kValues], int& notNumbers);
    void stored(double (&v)[kValues]) const;
    void take(const double (&v)[kValues], int unit);

    double x = 0.0;
    double y = 0.0;
    double z = 0.0;
};
