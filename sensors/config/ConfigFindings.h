#pragma once
// What the configuration reader met while it read a sensor configuration, noted
// where it logs or decides: for the correction report and the sensors command.

#include <cstdint>
#include <string>
#include <vector>

namespace sensors_detail {

// The reader's stages, in the order they run.
enum class ReadStage { load, preScan, parse, blockValues, merge, pulseWindow, done };
const char* stageName(ReadStage stage);

// One "sensor" element as the reader took it.
struct SensorSeen {
    std::string id;            // the id text as given
    bool known = false;        // one of the sensor kinds; the others are skipped
    std::string resolution;
    bool hasUnit = false;
    std::string unitWord;
    std::int32_t unit = 0;
    bool hasUse = false;
    std::string useText;
    bool inUse = true;
    bool hasSync = false;
    std::string syncType;
    int hour = 0, minute = 0;
    double second = 0.0;
    std::string syncTimeUnread;  // its time attributes that do not read as written: h="10.5"
    int blocks = 0;            // data blocks with this id; the last one is read
    std::int64_t samples = 0;  // of that block
    double firstSync = -1.0, lastSync = -1.0;  // of its first and last sample
    std::int64_t withoutSync = 0;
    bool fixesContainer = false;   // the first sensor in use
    std::int64_t mismatched = 0;   // samples not merged: another sync value than their element
    std::vector<std::int64_t> firstMismatched;  // the first few of their indices
    std::int64_t beyond = 0;       // samples beyond the first sensor's count
};

// The first "sensorSync" element of the sensors, as the reader took it.
struct PulseSeen {
    bool present = false;
    bool active = false;  // it flags elements
    std::string why;      // why a present block is not used
    double start = 0.0, stop = 0.0;
    std::string startUnread;  // the start's text when it does not read as written ("15,8")
    bool show = false;
    bool useTime = true;
};

struct ConfigFindings {
    std::string path;            // the configuration last named to ReadSensors
    bool named = false;          // ReadSensors was called with a file name
    ReadStage stage = ReadStage::load;  // the stage running; done once read
    bool cannotRead = false;     // it could not be opened or read ("Can'r read File")
    bool tooDeep = false;        // nested too deep to parse
    bool tooManyAttributes = false;  // an element with too many attributes to parse
    // tooDeep or tooManyAttributes as far as can be told past a NUL byte: its offset, and
    // its line and column from 1; -1 where no NUL byte decided.
    std::int64_t nulByte = -1;
    std::int64_t nulLine = -1, nulColumn = -1;
    bool tooManySensors = false;     // more sensors merging samples than are read
    bool readFailed = false;     // "Error while reading %s file"
    bool xmlError = false;
    std::string xmlErrorText;    // TinyXML's description with row and column
    std::string xmlErrorDesc;    // TinyXML's description alone
    int xmlErrorRow = 0, xmlErrorColumn = 0;
    bool sampleBySample = false; // read without the whole document (else as one document)
    bool hasSensors = false, hasDatas = false;  // the root's "sensors" and "datas" elements
    std::int64_t withoutSync = 0;   // samples whose element has no sync child
    std::vector<std::string> withoutSamples;  // kinds in use that got no sample
    // Samples of later sensors not merged: another sync value, or beyond the first sensor's count.
    std::int64_t mismatched = 0;
    std::int64_t beyond = 0;
    std::vector<std::string> droppedDetails;  // one text per sensor that lost samples
    // Values whose text reads as no number ("abc", ""): the value keeps what it held
    // (0, or -1 for a sync value or a flag). Where: the sensor kind and its samples
    // (indexes within the data block, which are the elements they merge into), as runs.
    struct SampleRun {
        std::string kind;
        int first = 0, last = 0;
    };
    std::int64_t notNumbers = 0;
    std::vector<SampleRun> notNumberRuns;
    std::vector<SensorSeen> sensors;  // every "sensor" element, in order
    PulseSeen pulse;

    // Counts n values of sample i of kind that read as no number.
    void noteNotNumbers(const std::string& kind, int i, int n) {
        if (n <= 0) return;
        notNumbers += n;
        if (!notNumberRuns.empty() && notNumberRuns.back().kind == kind && notNumberRuns.back().last + 1 == i)
            notNumberRuns.back().last = i;
        else
            notNumberRuns.push_back({kind, i, i});
    }

    // Forgets what an earlier call found; each ReadSensors call starts afresh.
    void restart(const std::string& name) {
        *this = ConfigFindings();
        path = name;
        named = true;
    }
};

}  // namespace sensors_detail
