#pragma once
// What `qkworld sensors` shows of the sensor configuration beside a scan, built from
// the library's own reading of it; other front ends (the Python module) call these.

#include <string>

#include <nlohmann/json.hpp>

namespace qkcli {

// The correction report of scan's configuration, coverage from the lines' time stamps,
// exactly as `qkworld sensors --format json` prints it. Throws Failure when the scan
// cannot be read, the library refuses its scanner type or no configuration lies beside it.
nlohmann::ordered_json sensorsJson(const std::string& scan);

// Prints the sensors command's output for scan on standard output, in format "text",
// "csv" or "json" (notes on standard error unless quiet); the number of problems the
// report names. Throws Failure as sensorsJson does, and for text when the library
// could not read the configuration at all.
std::size_t printSensors(const std::string& scan, const std::string& format, bool quiet);

}  // namespace qkcli
