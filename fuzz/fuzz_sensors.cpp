// A sensor configuration of arbitrary bytes, installed with its log on a small fixed
// scan, followed by a pass over every point and colour.
#include <cstdlib>
#include <memory>

#include "FuzzSupport.h"
#include "sensors/SensorExternBase.h"
#include "world/DynamicWorld.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string dir = fuzzsupport::scratchDir();
    static const std::wstring scanName = fuzzsupport::widen(dir + "/sensors.qks");
    static const auto scan = std::make_shared<const qks::ScanData>(fuzzsupport::smallScan());
    fuzzsupport::writeBytes(dir + "/sensors.user.qkpos", data, size);

    QKSLinebyline* reader = qks::OpenScan(scan, scanName);
    if (reader == nullptr) std::abort();
    DynamicWorld* world = DynamicInstall(reader, true);
    if (world == nullptr || world->sensors.size() > 1) std::abort();
    for (const SensorExternBase* sensor : world->sensors)
        if (sensor->count < 0 || sensor->count > sensor->capacity) std::abort();
    fuzzsupport::readAllPoints(reader);
    CloseLineByLine(reader);
    return 0;
}
