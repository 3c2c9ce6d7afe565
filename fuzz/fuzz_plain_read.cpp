// A sensor configuration of arbitrary bytes read sample by sample and as one document:
// the log, the world, every element, point and colour must be the same both ways.
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "FuzzSupport.h"
#include "tests/support/ReadBothWays.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string dir = fuzzsupport::scratchDir();
    static const std::string scanPath = dir + "/both.qks";
    static const auto scan = std::make_shared<const qks::ScanData>(fuzzsupport::smallScan());
    fuzzsupport::writeBytes(dir + "/both.user.qkpos", data, size);
    if (readboth::readOnce(scan, scanPath, true) != readboth::readOnce(scan, scanPath, false)) {
        std::fprintf(stderr, "the two ways of reading differ\n");
        std::abort();
    }
    return 0;
}
