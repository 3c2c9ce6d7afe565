#pragma once
// Sensor configurations (.user.qkpos text) for tests:
//
//   std::string xml = testsupport::sensorConfiguration(
//       {{"PosXYZ", "m", {{"0", 0.0}, {"1", 10.0}}}, {"AngleZ", "deg", {{"0", 0.0}, {"1", 90.0}}}});

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

struct SensorXml {
    std::string id;    // PosXYZ (data_x), AngleZ (data_angle) or Flag (data_flag)
    std::string unit;  // sensor_resolution's unit
    // One sample each: the data_sync value as text (empty: no data_sync) and the value.
    std::vector<std::pair<std::string, double>> samples;
    std::string sync = "<sensor_sync h=\"0\" m=\"0\" s=\"0\">time</sensor_sync>";  // empty: none
    bool block = true;  // a data block holds the samples
};

inline std::string sensorConfiguration(const std::vector<SensorXml>& sensors, const std::string& pulses = "") {
    std::string head, datas;
    for (const SensorXml& s : sensors) {
        head += "<sensor><sensor_id>" + s.id + "</sensor_id><sensor_resolution unit=\"" + s.unit +
                "\">1</sensor_resolution><sensor_use>1</sensor_use>" + s.sync + "</sensor>\n";
        if (!s.block) continue;
        const std::string name = s.id == "PosXYZ" ? "x" : s.id == "AngleZ" ? "angle" : "flag";
        datas += "<block id=\"" + s.id + "\">\n";
        for (const auto& sample : s.samples) {
            char value[32];
            std::snprintf(value, sizeof value, "%.17g", sample.second);
            datas += "<s>";
            if (!sample.first.empty()) datas += "<data_sync value=\"" + sample.first + "\"/>";
            datas += "<data_" + name + " value=\"" + value + "\"/></s>\n";
        }
        datas += "</block>\n";
    }
    return "<?xml version=\"1.0\"?>\n<qk><sensors>\n" + head + pulses + "</sensors><datas>\n" + datas +
           "</datas></qk>\n";
}

// A pulse window from..to (sync values) whose elements are highlighted.
inline std::string highlightWindow(const std::string& from, const std::string& to) {
    return "<sensorSync><sensor:id>PPS</sensor:id><sensor:start>" + from + "</sensor:start><sensor:stop>" + to +
           "</sensor:stop><sensor:show>1</sensor:show><sensor:useTime>0</sensor:useTime></sensorSync>\n";
}

}  // namespace testsupport
