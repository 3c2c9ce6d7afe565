#pragma once
// The sensor kinds a configuration may name and the unit words of their sensors:
// every place that turns a kind's name, a sample's type or a unit word into
// behaviour looks it up here.

#include <cstdint>
#include <string>

#include "sensors/SensorDataMatrix.h"

class TiXmlElement;

enum SensorUnit : std::int32_t {
    unitNone = 0,
    unitMeter = 1,
    unitMillimeter = 2,
    unitCentimeter = 3,
    unitDegree = 4,
    unitRadian = 5,
    unitFlag = 6,
};

namespace sensors_detail {

struct PlainSample;

struct UnitWord {
    std::int32_t code;
    const char* words[3];  // as the "unit" attribute gives them
    const char* name;      // for people
    const char* effect;    // on the samples, for people
    const char* measures;  // "length", "angle", "flag"; null for unitNone
};

// The code of a unit word; unitNone for any other word and for null.
std::int32_t unitCode(const char* word);
// The entry of a unit code (unitNone's for a code of no entry).
const UnitWord& unitOf(std::int32_t code);

// The most values a sample of any kind reads.
constexpr int kMaxValues = 4;

// One kind of sensor: its id (the sensor's id text and its data blocks' "id"), and how
// its samples are made. A sample is read as values[0..valueCount): the sync value
// first, then what the kind's element gives (both name forms, the kind's read).
struct SensorKind {
    const char* id;
    int type;        // type() of its samples
    int valueCount;  // at most kMaxValues
    // What the unit words that change its values measure ("length", "angle"), and what
    // its values are taken as under any other word; null: no unit changes them.
    const char* measures;
    const char* unconverted;
    // The values of a sample made with the defaults.
    void (*defaults)(double* values);
    // Reads an element's values over values; false, with nothing read, without a sync
    // child. notNumbers counts the values whose text reads as no number.
    bool (*readValues)(const TiXmlElement* element, double* values, int& notNumbers);
    // The same for a sample read straight from the text.
    bool (*readPlain)(const PlainSample& sample, double* values, int& notNumbers);
    // A new sample made from values with the sensor's unit; null values: the defaults.
    SensorDataBase* (*fromValues)(const double* values, std::int32_t unit);
    // SensorDataMatrix::merge of the sample fromValues would make, made on the stack.
    bool (*mergeValues)(SensorDataMatrix& element, const double* values, std::int32_t unit);
    // What a sample of this kind gives a pose element; nothing for a sample of another class.
    void (*mergeInto)(SensorDataMatrix& element, const SensorDataBase& sample, std::int32_t unit);
};

constexpr int kKindCount = 3;
extern const SensorKind kSensorKinds[kKindCount];

// Whether a unit code is one of the units of what kind measures (any code, where no
// unit changes its values).
bool unitFits(const SensorKind& kind, std::int32_t code);
// The first word of each unit of what kind measures: "\"deg\", \"rad\"".
std::string unitWordsOf(const SensorKind& kind);

// The kind of an id text or of a sample's type(); null for none.
const SensorKind* kindNamed(const char* id);
const SensorKind* kindOfType(int type);
inline int kindIndex(const SensorKind& kind) { return static_cast<int>(&kind - kSensorKinds); }

// The sample as the pose element that samples of the kinds merge into, or null for a
// sample of a kind (and for null).
inline SensorDataMatrix* poseElementOf(SensorDataBase* sample) {
    return sample != nullptr && sample->type() == SensorDataMatrix::kType ? static_cast<SensorDataMatrix*>(sample)
                                                                           : nullptr;
}

}  // namespace sensors_detail
