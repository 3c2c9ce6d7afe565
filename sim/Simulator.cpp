/*
 * Turns a set of options into a simulated scan together with its exact truth, and writes both out
 * as files. checkOptions refuses values the later steps cannot take; simulate then builds the path
 * and scene, fixes the line times, derives the sensor samples and pulses, and casts a ray for each
 * beam. The results gather in one Simulation, which the writers read without changing it. Sensor
 * errors and range noise draw from separate generators, both seeded from the options. A chosen
 * fault alters just the sensor configuration text, so the scan and the truth files stay the same.
 */
#include "sim/Simulator.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>

#include "common/Errors.h"
#include "common/Text.h"
#include "formats/CsvWriter.h"
#include "formats/PlyWriter.h"
#include "output/FileSafety.h"

namespace qksim {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kDeg = kPi / 180.0;
// A start at 09:10:05 would give 33005000. A whole day is 86400000 ms, so the stamp of a drive of
// at most an hour fits in 32 bits.
constexpr std::uint32_t kStartStamp =
    ((kStartHour * 60u + kStartMinute) * 60u + kStartSecond) * 1000u;  // ms since midnight
constexpr std::uint64_t kMaxPoints = 20'000'000;
// Below a quarter turn, the world x of the vehicle keeps growing along the path; simulate relies
// on this when it picks the objects near a line.
constexpr double kMaxHeading = kPi / 3.0;

// World position to latitude and longitude on a tangent plane at the origin (WGS 84 radii).
void toGeographic(double x, double y, double& latitude, double& longitude) {
    // The two radii of curvature are taken once, at the origin's latitude: the meridian radius for
    // steps north and the normal radius, shrunk by the cosine of the latitude, for steps east. An
    // offset divided by its radius is an angle in radians, and dividing by kDeg makes it degrees.
    constexpr double a = 6378137.0, e2 = 0.00669437999014;
    const double s = std::sin(kOriginLatitude * kDeg);
    const double w = std::sqrt(1.0 - e2 * s * s);
    const double meridian = a * (1.0 - e2) / (w * w * w);
    const double normal = a / w;
    latitude = kOriginLatitude + y / meridian / kDeg;
    longitude = kOriginLongitude + x / (normal * std::cos(kOriginLatitude * kDeg)) / kDeg;
}

// Brightness falls from the full base value at head-on incidence to 55 percent at grazing
// incidence. A wall hit at 60 degrees gives 170 * (0.55 + 0.45 * 0.5) = 131.75, stored as 132. The
// absolute value makes the direction of the normal irrelevant, and the largest result, 240, fits
// in a byte.
std::uint8_t intensityOf(SurfaceKind kind, double cosIncidence) {
    double base = 0.0;
    switch (kind) {
        case SurfaceKind::Floor: base = 110.0; break;
        case SurfaceKind::Wall: base = 170.0; break;
        case SurfaceKind::Pole: base = 240.0; break;
        case SurfaceKind::Box: base = 215.0; break;
    }
    return static_cast<std::uint8_t>(std::lround(base * (0.55 + 0.45 * std::fabs(cosIncidence))));
}

bool finite(double v) { return std::isfinite(v); }

}  // namespace

const char* lengthUnitWord(LengthUnit unit) {
    switch (unit) {
        case LengthUnit::Metre: return "m";
        case LengthUnit::Millimetre: return "mm";
        case LengthUnit::Centimetre: return "cm";
    }
    // Reached just for a value outside the enumerators. The switch has no default, so that a
    // compiler can warn when a new unit is not handled.
    return "m";
}

const char* angleUnitWord(AngleUnit unit) { return unit == AngleUnit::Degree ? "deg" : "rad"; }

const char* faultWord(SensorFault fault) {
    switch (fault) {
        case SensorFault::None: return "none";
        case SensorFault::Cut: return "cut";
        case SensorFault::Clock: return "clock";
        case SensorFault::Gap: return "gap";
    }
    return "none";
}

// "line-rate" becomes "--line-rate" for the command and "line_rate" as a Python keyword, where a
// dash is not allowed.
std::string settingName(const std::string& key, Naming naming) {
    if (naming == Naming::Option) return "--" + key;
    std::string name = key;
    for (char& c : name)
        if (c == '-') c = '_';
    return name;
}

// Returns the first refusal, or an empty text when the options pass. The order matters: the line
// count, the point count and the path are computed from values already known to be finite and in
// range. Each finite test is needed because NaN makes every range comparison false and would slip
// through.
std::string checkOptions(const SimOptions& o, Naming naming) {
    const auto n = [naming](const char* key) { return settingName(key, naming); };
    if (!finite(o.speed) || o.speed <= 0.0 || o.speed > 100.0) return n("speed") + " must lie in (0, 100] m/s";
    if (!finite(o.curvature) || std::fabs(o.curvature) > 1.0) return n("curvature") + " must lie in [-1, 1] 1/m";
    if (!finite(o.lineRate) || o.lineRate < 1.0 || o.lineRate > 1000.0)
        return n("line-rate") + " must lie in [1, 1000] lines/s (line stamps are whole milliseconds)";
    if (o.points < 2 || o.points > 100000) return n("points") + " must lie in [2, 100000]";
    if (!finite(o.sensorRate) || o.sensorRate <= 0.0 || o.sensorRate > 1000.0)
        return n("sensor-rate") + " must lie in (0, 1000] Hz";
    if (!finite(o.noise) || o.noise < 0.0 || o.noise > 1.0) return n("noise") + " must lie in [0, 1] m";
    if (!finite(o.duration) || o.duration <= 0.0 || o.duration > 3600.0)
        return n("duration") + " must lie in (0, 3600] s";
    // Rounds the same way as the line count in simulate, so both agree: 1.5 s at 1 line/s counts
    // as two lines and passes, 1.4 s counts as one and is refused. Two lines are needed because
    // the period of the last line is taken from the one before.
    const double lines = std::round(o.duration * o.lineRate);
    if (lines < 2.0)
        return "the drive must last at least two lines (" + n("duration") + " times " + n("line-rate") + ")";
    // The product is formed in double, since 3600000 lines of 100000 points would overflow a
    // 32-bit int.
    if (lines * o.points > static_cast<double>(kMaxPoints))
        return "the scan would hold " + std::to_string(static_cast<long long>(lines * o.points)) +
               " points; at most " + std::to_string(kMaxPoints) + " are simulated";
    const DrivePath path(o.shape, o.curvature, o.speed * o.duration);
    // With curvature 0.1 over 20 m, a single arc turns 2 rad, about 114 degrees, and is refused;
    // the S turns 1 rad each way, about 57 degrees, and passes.
    if (path.maxHeading() > kMaxHeading)
        return "the path would turn by " + std::to_string(static_cast<int>(path.maxHeading() / kDeg)) +
               " degrees; at most 60 are simulated (lower " + n("curvature") + ", " + n("speed") + " or " +
               n("duration") + ")";
    return {};
}

// How far a point may lie from its true place when it is given the pose of the nearest sample.
// That sample is at most half a sensor period away; in this time the vehicle moves at its speed
// and a point at the given range swings with the turn rate. At 1 m/s, 0.1 rad/s, 5 m range and 50
// Hz without noise, this is (1 + 0.5) * 0.01 = 0.015 m. Position, heading and clock errors of the
// sensors are not included.
double Simulation::boundAt(double range, bool lastLine) const {
    double slack = 0.5 / options.sensorRate;
    // No later stamp tells how long the last line takes, so its points are allowed one more line
    // period of error in time.
    if (lastLine && lines.size() >= 2) slack += lines.back().time - lines[lines.size() - 2].time;
    // 1 micrometre for the rounding of written values and unit conversions.
    return (options.speed + maxTurnRate * range) * slack + kNoiseClamp * options.noise + 1e-6;
}

// Equal options and seed give equal results with the same standard library; the output of
// normal_distribution may differ between libraries. Lines come first, as the samples, pulses and
// beams take their time span from them.
Simulation simulate(const SimOptions& o, const std::function<void(double)>& progress) {
    const std::string problem = checkOptions(o);
    if (!problem.empty()) throw qkcli::Failure(problem);

    Simulation sim;
    sim.options = o;
    sim.path = DrivePath(o.shape, o.curvature, o.speed * o.duration);
    // The fan is measured from straight down, so what exceeds 90 degrees points above the
    // horizontal: a half angle of 120 degrees would give 30 degrees up.
    const double fanUp = (kFanHalfAngle - 90.0) * kDeg;
    sim.scene = Scene::around(sim.path, kScannerHeight, fanUp);
    // Seconds from the sensors' sync time to the start of the drive. Adding it to a drive time
    // gives the sync value written for a sample. A start at 09:10:05 with sync at 08:00 would give
    // 3600 + 600 + 5 = 4205.
    sim.timeOffset = (kStartHour - kSyncHour) * 3600.0 + (kStartMinute - kSyncMinute) * 60.0 + kStartSecond;
    // The same 40 to 55 percent of the drive that the gap fault leaves out in sensorConfiguration;
    // change both together.
    sim.windowStart = sim.timeOffset + 0.40 * o.duration;
    sim.windowStop = sim.timeOffset + 0.55 * o.duration;
    // Curvature times speed is the turn rate in rad/s. On the S only its sign changes between the
    // arcs, so one value holds for the whole path.
    sim.maxTurnRate = std::fabs(o.curvature) * o.speed;

    // Lines: stamps in whole milliseconds; a line starts at its stamp.
    const std::size_t lineCount = static_cast<std::size_t>(std::llround(o.duration * o.lineRate));
    sim.lines.resize(lineCount);
    for (std::size_t i = 0; i < lineCount; ++i) {
        LineTruth& l = sim.lines[i];
        // Computed from i each time, so rounding does not add up: at 75 lines/s the stamps are 0,
        // 13, 27, 40 ms. At no more than 1000 lines/s two lines never share a stamp.
        const auto ms = static_cast<std::uint32_t>(std::llround(1000.0 * static_cast<double>(i) / o.lineRate));
        l.stamp = kStartStamp + ms;
        // Taken from the rounded stamp, not from i / lineRate, so that the true pose belongs to
        // exactly the time stored in the scan.
        l.time = ms / 1000.0;
        // Goes up by one with each whole second of the drive, in step with the pulses made below.
        l.counter = kPulseCounterBase + ms / 1000u;
        l.way = o.speed * l.time;
        l.pose = sim.path.at(l.way);
        toGeographic(l.pose.x, l.pose.y, l.latitude, l.longitude);
    }
    const double lastPeriod = sim.lines[lineCount - 1].time - sim.lines[lineCount - 2].time;
    const double end = sim.lines[lineCount - 1].time + lastPeriod;  // after the last point

    // Samples from line 0 on, past the last point, so every point has one within half a period;
    // with a clock offset, enough before and after that it moves no point outside them.
    std::mt19937_64 sensorRandom(o.seed ^ 0x9E3779B97F4A7C15ull);
    // A generator of its own, so that turning sensor errors on or off leaves the range noise of
    // the scan unchanged.
    std::normal_distribution<double> sensorGauss(0.0, 1.0);
    if (o.latency > 0.0) sim.clockOffset = o.latency * sensorGauss(sensorRandom);
    // Extra samples at each end to cover the clock offset. With 0.25 s at 10 Hz the margin is 3
    // samples.
    const auto margin = static_cast<long long>(std::ceil(std::fabs(sim.clockOffset) * o.sensorRate));
    // The small subtraction keeps a product that rounding put just above a whole number from
    // adding a sample; the 1 counts the sample at the far end. An end at 7.5 s and 10 Hz gives 76
    // samples from 0 to 7.5 s, and a margin of 3 makes it 82, from -0.3 to 7.8 s.
    const auto sampleCount = static_cast<std::size_t>(std::ceil(end * o.sensorRate - 1e-9)) + 1 + 2 * margin;
    sim.samples.resize(sampleCount);
    // Each error a sum of sines of frequencies drawn evenly from the band and random
    // phases, each of the same amplitude: variance sigma^2, smooth within a sample interval
    // (the motion between samples shows none of it), near normal.
    const double sigmas[4] = {o.positionSigmaH, o.positionSigmaH, o.positionSigmaV, o.headingSigma * kDeg};
    double frequency[4][kSensorErrorSines], phase[4][kSensorErrorSines];
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (int i = 0; i < 4; ++i)
        for (int n = 0; n < kSensorErrorSines; ++n) {
            const double lo = 1.0 / kSensorErrorPeriods[1], hi = 1.0 / kSensorErrorPeriods[0];
            frequency[i][n] = 2.0 * kPi * (lo + (hi - lo) * unit(sensorRandom));
            phase[i][n] = 2.0 * kPi * unit(sensorRandom);
        }
    // A sine of random phase has variance 1/2, so the sum of N sines times sqrt(2/N) has variance
    // 1; multiplying by sigma then gives the wanted spread.
    const double amplitude = std::sqrt(2.0 / kSensorErrorSines);
    for (std::size_t k = 0; k < sampleCount; ++k) {
        SampleTruth& s = sim.samples[k];
        // Signed arithmetic, because the samples of the leading margin have negative times.
        s.time = static_cast<double>(static_cast<long long>(k) - margin) / o.sensorRate;
        s.sync = sim.timeOffset + s.time;
        s.pose = sim.path.at(o.speed * s.time);
        // Without sensor errors the measured values stay equal to the truth, so the writers can
        // use them in either case.
        s.measured = s.pose;
        s.measuredZ = kScannerHeight;
        if (!o.sensorErrors()) continue;
        // Shifts only the time the sample claims; its pose still belongs to s.time. The one offset
        // applies to all samples.
        s.sync += sim.clockOffset;
        double e[4] = {0, 0, 0, 0};
        for (int i = 0; i < 4; ++i) {
            if (sigmas[i] == 0.0) continue;
            for (int n = 0; n < kSensorErrorSines; ++n) e[i] += std::sin(frequency[i][n] * s.time + phase[i][n]);
            e[i] *= amplitude * sigmas[i];
        }
        s.measured.x += e[0];
        s.measured.y += e[1];
        s.measuredZ += e[2];
        s.measured.heading += e[3];
    }

    // One pulse per second of the drive.
    for (std::uint32_t k = 0; k <= static_cast<std::uint32_t>(end); ++k) {
        PulseTruth p;
        p.stamp = kStartStamp + 1000u * k;
        const Pose pose = sim.path.at(o.speed * k);
        toGeographic(pose.x, pose.y, p.latitude, p.longitude);
        p.height = kOriginHeight + kScannerHeight;
        sim.pulses.push_back(p);
    }

    // The scan.
    qks::ScanData& scan = sim.scan;
    scan.typeCode = 16;
    scan.scannerType = 16;
    scan.lineRecordSize = 72;
    scan.pixelsPerLine = static_cast<std::uint32_t>(o.points);
    scan.wayMode = false;
    scan.hasHeader = true;
    scan.modelName = o.encoderModel ? "Ostrel 4721 Profilermode enc" : "qkworld simulated profiler";
    if (o.encoderModel) scan.files = {{"scan.qks", static_cast<std::uint32_t>(lineCount), 0}};
    scan.longKeys = {{18, 2}, {11333, kStartHour}, {11334, kStartMinute}, {11335, kStartSecond}};
    scan.lines.resize(lineCount);
    const std::size_t pixels = static_cast<std::size_t>(o.points);
    scan.points.resize(lineCount * pixels);
    // Same order as the scan's points, line by line: point p of line i is at i * pixels + p in
    // both. writePoints recovers line and pixel from this index.
    sim.points.resize(lineCount * pixels);

    // Beam directions in the scan plane, from the right over the floor to the left.
    std::vector<double> beamSin(pixels), beamCos(pixels);
    for (std::size_t p = 0; p < pixels; ++p) {
        // Angles run evenly from -kFanHalfAngle to +kFanHalfAngle with both ends included. The
        // division needs at least two points per line, which checkOptions ensures.
        const double theta = (-kFanHalfAngle + 2.0 * kFanHalfAngle * static_cast<double>(p) /
                                                   static_cast<double>(pixels - 1)) * kDeg;
        beamSin[p] = std::sin(theta);
        beamCos[p] = std::cos(theta);
    }

    std::mt19937_64 random(o.seed);
    std::normal_distribution<double> gauss(0.0, 1.0);
    const double clamp = kNoiseClamp * o.noise;

    for (std::size_t i = 0; i < lineCount; ++i) {
        const LineTruth& l = sim.lines[i];
        qks::ScanLine& line = scan.lines[i];
        // Zeroed first, so that the fields not set below are stored as 0.
        QKLineRecord record{};
        record.syncCounter = l.counter;
        record.timeStamp = l.stamp;
        record.lineCounter = static_cast<std::int32_t>(i);
        record.latitude = l.latitude;
        record.longitude = l.longitude;
        line.setRecord(record, scan.lineRecordSize);
        line.way = l.way;
        line.lineValue = static_cast<std::int32_t>(i);
        if (o.encoderModel) {
            line.enc3 = l.way;
            line.enc2 = l.time;
        }

        // The last line has no successor and takes the period of the line before it.
        const double period = i + 1 < lineCount ? sim.lines[i + 1].time - l.time : lastPeriod;
        std::size_t begin = 0, stop = 0;
        // The vehicle moves while a line is scanned. As its x keeps growing, the x values at the
        // start and end of the line enclose those of all its points, and one object range serves
        // the whole line.
        const Pose last = sim.path.at(o.speed * (l.time + period));
        sim.scene.objectsNear(std::min(l.pose.x, last.x), std::max(l.pose.x, last.x), begin, stop);

        for (std::size_t p = 0; p < pixels; ++p) {
            // Divided by pixels and not by pixels - 1: the last point comes one step before the
            // next line starts, so no two points share a time.
            const double t = l.time + period * static_cast<double>(p) / static_cast<double>(pixels);
            const Pose pose = sim.path.at(o.speed * t);
            const double ch = std::cos(pose.heading), sh = std::sin(pose.heading);
            const Vec3 origin{pose.x, pose.y, kScannerHeight};
            // The beam turned by the heading into world axes: angle 0 looks straight down and
            // positive angles look left of the drive. It has unit length, so the hit distance is
            // in metres.
            const Vec3 dir{-sh * beamSin[p], ch * beamSin[p], -beamCos[p]};
            const Hit hit = sim.scene.cast(origin, dir, begin, stop);

            qks::ScanPoint& sp = scan.points[i * pixels + p];
            PointTruth& truth = sim.points[i * pixels + p];
            if (hit.surface < 0) continue;  // no echo: stored as 0, 0, 0
            double noise = 0.0;
            // Cut off at the clamp, because boundAt promises a limit that a normal distribution
            // alone would not keep. Beams without an echo draw no noise.
            if (o.noise > 0.0) noise = std::clamp(o.noise * gauss(random), -clamp, clamp);
            const double measured = hit.distance + noise;
            // Scanner coordinates: the scan plane is y and z, without the vehicle's pose or the
            // scanner's height. Whoever reads the scan has to add these from the sensor data.
            sp.x = 0.0;
            sp.y = measured * beamSin[p];
            sp.z = -measured * beamCos[p];
            const double cosIncidence = dir.x * hit.normal.x + dir.y * hit.normal.y + dir.z * hit.normal.z;
            sp.intensity = intensityOf(sim.scene.surface(hit.surface).kind, cosIncidence);
            truth.surface = hit.surface;
            // The truth keeps the distance without noise, and so do the world point and maxRange.
            truth.range = hit.distance;
            truth.world = {origin.x + hit.distance * dir.x, origin.y + hit.distance * dir.y,
                           origin.z + hit.distance * dir.z};
            sim.maxRange = std::max(sim.maxRange, hit.distance);
        }
        if (progress && (i % 64 == 0 || i + 1 == lineCount))
            progress(static_cast<double>(i + 1) / static_cast<double>(lineCount));
    }
    return sim;
}

// Changes the scan in place to way mode with a fixed matrix: no rotation, just a lift by the
// scanner's height, so that a floor point at z = -kScannerHeight comes to z = 0.
void makeStraight(qks::ScanData& scan) {
    scan.wayMode = true;
    scan.worldMatrix = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, kScannerHeight, 0, 0, 0, 1};
}

// Only builds names and touches no file. "out" and "out/" give the same paths, and an empty dir
// gives paths relative to the current folder.
SimFiles::SimFiles(const std::string& dir) {
    const std::string base = dir.empty() ? std::string() : (dir.back() == '/' ? dir : dir + "/");
    scan = base + "scan.qks";
    sensors = base + "scan.user.qkpos";
    pps = base + "scan.pps";
    lines = base + "truth_lines.csv";
    samples = base + "truth_samples.csv";
    points = base + "truth_points.ply";
    scene = base + "scene.csv";
}

// Builds the whole sensor file as text in memory, with the clock, gap and cut faults worked in
// where chosen.
std::string sensorConfiguration(const Simulation& sim) {
    const SimOptions& o = sim.options;
    const double lengthFactor =
        o.units == LengthUnit::Millimetre ? 1000.0 : o.units == LengthUnit::Centimetre ? 100.0 : 1.0;
    const double angleFactor = o.angleUnits == AngleUnit::Degree ? 180.0 / kPi : 1.0;
    // The clock fault moves just the declared sync time. The sample values are still counted from
    // kSyncHour, so the two disagree by 3600 s.
    const int syncHour = o.fault == SensorFault::Clock ? kSyncHour + 1 : kSyncHour;
    const std::string sync = "<sensor:sync h=\"" + std::to_string(syncHour) + "\" m=\"" +
                             std::to_string(kSyncMinute) + "\" s=\"0\">time</sensor:sync>\n";
    using qkcli::realText;

    std::string x;
    x.reserve(256 + sim.samples.size() * 200);
    x += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<qk>\n  <sensors>\n";
    x += "    <sensor>\n      <sensor:id>AngleZ</sensor:id>\n";
    x += std::string("      <sensor:resolution unit=\"") + angleUnitWord(o.angleUnits) + "\">" +
         (o.angleUnits == AngleUnit::Degree ? "0.01" : "0.0001") + "</sensor:resolution>\n";
    x += "      <sensor:use>1</sensor:use>\n      " + sync + "    </sensor>\n";
    x += "    <sensor>\n      <sensor:id>PosXYZ</sensor:id>\n";
    x += std::string("      <sensor:resolution unit=\"") + lengthUnitWord(o.units) + "\">" +
         (o.units == LengthUnit::Metre ? "0.001" : "1") + "</sensor:resolution>\n";
    x += "      <sensor:use>1</sensor:use>\n      " + sync + "    </sensor>\n";
    x += "    <sensorSync>\n      <sensor:id>PPS</sensor:id>\n      <sensor:use>1</sensor:use>\n";
    x += "      <sensor:start>" + realText(sim.windowStart) + "</sensor:start>\n";
    x += "      <sensor:stop>" + realText(sim.windowStop) + "</sensor:stop>\n";
    x += "      <sensor:show>1</sensor:show>\n      <sensor:useTime>0</sensor:useTime>\n    </sensorSync>\n";
    x += "  </sensors>\n  <datas>\n";
    // The angle sensor comes first, so each element's rotation is in place before its position.
    const std::size_t firstBlock = x.size();
    x += "    <data id=\"AngleZ\">\n";
    // Leaves out samples from both blocks alike, so the angles and positions that remain still
    // pair up by their sync values. The test uses the true time, without the clock offset.
    const auto inGap = [&](const SampleTruth& s) {
        return o.fault == SensorFault::Gap && s.time >= 0.40 * o.duration && s.time < 0.55 * o.duration;
    };
    for (const SampleTruth& s : sim.samples) {
        if (inGap(s)) continue;
        // The angle has the opposite sign to the heading, which counts counter-clockwise; the
        // angle column of writeSamples follows the same rule.
        x += "      <sample><data:sync value=\"" + realText(s.sync) + "\"/><data:angle value=\"" +
             realText(-s.measured.heading * angleFactor) + "\"/></sample>\n";
    }
    const std::size_t firstBlockEnd = x.size();
    x += "    </data>\n    <data id=\"PosXYZ\">\n";
    for (const SampleTruth& s : sim.samples) {
        if (inGap(s)) continue;
        x += "      <sample><data:sync value=\"" + realText(s.sync) + "\"/><data:x value=\"" +
             realText(s.measured.x * lengthFactor) + "\"/><data:y value=\"" + realText(s.measured.y * lengthFactor) +
             "\"/><data:z value=\"" + realText(s.measuredZ * lengthFactor) + "\"/></sample>\n";
    }
    x += "    </data>\n  </datas>\n</qk>\n";
    // Keeps the five characters "<data" of the tag found, so the text ends inside a tag and the
    // position block is missing entirely.
    if (o.fault == SensorFault::Cut) {
        // A quarter into the first block, then on to the middle of the sample element there.
        const std::size_t at = firstBlock + (firstBlockEnd - firstBlock) / 4;
        const std::size_t middle = x.find("<data:angle", at);
        x.resize(middle == std::string::npos ? at : middle + 5);
    }
    return x;
}

namespace {

// Turns the returned error code into a Failure, the way the simulation reports its other errors,
// with a plain reason where the library gives none.
void writeScanFile(const Simulation& sim, const std::string& path) {
    // WriteScanFile writes beside its place and renames, so that a scan file is always complete.
    std::string message;
    const qks::qkserr_t err = qks::WriteScanFile(path, sim.scan, message);
    if (err != qks::QKS_OK) throw qkcli::Failure("cannot write " + path + ": " + (message.empty() ? "write failed" : message));
}

// The PPS file: stamp, latitude, longitude and height, parted by spaces.
void writePps(const Simulation& sim, const std::string& path) {
    qkcli::OutputFile out(path);
    qkcli::TableRows rows(out, ' ');
    for (const PulseTruth& p : sim.pulses) rows.row(p.stamp, {p.latitude, p.longitude, p.height});
    out.commit();
}

void writeLines(const Simulation& sim, const std::string& path) {
    qkcli::OutputFile out(path);
    qkcli::TableRows rows(out);
    rows.text("line,time,stamp,counter,way,x,y,z,heading,latitude,longitude");
    for (std::size_t i = 0; i < sim.lines.size(); ++i) {
        const LineTruth& l = sim.lines[i];
        // The row takes its values as double, which holds a 32-bit stamp exactly.
        rows.row(static_cast<long long>(i), {l.time, double(l.stamp), double(l.counter), l.way, l.pose.x, l.pose.y,
                                             kScannerHeight, l.pose.heading, l.latitude, l.longitude});
    }
    out.commit();
}

void writeSamples(const Simulation& sim, const std::string& path) {
    qkcli::OutputFile out(path);
    qkcli::TableRows rows(out);
    // With sensor errors, what the sensors measured beside the truth, and the clock's offset.
    const bool errors = sim.options.sensorErrors();
    rows.text(errors ? "index,time,sync,x,y,z,heading,angle,measured_x,measured_y,measured_z,measured_heading,clock_offset"
                     : "index,time,sync,x,y,z,heading,angle");
    for (std::size_t k = 0; k < sim.samples.size(); ++k) {
        const SampleTruth& s = sim.samples[k];
        if (errors)
            rows.row(static_cast<long long>(k),
                     {s.time, s.sync, s.pose.x, s.pose.y, kScannerHeight, s.pose.heading, -s.pose.heading, s.measured.x,
                      s.measured.y, s.measuredZ, s.measured.heading, sim.clockOffset});
        else
            rows.row(static_cast<long long>(k),
                     {s.time, s.sync, s.pose.x, s.pose.y, kScannerHeight, s.pose.heading, -s.pose.heading});
    }
    out.commit();
}

void writePoints(const Simulation& sim, const std::string& path) {
    qkcli::OutputFile out(path);
    qkcli::writePlyHeader(out, {"true world point of every beam; surface -1: no echo (see scene.csv)"},
                          sim.points.size(),
                          {{"double", "x"}, {"double", "y"}, {"double", "z"}, {"int", "surface"}, {"int", "line"},
                           {"int", "pixel"}});
    const std::size_t pixels = sim.scan.pixelsPerLine;
    for (std::size_t i = 0; i < sim.points.size(); ++i) {
        const PointTruth& t = sim.points[i];
        qkcli::writePlyValues(out, t.world.x, t.world.y, t.world.z, t.surface, static_cast<std::int32_t>(i / pixels),
                              static_cast<std::int32_t>(i % pixels));
    }
    out.commit();
}

// The id column is what the surface values in the points file refer to. All kinds share the same
// columns, and those a kind does not use are written as they stand in the Surface.
void writeScene(const Simulation& sim, const std::string& path) {
    qkcli::OutputFile out(path);
    qkcli::TableRows rows(out);
    rows.text("id,kind,x0,y0,x1,y1,height,radius");
    for (const Surface& s : sim.scene.surfaces()) {
        rows.integer(s.id);
        rows.word(surfaceKindName(s.kind));
        for (double v : {s.x0, s.y0, s.x1, s.y1, s.z1, s.r}) rows.real(v);
        rows.endRow();
    }
    out.commit();
}

}  // namespace

// Writes the files one after another, and a failure throws with the earlier ones already written.
// simulateInto therefore passes the names in a staging folder; a caller with its own SimFiles has
// to deal with a partial set itself.
void writeSimulation(const Simulation& sim, const SimFiles& files) {
    static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "PLY values are stored in host byte order");
    writeScanFile(sim, files.scan);
    {
        qkcli::OutputFile out(files.sensors);
        out.put(sensorConfiguration(sim));
        out.commit();
    }
    writePps(sim, files.pps);
    writeLines(sim, files.lines);
    writeSamples(sim, files.samples);
    writePoints(sim, files.points);
    writeScene(sim, files.scene);
}

}  // namespace qksim
