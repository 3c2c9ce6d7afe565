#pragma once
// A synthetic scan of a profiler on a vehicle: the scan, its sensor configuration,
// its PPS file and the ground truth it was made from.
//
// Conventions, so that the library's correction is right by construction:
// - Scanner frame: x forward, y left, z up; the scan plane is x = 0.
// - World frame: the path starts at the origin heading along x; z up, the floor at z = 0.
// - The position sample is the scanner's origin in the world. The angle sample is
//   r = -heading: the rotation an angle sample builds (rows (cos r, sin r, 0),
//   (-sin r, cos r, 0), (0, 0, 1)) is then the scanner-to-world rotation.
// - Line i starts at its time stamp; its points follow evenly until the next stamp.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "sim/Scene.h"
#include "standin/ScanData.h"

namespace qksim {

enum class LengthUnit { Metre, Millimetre, Centimetre };
// A sensor configuration spoilt on purpose, as happens in the field: cut short (a
// copy that broke off), the sensor clock an hour ahead (UTC against local time), or
// a stretch of the drive without samples.
enum class SensorFault { None, Cut, Clock, Gap };
enum class AngleUnit { Degree, Radian };

struct SimOptions {
    double speed = 5.0;          // m/s
    double curvature = 0.003;    // 1/m, of the arc or of each half of the S
    PathShape shape = PathShape::S;
    double lineRate = 100.0;     // lines per second
    int points = 500;            // points per line
    double sensorRate = 20.0;    // samples per second
    LengthUnit units = LengthUnit::Metre;
    AngleUnit angleUnits = AngleUnit::Degree;
    double noise = 0.003;        // standard deviation of the range, m; clamped at 3 sigma
    double duration = 20.0;      // s
    std::uint64_t seed = 1;
    SensorFault fault = SensorFault::None;
    // The scanner model "Ostrel 4721 Profilermode enc": encoder values in every line
    // (enc3 the way driven in m, enc2 the time since line 0 in s) and a file entry.
    bool encoderModel = false;
    // Errors of the sensors, seeded: each sample's position (m, horizontal per axis and
    // vertical) and heading (degrees) off by an error of these sigmas that drifts
    // smoothly, as a GNSS/INS solution's does (kSensorErrorSines sines of periods from
    // kSensorErrorPeriods), and the sensors' clock off from the scan's by a normal offset
    // of sigma latency (s), one for the drive.
    double positionSigmaH = 0.0, positionSigmaV = 0.0;
    double headingSigma = 0.0;
    double latency = 0.0;
    bool sensorErrors() const { return positionSigmaH > 0 || positionSigmaV > 0 || headingSigma > 0 || latency > 0; }
};

// How a message names a setting: as the command's option (--line-rate) or as the
// Python keyword (line_rate).
enum class Naming { Option, Keyword };
// key: the option's name without its dashes ("line-rate").
std::string settingName(const std::string& key, Naming naming);

// Why the options cannot make a scan, or an empty text when they can.
std::string checkOptions(const SimOptions& options, Naming naming = Naming::Option);

// Fixed parts of the simulation.
constexpr double kScannerHeight = 2.0;            // m above the floor
constexpr double kFanHalfAngle = 120.0;           // degrees each side of straight down
constexpr int kStartHour = 10, kStartMinute = 30, kStartSecond = 15;  // scan start, time of day
constexpr int kSyncHour = 10, kSyncMinute = 30;   // sensor sync value 0 (second 0)
constexpr double kOriginLatitude = 50.0;          // degrees, at the world origin
constexpr double kOriginLongitude = 9.0;
constexpr double kOriginHeight = 112.0;           // m, ellipsoidal height of the floor
constexpr int kPulseCounterBase = 500;            // syncCounter of line 0
constexpr double kNoiseClamp = 3.0;               // range noise is limited to this many sigmas
constexpr int kSensorErrorSines = 16;             // sines in each error, of random phase
constexpr double kSensorErrorPeriods[2] = {5.0, 60.0};  // s, the shortest and longest

struct SampleTruth {
    double time = 0.0;  // s since line 0
    double sync = 0.0;  // the sample's sync value in the sensors' time base (with the clock's offset)
    Pose pose;
    // What the sensors measured: the pose with their errors (the pose itself without).
    Pose measured;
    double measuredZ = 0.0;
};

struct LineTruth {
    double time = 0.0;  // s since line 0: its stamp
    std::uint32_t stamp = 0;
    std::uint32_t counter = 0;  // pulses seen
    double way = 0.0;           // distance driven, m
    Pose pose;
    double latitude = 0.0, longitude = 0.0;
};

struct PointTruth {
    int surface = -1;  // -1: the beam hit nothing (the point is stored as 0, 0, 0)
    Vec3 world;        // where the beam hit, without noise
    double range = 0.0;
};

struct PulseTruth {
    std::uint32_t stamp = 0;
    double latitude = 0.0, longitude = 0.0, height = 0.0;
};

struct Simulation {
    SimOptions options;
    DrivePath path;
    Scene scene;
    qks::ScanData scan;
    std::vector<SampleTruth> samples;
    std::vector<LineTruth> lines;
    std::vector<PointTruth> points;  // line by line
    std::vector<PulseTruth> pulses;
    double timeOffset = 0.0;         // sync value of line 0
    double windowStart = 0.0, windowStop = 0.0;  // highlighted stretch, sync values
    double maxRange = 0.0;
    double maxTurnRate = 0.0;        // rad/s
    double clockOffset = 0.0;        // s the sensors' clock is ahead of the scan's

    // Largest distance of a corrected point from where its beam truly hit when the
    // library takes the nearest sample instead of the point's exact time: the distance
    // driven plus the rotation swept at the range, within half a sample period, plus noise.
    double nearestSampleBound() const { return boundAt(maxRange, false); }
    // The same for one point; the points of the last line all get its stamp, which
    // widens their time error by one line period.
    double pointBound(std::size_t line, double range) const { return boundAt(range, line + 1 == lines.size()); }
    // Sync value of a point's time (its line's stamp interpolated as the library does).
    double lineSync(std::size_t line) const { return lines[line].time + timeOffset; }

private:
    double boundAt(double range, bool lastLine) const;
};

// Runs the simulation; progress receives the fraction done (0..1) now and then.
Simulation simulate(const SimOptions& options, const std::function<void(double)>& progress = {});

// Turns the simulated scan into the picture a profiler gives when motion is ignored:
// way mode on (x = the way driven) and the scanner's mounting height in the world matrix.
void makeStraight(qks::ScanData& scan);

// The file names of a simulation in a directory.
struct SimFiles {
    explicit SimFiles(const std::string& dir);
    std::string scan, sensors, pps, lines, samples, points, scene;
    std::vector<std::string> all() const { return {scan, sensors, pps, lines, samples, points, scene}; }
};

// Writes the scan, its sensor configuration, the PPS file and the ground truth.
// Every file appears only when complete. Throws qkcli::Failure on failure.
void writeSimulation(const Simulation& sim, const SimFiles& files);

// The sensor configuration as text (written beside the scan), spoilt by options.fault:
// Cut ends it a quarter of the way into the first data block, in the middle of a
// sample; Clock puts the sensors' zero an hour later; Gap leaves out the samples of
// 40% to 55% of the drive.
std::string sensorConfiguration(const Simulation& sim);
const char* faultWord(SensorFault fault);

const char* lengthUnitWord(LengthUnit unit);
const char* angleUnitWord(AngleUnit unit);

}  // namespace qksim
