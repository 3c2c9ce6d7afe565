#pragma once
// Small helpers shared by the sample classes: reading their XML elements and
// highlighting a colour.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include <tinyxml.h>

#include "host/qks.h"
#include "sensors/SensorKinds.h"
#include "sensors/ValueText.h"

namespace sensors_detail {

constexpr double kDegToRad = 0.017453292519943295;

// What a length in the unit is divided by to give metres.
inline double lengthScale(int unit) {
    if (unit == unitMillimeter) return 1000.0;
    if (unit == unitCentimeter) return 100.0;
    return 1.0;
}

// Finds, in one pass over the children of element, the first child element of
// each of the n names (out[k] null when there is none).
template <int N>
inline void firstChildren(const TiXmlElement* element, const char* const (&names)[N],
                          const TiXmlElement* (&out)[N]) {
    for (int k = 0; k < N; ++k) out[k] = nullptr;
    for (const TiXmlElement* child = element->FirstChildElement(); child;
         child = child->NextSiblingElement()) {
        const char* name = child->Value();
        for (int k = 0; k < N; ++k) {
            if (!out[k] && std::strcmp(name, names[k]) == 0) {
                out[k] = child;
                break;
            }
        }
    }
}

// The "value" text of child, an element read as a sample's child (null: none).
inline ValueText valueOf(const TiXmlElement* child) {
    ValueText value;
    if (!child) return value;
    value.found = true;
    value.text = child->Attribute("value");
    if (value.text) value.length = std::strlen(value.text);
    return value;
}

// The value text of the first child element of each of the n names, in one pass.
template <int N>
inline void firstValues(const TiXmlElement* element, const char* const (&names)[N], ValueText (&out)[N]) {
    const TiXmlElement* found[N];
    firstChildren(element, names, found);
    for (int k = 0; k < N; ++k) out[k] = valueOf(found[k]);
}

inline bool readDouble(const TiXmlElement* child, double& target) { return readDouble(valueOf(child), target); }

// A whole-number attribute; target unchanged when absent or unreadable. False only
// for text that reads as no number.
inline bool queryInt(const TiXmlElement* element, const char* name, int& target) {
    const char* text = element ? element->Attribute(name) : nullptr;
    return !text || wholeNumber(text, target);
}

// Element text as atoi reads it: 0 when missing or not a number.
inline int textNumber(const char* text) {
    int v = 0;
    wholeNumber(text, v);
    return v;
}

// The values of a sample kind read from its element over v: false, nothing read,
// without a sync child; notNumbers counts the values whose text reads as no number.
template <class Sample>
bool valuesOf(const TiXmlElement* element, double (&v)[Sample::kValues], int& notNumbers) {
    if (!element) return false;
    ValueText found[std::extent<decltype(Sample::kNames)>::value];
    firstValues(element, Sample::kNames, found);
    return Sample::values(found, v, notNumbers);
}

// read of a sample kind that reads in three steps: the values it holds, those of the
// element read over them (false, nothing read, without a sync child), the sample
// made from them with the unit.
template <class Sample>
bool readByValues(Sample& sample, const TiXmlElement* element, int unit) {
    double v[Sample::kValues];
    sample.stored(v);
    int notNumbers = 0;
    if (!valuesOf<Sample>(element, v, notNumbers)) return false;
    sample.take(v, unit);
    return true;
}

// channel * factor truncated toward zero, kept within 0..255 (NaN gives 0).
inline std::uint8_t scaleChannel(std::uint8_t channel, double factor) {
    const double v = std::trunc(static_cast<double>(channel) * factor);
    if (!(v > 0.0)) return 0;
    if (v >= 255.0) return 255;
    return static_cast<std::uint8_t>(v);
}

// Narrows to single precision; values beyond its range become infinities.
inline float toFloat(double v) {
    constexpr double maxFloat = 3.4028234663852886e38;
    if (v > maxFloat) return HUGE_VALF;
    if (v < -maxFloat) return -HUGE_VALF;
    return static_cast<float>(v);
}

inline void highlight(QKrgb& colour, double red, double green, double blue) {
    colour.red = scaleChannel(colour.red, red);
    colour.green = scaleChannel(colour.green, green);
    colour.blue = scaleChannel(colour.blue, blue);
}

}  // namespace sensors_detail
