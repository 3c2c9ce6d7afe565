// A position sample: read from its element, applied to a point, merged into a pose element.

#include "sensors/SensorPosXYZ.h"

#include <tinyxml.h>

#include "sensors/SampleXml.h"
#include "sensors/SensorDataMatrix.h"
#include "sensors/SensorKinds.h"

using namespace sensors_detail;

bool SensorPosXYZ::apply(double& px, double& py, double& pz) {
    px += x;
    py += y;
    pz += z;
    return true;
}

bool SensorPosXYZ::applyRGB(QKrgb&) { return true; }

bool SensorPosXYZ::values(const ValueText (&found)[8], double (&v)[kValues], int& notNumbers) {
    return realValues(found, v, notNumbers);
}

void SensorPosXYZ::stored(double (&v)[kValues]) const {
    v[0] = syncValue;
    v[1] = x;
    v[2] = y;
    v[3] = z;
}

void SensorPosXYZ::take(const double (&v)[kValues], int unit) {
    syncValue = v[0];
    x = v[1];
    y = v[2];
    z = v[3];
    const double scale = lengthScale(unit);
    if (scale != 1.0) {
        x /= scale;
        y /= scale;
        z /= scale;
    }
}

bool SensorPosXYZ::read(const TiXmlElement* element, int unit, int, int) { return readByValues(*this, element, unit); }

void SensorPosXYZ::mergeInto(SensorDataMatrix& element, int) const {
    element.poseX = toFloat(x);
    element.poseY = toFloat(y);
    element.poseZ = toFloat(z);
    // Rebuilding from the translation members may touch the rotation; keep the
    // rotation and take only the new translation.
    QKTRMatrix& matrix = element.matrix;
    double kept[16];
    matrix.GetTRMatrix4x4(kept);
    matrix.transX = x;
    matrix.transY = y;
    matrix.transZ = z;
    matrix.CalcTR();
    double rebuilt[16];
    matrix.GetTRMatrix4x4(rebuilt);
    kept[3] = rebuilt[3];
    kept[7] = rebuilt[7];
    kept[11] = rebuilt[11];
    matrix.SetTRMatrix4x4(kept);
}
