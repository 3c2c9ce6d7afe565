#pragma once
// What `qkworld sensors` shows of the sensor configuration beside a scan, built from
// the library's own reading of it; other front ends (the Python module) call these.

#include <string>

#include <nlohmann/json.hpp>

namespace qkcli {

// The correction report of scan's configuration, coverage from the lines' time stamps,
// exactly as `qkworld sensors --format json` prints it. Throws CliError when the scan
// cannot be read, the library refuses its scanner type or no configuration lies beside it.
nlohmann::ordered_json sensorsJson(const std::string& scan);

}  // namespace qkcli
