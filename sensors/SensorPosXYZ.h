#pragma once

#include "sensors/SensorDataBase.h"
#include "sensors/ValueText.h"

class SensorDataMatrix;

// A position, in metres once read.
class SensorPosXYZ : public SensorDataBase {
public:
    static constexpr int kType = 2;
    int type() override { return kType; }
    bool apply(double& px, double& py, double& pz) override;
    bool applyRGB(QKrgb& colour) override;
    bool reserved() override { return true; }
    bool read(const TiXmlElement* element, int unit, int part, int unused) override;

    // read in three steps: the values held (sync value, x, y, z), those of its children
    // read over them (false, and nothing read, without a sync child; notNumbers counts
    // the values whose text reads as no number), then the sample made from them with
    // the sensor's unit.
    static constexpr int kValues = 4;
    // The children read, each name in its underscore and its colon form.
    static constexpr const char* kNames[8] = {"data_sync", "data:sync", "data_x", "data:x",
                                              "data_y",    "data:y",    "data_z", "data:z"};
    static bool values(const sensors_detail::ValueText (&found)[8], double (&v)[kValues], int& notNumbers);
    void stored(double (&v)[kValues]) const;
    void take(const double (&v)[kValues], int unit);
    // What this sample gives a pose element it is merged into (sync values agreeing).
    void mergeInto(SensorDataMatrix& element, int unit) const;

    double x = 0.0;
    double y = 0.0;
    double z = 0.0;
};
