// A flag sample: read from its element, colouring a point, merged into a pose element.

#include "sensors/SensorFlag.h"

#include <tinyxml.h>

#include "sensors/SampleXml.h"
#include "sensors/SensorDataMatrix.h"

using namespace sensors_detail;

// A flag leaves the point where it is; returning true reports success without touching the
// coordinates.
bool SensorFlag::apply(double&, double&, double&) { return true; }

bool SensorFlag::applyRGB(QKrgb& colour) {
    // Only flag 1 changes the colour, so the default of -1 leaves it as it was.
    if (flag == 1) highlight(colour, factorRed, factorGreen, factorBlue);
    return true;
}

bool SensorFlag::values(const ValueText (&found)[4], double (&v)[kValues], int& notNumbers) {
    const ValueText& sync = either(found[0], found[1]);
    // Leaves before any read, so v and notNumbers stay unchanged.
    if (!sync.found) return false;
    notNumbers += !readDouble(sync, v[0]);
    // f starts from the value held in v[1], not from zero.
    std::int32_t f = static_cast<std::int32_t>(v[1]);
    notNumbers += !readInt(either(found[2], found[3]), f);
    v[1] = f;
    return true;
}

void SensorFlag::stored(double (&v)[kValues]) const {
    v[0] = syncValue;
    v[1] = flag;
}

void SensorFlag::take(const double (&v)[kValues], int) {
    syncValue = v[0];
    // A double holds every 32-bit integer exactly, so the flag survives the trip through v.
    flag = static_cast<std::int32_t>(v[1]);
}

bool SensorFlag::read(const TiXmlElement* element, int unit, int, int) { return readByValues(*this, element, unit); }

void SensorFlag::mergeInto(SensorDataMatrix& element, int) const { element.flag = flag; }
