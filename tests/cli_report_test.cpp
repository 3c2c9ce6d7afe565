// The correction report at the command line: warnings, --strict, --report, the
// sensors report, and interpolation on simulated scans with faults made on purpose.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/CliRun.h"
#include "support/TempDir.h"

namespace {

using nlohmann::json;
using testsupport::contains;
using testsupport::fileExists;
using testsupport::readFile;
using testsupport::runCli;
using testsupport::TempDir;

const std::vector<std::string> kSmall = {"--duration", "2", "--line-rate", "50", "--points", "40", "--sensor-rate",
                                         "10", "--quiet"};

// Simulates into dir (the small drive unless told otherwise); returns the scan's path.
std::string simulateInto(const TempDir& dir, std::vector<std::string> extra, bool small = true) {
    std::vector<std::string> args{"simulate", dir.file("sim")};
    if (small) args.insert(args.end(), kSmall.begin(), kSmall.end());
    args.insert(args.end(), extra.begin(), extra.end());
    const auto r = runCli(args);
    EXPECT_EQ(r.status, 0) << r.err;
    return dir.file("sim/scan.qks");
}

std::vector<std::string> kindsOf(const json& report) {
    std::vector<std::string> kinds;
    for (const json& p : report.at("problems")) kinds.push_back(p.at("kind").get<std::string>());
    return kinds;
}

// A refusal at the end cannot take back what a stream received: standard output gets the
// whole cloud, byte for byte the accepted run's, and only the exit status tells.
TEST(CliRefusedStream, StandardOutputGetsTheWholeCloud) {
    TempDir dir;
    const std::string scan = simulateInto(dir,
                                          {"--fault", "gap", "--duration", "2", "--line-rate", "100", "--points",
                                           "400", "--sensor-rate", "10", "--quiet"},
                                          false);
    for (const char* format : {"csv", "ply"}) {
        const auto plain = runCli({"transform", scan, "-o", "-", "--format", format, "--no-log", "-q"});
        ASSERT_EQ(plain.status, 0) << plain.err;
        ASSERT_GT(plain.out.size(), 1u << 20) << "the cloud must be larger than the output's buffer";
        for (const std::vector<std::string>& refusing :
             {std::vector<std::string>{"--strict"}, std::vector<std::string>{"--max-error", "0"}}) {
            std::vector<std::string> args{"transform", scan, "-o", "-", "--format", format, "--no-log", "-q"};
            args.insert(args.end(), refusing.begin(), refusing.end());
            const auto r = runCli(args);
            EXPECT_EQ(r.status, 1) << format << " " << refusing[0];
            EXPECT_TRUE(contains(r.err, "the output is not to be used")) << r.err;
            EXPECT_EQ(r.out.size(), plain.out.size()) << format << " " << refusing[0];
            EXPECT_TRUE(r.out == plain.out) << format << " " << refusing[0];
        }
    }
}

// The demo's own drive, corrected as it comes: no warning, so --strict passes, with either lookup.
TEST(CliReport, TheDefaultDemoScanPassesStrictInBothLookups) {
    TempDir dir;
    const std::string scan = simulateInto(dir, {"--quiet"}, false);
    for (const std::vector<std::string>& extra : {std::vector<std::string>{}, {"--interpolate"}}) {
        std::vector<std::string> args{"transform", scan, "-o", dir.file("out.ply"), "--strict", "--force",
                                      "--no-log", "--report", dir.file("r.json")};
        args.insert(args.end(), extra.begin(), extra.end());
        const auto r = runCli(args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_FALSE(contains(r.err, "warning")) << r.err;
        EXPECT_TRUE(contains(r.err, "100% of the points within the samples' time span, error from motion between samples at most"))
            << r.err;
        const json report = json::parse(readFile(dir.file("r.json")));
        EXPECT_TRUE(report.at("problems").empty());
        EXPECT_EQ(report.at("source"), "points");
        EXPECT_EQ(report.at("interpolation"), !extra.empty());
        EXPECT_EQ(report.at("total").at("points"), 1000000);
        EXPECT_EQ(report.at("total").at("interpolated"), extra.empty() ? 0 : 1000000);
        EXPECT_GT(report.at("total").at("bound").at("max").get<double>(), 0.0);
    }
}

struct FaultCase {
    const char* fault;
    std::vector<std::string> kinds;  // the problem kinds the report names, in order
    bool before, after;              // points lie before / after the samples
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.fault; }

class CliFault : public ::testing::TestWithParam<FaultCase> {};

TEST_P(CliFault, WarnsOncePerKindAndStrictWritesNothing) {
    const FaultCase& c = GetParam();
    TempDir dir;
    const std::string scan = simulateInto(dir, {"--fault", c.fault});

    const auto strict = runCli({"transform", scan, "-o", dir.file("out.ply"), "--strict", "--no-log", "--report",
                                dir.file("r.json")});
    EXPECT_EQ(strict.status, 1);
    EXPECT_FALSE(fileExists(dir.file("out.ply"))) << "with --strict a warning leaves the output unwritten";
    EXPECT_TRUE(contains(strict.err, "with --strict: " + dir.file("out.ply") + " not written")) << strict.err;
    const json report = json::parse(readFile(dir.file("r.json")));
    EXPECT_EQ(kindsOf(report), c.kinds);
    std::size_t warnings = 0;
    for (const std::string& line : strict.errLines()) warnings += line.rfind("qkworld: warning: ", 0) == 0;
    EXPECT_EQ(warnings, c.kinds.size()) << strict.err;
    const json& total = report.at("total");
    EXPECT_EQ(total.at("before").get<long>() > 0, c.before);
    EXPECT_EQ(total.at("after").get<long>() > 0, c.after);

    // Without --strict the cloud is written and the same warnings stand before the summary.
    const auto plain = runCli({"transform", scan, "-o", dir.file("out.ply"), "--no-log"});
    EXPECT_EQ(plain.status, 0) << plain.err;
    EXPECT_TRUE(fileExists(dir.file("out.ply")));
    EXPECT_EQ(plain.errLines().size(), c.kinds.size() + 1) << plain.err;

    // The sensors command names the same problems from the lines' times, without reading a point.
    const auto sensors = runCli({"sensors", scan, "--format", "json"});
    ASSERT_EQ(sensors.status, 0) << sensors.err;
    const json lines = json::parse(sensors.out);
    EXPECT_EQ(lines.at("source"), "lines");
    EXPECT_EQ(kindsOf(lines), c.kinds);
    EXPECT_EQ(lines.at("total").at("before"), total.at("before"));
    EXPECT_EQ(lines.at("total").at("after"), total.at("after"));
    EXPECT_EQ(lines.at("total").at("outside_lines"), total.at("outside_lines"));
    const auto text = runCli({"sensors", scan});
    EXPECT_TRUE(contains(text.out, "problems:\n  ")) << text.out;
    EXPECT_FALSE(contains(text.out, "problems:\n  none")) << text.out;
    EXPECT_FALSE(contains(text.out, "nothing")) << text.out;
}

INSTANTIATE_TEST_SUITE_P(
    Faults, CliFault,
    ::testing::Values(FaultCase{"cut", {"xml-error", "no-samples", "points-outside"}, false, true},
                      FaultCase{"clock", {"points-outside"}, true, false},
                      FaultCase{"gap", {"gaps"}, false, false}),
    [](const auto& info) { return std::string(info.param.fault); });

// A fault written into the simulated configuration by hand: the block of one sensor
// kind ("AngleZ" or "PosXYZ") and what becomes of its sample elements.
struct SampleEdit {
    const char* kind;
    std::function<void(std::vector<std::string>& samples)> edit;
};

// The value of the attribute name="..." of child in sample, set to what change makes of it.
void changeValue(std::string& sample, const std::string& child, const std::function<std::string(double)>& change) {
    const std::string start = "<" + child + " value=\"";
    const std::size_t at = sample.find(start) + start.size();
    const std::size_t end = sample.find('"', at);
    sample.replace(at, end - at, change(std::stod(sample.substr(at, end - at))));
}

std::string editedConfiguration(std::string config, const std::vector<SampleEdit>& edits) {
    for (const SampleEdit& e : edits) {
        const std::size_t block = config.find("<data id=\"" + std::string(e.kind) + "\">");
        const std::size_t first = config.find("<sample>", block), end = config.find("</data>", block);
        std::vector<std::string> samples;
        for (std::size_t at = first; at < end;) {
            const std::size_t next = config.find("</sample>", at) + std::strlen("</sample>\n");
            samples.push_back(config.substr(at, next - at));
            at = config.find("<sample>", next);
            if (at == std::string::npos || at > end) break;
        }
        e.edit(samples);
        std::string joined;
        for (const std::string& sample : samples) joined += sample;
        config.replace(first, config.rfind("</sample>", end) + std::strlen("</sample>\n") - first, joined);
    }
    return config;
}

struct SampleFault {
    const char* name;
    std::vector<SampleEdit> edits;
    std::vector<std::string> kinds;  // the problem kinds the report names, in order
    const char* words;               // in the first warning
};

void PrintTo(const SampleFault& c, std::ostream* os) { *os << c.name; }

std::vector<SampleFault> sampleFaults() {
    const auto set = [](const char* child, std::string text) {
        return [child, text](std::vector<std::string>& samples) {
            changeValue(samples[8], child, [&](double) { return text; });
        };
    };
    const auto add = [](const char* child, double by) {
        return [child, by](std::vector<std::string>& samples) {
            changeValue(samples[8], child, [&](double v) { return std::to_string(v + by); });
        };
    };
    const auto firstAndLast = [](std::vector<std::string>& samples) { samples = {samples.front(), samples.back()}; };
    return {
        {"nan", {{"PosXYZ", set("data:x", "nan")}}, {"not-finite"}, "not finite"},
        {"inf", {{"AngleZ", set("data:angle", "inf")}}, {"not-finite"}, "not finite"},
        {"abc", {{"PosXYZ", set("data:y", "abc")}}, {"not-a-number"}, "1 value is not a number (PosXYZ sample 8)"},
        {"jump50m", {{"PosXYZ", add("data:x", 50.0)}}, {"implausible-steps"}, "2 steps between elements far above"},
        {"heading10", {{"AngleZ", add("data:angle", 10.0)}}, {"implausible-steps"}, "2 steps between elements far above"},
        {"firstAndLast", {{"AngleZ", firstAndLast}, {"PosXYZ", firstAndLast}}, {"few-samples"}, "only 2 elements"},
        // The ninth sample at the time of the eighth (10 Hz), in both sensors.
        {"sameTime", {{"AngleZ", add("data:sync", -0.1)}, {"PosXYZ", add("data:sync", -0.1)}}, {"duplicates"},
         "1 element has the same sync value as the one before, at elements 7-8, on "},
        // The position samples from the ninth on a millisecond late: none of them merges.
        {"merge",
         {{"PosXYZ",
           [](std::vector<std::string>& samples) {
               for (std::size_t i = 8; i < samples.size(); ++i)
                   changeValue(samples[i], "data:sync", [](double v) { return std::to_string(v + 0.001); });
           }}},
         {"merge-dropped", "without-position"},
         "13 samples not merged"},
    };
}

class CliSampleFault : public ::testing::TestWithParam<SampleFault> {};

// Each fault is a warning of its own kind, naming the lines it reaches, and --strict
// fails; the points are written as before.
TEST_P(CliSampleFault, WarnsAndStrictFails) {
    const SampleFault& c = GetParam();
    TempDir dir;
    const std::string scan = simulateInto(dir, {});
    const std::string config = dir.file("sim/scan.user.qkpos");
    testsupport::writeFile(config, editedConfiguration(readFile(config), c.edits));

    const auto strict = runCli({"transform", scan, "-o", dir.file("out.csv"), "--strict", "--no-log", "--report",
                                dir.file("r.json")});
    EXPECT_EQ(strict.status, 1);
    EXPECT_FALSE(fileExists(dir.file("out.csv")));
    const json report = json::parse(readFile(dir.file("r.json")));
    EXPECT_EQ(kindsOf(report), c.kinds);
    const std::vector<std::string> lines = strict.errLines();
    ASSERT_GE(lines.size(), c.kinds.size());
    EXPECT_EQ(lines[0].rfind("qkworld: warning: ", 0), 0u) << strict.err;
    EXPECT_TRUE(contains(lines[0], c.words)) << strict.err;
    const json& last = report.at("problems").back();
    EXPECT_GT(last.at("line_count").get<int>(), 0) << last;
    EXPECT_FALSE(last.at("lines").empty()) << last;

    const auto plain = runCli({"transform", scan, "-o", dir.file("out.csv"), "--no-log"});
    EXPECT_EQ(plain.status, 0) << plain.err;
    EXPECT_TRUE(fileExists(dir.file("out.csv")));
    // The sensors command names the same lines from the lines' times alone.
    const auto sensors = runCli({"sensors", scan, "--format", "json"});
    ASSERT_EQ(sensors.status, 0) << sensors.err;
    const json fromLines = json::parse(sensors.out);
    EXPECT_EQ(kindsOf(fromLines), c.kinds);
    EXPECT_EQ(fromLines.at("problems").back().at("lines"), last.at("lines"));
}

INSTANTIATE_TEST_SUITE_P(Faults, CliSampleFault, ::testing::ValuesIn(sampleFaults()),
                         [](const auto& info) { return std::string(info.param.name); });

// What the elements do not give is left out of the words, or said plainly: a drive
// without positions has no median speed, an element without a sync value no share
// of the drive's time. Both commands say it alike.
TEST(CliReport, SampleWarningsSayPlainlyWhatTheElementsDoNotGive) {
    struct Case {
        const char* name;
        std::vector<std::string> simulate;
        std::vector<SampleEdit> edits;
        const char* words;  // in a warning
    };
    const auto nanSync = [](std::vector<std::string>& samples) {
        changeValue(samples[8], "data:sync", [](double) { return std::string("nan"); });
    };
    const Case cases[] = {
        {"cut", {"--fault", "cut", "--duration", "4", "--points", "20"}, {}, "the drive's median 0.859 degrees/s)"},
        {"nanSync", {}, {{"AngleZ", nanSync}}, "elements (none of the drive's time: no sync value places them in it) have no position"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string scan = simulateInto(dir, c.simulate, c.simulate.empty());
        const std::string config = dir.file("sim/scan.user.qkpos");
        testsupport::writeFile(config, editedConfiguration(readFile(config), c.edits));
        const auto transform = runCli({"transform", scan, "-o", dir.file("out.csv"), "--no-log"});
        const auto sensors = runCli({"sensors", scan});
        for (std::string words : {transform.err, sensors.out + sensors.err}) {
            EXPECT_TRUE(contains(words, c.words)) << words;
            // "nan" only as the text a not-finite value is written as.
            for (std::size_t at; (at = words.find("\"nan\"")) != std::string::npos;) words.erase(at, 5);
            EXPECT_FALSE(contains(words, "nan")) << words;
            EXPECT_FALSE(contains(words, "0.00%")) << words;
        }
    }
}

// The cut configuration: the points after its last sample are named with their lines.
TEST(CliReport, ACutConfigurationNamesThePointsOutsideAndTheirLines) {
    TempDir dir;
    const std::string scan = simulateInto(dir, {"--fault", "cut"});
    const auto r = runCli({"transform", scan, "-o", dir.file("out.csv"), "--no-log", "--report", dir.file("r.json")});
    ASSERT_EQ(r.status, 0) << r.err;
    const json report = json::parse(readFile(dir.file("r.json")));
    const json& total = report.at("total");
    const json& ranges = total.at("outside_lines");
    ASSERT_EQ(ranges.size(), 1u) << ranges;
    // 100 lines of 40 points: from some line on, every line is past the samples, up to the last.
    const int first = ranges[0][0];
    EXPECT_EQ(ranges[0][1], 99);
    EXPECT_GT(first, 10);
    EXPECT_EQ(total.at("lines_outside"), 100 - first);
    EXPECT_GE(total.at("after").get<int>(), (99 - first) * 40);
    EXPECT_LE(total.at("after").get<int>(), (100 - first) * 40);
    EXPECT_TRUE(contains(r.err, "on " + std::to_string(100 - first) + " lines (" + std::to_string(first) +
                                    "-99) lie outside the samples' time span"))
        << r.err;
    EXPECT_GT(total.at("time_distance").at("max").get<double>(), 1.0) << "the last points lie far past the samples";
}

// Options that report, check or share out the work change no point: the CSV is byte for
// byte that of the run without options, and with the attributes each row begins with the
// plain row. The interpolated lookup moves the points.
TEST(CliReport, OptionsThatOnlyReportChangeNoPoint) {
    TempDir dir;
    const std::string scan = simulateInto(dir, {});
    const auto plainRun = runCli({"transform", scan, "-o", dir.file("plain.csv"), "--no-log", "-q"});
    ASSERT_EQ(plainRun.status, 0) << plainRun.err;
    const std::string plain = readFile(dir.file("plain.csv"));
    const std::vector<std::string> plainRows = testsupport::splitLines(plain);
    ASSERT_GT(plainRows.size(), 100u);
    const std::vector<std::vector<std::string>> options = {
        {"--report", dir.file("r.json")}, {"--strict"}, {"--threads", "1"}, {"--threads", "3"},
        {"--max-error", "1000"},          {"--attributes", "time,error"}, {"--interpolate"},
    };
    for (const std::vector<std::string>& o : options) {
        std::vector<std::string> args{"transform", scan, "-o", dir.file("out.csv"), "--no-log", "-q", "--force"};
        args.insert(args.end(), o.begin(), o.end());
        const auto r = runCli(args);
        ASSERT_EQ(r.status, 0) << o[0] << ": " << r.err;
        const std::string out = readFile(dir.file("out.csv"));
        if (o[0] == "--interpolate") {
            EXPECT_NE(out, plain);
        } else if (o[0] == "--attributes") {
            const std::vector<std::string> rows = testsupport::splitLines(out);
            ASSERT_EQ(rows.size(), plainRows.size());
            for (std::size_t i = 0; i < rows.size(); ++i)
                ASSERT_EQ(rows[i].rfind(plainRows[i] + ",", 0), 0u) << "row " << i << ": " << rows[i];
        } else {
            EXPECT_TRUE(out == plain) << o[0];
        }
    }
}

TEST(CliReport, NoConfigurationIsAWarningAndTheReportSaysSo) {
    TempDir dir;
    const std::string scan = simulateInto(dir, {});
    std::remove(dir.file("sim/scan.user.qkpos").c_str());
    const auto r = runCli({"transform", scan, "-o", dir.file("out.ply"), "--no-log", "--strict", "--report",
                           dir.file("r.json")});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, "qkworld: warning: no sensor configuration " + dir.file("sim/scan.user.qkpos")))
        << r.err;
    const json report = json::parse(readFile(dir.file("r.json")));
    EXPECT_EQ(kindsOf(report), std::vector<std::string>{"no-configuration"});
    EXPECT_TRUE(report.at("containers").empty());
}

}  // namespace
