// transform --threads: the output, report, log and messages of any thread count are
// those of one thread; and the ordered running of pieces behind it.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cmath>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "common/OrderedRanges.h"
#include "pipeline/ParallelTransform.h"
#include "standin/ScanData.h"
#include "support/CliRun.h"
#include "support/MemoryLimit.h"
#include "support/ScanBuilder.h"
#include "support/SensorConfig.h"
#include "support/TempDir.h"

namespace {

using testsupport::CliResult;
using testsupport::fileExists;
using testsupport::readFile;
using testsupport::runCli;
using testsupport::TempDir;

// 120 lines of 7 points, 0.1 s apart. Every third line, from line 1, is stamped 100 s
// later, so that it and the line before (whose points run up to its stamp) lie after
// the samples: more ranges of such lines than the report lists. Lines 60 and 61 have
// no record, so line 59 has no following stamp; the last line has none either.
qks::ScanData awkwardScan() {
    qks::ScanData scan = testsupport::makeScan(120, 7);
    for (std::size_t line = 1; line < scan.lines.size(); line += 3)
        testsupport::editRecord(scan, line, [](QKLineRecord& r) { r.timeStamp += 100000; });
    for (std::size_t line : {60, 61}) {
        scan.lines[line].hasRecord = false;
        scan.lines[line].record.clear();
    }
    for (std::size_t i = 0; i < scan.points.size(); ++i) scan.points[i].x += 0.5 * static_cast<double>(i % 3);
    return scan;
}

std::string awkwardConfiguration() {
    testsupport::SensorXml position{"PosXYZ", "m", {}}, heading{"AngleZ", "deg", {}};
    // A jump of the position at sample 20 no vehicle makes: the report names the
    // lines its elements placed.
    for (int i = 0; i <= 32; ++i) {
        const std::string sync = std::to_string(0.5 * i);
        position.samples.push_back({sync, 0.3 * i * i + (i == 20 ? 5000.0 : 0.0)});
        heading.samples.push_back({sync, 7.0 * i});
    }
    return testsupport::sensorConfiguration({position, heading});
}

// A simulated scan of 150 lines, spoilt by fault ("none" for none).
std::string simulated(const TempDir& dir, const std::string& fault) {
    const std::string to = dir.file("sim-" + fault);
    const CliResult r = runCli({"simulate", to, "-q", "--duration", "1.5", "--points", "40", "--sensor-rate", "30",
                                "--fault", fault});
    EXPECT_EQ(r.status, 0) << r.err;
    return to + "/scan.qks";
}

struct Transformed {
    CliResult result;
    std::string output, report, log;
};

// transform of scan with threads threads (0: no --threads) into a file of format (or "-"), with the report,
// and the log it left beside the scan.
Transformed transform(const std::string& scan, int threads, const std::string& format, const std::vector<std::string>& extra,
              const TempDir& dir) {
    const std::string tag = std::to_string(threads);
    const bool toStdout = format == "-";
    // The same names for every count, so that the messages naming them agree.
    const std::string output = toStdout ? "-" : dir.file(std::string("out.") + format);
    const std::string report = dir.file("report.json");
    std::vector<std::string> args{"transform", scan, "--force", "-o", output, "--report", report};
    if (threads > 0) args.insert(args.end(), {"--threads", tag});  // 0: the format's default
    if (toStdout) args.insert(args.end(), {"--format", "csv"});
    args.insert(args.end(), extra.begin(), extra.end());
    std::remove(output.c_str());
    std::remove(report.c_str());
    Transformed run;
    run.result = runCli(args);
    run.output = toStdout ? run.result.out : readFile(output);
    run.report = readFile(report);
    run.log = readFile(scan.substr(0, scan.rfind('.')) + ".log");
    return run;
}

TEST(TransformThreads, EveryThreadCountGivesWhatOneThreadGives) {
    TempDir dir;
    const std::string awkward = testsupport::writeScan(dir, "awkward/scan.qks", awkwardScan());
    testsupport::writeFile(dir.file("awkward/scan.user.qkpos"), awkwardConfiguration());
    std::vector<std::string> scans{awkward};
    // No lines, and lines without points.
    for (const auto& [name, shape] : {std::pair<std::string, std::pair<int, int>>{"empty", {0, 7}}, {"bare", {9, 0}}}) {
        scans.push_back(testsupport::writeScan(dir, name + "/scan.qks", testsupport::makeScan(shape.first, shape.second)));
        testsupport::writeFile(dir.file(name + "/scan.user.qkpos"), awkwardConfiguration());
    }
    for (const char* fault : {"none", "cut", "clock", "gap"}) scans.push_back(simulated(dir, fault));

    // -q keeps the summary's timing out of standard error; --strict then still names
    // the warnings, and its exit status and message must agree too.
    const std::vector<std::vector<std::string>> modes{
        {"-q"}, {"-q", "--strict"}, {"-q", "--interpolate", "--attributes", "time,error"}};
    for (const std::string& scan : scans) {
        for (const char* format : {"ply", "csv", "las", "-"}) {
            for (const std::vector<std::string>& mode : modes) {
                const std::string what = scan + " " + format + " " + mode.back();
                const Transformed one = transform(scan, 1, format, mode, dir);
                // --strict puts no output in place (and holds back its buffered end on
                // standard output); the report is written either way.
                if (one.result.status == 0) {
                    ASSERT_FALSE(one.output.empty()) << what << ": " << one.result.err;
                }
                ASSERT_FALSE(one.report.empty()) << what;
                ASSERT_FALSE(one.log.empty()) << what;
                for (int threads : {0, 3, 8}) {
                    const Transformed many = transform(scan, threads, format, mode, dir);
                    SCOPED_TRACE(what + ", " + std::to_string(threads) + " threads");
                    EXPECT_EQ(many.result.status, one.result.status);
                    EXPECT_EQ(many.result.err, one.result.err);
                    EXPECT_TRUE(many.output == one.output) << "the points differ";
                    EXPECT_EQ(many.report, one.report);
                    EXPECT_EQ(many.log, one.log);
                }
            }
        }
    }
}

TEST(TransformThreads, NoLogWithNoLogAndTheFirstFailureInLineOrder) {
    TempDir dir;
    qks::ScanData scan = awkwardScan();
    // LAS cannot hold these points; the first one in reading order is the one named.
    scan.points[50 * 7 + 4].y = std::nan("");
    scan.points[90 * 7 + 1].z = INFINITY;
    const std::string path = testsupport::writeScan(dir, "nan/scan.qks", scan);
    testsupport::writeFile(dir.file("nan/scan.user.qkpos"), awkwardConfiguration());
    std::string firstError;
    for (int threads : {1, 4}) {
        const std::string out = dir.file("nan-" + std::to_string(threads) + ".las");
        const CliResult r =
            runCli({"transform", path, "-q", "--no-log", "--threads", std::to_string(threads), "-o", out});
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(testsupport::contains(r.err, "line 50, pixel 4")) << r.err;
        if (threads == 1) firstError = r.err;
        EXPECT_EQ(r.err, firstError);
        EXPECT_FALSE(fileExists(out));
        EXPECT_FALSE(fileExists(dir.file("nan/scan.log")));
    }
}

TEST(TransformThreads, LasRecordsFinishedInChunksOnSeveralThreadsAsOnOne) {
    // 40 000 points: their records are finished in several chunks at once, in the file
    // and, out of the temporary file, on standard output.
    TempDir dir;
    const std::string to = dir.file("big");
    const CliResult sim = runCli({"simulate", to, "-q", "--duration", "2", "--points", "200"});
    ASSERT_EQ(sim.status, 0) << sim.err;
    const std::string scan = to + "/scan.qks";
    // LAS 1.2's shorter records land partly where those of the chunk before waited.
    for (const std::vector<std::string>& extra : std::vector<std::vector<std::string>>{
             {}, {"--attributes", "error"}, {"--las-version", "1.2"}, {"--las-version", "1.2", "--attributes", "error"}}) {
        std::string one;
        for (int threads : {1, 3, 8}) {
            for (bool toStdout : {false, true}) {
                SCOPED_TRACE(std::to_string(threads) + " threads" + (toStdout ? ", standard output" : "") +
                             (extra.empty() ? "" : ", " + extra.front() + " " + extra.back()));
                const std::string out = dir.file("out.las");
                std::vector<std::string> args{"transform", scan, "-q", "--no-log", "--force", "--threads",
                                              std::to_string(threads), "--format", "las", "-o", toStdout ? "-" : out};
                args.insert(args.end(), extra.begin(), extra.end());
                std::remove(out.c_str());
                const CliResult r = runCli(args);
                ASSERT_EQ(r.status, 0) << r.err;
                const std::string cloud = toStdout ? r.out : readFile(out);
                if (one.empty()) {
                    // Whole: the header's offset to the points and every record after it.
                    ASSERT_GT(cloud.size(), 263u);
                    std::uint32_t offset = 0;
                    std::uint16_t length = 0;
                    std::uint64_t points = 0;
                    std::memcpy(&offset, cloud.data() + 96, 4);
                    std::memcpy(&length, cloud.data() + 105, 2);
                    if (cloud[25] == 2)
                        std::memcpy(&points, cloud.data() + 107, 4);  // LAS 1.2 counts in 32 bits
                    else
                        std::memcpy(&points, cloud.data() + 247, 8);
                    EXPECT_EQ(points, 40000u);
                    EXPECT_EQ(cloud.size(), offset + points * length);
                    one = cloud;
                }
                EXPECT_TRUE(cloud == one) << "the points differ";
            }
        }
    }
}

// Without --threads: the cores for CSV, whose formatting divides over them; no more than
// four for PLY and LAS, whose writes to one file stop scaling there (15 cores took LAS
// 1.5 times as long as four); never more than the cores.
TEST(TransformThreads, TheDefaultCountOfEachFormat) {
    using qkcli::PointFormat;
    struct Case {
        PointFormat format;
        int cores, threads;
    };
    const std::vector<Case> cases = {
        {PointFormat::Las, 15, 4}, {PointFormat::Ply, 15, 4}, {PointFormat::Csv, 15, 15}, {PointFormat::Las, 2, 2},
        {PointFormat::Ply, 1, 1},  {PointFormat::Csv, 64, 64}, {PointFormat::Las, 4, 4},
    };
    for (const Case& c : cases)
        EXPECT_EQ(qkcli::defaultThreads(c.format, c.cores), c.threads) << qkcli::formatName(c.format) << ", " << c.cores;
}

TEST(TransformThreads, FewerThreadsWhereTheAddressSpaceHoldsNoMore) {
    if (testsupport::underAddressSanitizer() || testsupport::underThreadSanitizer())
        GTEST_SKIP() << "the sanitizer's shadow memory needs more address space";
    TempDir dir;
    const std::string scan = simulated(dir, "none");
    const std::string out = dir.file("out.ply");
    const CliResult reference = runCli({"transform", scan, "-q", "--no-log", "--threads", "1", "-o", out});
    ASSERT_EQ(reference.status, 0) << reference.err;
    const std::string cloud = readFile(out);
    // 64 threads, each with its stack and heap, do not fit; one thread does.
    for (long mib : {96L, 320L}) {
        testsupport::CliRunOptions limited;
        limited.addressSpaceLimit = mib << 20;
        for (const std::vector<std::string>& threads :
             std::vector<std::vector<std::string>>{{"--threads", "1"}, {"--threads", "64"}, {}}) {
            SCOPED_TRACE(std::to_string(mib) + " MiB, " + (threads.empty() ? "default" : threads.back()) + " threads");
            std::vector<std::string> args{"transform", scan, "--no-log", "--force", "-o", out};
            args.insert(args.end(), threads.begin(), threads.end());
            std::remove(out.c_str());
            const CliResult r = runCli(args, limited);
            ASSERT_EQ(r.status, 0) << r.err;
            EXPECT_TRUE(readFile(out) == cloud) << "the points differ";
            // Only a count the user asked for is worth a note.
            const bool note = testsupport::contains(r.err, "transform: --threads 64: ") &&
                              testsupport::contains(r.err, " could be had (memory or address space), the output is the same\n");
            EXPECT_EQ(note, !threads.empty() && threads.back() == "64") << r.err;
        }
    }
}

TEST(OrderedRanges, WorkersThatStopLeaveTheirPiecesToTheOthers) {
    // Workers 1 and 2 stop on their second piece, worker 3 on its first (window 5):
    // every piece is still done and taken once, in order.
    for (int threads : {1, 4}) {
        std::vector<int> taken;
        std::atomic<int> done{0}, stopped{0};
        std::atomic<int> seen[4] = {};
        std::atomic<int> firstBy{-1};
        const int ran = qkcli::runOrdered(
            30, threads, 5,
            [&](int worker, int piece) {
                if (piece == 0) firstBy = worker;
                if (worker == 3 || ((worker == 1 || worker == 2) && seen[worker]++ == 1)) {
                    ++stopped;
                    throw qkcli::WorkerUnavailable();
                }
                ++done;
            },
            [&](int piece) { taken.push_back(piece); });
        std::vector<int> all(30);
        for (int i = 0; i < 30; ++i) all[static_cast<std::size_t>(i)] = i;
        EXPECT_EQ(taken, all);
        EXPECT_EQ(done.load(), 30);
        EXPECT_EQ(ran, threads - stopped.load());
        // The calling thread starts the first piece, which no other thread waits to start.
        EXPECT_EQ(firstBy.load(), 0);
    }
}

TEST(OrderedRanges, TakesInOrderAndRethrowsTheFirstFailureInOrder) {
    // Piece 9 fails at once, piece 5 only after a while: 5 is the one reported, and
    // exactly the pieces before it were taken.
    std::vector<int> taken;
    std::atomic<int> ahead{0}, mostAhead{0};
    std::atomic<int> takenCount{0};
    try {
        qkcli::runOrdered(
            40, 4, 6,
            [&](int, int piece) {
                const int lead = piece - takenCount.load();
                if (lead > mostAhead.load()) mostAhead = lead;
                ++ahead;
                if (piece == 9) throw std::runtime_error("piece 9");
                if (piece == 5) {
                    for (volatile int spin = 0; spin < 2000000; spin = spin + 1) {
                    }
                    throw std::runtime_error("piece 5");
                }
            },
            [&](int piece) {
                taken.push_back(piece);
                ++takenCount;
            });
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "piece 5");
    }
    EXPECT_EQ(taken, (std::vector<int>{0, 1, 2, 3, 4}));
    // No piece started more than the window ahead of those taken.
    EXPECT_LT(mostAhead.load(), 6);
    EXPECT_LE(ahead.load(), 11);
}

}  // namespace
