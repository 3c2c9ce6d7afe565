// The correction report of a small scan beside sensor configurations with one fault each.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "report/CorrectionRecorder.h"
#include "report/CorrectionReport.h"
#include "sensors/SensorDataMatrix.h"
#include "support/ScanBuilder.h"
#include "support/SensorConfig.h"
#include "support/TempDir.h"
#include "support/WorldReadout.h"
#include "world/DynamicWorld.h"

namespace {

using qkworld::CorrectionReport;
using qkworld::LineRange;
using qkworld::ProblemKind;
using testsupport::sensorConfiguration;
using testsupport::SensorXml;
using testsupport::TempDir;

constexpr int kLines = 10;
constexpr int kPixels = 4;

// Sync values 0, 0.1, ... 1.0 s, as text.
std::vector<std::string> tenthsUpTo(int last) {
    std::vector<std::string> v;
    for (int i = 0; i <= last; ++i) v.push_back(i == 0 ? "0" : i == 10 ? "1" : "0." + std::to_string(i));
    return v;
}

const std::string kHourOff = "<sensor_sync h=\"1\" m=\"0\" s=\"0\">time</sensor_sync>";

// A sync element of type time with the given attributes.
std::string syncAt(const std::string& attributes) { return "<sensor_sync " + attributes + ">time</sensor_sync>"; }

// A pulse block that gives the time base, the line where the counter changes at start.
std::string pulseTimeFrom(const std::string& start) {
    return "<sensorSync><sensor:id>PPS</sensor:id><sensor:start>" + start +
           "</sensor:start><sensor:stop>1</sensor:stop></sensorSync>\n";
}

// A sensor in use sampled at syncs ("-": a sample without data_sync) as the scan below
// runs: x moves 1 m and the heading 10 degrees per second (or step per sample). sync:
// its sync element.
SensorXml sensor(const std::string& id, const std::vector<std::string>& syncs,
                 const std::string& sync = SensorXml().sync, double step = 0.0) {
    const bool pos = id == "PosXYZ";
    SensorXml s{id, pos ? "m" : "deg", {}, sync};
    if (step == 0.0) step = pos ? 0.1 : 1.0;
    for (std::size_t i = 0; i < syncs.size(); ++i)
        s.samples.emplace_back(syncs[i] == "-" ? "" : syncs[i], step * static_cast<double>(i));
    return s;
}

// config with the value of the nth (from 0) child element named child set to text.
std::string withValue(std::string config, const std::string& child, int nth, const std::string& text) {
    const std::string start = "<" + child + " value=\"";
    std::size_t at = 0;
    for (int i = 0; i <= nth; ++i) at = config.find(start, i == 0 ? 0 : at + 1);
    at += start.size();
    config.replace(at, config.find('"', at) - at, text);
    return config;
}

// config with the use text of its nth (from 0) sensor set to text.
std::string withUse(std::string config, int nth, const std::string& text) {
    const std::string start = "<sensor_use>";
    std::size_t at = 0;
    for (int i = 0; i <= nth; ++i) at = config.find(start, i == 0 ? 0 : at + 1);
    at += start.size();
    config.replace(at, config.find('<', at) - at, text);
    return config;
}

// The configuration cut in the middle of the sample at 0.5 s.
std::string cutConfiguration() {
    const std::string whole = sensorConfiguration({sensor("PosXYZ", tenthsUpTo(10))});
    return whole.substr(0, whole.find("\"0.5\"") + 3);
}

// 10 lines 100 ms apart of 4 points; point p of line i at i / 10 + p / 40 s (the last
// line's points all at 0.9 s).
qks::ScanData smallScan(bool lineWithoutRecord) {
    qks::ScanData scan = testsupport::makeScan(kLines, kPixels);
    if (lineWithoutRecord) {
        scan.lines[4].hasRecord = false;
        scan.lines[4].record.clear();
    }
    return scan;
}

struct Installed {
    TempDir dir;
    testsupport::ReaderPtr reader;
    DynamicWorld* world = nullptr;
};

// The scan written with the configuration beside it (none when config is null), opened and installed.
void install(Installed& in, const char* config, bool lineWithoutRecord = false) {
    const std::string scan = testsupport::writeScan(in.dir, "scan.qks", smallScan(lineWithoutRecord));
    if (config != nullptr) testsupport::writeFile(in.dir.file("scan.user.qkpos"), config);
    in.reader = testsupport::openScanFile(scan);
    in.world = DynamicInstall(in.reader.get(), false);
}

using Problems = std::vector<std::pair<ProblemKind, std::int64_t>>;

Problems problemsOf(const CorrectionReport& r) {
    Problems p;
    for (const qkworld::ReportProblem& problem : r.problems) {
        EXPECT_FALSE(problem.text.empty()) << qkworld::problemName(problem.kind);
        p.emplace_back(problem.kind, problem.count);
    }
    return p;
}

std::string describe(const Problems& problems) {
    std::string s;
    for (const auto& p : problems) s += std::string(qkworld::problemName(p.first)) + "=" + std::to_string(p.second) + " ";
    return s;
}

std::vector<std::pair<int, int>> rangesOf(const std::vector<LineRange>& ranges) {
    std::vector<std::pair<int, int>> r;
    for (const LineRange& l : ranges) r.emplace_back(l.first, l.last);
    return r;
}

struct ReportCase {
    const char* name;
    bool hasConfiguration;
    std::string config;
    bool lineWithoutRecord;
    Problems problems;
    std::uint64_t withoutTime, before, after;
    std::vector<std::pair<int, int>> outsideLines;
};

void PrintTo(const ReportCase& c, std::ostream* os) { *os << c.name; }

std::vector<ReportCase> reportCases() {
    const std::vector<std::string> all = tenthsUpTo(10);
    std::vector<std::string> unsynced = all, falling = all, twice = all, unsyncedInside = all;
    unsynced.push_back("-");
    unsyncedInside[5] = "-";
    falling[3] = "0.15";
    twice[3] = "0.2";
    std::vector<std::string> other = all;
    other[3] = "0.35";
    other.push_back("1.1");
    other.push_back("1.2");
    std::vector<std::string> pastLastStamp = tenthsUpTo(9);
    pastLastStamp.push_back("0.91");
    std::vector<std::string> gap = tenthsUpTo(4);
    gap.push_back("1");
    const std::string pos = "PosXYZ";
    SensorXml withoutBlock = sensor("AngleZ", {});
    withoutBlock.block = false;
    // Unit words: one no unit knows, one of angles for positions, and those that fit or
    // change nothing (a word of the table, an empty one, any for a flag).
    SensorXml grad = sensor("AngleZ", all), posInDegrees = sensor(pos, all), meter = sensor(pos, all),
              noWord = sensor("AngleZ", all), flagInMetres = sensor("Flag", all);
    grad.unit = "grad";
    posInDegrees.unit = "deg";
    meter.unit = "meter";
    noWord.unit = "";
    flagInMetres.unit = "m";
    return {
        {"Clean", true, sensorConfiguration({sensor(pos, all), sensor("AngleZ", all)}), false, {}, 0, 0, 0, {}},
        {"NoConfiguration", false, "", false, {{ProblemKind::noConfiguration, 1}}, 0, 0, 0, {}},
        // Samples up to 0.4 s and the cut one, whose data_sync has no value: points after
        // 0.4 s are line 4 from its second point on, and lines 5 to 9.
        {"CutInTheSamples", true, cutConfiguration(), false,
         {{ProblemKind::xmlError, 1}, {ProblemKind::noSyncValue, 1}, {ProblemKind::notAscending, 1},
          {ProblemKind::pointsOutside, 23}},
         0, 0, 23, {{4, 9}}},
        {"ClockAnHourOff", true, sensorConfiguration({sensor(pos, all, kHourOff)}), false,
         {{ProblemKind::pointsOutside, kLines * kPixels}}, 0, kLines * kPixels, 0, {{0, kLines - 1}}},
        {"SensorWithoutSamples", true, sensorConfiguration({sensor(pos, all), withoutBlock}), false,
         {{ProblemKind::noSamples, 1}}, 0, 0, 0, {}},
        // The angle that is not merged leaves its element without one.
        {"MergeDropsAnotherSyncValueAndTwoBeyond", true, sensorConfiguration({sensor(pos, all), sensor("AngleZ", other)}),
         false, {{ProblemKind::mergeDropped, 3}, {ProblemKind::withoutAngle, 1}}, 0, 0, 0, {}},
        // Fewer position samples than angle samples: nothing is dropped, yet six elements have no position.
        {"MergeLeavesElementsWithoutPosition", true,
         sensorConfiguration({sensor("AngleZ", all), sensor(pos, tenthsUpTo(4))}), false,
         {{ProblemKind::withoutPosition, 6}}, 0, 0, 0, {}},
        // The sample without a sync value keeps -1 s: it also falls behind the one before.
        {"SampleWithoutSync", true, sensorConfiguration({sensor(pos, unsynced)}), false,
         {{ProblemKind::noSyncValue, 1}, {ProblemKind::notAscending, 1}}, 0, 0, 0, {}},
        // Inside the samples it falls behind the one before, and spans no gap to the one after.
        {"SampleWithoutSyncInside", true, sensorConfiguration({sensor(pos, unsyncedInside)}), false,
         {{ProblemKind::noSyncValue, 1}, {ProblemKind::notAscending, 1}}, 0, 0, 0, {}},
        // The last sample at 0.91 s, after the last line's stamp (0.9 s): of that line's
        // points, those at 0.925, 0.95 and 0.975 s lie after it, in either lookup.
        {"LastLineRunsPastTheLastSample", true, sensorConfiguration({sensor(pos, pastLastStamp)}), false,
         {{ProblemKind::pointsOutside, 3}}, 0, 0, 3, {{9, 9}}},
        {"NotAscending", true, sensorConfiguration({sensor(pos, falling)}), false, {{ProblemKind::notAscending, 1}}, 0, 0,
         0, {}},
        {"Duplicate", true, sensorConfiguration({sensor(pos, twice)}), false, {{ProblemKind::duplicates, 1}}, 0, 0, 0, {}},
        {"GapOfSixMedianSpacings", true, sensorConfiguration({sensor(pos, gap)}), false, {{ProblemKind::gaps, 1}}, 0, 0, 0,
         {}},
        {"LineWithoutRecord", true, sensorConfiguration({sensor(pos, all)}), true,
         {{ProblemKind::pointsWithoutTime, kPixels}}, kPixels, 0, 0, {}},
        {"ValueNotANumber", true, withValue(sensorConfiguration({sensor(pos, all)}), "data_x", 3, "abc"), false,
         {{ProblemKind::notNumbers, 1}}, 0, 0, 0, {}},
        {"PositionNaN", true, withValue(sensorConfiguration({sensor(pos, all)}), "data_x", 3, "nan"), false,
         {{ProblemKind::notFinite, 1}}, 0, 0, 0, {}},
        {"AngleInfinite", true, withValue(sensorConfiguration({sensor(pos, all), sensor("AngleZ", all)}), "data_angle", 3, "inf"),
         false, {{ProblemKind::notFinite, 1}}, 0, 0, 0, {}},
        // One sample 50 m off: the steps to it and back.
        {"PositionJump50m", true, withValue(sensorConfiguration({sensor(pos, all)}), "data_x", 5, "50.5"), false,
         {{ProblemKind::implausibleSteps, 2}}, 0, 0, 0, {}},
        {"HeadingJump10Degrees", true,
         withValue(sensorConfiguration({sensor(pos, all), sensor("AngleZ", all, SensorXml().sync, 0.1)}), "data_angle", 5,
                   "10.5"),
         false, {{ProblemKind::implausibleSteps, 2}}, 0, 0, 0, {}},
        {"OnlyFirstAndLastSample", true, sensorConfiguration({sensor(pos, {"0", "1"}), sensor("AngleZ", {"0", "1"})}),
         false, {{ProblemKind::fewSamples, 2}}, 0, 0, 0, {}},
        {"AngleUnitNoUnitKnows", true, sensorConfiguration({sensor(pos, all), grad}), false,
         {{ProblemKind::unitMismatch, 1}}, 0, 0, 0, {}},
        {"PositionsInDegreesAndAnglesInGrad", true, sensorConfiguration({posInDegrees, grad}), false,
         {{ProblemKind::unitMismatch, 2}}, 0, 0, 0, {}},
        {"UnitWordsThatFit", true, sensorConfiguration({meter, noWord, flagInMetres}), false, {}, 0, 0, 0, {}},
        // A use text without a digit leaves the sensor out as "0" does, but not by choice.
        {"UseTextNotANumber", true, withUse(sensorConfiguration({sensor(pos, all), sensor("AngleZ", all)}), 1, "true"),
         false, {{ProblemKind::useNotNumber, 1}}, 0, 0, 0, {}},
        {"SensorNotInUse", true, withUse(sensorConfiguration({sensor(pos, all), sensor("AngleZ", all)}), 1, "0"), false,
         {}, 0, 0, 0, {}},
        // Sync times the reader takes only in part (0,5 reads as 0, 0.5 hours as 0): every
        // point's time moves with what was left, though the samples still cover them all.
        {"SyncSecondWithDecimalComma", true, sensorConfiguration({sensor(pos, all, syncAt("h=\"0\" m=\"0\" s=\"0,5\""))}),
         false, {{ProblemKind::syncTimeUnread, 1}}, 0, 0, 0, {}},
        {"SyncHourWithFraction", true, sensorConfiguration({sensor(pos, all, syncAt("h=\"0.5\" m=\"0\" s=\"0\""))}),
         false, {{ProblemKind::syncTimeUnread, 1}}, 0, 0, 0, {}},
        {"SyncMinuteNotANumber", true, sensorConfiguration({sensor(pos, all, syncAt("h=\"0\" m=\"none\" s=\"0\""))}),
         false, {{ProblemKind::syncTimeUnread, 1}}, 0, 0, 0, {}},
        {"SyncHourBeyondItsRange", true,
         sensorConfiguration({sensor(pos, all, syncAt("h=\"99999999999\" m=\"0\" s=\"0\""))}), false,
         {{ProblemKind::pointsOutside, kLines * kPixels}, {ProblemKind::syncTimeUnread, 1}}, 0, kLines * kPixels, 0,
         {{0, kLines - 1}}},
        // Blanks around a number and absent attributes read as written; the sync time of
        // a later sensor gives no time base.
        {"SyncTimesThatReadWhole", true,
         sensorConfiguration({sensor(pos, all, syncAt("h=\" 0 \" s=\"0.0\"")),
                              sensor("AngleZ", all, syncAt("h=\"0\" m=\"0\" s=\"0,5\""))}),
         false, {}, 0, 0, 0, {}},
        // With the pulse block's time base (the counter changes on line 1, at 0.1 s) its
        // start is the time read, and the sensor's sync time is not; a window that only
        // highlights gives no time. 0,1 reads as 0, which puts line 0 before the samples.
        {"PulseStartWithDecimalComma", true, sensorConfiguration({sensor(pos, all)}, pulseTimeFrom("0,1")), false,
         {{ProblemKind::pointsOutside, kPixels}, {ProblemKind::syncTimeUnread, 1}}, 0, kPixels, 0, {{0, 0}}},
        {"PulseTimeOverTheSyncTime", true,
         sensorConfiguration({sensor(pos, all, syncAt("s=\"0,5\""))}, pulseTimeFrom("0.1")), false, {}, 0, 0, 0, {}},
        {"HighlightFromADecimalComma", true,
         sensorConfiguration({sensor(pos, all)}, testsupport::highlightWindow("0,5", "1")), false, {}, 0, 0, 0, {}},
        {"NoTimeBase", true, sensorConfiguration({sensor(pos, all, ""), sensor("AngleZ", all)}), false,
         {{ProblemKind::noTimeBase, 1}, {ProblemKind::pointsWithoutTime, kLines * kPixels}}, kLines * kPixels, 0, 0,
         {}},
    };
}

class CorrectionReportCases : public ::testing::TestWithParam<ReportCase> {};

TEST_P(CorrectionReportCases, NameEachProblemOnceWithItsCountAndTheLinesOutside) {
    const ReportCase& c = GetParam();
    Installed in;
    install(in, c.hasConfiguration ? c.config.c_str() : nullptr, c.lineWithoutRecord);
    ASSERT_NE(in.world, nullptr);
    in.world->setReport(true);
    std::uint64_t points = 0;
    testsupport::forEachPoint(in.reader.get(), [&](int, int, double, double, double, QKrgb) { ++points; });
    ASSERT_EQ(points, static_cast<std::uint64_t>(kLines * kPixels));

    const CorrectionReport r = in.world->correctionReport();
    EXPECT_TRUE(r.pointsCounted);
    EXPECT_EQ(r.configurationRead, c.hasConfiguration);
    EXPECT_EQ(problemsOf(r), c.problems) << describe(problemsOf(r));
    ASSERT_EQ(r.containers.size(), c.hasConfiguration ? 1u : 0u);
    EXPECT_EQ(r.total.points, c.hasConfiguration ? points : 0u);
    EXPECT_EQ(r.total.withoutTime, c.withoutTime);
    EXPECT_EQ(r.total.before, c.before);
    EXPECT_EQ(r.total.after, c.after);
    std::uint64_t lines = 0;
    for (const auto& range : c.outsideLines) lines += static_cast<std::uint64_t>(range.second - range.first + 1);
    EXPECT_EQ(r.total.linesOutside, lines);
    EXPECT_EQ(rangesOf(r.total.outsideLines), c.outsideLines);
    EXPECT_EQ(r.total.interpolated, 0u);
    if (!c.hasConfiguration) return;

    // The lines' times alone give the same coverage and the same problems.
    const CorrectionReport coverage = in.world->coverageReport();
    EXPECT_TRUE(coverage.linesCounted);
    EXPECT_FALSE(coverage.pointsCounted);
    EXPECT_EQ(problemsOf(coverage), c.problems) << describe(problemsOf(coverage));
    EXPECT_EQ(coverage.total.points, points);
    EXPECT_EQ(coverage.total.withoutTime, c.withoutTime);
    EXPECT_EQ(coverage.total.before, c.before);
    EXPECT_EQ(coverage.total.after, c.after);
    EXPECT_EQ(coverage.total.linesOutside, lines);
    EXPECT_EQ(rangesOf(coverage.total.outsideLines), c.outsideLines);
    EXPECT_TRUE(std::isnan(coverage.total.maxBound));
}

INSTANTIATE_TEST_SUITE_P(Configurations, CorrectionReportCases, ::testing::ValuesIn(reportCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// A pulse time base on a scan whose counter never changes has no pulse to place the
// samples by: line 0 falls at sync 0 whatever the start says, which used to pass without
// a word when the samples covered that time.
// The last line read without the line before it: its points have no time of their own.
// Read after it, they follow its period.
TEST(CorrectionReport, TheLastLineReadAloneHasUnknownTimes) {
    const std::string config = sensorConfiguration({sensor("PosXYZ", tenthsUpTo(10)), sensor("AngleZ", tenthsUpTo(10))});
    for (bool afterTheLineBefore : {false, true}) {
        SCOPED_TRACE(afterTheLineBefore ? "after the line before" : "alone");
        Installed in;
        install(in, config.c_str());
        ASSERT_NE(in.world, nullptr);
        in.world->setReport(true);
        double x = 0, y = 0, z = 0;
        QKrgb colour;
        if (afterTheLineBefore) {
            ASSERT_EQ(in.reader->SkipTo(kLines - 2, false), kLines - 2);
            for (int p = 0; p < kPixels; ++p) in.reader->ReadPoint(p, x, y, z, colour);
        }
        ASSERT_EQ(in.reader->SkipTo(kLines - 1, false), kLines - 1);
        for (int p = 0; p < kPixels; ++p) in.reader->ReadPoint(p, x, y, z, colour);
        for (int p = 0; p < kPixels; ++p) {
            double time, error;
            ASSERT_TRUE(in.world->pointFigures(p, time, error));
            EXPECT_NEAR(time, 0.9 + (afterTheLineBefore ? 0.1 * p / kPixels : 0.0), 1e-12) << p;
            EXPECT_EQ(std::isnan(error), !afterTheLineBefore) << p;
        }
        const CorrectionReport r = in.world->correctionReport();
        const std::uint64_t unknown = afterTheLineBefore ? 0 : kPixels;
        EXPECT_EQ(r.total.timesUnknown.points, unknown);
        EXPECT_EQ(r.total.boundUnknown, unknown);
        const Problems expected = afterTheLineBefore ? Problems() : Problems{{ProblemKind::lineTimesUnknown, kPixels}};
        EXPECT_EQ(problemsOf(r), expected);
        if (!afterTheLineBefore) {
            EXPECT_EQ(rangesOf(r.problems.front().lines), (std::vector<std::pair<int, int>>{{kLines - 1, kLines - 1}}));
        }
    }
}

TEST(CorrectionReport, PulseTimeBaseWithoutAPulseIsNamed) {
    for (const bool counterChanges : {true, false}) {
        Installed in;
        qks::ScanData scan = smallScan(false);
        if (!counterChanges)
            for (std::size_t i = 0; i < scan.lines.size(); ++i)
                testsupport::editRecord(scan, i, [](QKLineRecord& r) { r.syncCounter = 3; });
        const std::string path = testsupport::writeScan(in.dir, "scan.qks", scan);
        testsupport::writeFile(in.dir.file("scan.user.qkpos"),
                               sensorConfiguration({sensor("PosXYZ", tenthsUpTo(10))}, pulseTimeFrom("0.1")));
        in.reader = testsupport::openScanFile(path);
        in.world = DynamicInstall(in.reader.get(), false);
        ASSERT_NE(in.world, nullptr);
        const CorrectionReport r = in.world->coverageReport();
        const Problems expected = counterChanges ? Problems{} : Problems{{ProblemKind::noPulse, 1}};
        EXPECT_EQ(problemsOf(r), expected) << describe(problemsOf(r));
    }
}

// A marked element names the lines whose points it placed; one that is not finite
// leaves those points without a bound, in either lookup.
TEST(CorrectionReport, MarkedElementsNameTheLinesTheyPlaced) {
    const std::string clean = sensorConfiguration({sensor("PosXYZ", tenthsUpTo(10))});
    std::vector<std::string> sameSync = tenthsUpTo(10), falling = tenthsUpTo(10);
    sameSync[3] = "0.2";
    falling[3] = "0.15";
    SensorXml degrees = sensor("PosXYZ", tenthsUpTo(10)), noAngles = sensor("AngleZ", {});
    degrees.unit = "DEG";
    noAngles.block = false;
    const struct {
        const char* name;
        std::string config;
        ProblemKind kind;
        std::vector<std::pair<int, int>> lines;
        std::uint64_t unknown;
    } cases[] = {
        // Element 3 at 0.3 s is nearest to the points from 0.25 s to below 0.35 s, and
        // interpolates those from above 0.2 s to below 0.4 s: lines 2 and 3 either way.
        {"nan", withValue(clean, "data_x", 3, "nan"), ProblemKind::notFinite, {{2, 3}}, 2 * kPixels},
        {"abc", withValue(clean, "data_x", 3, "abc"), ProblemKind::notNumbers, {{2, 3}}, 0},
        // The steps to element 5 and back: elements 4 to 6.
        {"jump", withValue(clean, "data_x", 5, "50.5"), ProblemKind::implausibleSteps, {{3, 6}}, 0},
        {"without position", sensorConfiguration({sensor("AngleZ", tenthsUpTo(10)), sensor("PosXYZ", tenthsUpTo(4))}),
         ProblemKind::withoutPosition, {{4, 9}}, 0},
        // Elements 2 and 3 both at 0.2 s (element 3 moved on to 0.3 m): the points from
        // 0.15 s up to 0.3 s (in doubles a little nearer 0.2 than 0.4) take either, and
        // interpolated, those from above 0.1 s to below 0.4 s lie beside them: lines 1 to 3.
        {"same sync", sensorConfiguration({sensor("PosXYZ", sameSync)}), ProblemKind::duplicates, {{1, 3}}, 0},
        // Out of order, the lookup searches all elements, so every line may take them.
        {"falling", sensorConfiguration({sensor("PosXYZ", falling)}), ProblemKind::notAscending, {{0, 9}}, 0},
        // A unit that does not fit spoils every element, as does a sensor without samples.
        {"unit", sensorConfiguration({degrees}), ProblemKind::unitMismatch, {{0, 9}}, 0},
        {"without samples", sensorConfiguration({sensor("PosXYZ", tenthsUpTo(10)), noAngles}), ProblemKind::noSamples,
         {{0, 9}}, 0},
        {"use text", withUse(sensorConfiguration({sensor("PosXYZ", tenthsUpTo(10)), sensor("AngleZ", tenthsUpTo(10))}), 1, ""),
         ProblemKind::useNotNumber, {{0, 9}}, 0},
        {"sync time", sensorConfiguration({sensor("PosXYZ", tenthsUpTo(10), syncAt("h=\"0\" m=\"0\" s=\"0,02\""))}),
         ProblemKind::syncTimeUnread, {{0, 9}}, 0},
    };
    for (const auto& c : cases) {
        for (bool interpolate : {false, true}) {
            Installed in;
            install(in, c.config.c_str());
            ASSERT_NE(in.world, nullptr);
            in.world->setInterpolation(interpolate);
            in.world->setReport(true);
            testsupport::forEachPoint(in.reader.get(), [](int, int, double, double, double, QKrgb) {});
            const CorrectionReport r = in.world->correctionReport();
            ASSERT_EQ(r.problems.size(), 1u) << c.name << ": " << describe(problemsOf(r));
            const qkworld::ReportProblem& p = r.problems[0];
            EXPECT_EQ(p.kind, c.kind) << c.name;
            EXPECT_EQ(rangesOf(p.lines), c.lines) << c.name << " interpolate " << interpolate << ": " << p.text;
            EXPECT_EQ(p.lineCount, static_cast<std::uint64_t>(c.lines[0].second - c.lines[0].first + 1)) << c.name;
            EXPECT_EQ(r.total.boundUnknown, c.unknown) << c.name << " interpolate " << interpolate;
            // The lines' times alone name the same lines.
            const CorrectionReport coverage = in.world->coverageReport();
            ASSERT_EQ(coverage.problems.size(), 1u) << c.name;
            EXPECT_EQ(rangesOf(coverage.problems[0].lines), c.lines) << c.name << " interpolate " << interpolate;
        }
    }
}

TEST(CorrectionReport, TheCutConfigurationNamesTheLinesOutsideTheSamples) {
    Installed in;
    const std::string config = cutConfiguration();
    install(in, config.c_str());
    ASSERT_NE(in.world, nullptr);
    const CorrectionReport r = in.world->coverageReport();
    ASSERT_EQ(r.containers.size(), 1u);
    EXPECT_EQ(r.containers[0].elements, 6);
    EXPECT_EQ(r.containers[0].spanEnd, 0.4);
    ASSERT_FALSE(r.problems.empty());
    EXPECT_NE(r.problems[0].text.find("XML error"), std::string::npos) << r.problems[0].text;
    EXPECT_NE(r.problems.back().text.find("23 points on 6 lines (4-9)"), std::string::npos) << r.problems.back().text;
    EXPECT_NE(r.problems.back().text.find("0 before, 23 after"), std::string::npos) << r.problems.back().text;
}

TEST(CorrectionReport, CollectingChangesNoPointColourOrPoseMember) {
    const std::string config = sensorConfiguration({sensor("PosXYZ", tenthsUpTo(10)), sensor("AngleZ", tenthsUpTo(10))},
                                             testsupport::highlightWindow("0.3", "0.6"));
    for (bool interpolate : {false, true}) {
        SCOPED_TRACE(interpolate ? "interpolated" : "nearest");
        Installed plain, collecting;
        install(plain, config.c_str(), true);
        install(collecting, config.c_str(), true);
        ASSERT_NE(plain.world, nullptr);
        ASSERT_NE(collecting.world, nullptr);
        for (DynamicWorld* w : {plain.world, collecting.world}) {
            w->showPose = true;
            w->setInterpolation(interpolate);
        }
        collecting.world->setReport(true);
        const std::vector<testsupport::Readout> a = testsupport::readEveryPoint(plain.reader.get(), plain.world);
        const std::vector<testsupport::Readout> b =
            testsupport::readEveryPoint(collecting.reader.get(), collecting.world);
        EXPECT_EQ(testsupport::firstDifference(a, b), -1);

        // The reading went through the samples and the highlight, and was counted.
        std::size_t highlighted = 0;
        for (const testsupport::Readout& r : a) highlighted += r.colour.red != r.colour.green;
        EXPECT_GT(highlighted, 0u);
        EXPECT_LT(highlighted, a.size());
        const CorrectionReport r = collecting.world->correctionReport();
        EXPECT_EQ(r.total.points, a.size());
        EXPECT_EQ(r.total.withoutTime, static_cast<std::uint64_t>(kPixels));
        EXPECT_EQ(r.total.interpolated > 0, interpolate);
    }
}

// How a host reads the pixels of a line changes no count and no largest figure: in
// order, every other pixel (the even ones, then the odd ones), or backwards.
TEST(CorrectionReport, ReadingOrderChangesNoCountAndNoLargestFigure) {
    const std::string clean = sensorConfiguration({sensor("PosXYZ", tenthsUpTo(10)), sensor("AngleZ", tenthsUpTo(10))});
    const std::string cut = cutConfiguration();
    const std::vector<std::vector<int>> orders = {{0, 1, 2, 3}, {0, 2, 1, 3}, {3, 2, 1, 0}};
    for (const std::string* config : {&clean, &cut}) {
        SCOPED_TRACE(config == &clean ? "clean" : "cut");
        std::vector<qkworld::ContainerReport> totals;
        for (const std::vector<int>& order : orders) {
            Installed in;
            install(in, config->c_str(), true);
            ASSERT_NE(in.world, nullptr);
            in.world->setReport(true);
            double x = 0, y = 0, z = 0;
            QKrgb colour;
            for (int line = in.reader->SkipTo(0, false); line != -1; line = in.reader->Skip(1)) {
                for (std::size_t k = 0; k < order.size(); ++k) {
                    in.reader->ReadPoint(order[k], x, y, z, colour);
                    // A report asked for while reading ends the open stretch there.
                    if (line == 6 && k == 2) in.world->correctionReport();
                }
            }
            totals.push_back(in.world->correctionReport().total);
        }
        const qkworld::ContainerReport& inOrder = totals.front();
        EXPECT_EQ(inOrder.points, static_cast<std::uint64_t>(kLines * kPixels));
        EXPECT_EQ(inOrder.withoutTime, static_cast<std::uint64_t>(kPixels));
        // The cut's 23 points after the samples less line 4's three, which has no record here.
        EXPECT_EQ(inOrder.after, config == &cut ? 20u : 0u);
        for (std::size_t i = 1; i < totals.size(); ++i) {
            SCOPED_TRACE("order " + std::to_string(i));
            const qkworld::ContainerReport& t = totals[i];
            EXPECT_EQ(t.points, inOrder.points);
            EXPECT_EQ(t.withoutTime, inOrder.withoutTime);
            EXPECT_EQ(t.before, inOrder.before);
            EXPECT_EQ(t.after, inOrder.after);
            EXPECT_EQ(t.linesOutside, inOrder.linesOutside);
            EXPECT_EQ(rangesOf(t.outsideLines), rangesOf(inOrder.outsideLines));
            EXPECT_EQ(t.boundUnknown, inOrder.boundUnknown);
            EXPECT_EQ(t.maxTimeDistance, inOrder.maxTimeDistance);
            EXPECT_DOUBLE_EQ(t.maxBound, inOrder.maxBound);
        }
    }
}

}  // namespace

// Lines that each span hundreds of samples: every point counted, each interval's rate
// in the bound, and interpolated points counted over all samples at once.
TEST(CorrectionReport, LinesAcrossManySamplesCountEveryPoint) {
    std::vector<std::string> dense;
    // 6000 samples a second: the pixels of a line span about 450 of them.
    for (int i = 0; i <= 6000; ++i) {
        char t[32];
        std::snprintf(t, sizeof t, "%.17g", i / 6000.0);
        dense.push_back(t);
    }
    const std::string config = sensorConfiguration({sensor("PosXYZ", dense), sensor("AngleZ", dense)});
    // Interpolation switched on only for a second reading must still find the
    // deviations it needs among the figures over all samples.
    enum Mode { kNearest, kInterpolated, kSwitchedOn };
    for (Mode mode : {kNearest, kInterpolated, kSwitchedOn}) {
        const bool interpolate = mode != kNearest;
        SCOPED_TRACE(mode == kNearest ? "nearest" : mode == kInterpolated ? "interpolated" : "switched on");
        Installed in;
        install(in, config.c_str());
        ASSERT_NE(in.world, nullptr);
        in.world->setInterpolation(mode == kInterpolated);
        in.world->setReport(true);
        const auto readAll = [&in] {
            testsupport::forEachPoint(in.reader.get(), [](int, int, double, double, double, const QKrgb&) {});
        };
        readAll();
        const std::uint64_t points = kLines * kPixels;
        if (mode == kSwitchedOn) {
            in.world->setInterpolation(true);
            readAll();
        }
        const CorrectionReport r = in.world->correctionReport();
        EXPECT_EQ(r.total.points, mode == kSwitchedOn ? 2 * points : points);
        EXPECT_EQ(r.total.before + r.total.after + r.total.boundUnknown, 0u);
        EXPECT_EQ(r.total.interpolated, interpolate ? points : 0u);
        // Read nearest, the last line's points all take the sample nearest to its stamp
        // while their own times follow the line before's period of 0.1 s.
        const double lastLine = mode == kInterpolated ? 0.0 : 0.1 * (kPixels - 1) / kPixels;
        EXPECT_LE(r.total.maxTimeDistance, lastLine + 0.5 / 6000.0 + 1e-12);
        EXPECT_GE(r.total.maxTimeDistance, lastLine - 0.5 / 6000.0);
        // The samples drive 600 m/s and turn 6000 degrees/s: the bound says so, and
        // less when interpolating.
        EXPECT_GT(r.total.maxBound, interpolate ? 0.0 : 600.0 * 0.5 / 6000.0);
        EXPECT_TRUE(std::isfinite(r.total.maxBound));
    }
}

// The report's turn angles: within one unit in the last place of atan2 for small
// turns (the series), and atan2 itself everywhere else.
TEST(CorrectionReport, TurnAnglesAgreeWithAtan2) {
    const auto ulps = [](double a, double b) {
        std::int64_t ia, ib;
        std::memcpy(&ia, &a, sizeof ia);
        std::memcpy(&ib, &b, sizeof ib);
        return ia > ib ? ia - ib : ib - ia;
    };
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> angle(-0.07, 0.07), scale(0.5, 2.0);
    for (int i = 0; i < 200000; ++i) {
        const double a = angle(rng), k = scale(rng);
        const double y = k * std::sin(a), x = k * std::cos(a);
        const double want = std::atan2(y, x), got = smallTurnAngle(y, x);
        ASSERT_EQ(std::signbit(got), std::signbit(want)) << y << " " << x;
        ASSERT_LE(ulps(got, want), 1) << y << " " << x;
    }
    // Outside the series: large turns, backwards, and the edges of the plane.
    const double kInf = std::numeric_limits<double>::infinity();
    const double cases[][2] = {{0.0625 * 1.0001, 1.0}, {1.0, 1.0}, {0.01, -1.0}, {-0.01, -1.0}, {1.0, 0.0},
                               {0.0, -1.0},         {kInf, 1.0}, {1.0, kInf}, {std::nan(""), 1.0}};
    for (const auto& c : cases) {
        const double want = std::atan2(c[0], c[1]), got = smallTurnAngle(c[0], c[1]);
        EXPECT_TRUE(std::memcmp(&want, &got, sizeof want) == 0) << c[0] << " " << c[1];
    }
    EXPECT_EQ(smallTurnAngle(0.0, 1.0), 0.0);
}

// Runs of evenly spread values into the histogram against the same values one by one,
// sorted: no quantile below the values' own, none above it by more than a bin and a
// spacing; and two histograms merged are the one of all their values.
TEST(OctaveHistogram, RunsGiveNoQuantileBelowTheValuesAndMergeExactly) {
    struct Run {
        double lo, hi;
        std::uint64_t n;
    };
    const std::vector<std::vector<Run>> cases = {
        {{0.0, 0.025, 51}, {0.0, 0.025, 50}},                     // halves of a sample interval
        {{1e-12, 0.01, 3}, {0.004, 0.0041, 1000}, {0.5, 0.5, 7}}, // sparse, narrow and one value
        {{0.001, 1000.0, 2}, {1e-40, 1e-35, 10}, {3.0, 3e7, 100}},  // across many octaves, below and above the bins
        {{0.0, 0.0, 5}, {0.0312, 0.0313, 2}, {0.03125, 0.0625, 40}},  // zeros, and runs from an octave's edge
    };
    for (std::size_t c = 0; c < cases.size(); ++c) {
        SCOPED_TRACE("case " + std::to_string(c));
        qkworld_detail::OctaveHistogram all, first, second;
        std::vector<double> values;
        for (std::size_t r = 0; r < cases[c].size(); ++r) {
            const Run& run = cases[c][r];
            all.addRun(run.lo, run.hi, run.n);
            (r % 2 == 0 ? first : second).addRun(run.lo, run.hi, run.n);
            for (std::uint64_t i = 0; i < run.n; ++i)
                values.push_back(run.n == 1 ? run.hi : run.lo + (run.hi - run.lo) * static_cast<double>(i) /
                                                                   static_cast<double>(run.n - 1));
        }
        first.merge(second);
        std::sort(values.begin(), values.end());
        ASSERT_EQ(all.total(), values.size());
        for (double q : {0.05, 0.5, 0.9, 0.95, 0.99, 1.0}) {
            const std::size_t rank = static_cast<std::size_t>(std::ceil(q * static_cast<double>(values.size())));
            const double truth = values[rank - 1];
            const double got = all.quantileUpperEdge(q);
            EXPECT_GT(got, truth) << "q " << q;
            // At most one spacing of the longest run and one bin (1/16 of its octave) above.
            double spacing = 0.0;
            for (const Run& run : cases[c])
                if (run.n > 1) spacing = std::max(spacing, (run.hi - run.lo) / static_cast<double>(run.n - 1));
            if (truth > 1e-9 && truth < 1e6) {
                EXPECT_LE(got, (truth + spacing) * (1.0 + 1.0 / 16) * 1.0001) << "q " << q;
            }
            EXPECT_EQ(first.quantileUpperEdge(q), got) << "q " << q;
        }
    }
}
