// The pose element of a combined container: read from its element, highlighting a
// point, and the merge of one sample of each sensor into it.

#include "sensors/SensorDataMatrix.h"

#include <tinyxml.h>

#include "sensors/SampleXml.h"
#include "sensors/SensorKinds.h"

using namespace sensors_detail;

void SensorDataMatrix::highlight(QKrgb& colour) const {
    sensors_detail::highlight(colour, factorRed, factorGreen, factorBlue);
}

bool SensorDataMatrix::read(const TiXmlElement* element, int unit, int part, int) {
    if (!element) return false;
    static const char* const names[] = {"data:sync", "data:angle", "data:x", "data:y", "data:z"};
    const TiXmlElement* found[5];
    firstChildren(element, names, found);
    if (!found[0]) return false;
    readDouble(found[0], syncValue);
    if (part == 1) {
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
        matrix.CalcTR();
    }
    return true;
}

bool SensorDataMatrix::merge(const SensorDataBase* sample, int unit) {
    if (!sample) return false;
    if (syncValue == -1.0) {
        syncValue = sample->syncValue;
    } else if (!(syncValue == sample->syncValue)) {
        return false;
    }
    // type() is not const in the sample interface; it only reports the kind.
    if (const SensorKind* kind = kindOfType(const_cast<SensorDataBase*>(sample)->type()))
        kind->mergeInto(*this, *sample, unit);
    return true;
}
