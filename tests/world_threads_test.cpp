// Several scans read on several threads at once, one reader and world each, leave
// exactly what each leaves read alone: the library keeps no state of its own beside
// the objects a host owns. Run under the thread sanitizer too (./run test).

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/ReadBothWays.h"
#include "support/ScanBuilder.h"
#include "support/SensorConfig.h"
#include "support/TempDir.h"

namespace {

// Lines from 10:30:15 on, 100 ms apart.
std::shared_ptr<const qks::ScanData> timedScan(int lines) {
    qks::ScanData scan = testsupport::makeScan(lines, 7);
    scan.hasHeader = true;
    scan.longKeys = {{11333, 10}, {11334, 30}, {11335, 15}};
    return std::make_shared<const qks::ScanData>(scan);
}

// Samples at 15, 15.1, ... with values rising by step.
std::vector<std::pair<std::string, double>> samples(int n, double step) {
    std::vector<std::pair<std::string, double>> s;
    for (int i = 0; i < n; ++i) s.push_back({std::to_string(15 + 0.1 * i), step * i});
    return s;
}

struct Case {
    std::string name;
    std::string configuration;
};

std::vector<Case> cases() {
    const std::string plain = testsupport::sensorConfiguration(
        {{"PosXYZ", "mm", samples(40, 25.0)}, {"AngleZ", "deg", samples(40, 2.0)}});
    return {
        {"sample by sample", plain},
        // A comment and an entity: read as one document.
        {"whole document", "<!-- exported -->\n" +
                               testsupport::sensorConfiguration({{"PosXYZ", "cm", samples(30, -3.0)},
                                                                 {"Flag", "flag", samples(30, 1.0)}},
                                                                testsupport::highlightWindow("15.5", "16.5"))},
        {"angle only", testsupport::sensorConfiguration({{"AngleZ", "rad", samples(60, 0.01)}})},
        {"broken", plain.substr(0, plain.size() / 2)},
    };
}

TEST(ManyThreads, ScansReadAtOnceGiveWhatEachGivesAlone) {
    const std::vector<Case> all = cases();
    constexpr int kRounds = 3;  // each scan read by this many threads at once
    testsupport::TempDir dir;
    struct Read {
        std::shared_ptr<const qks::ScanData> scan;
        std::string path;
        bool sampleBySample;  // the first round; the others as one document
        std::string alone, together;
    };
    std::vector<Read> reads;
    for (std::size_t c = 0; c < all.size(); ++c) {
        const auto scan = timedScan(30 + 5 * static_cast<int>(c));
        for (int r = 0; r < kRounds; ++r) {
            const std::string stem = dir.file("scan" + std::to_string(c) + "_" + std::to_string(r));
            testsupport::writeFile(stem + ".user.qkpos", all[c].configuration);
            reads.push_back({scan, stem + ".qks", r == 0, "", ""});
        }
    }
    for (Read& read : reads) read.alone = readboth::readOnce(read.scan, read.path, read.sampleBySample);

    std::vector<std::thread> threads;
    for (Read& read : reads)
        threads.emplace_back([&read] { read.together = readboth::readOnce(read.scan, read.path, read.sampleBySample); });
    for (std::thread& t : threads) t.join();

    for (std::size_t i = 0; i < reads.size(); ++i) {
        const std::string& what = all[i / kRounds].name;
        ASSERT_GT(reads[i].alone.size(), 1000u) << what;
        EXPECT_TRUE(reads[i].together == reads[i].alone) << what << ", round " << i % kRounds;
    }
}

}  // namespace
