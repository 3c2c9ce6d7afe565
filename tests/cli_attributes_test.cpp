// transform --attributes time,error and --max-error in the three formats, both
// lookups, one thread and several.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/CliRun.h"
#include "support/FloatFigures.h"
#include "support/TempDir.h"

namespace {

using nlohmann::json;
using testsupport::contains;
using testsupport::csvNumbers;
using testsupport::fileExists;
using testsupport::bytesAt;
using testsupport::isFloatOf;
using testsupport::readFile;
using testsupport::runCli;
using testsupport::splitLines;
using testsupport::TempDir;

struct Point {
    double time, error;
};

std::string simulate(const TempDir& dir, const std::vector<std::string>& options) {
    std::vector<std::string> args{"simulate", dir.file("sim"), "--quiet", "--noise", "0"};
    args.insert(args.end(), options.begin(), options.end());
    const auto r = runCli(args);
    EXPECT_EQ(r.status, 0) << r.err;
    return dir.file("sim/scan.qks");
}

testsupport::CliResult transform(const std::string& scan, const std::string& out, std::vector<std::string> extra) {
    std::vector<std::string> args{"transform", scan, "-o", out, "--no-log", "--quiet"};
    args.insert(args.end(), extra.begin(), extra.end());
    return runCli(args);
}

// time and error of each point of a CSV written with --attributes time,error.
std::vector<Point> csvPoints(const std::string& path) {
    std::vector<Point> points;
    const std::vector<std::string> rows = splitLines(readFile(path));
    EXPECT_EQ(rows.at(0), "line,pixel,x,y,z,red,green,blue,time,error");
    for (std::size_t i = 1; i < rows.size(); ++i) {
        const std::vector<double> v = csvNumbers(rows[i]);
        points.push_back({v.at(8), v.at(9)});
    }
    return points;
}

// A PLY written with --attributes error,time: error (float) then time (double).
std::vector<Point> plyPoints(const std::string& path) {
    const std::string bytes = readFile(path);
    const std::size_t body = bytes.find("end_header\n") + 11;
    EXPECT_TRUE(contains(bytes.substr(0, body), "property int pixel\nproperty float error\nproperty double time\n"));
    std::vector<Point> points;
    for (std::size_t at0 = body; at0 + 47 <= bytes.size(); at0 += 47)
        points.push_back({bytesAt<double>(bytes, at0 + 39), bytesAt<float>(bytes, at0 + 35)});
    EXPECT_EQ((bytes.size() - body) % 47, 0u);
    return points;
}

// A LAS written with --attributes error: GPS time and the third extra bytes field.
std::vector<Point> lasPoints(const std::string& path) {
    const std::string bytes = readFile(path);
    const auto offset = bytesAt<std::uint32_t>(bytes, 96);
    const auto size = bytesAt<std::uint16_t>(bytes, 105);
    const auto count = bytesAt<std::uint64_t>(bytes, 247);
    EXPECT_EQ(size, 48);
    EXPECT_EQ(bytes.size(), offset + count * size);
    EXPECT_TRUE(contains(bytes.substr(0, offset), "error"));
    std::vector<Point> points;
    for (std::uint64_t i = 0; i < count; ++i)
        points.push_back({bytesAt<double>(bytes, offset + i * size + 22), bytesAt<float>(bytes, offset + i * size + 44)});
    return points;
}

// The per-point figures are the report's: the same in every format and thread count,
// none above the report's largest bound, and NaN exactly as often as it counts unknown.
TEST(CliAttributes, EveryFormatCarriesTheFiguresTheReportCounted) {
    TempDir dir;
    const std::string scan = simulate(dir, {"--duration", "2", "--points", "30", "--line-rate", "20", "--sensor-rate", "5"});
    for (const std::vector<std::string>& lookup : {std::vector<std::string>{}, {"--interpolate"}}) {
        SCOPED_TRACE(lookup.empty() ? "nearest" : "interpolated");
        std::vector<std::string> opts = lookup;
        opts.insert(opts.end(), {"--force", "--threads", "1", "--attributes", "time,error", "--report", dir.file("r.json")});
        ASSERT_EQ(transform(scan, dir.file("a.csv"), opts).status, 0);
        const std::vector<Point> csv = csvPoints(dir.file("a.csv"));
        const json report = json::parse(readFile(dir.file("r.json")));
        ASSERT_EQ(csv.size(), report["total"]["points"].get<std::size_t>());
        std::uint64_t unknown = 0;
        double largest = 0.0;
        for (const Point& p : csv) {
            if (std::isnan(p.error))
                ++unknown;
            else
                largest = std::max(largest, p.error);
        }
        EXPECT_EQ(unknown, report["total"]["bound"]["unknown_points"].get<std::uint64_t>());
        EXPECT_GT(largest, 0.0);
        EXPECT_LE(largest, report["total"]["bound"]["max"].get<double>());

        opts = lookup;
        opts.insert(opts.end(), {"--force", "--threads", "4", "--attributes", "time,error"});
        ASSERT_EQ(transform(scan, dir.file("b.csv"), opts).status, 0);
        EXPECT_EQ(readFile(dir.file("b.csv")), readFile(dir.file("a.csv")));

        for (const char* format : {"ply", "las"}) {
            SCOPED_TRACE(format);
            opts = lookup;
            const bool ply = std::string(format) == "ply";
            opts.insert(opts.end(), {"--force", "--attributes", ply ? "error,time" : "error"});
            const std::string out = dir.file(std::string("c.") + format);
            ASSERT_EQ(transform(scan, out, opts).status, 0);
            const std::vector<Point> got = ply ? plyPoints(out) : lasPoints(out);
            ASSERT_EQ(got.size(), csv.size());
            for (std::size_t i = 0; i < got.size(); ++i) {
                ASSERT_TRUE(isFloatOf(csv[i].error, got[i].error)) << i << ": " << got[i].error << " " << csv[i].error;
                ASSERT_EQ(got[i].time, csv[i].time) << i;
            }
        }
    }
}

TEST(CliAttributes, WordsOtherThanTimeAndErrorAreRefused) {
    TempDir dir;
    const std::string scan = simulate(dir, {"--duration", "0.2", "--points", "4"});
    for (const char* list : {"time,foo", "", "time,time", "error,"}) {
        const auto r = transform(scan, dir.file("x.csv"), {"--attributes", list});
        EXPECT_EQ(r.status, 2) << list;
        EXPECT_FALSE(fileExists(dir.file("x.csv")));
    }
}

// --max-error takes a finite number of metres, 0 or more: anything else is a usage
// error, said in few words, before any output is made.
TEST(CliAttributes, MaxErrorRefusesWhatIsNoLimit) {
    TempDir dir;
    const std::string scan = simulate(dir, {"--duration", "0.2", "--points", "4"});
    for (const char* value : {"-1", "inf", "1e400", "nan", "-nan", "abc"}) {
        const auto r = transform(scan, dir.file("x.ply"), {"--interpolate", "--max-error", value});
        EXPECT_EQ(r.status, 2) << value;
        EXPECT_TRUE(contains(r.err, "--max-error")) << r.err;
        EXPECT_LT(r.err.size(), 200u) << r.err;
        EXPECT_FALSE(fileExists(dir.file("x.ply"))) << value;
    }
}

// A limit of -0 is the limit 0, in the message and the report alike (they read "-0").
TEST(CliAttributes, MaxErrorOfMinusZeroIsZero) {
    TempDir dir;
    const std::string scan = simulate(dir, {"--duration", "0.2", "--points", "4"});
    const auto r = transform(scan, dir.file("x.ply"), {"--interpolate", "--max-error", "-0", "--report", dir.file("r.json")});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, "above 0 m")) << r.err;
    const json limit = json::parse(readFile(dir.file("r.json")))["max_error"]["limit"];
    EXPECT_FALSE(std::signbit(limit.get<double>()));
}

// --max-error: a cloud with a point above the limit, or one without an estimate, is
// not put in place and the report names its lines; below it, the cloud is as without.
TEST(CliAttributes, MaxErrorKeepsBackACloudAboveItOrUnknown) {
    TempDir dir;
    const std::string scan = simulate(dir, {"--duration", "2", "--points", "20", "--line-rate", "20", "--sensor-rate", "5"});
    ASSERT_EQ(transform(scan, dir.file("plain.las"), {}).status, 0);
    std::vector<Point> points;
    ASSERT_EQ(transform(scan, dir.file("a.csv"), {"--attributes", "error,time"}).status, 0);
    // error,time: the columns in the order asked.
    EXPECT_EQ(splitLines(readFile(dir.file("a.csv"))).at(0), "line,pixel,x,y,z,red,green,blue,error,time");
    double largest = 0.0;
    for (const std::string& row : splitLines(readFile(dir.file("a.csv"))))
        if (row.rfind("line", 0) != 0) largest = std::max(largest, csvNumbers(row).at(8));

    const auto below = transform(scan, dir.file("low.las"), {"--max-error", std::to_string(largest / 2), "--report",
                                                             dir.file("r.json")});
    EXPECT_EQ(below.status, 1);
    EXPECT_TRUE(contains(below.err, "above")) << below.err;
    EXPECT_FALSE(fileExists(dir.file("low.las")));
    const json limit = json::parse(readFile(dir.file("r.json")))["max_error"];
    EXPECT_GT(limit["points_above"].get<int>(), 0);
    EXPECT_GT(limit["lines_above"].get<int>(), 0);
    EXPECT_FALSE(limit["above_lines"].empty());

    const auto above = transform(scan, dir.file("high.las"), {"--max-error", std::to_string(largest * 2), "--threads", "3"});
    EXPECT_EQ(above.status, 0) << above.err;
    EXPECT_EQ(readFile(dir.file("high.las")).substr(100), readFile(dir.file("plain.las")).substr(100));

    // One sample interval: interpolated, no point has an estimate.
    TempDir one;
    const std::string single = simulate(one, {"--duration", "1", "--points", "10", "--line-rate", "20", "--sensor-rate", "1"});
    const auto unknown = transform(single, one.file("u.csv"), {"--interpolate", "--max-error", "1000"});
    EXPECT_EQ(unknown.status, 1);
    EXPECT_FALSE(fileExists(one.file("u.csv")));
}

}  // namespace
