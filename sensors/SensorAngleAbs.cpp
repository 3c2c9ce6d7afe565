// An angle sample: read from its element, applied to a point, merged into a pose element.

#include "sensors/SensorAngleAbs.h"

#include <cmath>

#include <tinyxml.h>

#include "sensors/SampleXml.h"
#include "sensors/SensorDataMatrix.h"
#include "sensors/SensorKinds.h"

using namespace sensors_detail;

namespace {

void setRotationZ(QKTRMatrix& matrix, double r) {
    const double c = std::cos(r);
    const double s = std::sin(r);
    // The sine sits at index 1 and its negative at index 4; r = 0 gives the identity.
    const double m[16] = {c, s, 0, 0, -s, c, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    matrix.SetTRMatrix4x4(m);
}

}  // namespace

bool SensorAngleAbs::apply(double& x, double& y, double& z) {
    matrix.World(x, y, z);
    return true;
}

bool SensorAngleAbs::applyRGB(QKrgb&) { return true; }

bool SensorAngleAbs::values(const ValueText (&found)[4], double (&v)[kValues], int& notNumbers) {
    return realValues(found, v, notNumbers);
}

void SensorAngleAbs::stored(double (&v)[kValues]) const {
    // Slot 0 is the sync value and slot 1 the angle, the order in which take reads them back.
    v[0] = syncValue;
    v[1] = angle;
}

void SensorAngleAbs::take(const double (&v)[kValues], int unit) {
    syncValue = v[0];
    angle = v[1];
    // angle stays in the sensor's unit and only the matrix gets radians: 180 degrees keeps angle
    // at 180 and turns by about 3.1416. Any unit but unitDegree counts as radians.
    setRotationZ(matrix, unit == unitDegree ? angle * kDegToRad : angle);
}

bool SensorAngleAbs::read(const TiXmlElement* element, int unit, int, int) { return readByValues(*this, element, unit); }

void SensorAngleAbs::mergeInto(SensorDataMatrix& element, int unit) const {
    // The pose keeps the angle in the sensor's unit, narrowed to float; the matrix is set from the
    // full double.
    element.poseAngle = toFloat(angle);
    element.matrix.SetRotate(0.0, 0.0, 1.0, unit == unitDegree ? angle * kDegToRad : angle);
}
