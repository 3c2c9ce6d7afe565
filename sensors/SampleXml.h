#pragma once
// Small helpers shared by the sample classes: reading their XML elements and
// highlighting a colour.

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <tinyxml.h>

#include "host/qks.h"
#include "sensors/SensorKinds.h"

namespace sensors_detail {

constexpr double kDegToRad = 0.017453292519943295;

// Picks the underscore form when present, else the colon form.
inline const TiXmlElement* either(const TiXmlElement* underscore, const TiXmlElement* colon) {
    return underscore ? underscore : colon;
}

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

// Whether strtod's reading of text, which ended at end, is plain decimal text
// (blanks, sign, digits, point, exponent) not followed by a hex mark.
inline bool plainDecimal(const char* text, const char* end) {
    if (*end == 'x' || *end == 'X') return false;
    for (const char* c = text; c != end; ++c) {
        const char ch = *c;
        if (!((ch >= '0' && ch <= '9') || ch == '.' || ch == '+' || ch == '-' || ch == 'e' || ch == 'E' ||
              ch == ' ' || (ch >= '\t' && ch <= '\r')))
            return false;
    }
    return true;
}

// The "value" attribute as a real, read as sscanf "%lf" reads it (TinyXML's
// QueryDoubleAttribute); target unchanged when absent or unreadable. Plain
// decimal text goes through strtod, which gives the same number without the
// scanf machinery; hex, infinities and NaNs, where the two differ ("0x",
// "infin", NaN payloads), keep sscanf. False only for a value whose text reads
// as no number ("abc", ""), which the report counts.
inline bool readDouble(const TiXmlElement* child, double& target) {
    if (!child) return true;
    const char* text = child->Attribute("value");
    if (!text) return true;
    char* end = nullptr;
    const double v = std::strtod(text, &end);
    if (end != text && plainDecimal(text, end)) {
        target = v;
        return true;
    }
    double w;
    if (std::sscanf(text, "%lf", &w) != 1) return false;
    target = w;
    return true;
}

// Leading decimal digits as atoi reads them, held within int; false when there are none.
inline bool wholeNumber(const char* text, int& out) {
    if (!text) return false;
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(text, &end, 10);
    if (end == text) return false;
    out = v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : static_cast<int>(v);
    return true;
}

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

inline bool readInt(const TiXmlElement* child, std::int32_t& target) {
    int v = target;
    const bool read = queryInt(child, "value", v);
    target = v;
    return read;
}

// read of a sample kind that reads in three steps: the values it holds, those of the
// element read over them (false, nothing read, without a sync child), the sample
// made from them with the unit.
template <class Sample>
bool readByValues(Sample& sample, const TiXmlElement* element, int unit) {
    double v[Sample::kValues];
    sample.stored(v);
    int notNumbers = 0;
    if (!Sample::values(element, v, notNumbers)) return false;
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
