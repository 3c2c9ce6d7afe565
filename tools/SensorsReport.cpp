/*
 * Opens a scan, lets the library install into it and turns the world's coverage report into JSON,
 * but only once a regular file is found at the configuration name the world derives.
 */
#include "tools/SensorsReport.h"

#include <sys/stat.h>

#include "host/qks.h"
#include "tools/CliSupport.h"
#include "tools/ReportOutput.h"
#include "world/DynamicWorld.h"

namespace qkcli {

nlohmann::ordered_json sensorsJson(const std::string& scan) {
    ReaderPtr reader = openScan(scan);
    DynamicWorld* world = DynamicInstall(reader.get(), false);
    if (world == nullptr) throw CliError(installRefusal(scan, *reader));
    const std::string config = narrow(world->createSensorFileName(reader->CurrentFileNameW()));
    struct stat st;
    // stat follows links, so a link to a regular file passes, while a directory or a dangling link
    // is refused like a missing file.
    if (::stat(config.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        throw CliError("no sensor configuration beside " + scan + " (looked for " + config + ")");
    return reportJson(world->coverageReport());
}

}  // namespace qkcli
