// The sample kinds: reading from their XML elements, applying to a point and
// highlighting its colour, and the merge into a combined pose element.

#include <cmath>

#include <tinyxml.h>

#include "sensors/SampleXml.h"
#include "sensors/SensorAngleAbs.h"
#include "sensors/SensorDataMatrix.h"
#include "sensors/SensorFlag.h"
#include "sensors/SensorPosXYZ.h"
#include "sensors/SensorExternBase.h"

using namespace sensors_detail;

namespace {

// Picks the underscore form when present, else the colon form.
inline const TiXmlElement* either(const TiXmlElement* underscore, const TiXmlElement* colon) {
    return underscore ? underscore : colon;
}

// Fills all sixteen elements, so whatever the matrix held before is replaced. Elements 3, 7 and
// 11, the translation, are zero; r = 0 gives the identity.
void setRotationZ(QKTRMatrix& matrix, double r) {
    const double c = std::cos(r);
    const double s = std::sin(r);
    const double m[16] = {c, s, 0, 0, -s, c, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    matrix.SetTRMatrix4x4(m);
}

// The result is a divisor that brings a length to metres: 2500 mm / 1000 = 2.5 m. Any other code,
// unitNone included, gives 1 and leaves the length as read.
double lengthScale(int unit) {
    if (unit == unitMillimeter) return 1000.0;
    if (unit == unitCentimeter) return 100.0;
    return 1.0;
}

}  // namespace

// ---- SensorAngleAbs ----

bool SensorAngleAbs::apply(double& x, double& y, double& z) {
    // Uses the matrix built by take, so changing angle alone has no effect here.
    matrix.World(x, y, z);
    return true;
}

bool SensorAngleAbs::applyRGB(QKrgb&) { return true; }

bool SensorAngleAbs::values(const TiXmlElement* element, double (&v)[kValues], int& notNumbers) {
    if (!element) return false;
    // Names stand in pairs, underscore form then colon form; the indexes into found below depend
    // on this order.
    static const char* const names[] = {"data_sync", "data:sync", "data_angle", "data:angle"};
    const TiXmlElement* found[4];
    firstChildren(element, names, found);
    const TiXmlElement* sync = either(found[0], found[1]);
    // Leaves before the first readDouble, so v and notNumbers are unchanged on failure.
    if (!sync) return false;
    // Adds one for each read that returns false; the reading goes on with the next value.
    notNumbers += !readDouble(sync, v[0]);
    notNumbers += !readDouble(either(found[2], found[3]), v[1]);
    return true;
}

void SensorAngleAbs::stored(double (&v)[kValues]) const {
    v[0] = syncValue;
    v[1] = angle;
}

void SensorAngleAbs::take(const double (&v)[kValues], int unit) {
    syncValue = v[0];
    angle = v[1];
    // angle keeps the unit it was read in, and only the matrix gets radians: with unitDegree and
    // 90, angle stays 90 while the matrix is built from 90 * kDegToRad. merge relies on this and
    // converts again.
    setRotationZ(matrix, unit == unitDegree ? angle * kDegToRad : angle);
}

bool SensorAngleAbs::read(const TiXmlElement* element, int unit, int, int) {
    double v[kValues];
    // Loads the held values first, so that values writes over them; the sample itself changes only
    // in take, after a successful read.
    stored(v);
    int notNumbers = 0;
    if (!values(element, v, notNumbers)) return false;
    take(v, unit);
    return true;
}

// ---- SensorPosXYZ ----

bool SensorPosXYZ::apply(double& px, double& py, double& pz) {
    // A plain shift by the sample's position, which take has already brought to metres.
    px += x;
    py += y;
    pz += z;
    return true;
}

bool SensorPosXYZ::applyRGB(QKrgb&) { return true; }

bool SensorPosXYZ::values(const TiXmlElement* element, double (&v)[kValues], int& notNumbers) {
    if (!element) return false;
    // The same pairing as for the angle: sync, x, y and z each take two neighbouring places in
    // found.
    static const char* const names[] = {"data_sync", "data:sync", "data_x", "data:x",
                                        "data_y",    "data:y",    "data_z", "data:z"};
    const TiXmlElement* found[8];
    firstChildren(element, names, found);
    const TiXmlElement* sync = either(found[0], found[1]);
    if (!sync) return false;
    notNumbers += !readDouble(sync, v[0]);
    notNumbers += !readDouble(either(found[2], found[3]), v[1]);
    notNumbers += !readDouble(either(found[4], found[5]), v[2]);
    notNumbers += !readDouble(either(found[6], found[7]), v[3]);
    return true;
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
    // Unlike the angle, the members themselves are converted, so merge can use them without
    // looking at the unit. With unitCentimeter, an x of 250 becomes 2.5.
    if (scale != 1.0) {
        x /= scale;
        y /= scale;
        z /= scale;
    }
}

bool SensorPosXYZ::read(const TiXmlElement* element, int unit, int, int) {
    double v[kValues];
    stored(v);
    int notNumbers = 0;
    if (!values(element, v, notNumbers)) return false;
    // The unit is applied here and not in values, which deals only in numbers as the text gives
    // them.
    take(v, unit);
    return true;
}

// ---- SensorFlag ----

bool SensorFlag::apply(double&, double&, double&) { return true; }

bool SensorFlag::applyRGB(QKrgb& colour) {
    if (flag == 1) highlight(colour, factorRed, factorGreen, factorBlue);
    return true;
}

bool SensorFlag::values(const TiXmlElement* element, double (&v)[kValues], int& notNumbers) {
    if (!element) return false;
    static const char* const names[] = {"data_sync", "data:sync", "data_flag", "data:flag"};
    const TiXmlElement* found[4];
    firstChildren(element, names, found);
    const TiXmlElement* sync = either(found[0], found[1]);
    if (!sync) return false;
    notNumbers += !readDouble(sync, v[0]);
    // An int is needed for readInt; it starts from the held flag, then goes back into v as a
    // double, which holds any 32-bit integer exactly.
    std::int32_t f = static_cast<std::int32_t>(v[1]);
    notNumbers += !readInt(either(found[2], found[3]), f);
    v[1] = f;
    return true;
}

void SensorFlag::stored(double (&v)[kValues]) const {
    v[0] = syncValue;
    v[1] = flag;
}

// The unit parameter is unnamed because no unit changes a flag.
void SensorFlag::take(const double (&v)[kValues], int) {
    syncValue = v[0];
    flag = static_cast<std::int32_t>(v[1]);
}

bool SensorFlag::read(const TiXmlElement* element, int unit, int, int) {
    double v[kValues];
    stored(v);
    int notNumbers = 0;
    if (!values(element, v, notNumbers)) return false;
    take(v, unit);
    return true;
}

// ---- SensorDataMatrix ----

void SensorDataMatrix::highlight(QKrgb& colour) const {
    // The qualified name is needed: inside the class, highlight alone would find this one-argument
    // member and not the free function.
    sensors_detail::highlight(colour, factorRed, factorGreen, factorBlue);
}

// Reads the colon names only. part chooses what goes into the matrix: 1 the rotation, 2 the
// translation; with any other part only the sync value is read.
bool SensorDataMatrix::read(const TiXmlElement* element, int unit, int part, int) {
    if (!element) return false;
    static const char* const names[] = {"data:sync", "data:angle", "data:x", "data:y", "data:z"};
    const TiXmlElement* found[5];
    firstChildren(element, names, found);
    if (!found[0]) return false;
    readDouble(found[0], syncValue);
    if (part == 1) {
        // Starts from zero, not from a value held earlier as the sample classes do.
        double a = 0.0;
        readDouble(found[1], a);
        if (unit == unitDegree) a *= kDegToRad;
        matrix.SetRotate(0.0, 0.0, 1.0, a);
    } else if (part == 2) {
        double x = 0.0, y = 0.0, z = 0.0;
        readDouble(found[2], x);
        readDouble(found[3], y);
        readDouble(found[4], z);
        const double scale = lengthScale(unit);
        matrix.transX = x / scale;
        matrix.transY = y / scale;
        matrix.transZ = z / scale;
        // Must follow the three assignments, since it rebuilds the matrix from the translation
        // members.
        matrix.CalcTR();
    }
    return true;
}

bool SensorDataMatrix::merge(const SensorDataBase* sample, int unit) {
    if (!sample) return false;
    // -1.0 marks an element that has no sync value yet; the first sample merged gives it one, and
    // later samples must match it.
    if (syncValue == -1.0) {
        syncValue = sample->syncValue;
    } else if (!(syncValue == sample->syncValue)) {
        return false;
    }
    // type() is not const in the sample interface; it only reports the kind.
    switch (const_cast<SensorDataBase*>(sample)->type()) {
        case 1:
            // The cast guards against a sample whose type() reports this kind but whose class
            // differs; such a sample changes nothing beyond the sync value.
            if (auto* a = dynamic_cast<const SensorAngleAbs*>(sample)) {
                poseAngle = toFloat(a->angle);
                // The sample's angle is still in the unit it was read in, so unit must be the one
                // its take was given. poseAngle above keeps the unconverted number.
                matrix.SetRotate(0.0, 0.0, 1.0, unit == unitDegree ? a->angle * kDegToRad : a->angle);
            }
            break;
        case 2:
            if (auto* p = dynamic_cast<const SensorPosXYZ*>(sample)) {
                // The pose members get float copies, while the matrix below is set from the
                // doubles.
                poseX = toFloat(p->x);
                poseY = toFloat(p->y);
                poseZ = toFloat(p->z);
                // Rebuilding from the translation members may touch the rotation;
                // keep the rotation and take only the new translation.
                double kept[16];
                // Must be saved before CalcTR, which may change the rotation.
                matrix.GetTRMatrix4x4(kept);
                matrix.transX = p->x;
                matrix.transY = p->y;
                matrix.transZ = p->z;
                matrix.CalcTR();
                double rebuilt[16];
                matrix.GetTRMatrix4x4(rebuilt);
                // Elements 3, 7 and 11 are the last in the first three rows of four and hold the
                // translation; the other thirteen stay as saved.
                kept[3] = rebuilt[3];
                kept[7] = rebuilt[7];
                kept[11] = rebuilt[11];
                matrix.SetTRMatrix4x4(kept);
            }
            break;
        case 4:
            // A flag changes neither the pose values nor the matrix.
            if (auto* f = dynamic_cast<const SensorFlag*>(sample)) flag = f->flag;
            break;
        default:
            break;
    }
    // Also reached for a type with no case above: true means the sync values agreed, not that pose
    // data was taken.
    return true;
}
