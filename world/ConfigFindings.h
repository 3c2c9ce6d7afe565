#pragma once
// What ReadSensors met while it read a sensor configuration, noted where it logs
// or decides, for the correction report.

#include <cstdint>
#include <string>
#include <vector>

namespace qkworld_detail {

struct ConfigFindings {
    std::string path;            // the configuration last named to ReadSensors
    bool named = false;          // ReadSensors was called with a file name
    bool cannotRead = false;     // it could not be opened or read ("Can'r read File")
    bool tooDeep = false;        // nested too deep to parse
    bool tooManyAttributes = false;  // an element with too many attributes to parse
    bool readFailed = false;     // "Error while reading %s file"
    bool xmlError = false;
    std::string xmlErrorText;    // TinyXML's description with row and column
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

}  // namespace qkworld_detail
