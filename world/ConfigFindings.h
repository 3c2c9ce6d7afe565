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

    // Forgets what an earlier call found; each ReadSensors call starts afresh.
    void restart(const std::string& name) {
        *this = ConfigFindings();
        path = name;
        named = true;
    }
};

}  // namespace qkworld_detail
