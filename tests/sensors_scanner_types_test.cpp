// The scanner types as the installation, the pulse time base and `qkworld info` take
// them: one table of scans, each asked of all three.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "sensors/SyncDataTime.h"
#include "standin/ScanData.h"
#include "support/CliRun.h"
#include "support/ScanBuilder.h"
#include "support/TempDir.h"
#include "world/DynamicWorld.h"

namespace {

using testsupport::contains;
using testsupport::runCli;
using testsupport::TempDir;

// The record field whose change is expected to mark the pulse; none stands for types where no
// pulse is found and the offset stays 0.
enum class Counter { none, syncCounter, syncCounterExt };

// Both markers are negative, so any key18 of 0 or more is a real key value, 0 included.
constexpr int kNoHeader = -2;  // the scan has no header
constexpr int kNoKey18 = -1;   // its header lacks key 18

struct Case {
    std::uint32_t typeCode;
    int key18;        // kNoHeader, kNoKey18 or the key's value
    Counter counter;  // the field the pulse time base counts
};

// Follows the type number in the expected text, which is the masked type: code 0x01000000 is
// reported as type 0.
const std::string kOthers = " is not handled by the library (it handles 16, 114-116 and 214-216)";

// Six lines a second apart; syncCounter changes on line 2, syncCounterExt on line 4.
qks::ScanData scanOf(const Case& c) {
    qks::ScanData scan = testsupport::makeScan(6, 2);
    // The full code is kept beside its low 24 bits, so 0x7F000010 gives scanner type 16 and
    // 0xFF0000D8 gives 216.
    scan.typeCode = c.typeCode;
    scan.scannerType = c.typeCode & 0xFFFFFFu;
    // kNoKey18 still yields a header; the key is then simply not set below.
    scan.hasHeader = c.key18 != kNoHeader;
    if (c.key18 >= 0) scan.longKeys = {{18, c.key18}};
    for (std::size_t i = 0; i < scan.lines.size(); ++i)
        testsupport::editRecord(scan, i, [i](QKLineRecord& r) {
            r.timeStamp = 5000 + 1000 * static_cast<std::uint32_t>(i);
            // The two counters change on different lines, so the resulting offset shows which one
            // was counted.
            r.syncCounter = i < 2 ? 7 : 8;
            r.syncCounterExt = i < 4 ? 3 : 4;
        });
    return scan;
}

// Being handled and having a pulse counter are separate: type 14 is counted but not handled, and
// 115 with key 18 = 1 still counts syncCounterExt although the install is refused.
TEST(ScannerTypes, InstallPulseCounterAndInfoAgree) {
    const std::string yes = "yes";
    // What info says after "handled:", beside each scan.
    const std::vector<std::pair<Case, std::string>> cases = {
        {{16, kNoHeader, Counter::syncCounter}, yes},
        {{16, kNoKey18, Counter::syncCounter}, yes},
        {{16, 1, Counter::syncCounter}, yes},
        {{0x7F000010u, 0, Counter::syncCounter}, yes},  // only the low 24 bits count
        {{14, kNoHeader, Counter::syncCounter}, "no: scanner type 14" + kOthers},
        {{14, 2, Counter::syncCounter}, "no: scanner type 14" + kOthers},
        {{15, 2, Counter::none}, "no: scanner type 15" + kOthers},
        {{17, kNoHeader, Counter::none}, "no: scanner type 17" + kOthers},
        {{0, kNoHeader, Counter::none}, "no: scanner type 0" + kOthers},
        {{113, 2, Counter::none}, "no: scanner type 113" + kOthers},
        {{117, 2, Counter::none}, "no: scanner type 117" + kOthers},
        {{213, kNoHeader, Counter::none}, "no: scanner type 213" + kOthers},
        {{217, 2, Counter::none}, "no: scanner type 217" + kOthers},
        {{0x01000000u, 2, Counter::none}, "no: scanner type 0" + kOthers},
        {{114, 2, Counter::syncCounterExt}, yes},
        {{115, kNoHeader, Counter::syncCounterExt}, yes},
        {{116, 2, Counter::syncCounterExt}, yes},
        {{214, 2, Counter::syncCounterExt}, yes},
        {{215, kNoHeader, Counter::syncCounterExt}, yes},
        {{0xFF0000D8u, 2, Counter::syncCounterExt}, yes},  // 216
        {{115, 1, Counter::syncCounterExt},
         "no: scanner type 115 is handled only with header key 18 = 2 (it is 1)"},
        {{116, 0, Counter::syncCounterExt},
         "no: scanner type 116 is handled only with header key 18 = 2 (it is 0)"},
        {{114, kNoKey18, Counter::syncCounterExt},
         "no: scanner type 114 is handled only with header key 18 = 2 (the header lacks it)"},
        {{216, 3, Counter::syncCounterExt},
         "no: scanner type 216 is handled only with header key 18 = 2 (it is 3)"},
    };
    TempDir dir;
    for (const auto& [c, handled] : cases) {
        SCOPED_TRACE(::testing::Message() << "type code " << c.typeCode << " key 18 " << c.key18);
        const qks::ScanData scan = scanOf(c);

        auto installed = testsupport::openScan(scan);
        ASSERT_NE(installed, nullptr);
        EXPECT_EQ(DynamicInstall(installed.get(), false) != nullptr, handled == yes);

        // A second reader, because the pulse search moves the one it is given.
        auto pulsed = testsupport::openScan(scan);
        ASSERT_NE(pulsed, nullptr);
        SyncDataTime sync(pulsed.get(), 0, 0, 100, true);
        const double offset = c.counter == Counter::syncCounter      ? 98.0
                              : c.counter == Counter::syncCounterExt ? 96.0
                                                                     : 0.0;
        EXPECT_EQ(sync.timeOffset, offset);

        const testsupport::CliResult r = runCli({"info", testsupport::writeScan(dir, "t.qks", scan)});
        // An unhandled type is still a successful run of info, so the status is 0 in every case.
        EXPECT_EQ(r.status, 0) << r.err;
        // The newlines on both sides make the whole line match, so a reason with extra or missing
        // text fails.
        EXPECT_TRUE(contains(r.out, "\nhandled:         " + handled + "\n")) << r.out;
    }
}

}  // namespace
