// transform --accuracy, the attributes sigma_h, sigma_v and tpu in the three formats,
// and --max-tpu, on straight simulated drives whose geometry the test knows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/CliRun.h"
#include "support/FloatFigures.h"
#include "support/TempDir.h"

namespace {

using nlohmann::json;
using testsupport::csvNumbers;
using testsupport::fileExists;
using testsupport::bytesAt;
using testsupport::isFloatOf;
using testsupport::readFile;
using testsupport::runCli;
using testsupport::splitLines;
using testsupport::TempDir;

constexpr double kPi = 3.14159265358979323846;
constexpr double kSpeed = 10.0;         // m/s, along x
constexpr double kScannerHeight = 2.0;  // m, the simulator's

// A straight drive along x at kSpeed, without range noise.
std::string straightDrive(const TempDir& dir) {
    const auto r = runCli({"simulate", dir.file("sim"), "--quiet", "--noise", "0", "--path", "arc", "--curvature", "0",
                           "--speed", "10", "--duration", "1", "--points", "24", "--line-rate", "40"});
    EXPECT_EQ(r.status, 0) << r.err;
    return dir.file("sim/scan.qks");
}

testsupport::CliResult transform(const std::string& scan, const std::string& out, std::vector<std::string> extra) {
    std::vector<std::string> args{"transform", scan, "-o", out, "--no-log", "--quiet", "--force"};
    args.insert(args.end(), extra.begin(), extra.end());
    return runCli(args);
}

struct Figures {
    double x, y, z, time, error, sigmaH, sigmaV, tpu;
};

// A CSV written with --attributes time,error,sigma_h,sigma_v,tpu.
std::vector<Figures> csvFigures(const std::string& path) {
    std::vector<Figures> out;
    const std::vector<std::string> rows = splitLines(readFile(path));
    EXPECT_EQ(rows.at(0), "line,pixel,x,y,z,red,green,blue,time,error,sigma_h,sigma_v,tpu");
    for (std::size_t i = 1; i < rows.size(); ++i) {
        const std::vector<double> v = csvNumbers(rows[i]);
        out.push_back({v.at(2), v.at(3), v.at(4), v.at(8), v.at(9), v.at(10), v.at(11), v.at(12)});
    }
    return out;
}

const char* const kAll = "time,error,sigma_h,sigma_v,tpu";

// What the statement gives a point at horizontal arm h and height dz from the scanner
// at range r, driving at kSpeed along x without turning: sigma_h^2 and sigma_v^2.
struct Expected {
    double hh, vv;
};
struct StatementCase {
    const char* accuracy;
    Expected (*expected)(double ox, double oy, double oz);
};

const StatementCase kStatements[] = {
    {"position=0.02/0.05", [](double, double, double) { return Expected{0.02 * 0.02, 0.05 * 0.05}; }},
    {"position=0.03", [](double, double, double) { return Expected{0.03 * 0.03, 0.03 * 0.03}; }},
    {"lever=0.01", [](double, double, double) { return Expected{1e-4, 1e-4}; }},
    // The heading turns the point across its horizontal arm: one axis of two.
    {"heading=0.2",
     [](double ox, double oy, double) {
         const double s = 0.2 * kPi / 180.0;
         return Expected{s * s * (ox * ox + oy * oy) / 2, 0.0};
     }},
    // The latency moves the point along the drive.
    {"latency=0.004", [](double, double, double) { return Expected{0.004 * kSpeed * 0.004 * kSpeed / 2, 0.0}; }},
    // The range along the beam, parted into its horizontal and vertical shares.
    {"range=0.01+2000",
     [](double ox, double oy, double oz) {
         const double r2 = ox * ox + oy * oy + oz * oz, r = std::sqrt(r2);
         const double s = 0.01 + 2000e-6 * r;
         return Expected{s * s * (ox * ox + oy * oy) / r2 / 2, s * s * oz * oz / r2};
     }},
};

// Each term of the statement, alone, gives every point the sigmas its geometry makes.
TEST(CliUncertainty, EachTermGivesTheSigmasOfThePointsGeometry) {
    TempDir dir;
    const std::string scan = straightDrive(dir);
    for (const StatementCase& c : kStatements) {
        SCOPED_TRACE(c.accuracy);
        const auto r = transform(scan, dir.file("a.csv"), {"--interpolate", "--accuracy", c.accuracy, "--attributes", kAll});
        ASSERT_EQ(r.status, 0) << r.err;
        const std::vector<Figures> points = csvFigures(dir.file("a.csv"));
        ASSERT_FALSE(points.empty());
        const double line0 = points.front().time;  // the drive starts at the origin at line 0's time
        for (std::size_t i = 0; i < points.size(); ++i) {
            const Figures& p = points[i];
            const Expected e = c.expected(p.x - kSpeed * (p.time - line0), p.y, p.z - kScannerHeight);
            ASSERT_NEAR(p.sigmaH, std::sqrt(e.hh), 1e-3 * std::sqrt(e.hh) + 1e-9) << i;
            ASSERT_NEAR(p.sigmaV, std::sqrt(e.vv), 1e-3 * std::sqrt(e.vv) + 1e-9) << i;
            ASSERT_GE(p.tpu, p.error + 1.95 * std::sqrt(std::max(2 * e.hh, e.vv)) * (1 - 1e-3)) << i;
        }
    }
}

// An isotropic statement: the tpu is the 3D 95% radius, sqrt(7.8147) sigma, plus the error.
TEST(CliUncertainty, TpuIsThe95PercentSphereWithTheErrorAdded) {
    TempDir dir;
    const std::string scan = straightDrive(dir);
    for (const char* lookup : {"", "--interpolate"}) {
        SCOPED_TRACE(lookup);
        std::vector<std::string> opts{"--accuracy", "position=0.02/0.02", "--attributes", kAll};
        if (*lookup) opts.push_back(lookup);
        ASSERT_EQ(transform(scan, dir.file("a.csv"), opts).status, 0);
        for (const Figures& p : csvFigures(dir.file("a.csv")))
            ASSERT_NEAR(p.tpu, 0.02 * std::sqrt(7.814728) + p.error, 1e-6);
    }
}

// The formats carry the same figures: PLY and LAS as floats not below the CSV's doubles.
TEST(CliUncertainty, PlyAndLasCarryTheCsvFiguresAsFloats) {
    TempDir dir;
    const std::string scan = straightDrive(dir);
    const std::vector<std::string> statement{"--accuracy", "position=0.02/0.04,heading=0.1,latency=0.002,range=0.005+20"};
    std::vector<std::string> opts = statement;
    opts.insert(opts.end(), {"--attributes", kAll, "--threads", "3"});
    ASSERT_EQ(transform(scan, dir.file("a.csv"), opts).status, 0);
    const std::vector<Figures> csv = csvFigures(dir.file("a.csv"));

    opts = statement;
    opts.insert(opts.end(), {"--attributes", "tpu,sigma_v,sigma_h"});
    ASSERT_EQ(transform(scan, dir.file("a.ply"), opts).status, 0);
    const std::string ply = readFile(dir.file("a.ply"));
    const std::size_t body = ply.find("end_header\n") + 11;
    EXPECT_NE(ply.substr(0, body).find("property int pixel\nproperty float tpu\nproperty float sigma_v\nproperty float "
                                       "sigma_h\nend_header"),
              std::string::npos);
    constexpr std::size_t kPly = 35 + 12;
    ASSERT_EQ(ply.size() - body, csv.size() * kPly);

    // LAS 1.4 (point format 7, 36 bytes before the extra bytes) and 1.2 (format 3, 34).
    struct Las {
        const char* version;
        std::size_t core;
    };
    for (const Las& v : {Las{"1.4", 36}, Las{"1.2", 34}}) {
        SCOPED_TRACE(v.version);
        std::vector<std::string> lasOpts = opts;
        lasOpts.insert(lasOpts.end(), {"--las-version", v.version});
        ASSERT_EQ(transform(scan, dir.file("a.las"), lasOpts).status, 0);
        const std::string las = readFile(dir.file("a.las"));
        const auto offset = bytesAt<std::uint32_t>(las, 96);
        const auto size = bytesAt<std::uint16_t>(las, 105);
        ASSERT_EQ(size, v.core + 8 + 12);
        ASSERT_EQ(las.size(), offset + csv.size() * size);
        for (const char* name : {"tpu", "sigma_v", "sigma_h"}) EXPECT_NE(las.substr(0, offset).find(name), std::string::npos);
        for (std::size_t i = 0; i < csv.size(); ++i) {
            const double want[3] = {csv[i].tpu, csv[i].sigmaV, csv[i].sigmaH};
            for (int k = 0; k < 3; ++k)
                ASSERT_TRUE(isFloatOf(want[k], bytesAt<float>(las, offset + i * size + v.core + 8 + 4 * k))) << i << " " << k;
        }
    }
    for (std::size_t i = 0; i < csv.size(); ++i) {
        const double want[3] = {csv[i].tpu, csv[i].sigmaV, csv[i].sigmaH};
        for (int k = 0; k < 3; ++k)
            ASSERT_TRUE(isFloatOf(want[k], bytesAt<float>(ply, body + i * kPly + 35 + 4 * k))) << i << " " << k;
    }
}

// What --accuracy refuses, as wrong usage before any work, and what it takes.
TEST(CliUncertainty, AccuracyThatDoesNotReadIsWrongUsage) {
    TempDir dir;
    const std::string scan = straightDrive(dir);
    struct Case {
        std::string accuracy;
        int status;
    };
    const Case cases[] = {
        {"position=0.02/0.03,heading=0.1,latency=0.001,range=0.002+5,lever=0.01", 0},
        {"heading=0", 0},
        {"position=0.02", 0},
        {"heading=-0.1", 2},
        {"heading=abc", 2},
        {"heading=inf", 2},
        {"heading=nan", 2},
        {"heading= 1", 2},
        {"heading=", 2},
        {"heading", 2},
        {"position=0.02/", 2},
        {"position=/0.02", 2},
        {"position=0.02/-1", 2},
        {"range=0.01+", 2},
        {"range=0.01+-5", 2},
        {"speed=1", 2},
        {"heading=0.1,heading=0.2", 2},
        {"heading=0.1,", 2},
        {"", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.accuracy);
        const std::string out = dir.file("u.csv");
        std::remove(out.c_str());
        const auto r = transform(scan, out, {"--accuracy", c.accuracy, "--attributes", "tpu"});
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(fileExists(out), c.status == 0);
    }
    // The figures need the statement; nothing is assumed without one.
    for (const std::vector<std::string>& opts :
         {std::vector<std::string>{"--attributes", "sigma_h"}, {"--attributes", "time,tpu"}, {"--max-tpu", "1"}}) {
        const auto r = transform(scan, dir.file("u.csv"), opts);
        EXPECT_EQ(r.status, 2) << opts[0];
        EXPECT_NE(r.err.find("--accuracy"), std::string::npos) << r.err;
    }
}

// --max-tpu keeps back a cloud with a point above it, and the report names the lines.
TEST(CliUncertainty, MaxTpuKeepsBackACloudAboveIt) {
    TempDir dir;
    const std::string scan = straightDrive(dir);
    const std::vector<std::string> statement{"--interpolate", "--accuracy", "position=0.01/0.01,heading=0.3"};
    std::vector<std::string> opts = statement;
    opts.insert(opts.end(), {"--attributes", kAll});
    ASSERT_EQ(transform(scan, dir.file("all.csv"), opts).status, 0);
    const std::vector<Figures> points = csvFigures(dir.file("all.csv"));
    double largest = 0.0, smallest = 1e9;
    for (const Figures& p : points) {
        largest = std::max(largest, p.tpu);
        smallest = std::min(smallest, p.tpu);
    }
    ASSERT_LT(smallest, largest);
    const double middle = 0.5 * (smallest + largest);
    std::uint64_t above = 0;
    for (const Figures& p : points) above += p.tpu > middle;

    struct Case {
        double limit;
        int status;
        std::uint64_t above;
    };
    for (const Case& c : {Case{largest * 1.01, 0, 0}, Case{middle, 1, above}, Case{0.0, 1, points.size()}}) {
        SCOPED_TRACE(c.limit);
        const std::string out = dir.file("cloud.las");
        std::remove(out.c_str());
        opts = statement;
        opts.insert(opts.end(), {"--attributes", "time", "--max-tpu", std::to_string(c.limit), "--report", dir.file("r.json")});
        const auto r = transform(scan, out, opts);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(fileExists(out), c.status == 0);
        const json report = json::parse(readFile(dir.file("r.json")));
        EXPECT_EQ(report["max_tpu"]["points_above"].get<std::uint64_t>(), c.above);
        EXPECT_EQ(report["max_tpu"]["lines_above"].get<std::uint64_t>() > 0, c.above > 0);
    }
}

}  // namespace

namespace {

// The exact q-quantile of values, as the q * n-th smallest (rounded up).
double exactQuantile(std::vector<double> v, double q) {
    std::sort(v.begin(), v.end());
    const std::size_t rank = std::max<std::size_t>(1, static_cast<std::size_t>(std::ceil(q * v.size())));
    return v[rank - 1];
}

// The report's tpu figures are the points': the largest exactly, the 95% and the median
// not below theirs and within the bin of 1/16 octave above; the same on several threads.
TEST(CliUncertainty, TheReportGivesTheTpuOfThePoints) {
    TempDir dir;
    const std::string scan = straightDrive(dir);
    for (const char* threads : {"1", "3"}) {
        SCOPED_TRACE(threads);
        const auto r = runCli({"transform", scan, "-o", dir.file("a.csv"), "--no-log", "--force", "--threads", threads,
                               "--accuracy", "position=0.01/0.02,heading=0.2,range=0.003", "--attributes", kAll,
                               "--report", dir.file("r.json")});
        ASSERT_EQ(r.status, 0) << r.err;
        std::vector<double> tpus;
        for (const Figures& p : csvFigures(dir.file("a.csv"))) tpus.push_back(p.tpu);
        ASSERT_FALSE(tpus.empty());
        const json report = json::parse(readFile(dir.file("r.json")));
        for (const json& t : {report["total"]["tpu"], report["containers"][0]["tpu"]}) {
            EXPECT_EQ(t["max"].get<double>(), *std::max_element(tpus.begin(), tpus.end()));
            EXPECT_EQ(t["unknown_points"].get<std::uint64_t>(), 0u);
            for (const auto& [key, q] : {std::pair<const char*, double>{"p95", 0.95}, {"median", 0.5}}) {
                const double exact = exactQuantile(tpus, q);
                EXPECT_GE(t[key].get<double>(), exact) << key;
                EXPECT_LE(t[key].get<double>(), exact * (1 + 1.0 / 8)) << key;
            }
        }
        EXPECT_NE(r.err.find(", tpu max "), std::string::npos) << r.err;
    }
}

}  // namespace
