/*
 * Holds the tables that tie unit words and sensor ids to behaviour, with the lookups over them.
 * Kind wraps a sample class in plain functions on an array of doubles, so a caller holding a
 * SensorKind can read, build and merge samples without naming their class. Values go from defaults
 * through readValues or readPlain, which write over them, to fromValues or mergeValues, which hand
 * them to the sample together with the unit. Lookups by word, code, id or type scan in table order
 * and take the first match.
 */
#include "sensors/SensorKinds.h"

#include <cstring>
#include <type_traits>

#include "sensors/PlainXml.h"
#include "sensors/SampleXml.h"
#include "sensors/SensorAngleAbs.h"
#include "sensors/SensorDataMatrix.h"
#include "sensors/SensorFlag.h"
#include "sensors/SensorPosXYZ.h"

namespace sensors_detail {

namespace {

// The unitNone entry must stay first, as unitOf falls back to kUnits[0]. The first word of an
// entry is the one unitWordsOf shows.
const UnitWord kUnits[] = {
    {unitNone, {nullptr, nullptr, nullptr}, "none", "no change", nullptr},
    {unitMeter, {"m", "M", "meter"}, "metre", "no change", "length"},
    {unitMillimeter, {"mm", "MM", "milimeter"}, "millimetre", "positions divided by 1000", "length"},
    {unitCentimeter, {"cm", "CM", "centimeter"}, "centimetre", "positions divided by 100", "length"},
    {unitDegree, {"deg", "DEG", "decree"}, "degree", "angles converted to radians", "angle"},
    {unitRadian, {"rad", "RAD", "Rad"}, "radian", "no change", "angle"},
    {unitFlag, {"f", "F", "flag"}, "flag", "no change", "flag"},
};

// The table's functions for a sample class, which gives kType, kValues, values,
// stored, take and mergeInto.
template <class Sample>
struct Kind {
    using Values = double[Sample::kValues];
    static_assert(Sample::kValues <= kMaxValues, "kMaxValues holds every kind's values");
    // The cast views v as an array of kValues doubles, so the caller's buffer must hold at least
    // that many.
    static void defaults(double* v) { Sample().stored(*reinterpret_cast<Values*>(v)); }
    static bool readValues(const TiXmlElement* element, double* v, int& notNumbers) {
        return valuesOf<Sample>(element, *reinterpret_cast<Values*>(v), notNumbers);
    }
    static bool readPlain(const PlainSample& sample, double* v, int& notNumbers) {
        ValueText found[std::extent<decltype(Sample::kNames)>::value];
        firstValues(sample, Sample::kNames, found);
        return Sample::values(found, *reinterpret_cast<Values*>(v), notNumbers);
    }
    static SensorDataBase* fromValues(const double* v, std::int32_t unit) {
        // Made with new and handed out as a raw pointer; nothing here deletes it.
        Sample* sample = new Sample;
        if (v) sample->take(*reinterpret_cast<const Values*>(v), unit);
        return sample;
    }
    static bool mergeValues(SensorDataMatrix& element, const double* v, std::int32_t unit) {
        Sample sample;
        if (v) sample.take(*reinterpret_cast<const Values*>(v), unit);
        return element.merge(&sample, unit);
    }
    static void mergeInto(SensorDataMatrix& element, const SensorDataBase& sample, std::int32_t unit) {
        // The cast gives null for a sample of another class, and the element is then left alone.
        if (auto* s = dynamic_cast<const Sample*>(&sample)) s->mergeInto(element, unit);
    }
    static constexpr SensorKind entry(const char* id, const char* measures, const char* unconverted) {
        // The order must follow the fields of SensorKind.
        return {id,         Sample::kType, Sample::kValues, measures, unconverted, defaults, readValues,
                readPlain, fromValues,    mergeValues,     mergeInto};
    }
};

}  // namespace

// kindIndex is the position in this table, so reordering the entries changes the indexes.
const SensorKind kSensorKinds[kKindCount] = {
    Kind<SensorAngleAbs>::entry("AngleZ", "angle", "radians"),
    Kind<SensorPosXYZ>::entry("PosXYZ", "length", "metres"),
    Kind<SensorFlag>::entry("Flag", nullptr, nullptr),
};

bool unitFits(const SensorKind& kind, std::int32_t code) {
    if (kind.measures == nullptr) return true;
    const char* measures = unitOf(code).measures;
    // unitNone measures nothing, so it fits no kind that has a measure: "PosXYZ" takes
    // unitMillimeter but neither unitDegree nor unitNone.
    return measures != nullptr && std::strcmp(measures, kind.measures) == 0;
}

std::string unitWordsOf(const SensorKind& kind) {
    std::string words;
    // For "PosXYZ" this gives "m", "mm", "cm", each in quotes; for "Flag", an empty string.
    for (const UnitWord& unit : kUnits)
        if (kind.measures != nullptr && unit.measures != nullptr && std::strcmp(unit.measures, kind.measures) == 0)
            words += (words.empty() ? "\"" : ", \"") + std::string(unit.words[0]) + "\"";
    return words;
}

std::int32_t unitCode(const char* word) {
    if (word == nullptr) return unitNone;
    for (const UnitWord& unit : kUnits)
        for (const char* w : unit.words)
            if (w != nullptr && std::strcmp(word, w) == 0) return unit.code;
    return unitNone;
}

const UnitWord& unitOf(std::int32_t code) {
    for (const UnitWord& unit : kUnits)
        if (unit.code == code) return unit;
    return kUnits[0];
}

const SensorKind* kindNamed(const char* id) {
    if (id == nullptr) return nullptr;
    for (const SensorKind& kind : kSensorKinds)
        if (std::strcmp(id, kind.id) == 0) return &kind;
    return nullptr;
}

const SensorKind* kindOfType(int type) {
    for (const SensorKind& kind : kSensorKinds)
        if (kind.type == type) return &kind;
    return nullptr;
}

}  // namespace sensors_detail
