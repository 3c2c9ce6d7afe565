#pragma once

#include "host/qks.h"
#include "sensors/SensorDataBase.h"
#include "sensors/ValueText.h"

class SensorDataMatrix;

// An absolute angle about the z axis, kept as read and as a rotation matrix.
class SensorAngleAbs : public SensorDataBase {
public:
    static constexpr int kType = 1;
    int type() override { return kType; }
    bool apply(double& x, double& y, double& z) override;
    bool applyRGB(QKrgb& colour) override;
    bool reserved() override { return true; }
    bool read(const TiXmlElement* element, int unit, int part, int unused) override;

    // read in three steps: the values held (sync value, angle), those of its children
    // read over them (false, and nothing read, without a sync child; notNumbers counts
    // the values whose text reads as no number), then the sample made from them with
    // the sensor's unit.
    static constexpr int kValues = 2;
    // The children read, each name in its underscore and its colon form.
    static constexpr const char* kNames[4] = {"data_sync", "data:sync", "data_angle", "data:angle"};
    static bool values(const sensors_detail::ValueText (&found)[4], double (&v)[kValues], int& notNumbers);
    void stored(double (&v)[kValues]) const;
    void take(const double (&v)[kValues], int unit);
    // What this sample gives a pose element it is merged into (sync values agreeing).
    void mergeInto(SensorDataMatrix& element, int unit) const;

    double angle = 0.0;
    QKTRMatrix matrix;
};
