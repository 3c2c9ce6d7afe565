// qkworld._qkworld: the library and the tools' parts for Python. The pure-Python
// package qkworld wraps these functions; they take and give plain types and numpy arrays.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <cmath>
#include <climits>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "common/Errors.h"
#include "common/Text.h"
#include "formats/CloudOutput.h"
#include "formats/PointAttributes.h"
#include "formats/PointWriter.h"
#include "formats/ReportOutput.h"
#include "formats/ReportSummary.h"
#include "gps/Geo2Utm.h"
#include "output/FileSafety.h"
#include "pipeline/ParallelTransform.h"
#include "pipeline/PpsInput.h"
#include "pipeline/ScanOpen.h"
#include "pipeline/SensorsReport.h"
#include "pipeline/TransformJob.h"
#include "pipeline/UtmDomain.h"
#include "sim/SimulateOptions.h"
#include "sync/SyncPPS.h"
#include "world/DynamicWorld.h"

namespace py = pybind11;

namespace {

// Raised in Python as qkworld.Error.
class ModuleError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Runs body and turns every failure of the library or the command's parts into a
// ModuleError with the command's message; Python's own errors pass on.
template <class Body>
auto guarded(Body&& body) -> decltype(body()) {
    try {
        return body();
    } catch (const py::error_already_set&) {
        throw;
    } catch (const py::builtin_exception&) {
        throw;
    } catch (const ModuleError&) {
        throw;
    } catch (const std::bad_alloc&) {
        throw ModuleError("out of memory");
    } catch (const std::exception& e) {
        throw ModuleError(e.what());
    }
}

// Python runs its signal handlers (Ctrl-C's KeyboardInterrupt) only on the main thread
// and with the GIL: a long read or write there lets them run before its first point and
// then once in so many points (about 50 ms of reading), and stops with their exception.
class SignalCheck {
public:
    // Made with the GIL held.
    SignalCheck() {
        const py::module_ threading = py::module_::import("threading");
        main_ = threading.attr("current_thread")().is(threading.attr("main_thread")());
    }
    // Called without the GIL before the next points points.
    void operator()(int points) {
        if (!main_) return;
        const std::uint64_t next = static_cast<std::uint64_t>(std::max(points, 1));
        if (started_ && since_ < kPointsBetween) {
            since_ += next;
            return;
        }
        started_ = true;
        since_ = next;
        now();
    }
    // Called without the GIL: runs the handlers at once (while a write waits).
    void now() {
        if (!main_) return;
        py::gil_scoped_acquire gil;
        if (PyErr_CheckSignals() != 0) throw py::error_already_set();
    }

private:
    static constexpr std::uint64_t kPointsBetween = std::uint64_t{1} << 20;
    bool main_ = false;
    bool started_ = false;
    std::uint64_t since_ = 0;  // points since the last look
};

template <class T>
T* data(py::array_t<T>& a) {
    // Called while the GIL is held. The plain pointer can then be written without it, as long as
    // the array object lives.
    return a.mutable_data();
}

// The attributes as the command's --attributes takes them ("time,error").
std::string attributeList(const std::vector<std::string>& names) {
    std::string list;
    for (const std::string& n : names) list += (list.empty() ? "" : ",") + n;
    return list;
}

std::vector<qkcli::PointAttribute> attributesOf(const std::vector<std::string>& names) {
    return names.empty() ? std::vector<qkcli::PointAttribute>() : qkcli::parseAttributes(attributeList(names), qkcli::kKeywordNames.attributes);
}

bool asks(const std::vector<qkcli::PointAttribute>& attributes, qkcli::PointAttribute a) {
    for (qkcli::PointAttribute b : attributes)
        if (a == b) return true;
    return false;
}

// The points of a scan into a cloud's arrays, allocated once for the points the scan
// holds; points a reader delivers beyond them are counted by the job, not stored. The
// arrays are filled in line order on one thread.
class CloudArrays : public qkcli::SerialPointWriter {
public:
    CloudArrays(std::uint64_t capacity, SignalCheck& interrupted) : capacity_(capacity), interrupted_(interrupted) {}

    double* xyz = nullptr;
    std::uint8_t* rgb = nullptr;
    std::int32_t* line = nullptr;
    std::int32_t* pixel = nullptr;
    double* time = nullptr;  // null when not asked for
    float* error = nullptr;  // null when not asked for
    float* sigmaH = nullptr;  // null when not asked for, as the two below
    float* sigmaV = nullptr;
    float* tpu = nullptr;

    void begin(std::uint64_t) override { interrupted_(0); }
    void writeLine(int l, const qkcli::ScanPoint* row, int pixels) override {
        interrupted_(pixels);
        if (stored_ + static_cast<std::uint64_t>(pixels) <= capacity_) {
            for (int p = 0; p < pixels; ++p) {
                const qkcli::ScanPoint& s = row[p];
                const std::size_t i = static_cast<std::size_t>(stored_) + static_cast<std::size_t>(p);
                xyz[3 * i] = s.x;
                xyz[3 * i + 1] = s.y;
                xyz[3 * i + 2] = s.z;
                rgb[3 * i] = s.colour.red;
                rgb[3 * i + 1] = s.colour.green;
                rgb[3 * i + 2] = s.colour.blue;
                line[i] = l;
                pixel[i] = p;
                if (time != nullptr) time[i] = s.time;
                if (error != nullptr) error[i] = qkcli::errorAsFloat(s.error);
                if (sigmaH != nullptr) sigmaH[i] = qkcli::errorAsFloat(s.sigmaH);
                if (sigmaV != nullptr) sigmaV[i] = qkcli::errorAsFloat(s.sigmaV);
                if (tpu != nullptr) tpu[i] = qkcli::errorAsFloat(s.tpu);
            }
        }
        stored_ += static_cast<std::uint64_t>(pixels);
    }

private:
    std::uint64_t capacity_;
    std::uint64_t stored_ = 0;
    SignalCheck& interrupted_;
};

// The options of a cloud, in the keywords' names ("max_error: ..."):
// the attributes as a list, the rest absent where None.
qkcli::OutputOptions outputOptions(const std::vector<std::string>& attributes, std::optional<double> maxError,
                                   const std::optional<std::string>& crs, const std::optional<std::string>& lasVersion) {
    qkcli::OutputOptions options;
    if (!attributes.empty()) options.attributes = attributeList(attributes);
    options.maxError = maxError;
    options.crs = crs;
    options.lasVersion = lasVersion;
    return options;
}

// Every point of a scan as the library delivers it, in reading order, into arrays
// allocated once; the scan is read without the GIL. A maxError that is not NaN checks
// every point's estimated error against it, as the command's --max-error does.
// accuracy: the statement as the command's --accuracy takes it, empty for none.
py::dict transform(const std::string& scan, bool interpolate, const std::vector<std::string>& attributes, bool log,
                   std::optional<double> limitGiven, const std::string& accuracy) {
    // The arrays take the attributes as any format does: the options are settled as for
    // a cloud written to PLY.
    qkcli::OutputOptions options = outputOptions(attributes, limitGiven, std::nullopt, std::nullopt);
    if (!accuracy.empty()) options.accuracy = accuracy;
    const qkcli::CloudOutput output = qkcli::cloudOutput(qkcli::PointFormat::Ply, scan, options, qkcli::kKeywordNames);
    const std::vector<qkcli::PointAttribute>& asked = output.attributes;
    const bool withTime = asks(asked, qkcli::PointAttribute::Time);
    const bool withError = asks(asked, qkcli::PointAttribute::Error);
    const qkcli::TransformSettings settings = qkcli::settingsFor(output, log, interpolate, 1);
    const qkcli::PointAttribute figures[3] = {qkcli::PointAttribute::SigmaH, qkcli::PointAttribute::SigmaV,
                                              qkcli::PointAttribute::Tpu};
    std::unique_ptr<qkcli::TransformJob> job;
    {
        py::gil_scoped_release release;
        job = std::make_unique<qkcli::TransformJob>(scan, settings);
    }
    const std::uint64_t expected = job->expectedPoints();
    const int pixels = job->pixels();
    const std::string logWarning = job->world().logWarning();
    if (expected > static_cast<std::uint64_t>(std::numeric_limits<py::ssize_t>::max() / 24))
        throw std::bad_alloc();
    const auto n = static_cast<py::ssize_t>(expected);
    py::array_t<double> xyz({n, py::ssize_t(3)});
    py::array_t<std::uint8_t> rgb({n, py::ssize_t(3)});
    py::array_t<std::int32_t> lineOf(n);
    py::array_t<std::int32_t> pixelOf(n);
    py::array_t<double> time(withTime ? n : 0);
    py::array_t<float> error(withError ? n : 0);
    std::vector<py::array_t<float>> figureArrays;
    for (qkcli::PointAttribute a : figures) figureArrays.emplace_back(asks(asked, a) ? n : 0);

    SignalCheck interrupted;
    auto cloud = std::make_unique<CloudArrays>(expected, interrupted);
    CloudArrays& arrays = *cloud;
    arrays.xyz = data(xyz);
    arrays.rgb = data(rgb);
    arrays.line = data(lineOf);
    arrays.pixel = data(pixelOf);
    if (withTime) arrays.time = data(time);
    if (withError) arrays.error = data(error);
    float** figureData[3] = {&arrays.sigmaH, &arrays.sigmaV, &arrays.tpu};
    for (int k = 0; k < 3; ++k)
        if (asks(asked, figures[k])) *figureData[k] = data(figureArrays[static_cast<std::size_t>(k)]);
    qkcli::ErrorLimit limit(output.maxError, job->lines());
    qkcli::ErrorLimit tpuLimit = qkcli::ErrorLimit::ofTpu(output.maxTpu, job->lines());
    std::unique_ptr<qkcli::PointWriter> writer = qkcli::limitedWriter(std::move(cloud), output, limit, tpuLimit);
    std::string reportText, notFinite;
    std::uint64_t points = 0, notFinitePoints = 0;
    int lines = 0;
    {
        py::gil_scoped_release release;
        const qkcli::TransformResult result = job->run(*writer);
        nlohmann::ordered_json report = qkcli::reportJson(result.report);
        if (output.limited()) report["max_error"] = limit.json();
        reportText = qkcli::jsonText(report);
        notFinite = result.notFinite.words();
        points = result.points;
        lines = result.lines;
        notFinitePoints = result.notFinite.points();
        job.reset();
    }
    py::dict out;
    out["points"] = points;
    out["lines"] = lines;
    out["not_finite_points"] = notFinitePoints;
    out["xyz"] = xyz;
    out["rgb"] = rgb;
    out["line"] = lineOf;
    out["pixel"] = pixelOf;
    if (withTime) out["time"] = time;
    if (withError) out["error"] = error;
    for (int k = 0; k < 3; ++k)
        if (asks(asked, figures[k])) out[qkcli::attributeName(figures[k])] = figureArrays[static_cast<std::size_t>(k)];
    out["report"] = reportText;
    out["not_finite"] = notFinite;
    out["above_max_error"] = limit.words();
    out["pixels"] = pixels;
    out["log_warning"] = logWarning;
    return out;
}

// A report's JSON text with the run's record added, as transform --report writes it.
std::string withRun(const std::string& reportText, const qkcli::RunRecord& run) {
    nlohmann::ordered_json report = nlohmann::ordered_json::parse(reportText);
    report["run"] = qkcli::runJson(run);
    return qkcli::jsonText(report);
}

// SIGTERM and SIGHUP, while Python leaves them their default action (ending the
// process at once), remove what a write leaves half made before they end it; a
// program's own handlers, and Python's for SIGINT, are kept.
void removeWhatIsHalfMadeOnSignal() { qkcli::installSignalCleanup(true); }

void checkThreads(std::optional<int> threads) {
    if (threads && (*threads < 1 || *threads > qkcli::kMaxThreads))
        throw ModuleError("threads: " + std::to_string(*threads) + " is not a number of threads from 1 to " +
                          std::to_string(qkcli::kMaxThreads));
}

// transform_many's options refused before any task, as the command refuses them before
// any work.
void checkOptions(const std::string& formatName, const std::vector<std::string>& attributes,
                  std::optional<double> maxError, const std::optional<std::string>& crs,
                  const std::optional<std::string>& lasVersion, std::optional<int> threads) {
    qkcli::PointFormat format = qkcli::PointFormat::Ply;
    if (!qkcli::formatOfName(formatName, format)) throw ModuleError("format: \"" + formatName + "\" is not one of ply, csv, las");
    qkcli::cloudOutput(format, "", outputOptions(attributes, maxError, crs, lasVersion), qkcli::kKeywordNames);
    checkThreads(threads);
}

// What transformFile is told of a scan besides its points.
struct FileOptions {
    bool interpolate = false;
    bool log = true;
    std::optional<int> threads;  // the format's default when absent
    bool force = false;
    bool skipExisting = false;  // a file that appears at output meanwhile is kept
    bool defaultName = false;   // output is a name the user did not give
};

// Every point of scan written to output as transform -o OUTPUT writes it, through the
// same job and writer: the format of output's extension, the scan read without the GIL.
// Once the scan is read, verdict (called with a dict of the run: points, lines,
// not_finite_points, report, not_finite, above_max_error) says whether the output is
// put in place; the dict is returned with written and kept added.
py::dict transformFile(const std::string& scan, const std::string& output, const qkcli::OutputOptions& asked,
                       const FileOptions& o, const py::function& verdict) {
    const qkcli::PointFormat format = qkcli::formatOfOutput(output);
    const qkcli::CloudOutput cloud = qkcli::cloudOutput(format, scan, asked, qkcli::kKeywordNames);
    checkThreads(o.threads);
    const qkcli::TransformSettings settings = qkcli::settingsFor(cloud, o.log, o.interpolate, o.threads.value_or(0));

    SignalCheck interrupted;
    removeWhatIsHalfMadeOnSignal();
    qkcli::OutputRules rules;
    rules.force = o.force;
    rules.defaultName = o.defaultName;
    rules.keepAppeared = o.skipExisting;
    rules.forceName = "force=True";
    rules.waiting = [&interrupted] { interrupted.now(); };
    std::unique_ptr<qkcli::OutputFile> out;
    nlohmann::ordered_json report;
    qkcli::TransformResult result;
    std::string aboveLimit, logWarning;
    {
        py::gil_scoped_release release;
        qkcli::RunFiles files;
        files.inputScan(scan, o.log);
        files.output(output, "the output");
        out = std::make_unique<qkcli::OutputFile>(output, rules);
        qkcli::TransformJob job = qkcli::openCheckedJob(scan, settings, files);
        logWarning = job.world().logWarning();
        qkcli::ErrorLimit limit(cloud.maxError, job.lines());
        qkcli::ErrorLimit tpuLimit = qkcli::ErrorLimit::ofTpu(cloud.maxTpu, job.lines());
        const std::unique_ptr<qkcli::PointWriter> writer = qkcli::cloudWriter(cloud, *out, limit, tpuLimit);
        const std::uint64_t pixels = static_cast<std::uint64_t>(std::max(job.pixels(), 0));
        std::uint64_t linesSeen = 0;
        qkcli::TransformEvents events;
        events.progress = [&](std::uint64_t lines) {
            const std::uint64_t points = (lines - linesSeen) * pixels;
            linesSeen = lines;
            interrupted(static_cast<int>(std::min<std::uint64_t>(points, INT_MAX)));
        };
        interrupted(0);
        result = job.run(*writer, events);
        report = qkcli::reportJson(result.report);
        if (cloud.limited()) report["max_error"] = limit.json();
        aboveLimit = limit.words();
    }
    py::dict parts;
    parts["points"] = result.points;
    parts["lines"] = result.lines;
    parts["not_finite_points"] = result.notFinite.points();
    parts["report"] = qkcli::jsonText(report);
    parts["not_finite"] = result.notFinite.words();
    parts["above_max_error"] = aboveLimit;
    parts["log_warning"] = logWarning;
    const bool put = verdict(parts).cast<bool>();
    if (put) {
        py::gil_scoped_release release;
        out->commit();
    }
    parts["written"] = put && !out->kept();
    parts["kept"] = put && out->kept();
    return parts;
}

// The summary's CSV of a batch's results: each a report's JSON text, or (None) a run that
// wrote none with its scan, output, status and error.
using BatchResult = std::tuple<std::optional<std::string>, std::string, std::string, std::string, std::string>;
std::string summaryCsv(const std::vector<BatchResult>& results) {
    std::vector<qkcli::SummaryRow> rows;
    for (const auto& [report, scan, output, status, error] : results) {
        qkcli::SummaryRow row = report ? qkcli::summaryRow("", *report) : qkcli::SummaryRow();
        row.scan = scan;
        row.output = output;
        row.status = status;
        row.error = error;
        rows.push_back(row);
    }
    return qkcli::summaryCsv(rows);
}

// The command's rule for the files of one run: scans (each with its sensor
// configuration and, when logged, its processing log) never outputs, no two outputs
// one file. Refused with the command's words, naming the pair.
void checkRunFiles(const std::vector<std::pair<std::string, bool>>& scans,
                   const std::vector<std::pair<std::string, std::string>>& outputs) {
    qkcli::RunFiles files;
    for (const auto& [scan, logged] : scans) files.inputScan(scan, logged);
    for (const auto& [path, what] : outputs) files.output(path, what);
}

// Input of another type or memory layout is converted to a contiguous row-major copy, which the
// flat indexing 3 * i below relies on. An array that already fits is used without copying.
template <class T>
using InArray = py::array_t<T, py::array::c_style | py::array::forcecast>;

// Writes arrays as transform gave them, through the command's point writers.
void write(const std::string& path, InArray<double> xyz, InArray<std::uint8_t> rgb, InArray<std::int32_t> line,
           std::optional<InArray<double>> time, std::optional<InArray<float>> error,
           const std::map<std::string, InArray<float>>& figures, const std::vector<std::string>& attributes, int pixels,
           const std::optional<std::string>& crs, const std::optional<std::string>& lasVersion, bool force,
           bool defaultName) {
    const qkcli::PointFormat format = qkcli::formatOfOutput(path);
    // The cloud's own attributes: its figures are worked out already, with the accuracy.
    qkcli::CloudOutput cloud =
        qkcli::cloudOutput(format, "", outputOptions({}, std::nullopt, crs, lasVersion), qkcli::kKeywordNames);
    cloud.attributes = attributesOf(attributes);
    const std::vector<qkcli::PointAttribute>& asked = cloud.attributes;
    // sigma_h, sigma_v and tpu, where the cloud has them.
    const qkcli::PointAttribute named[3] = {qkcli::PointAttribute::SigmaH, qkcli::PointAttribute::SigmaV,
                                            qkcli::PointAttribute::Tpu};
    const float* figure[3] = {nullptr, nullptr, nullptr};
    for (int k = 0; k < 3; ++k) {
        const auto f = figures.find(qkcli::attributeName(named[k]));
        if (f != figures.end()) {
            if (f->second.size() != line.size())
                throw ModuleError("write: the cloud's arrays differ in length (sigma_h, sigma_v, tpu N)");
            figure[k] = f->second.data();
        }
        if (asks(asked, named[k]) && figure[k] == nullptr) throw ModuleError("write: the cloud lacks an attribute it names");
    }
    const py::ssize_t n = line.size();
    if (xyz.ndim() != 2 || xyz.shape(0) != n || xyz.shape(1) != 3 || rgb.ndim() != 2 || rgb.shape(0) != n ||
        rgb.shape(1) != 3 || (time && time->size() != n) || (error && error->size() != n))
        throw ModuleError("write: the cloud's arrays differ in length (xyz N x 3, rgb N x 3, line, time, error N)");
    if ((asks(asked, qkcli::PointAttribute::Time) && !time) || (asks(asked, qkcli::PointAttribute::Error) && !error))
        throw ModuleError("write: the cloud lacks an attribute it names");
    if (pixels <= 0 ? n != 0 : n % pixels != 0)
        throw ModuleError("write: " + std::to_string(n) + " points are not whole lines of " +
                          std::to_string(pixels));
    if (format == qkcli::PointFormat::Las && !time)
        throw ModuleError(path + ": LAS holds each point's time; transform with attributes=(\"time\",) to write it");
    const double* x = xyz.data();
    const std::uint8_t* c = rgb.data();
    const std::int32_t* l = line.data();
    const double* t = time ? time->data() : nullptr;
    const float* e = error ? error->data() : nullptr;

    SignalCheck interrupted;
    removeWhatIsHalfMadeOnSignal();
    py::gil_scoped_release release;
    qkcli::OutputRules rules;
    rules.force = force;
    rules.defaultName = defaultName;
    rules.forceName = "force=True";
    rules.waiting = [&interrupted] { interrupted.now(); };
    qkcli::OutputFile out(path, rules);
    const std::unique_ptr<qkcli::PointWriter> writer = qkcli::makePointWriter(format, out, cloud.description);
    writer->setAttributes(asked);
    writer->begin(static_cast<std::uint64_t>(n));
    std::vector<qkcli::ScanPoint> row(static_cast<std::size_t>(pixels > 0 ? pixels : 0));
    for (py::ssize_t first = 0; first < n; first += pixels) {
        interrupted(pixels);
        for (int p = 0; p < pixels; ++p) {
            const std::size_t i = static_cast<std::size_t>(first) + static_cast<std::size_t>(p);
            qkcli::ScanPoint& s = row[static_cast<std::size_t>(p)];
            s.x = x[3 * i];
            s.y = x[3 * i + 1];
            s.z = x[3 * i + 2];
            s.colour.red = c[3 * i];
            s.colour.green = c[3 * i + 1];
            s.colour.blue = c[3 * i + 2];
            s.time = t != nullptr ? t[i] : std::nan("");
            s.error = e != nullptr ? e[i] : std::nan("");
            s.sigmaH = figure[0] != nullptr ? figure[0][i] : std::nan("");
            s.sigmaV = figure[1] != nullptr ? figure[1][i] : std::nan("");
            s.tpu = figure[2] != nullptr ? figure[2][i] : std::nan("");
        }
        writer->writeLine(l[first], row.data(), pixels);
    }
    writer->end();
    out.commit();
}

// Easting and northing of each point; the inputs are flat arrays of one length. Points
// are checked as utm checks its input lines (NaN passes, giving NaN) and taken the short
// way round to their meridian.
py::tuple geo2utm(InArray<double> lat, InArray<double> lon, InArray<double> lon0, int system) {
    const py::ssize_t n = lat.size();
    // Sizes are compared, not shapes, and the results are one-dimensional.
    if (lon.size() != n || lon0.size() != n) throw ModuleError("geo2utm: the arrays differ in length");
    py::array_t<double> easting(n), northing(n);
    const double* a = lat.data();
    const double* b = lon.data();
    const double* z = lon0.data();
    double* e = easting.mutable_data();
    double* north = northing.mutable_data();
    {
        py::gil_scoped_release release;
        const auto s = static_cast<qkworld::gps::bezugssystem_t>(system);
        for (py::ssize_t i = 0; i < n; ++i) {
            double longitude = b[i];
            std::string why;
            // The tests stop at the first failure, which leaves its reason in why and ends the
            // whole call. The adjusted longitude goes on in place of b[i] because the series uses
            // the plain difference to the meridian: 179 against -177 would count as 356 degrees
            // instead of -4.
            if (!qkcli::withinRange(a[i], qkcli::kLatitude, why) || !qkcli::withinRange(b[i], qkcli::kLongitude, why) ||
                !qkcli::withinRange(z[i], qkcli::kCentralMeridian, why) ||
                !qkcli::seriesLongitude(b[i], z[i], longitude, why))
                throw ModuleError("geo2utm: " + (n == 1 ? std::string() : "point " + std::to_string(i) + ": ") + why);
            // The library returns false just for an unknown system, so this shows at the first
            // point.
            if (!qkworld::gps::geo2utm(a[i], longitude, z[i], e[i], north[i], s))
                throw ModuleError("geo2utm: reference system " + std::to_string(system) + " is neither 0 nor 1");
        }
    }
    return py::make_tuple(easting, northing);
}

// One row of the numpy array read_pps returns. Its fields must match the list given to
// PYBIND11_NUMPY_DTYPE in the module's setup, which also records their offsets and so allows for
// padding after index.
struct PpsRecord {
    std::int32_t index;
    double time, latitude, longitude, extra;
};

py::array readPps(const std::string& path) {
    qkworld::SyncPPS pps;
    {
        py::gil_scoped_release release;
        // A path names a file: "-" is the file of that name, not standard input as for the command.
        qkcli::readPpsFile(path == "-" ? "./-" : path, path, pps);
    }
    // Allocated after the block, since making an array needs the GIL.
    py::array_t<PpsRecord> out(static_cast<py::ssize_t>(pps.pulses.size()));
    PpsRecord* r = out.mutable_data();
    for (const qkworld::SyncPPSPuls& p : pps.pulses) *r++ = {p.index, p.time, p.latitude, p.longitude, p.extra};
    return std::move(out);
}

// The name of v's type, for a TypeError.
std::string typeName(py::handle v) { return py::str(py::type::handle_of(v).attr("__name__")); }

// A keyword's value as a number (int or float, not bool).
double realOf(const std::string& keyword, py::handle v) {
    if (PyBool_Check(v.ptr()) || !(PyFloat_Check(v.ptr()) || PyIndex_Check(v.ptr())))
        throw py::type_error(keyword + " must be a number, not " + typeName(v));
    const double d = PyFloat_AsDouble(v.ptr());
    if (d == -1.0 && PyErr_Occurred()) throw py::error_already_set();
    return d;
}

// A keyword's value as a whole number (an int, not bool), -1 in overflow when below the
// range of long long and +1 above it.
long long wholeOf(const std::string& keyword, py::handle v, int& overflow) {
    if (PyBool_Check(v.ptr()) || !PyIndex_Check(v.ptr()))
        throw py::type_error(keyword + " must be a whole number (int), not " + typeName(v));
    const py::object i = py::reinterpret_steal<py::object>(PyNumber_Index(v.ptr()));
    if (!i) throw py::error_already_set();
    const long long n = PyLong_AsLongLongAndOverflow(i.ptr(), &overflow);
    if (n == -1 && PyErr_Occurred()) throw py::error_already_set();
    return n;
}

// The value text as the command would have been given it.
std::string shown(py::handle v) { return py::str(v); }

// The command's words for a value outside a range ("Value 500 not in range 0.000001 to 100.000000").
template <class T>
void refuseOutside(const std::string& keyword, py::handle v, T value, T low, T high) {
    if (value < low || value > high)
        throw ModuleError(keyword + ": Value " + shown(v) + " not in range " + std::to_string(low) + " to " +
                          std::to_string(high));
}

bool flagOf(const std::string& keyword, py::handle v) {
    if (!PyBool_Check(v.ptr())) throw py::type_error(keyword + " must be True or False, not " + py::repr(v).cast<std::string>());
    return v.ptr() == Py_True;
}

// Sets the setting keyword names (line_rate for --line-rate) to v, refused as the
// command refuses the option's text; false for a keyword that names none.
bool setFromKeyword(qksim::SimulateOptions& o, const std::string& keyword, py::handle v) {
    if (keyword.find('-') != std::string::npos) return false;
    const qksim::Naming naming = qksim::Naming::Keyword;
    for (const qksim::RealSetting& s : qksim::realSettings()) {
        if (keyword != qksim::settingName(s.key, naming)) continue;
        const double value = realOf(keyword, v);
        refuseOutside(keyword, v, value, s.low, s.high);
        o.sim.*s.value = value;
        return true;
    }
    for (const qksim::WordSetting& s : qksim::wordSettings()) {
        if (keyword != qksim::settingName(s.key, naming)) continue;
        if (!PyUnicode_Check(v.ptr())) throw py::type_error(keyword + " must be a str, not " + typeName(v));
        const std::string word = v.cast<std::string>();
        if (std::find(s.words.begin(), s.words.end(), word) == s.words.end()) {
            std::string set;
            for (const std::string& w : s.words) set += (set.empty() ? "" : ",") + w;
            throw ModuleError(keyword + ": " + word + " not in {" + set + "}");
        }
        o.*s.value = word;
        return true;
    }
    int overflow = 0;
    if (keyword == "points") {
        const long long n = wholeOf(keyword, v, overflow);
        refuseOutside(keyword, v, overflow < 0 ? LLONG_MIN : overflow > 0 ? LLONG_MAX : n,
                      static_cast<long long>(qksim::kMinLinePoints), static_cast<long long>(qksim::kMaxLinePoints));
        o.sim.points = static_cast<int>(n);
    } else if (keyword == "seed") {
        const long long n = wholeOf(keyword, v, overflow);
        if (overflow < 0 || (overflow == 0 && n < 0))
            throw ModuleError(keyword + ": not a decimal whole number of 0 or more: " + shown(v));
        if (overflow > 0) {
            const unsigned long long u = PyLong_AsUnsignedLongLong(v.ptr());
            if (u == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
                PyErr_Clear();
                throw ModuleError(keyword + ": " + shown(v) + " does not fit 64 bits");
            }
            o.sim.seed = u;
        } else {
            o.sim.seed = static_cast<std::uint64_t>(n);
        }
    } else if (keyword == "position_sigma") {
        // H, or (H, V) as the command's H/V.
        std::string text;
        if (py::isinstance<py::tuple>(v) || py::isinstance<py::list>(v)) {
            const py::sequence pair = py::reinterpret_borrow<py::sequence>(v);
            if (pair.size() != 2) throw ModuleError(keyword + ": give H or (H, V), not " + shown(v));
            text = qkcli::realText(realOf(keyword, pair[0])) + "/" + qkcli::realText(realOf(keyword, pair[1]));
        } else {
            text = qkcli::realText(realOf(keyword, v));
        }
        const std::string refusal = qksim::readPositionSigma(text, o.sim);
        if (!refusal.empty()) throw ModuleError(keyword + ": " + refusal);
    } else if (keyword == "force") {
        o.force = flagOf(keyword, v);
    } else if (keyword == "quiet") {
        o.quiet = flagOf(keyword, v);
    } else {
        return false;
    }
    return true;
}

// simulate into dir with the settings of the keywords over the command's defaults;
// returns the scan file's path (bytes, as names are) and the command's summary, empty
// with quiet.
std::pair<std::string, std::string> simulate(const std::string& dir, const py::dict& keywords) {
    qksim::SimulateOptions o;
    o.dir = dir;
    o.naming = qksim::Naming::Keyword;
    for (const auto& item : keywords) {
        const std::string keyword = py::str(item.first);
        if (!setFromKeyword(o, keyword, item.second))
            throw py::type_error("simulate() got an unexpected keyword argument '" + keyword + "'");
    }
    removeWhatIsHalfMadeOnSignal();
    py::gil_scoped_release release;
    const std::string scan = qksim::SimFiles(o.dir).scan;
    const qksim::Simulation sim = qksim::simulateInto(o);
    return {scan, o.quiet ? std::string() : qksim::summaryText(o, sim)};
}

}  // namespace

PYBIND11_MODULE(_qkworld, m) {
    m.doc() = "qkworld's library and the qkworld command's parts, for the qkworld package";
    py::register_exception<ModuleError>(m, "Error", PyExc_Exception);
    PYBIND11_NUMPY_DTYPE(PpsRecord, index, time, latitude, longitude, extra);

    m.def(
        "transform",
        [](const std::string& scan, bool interpolate, const std::vector<std::string>& attributes, bool log,
           std::optional<double> maxError, const std::string& accuracy) {
            return guarded([&] { return transform(scan, interpolate, attributes, log, maxError, accuracy); });
        },
        py::arg("scan"), py::arg("interpolate"), py::arg("attributes"), py::arg("log"), py::arg("max_error"),
        py::arg("accuracy"));
    m.def(
        "with_run",
        [](const std::string& report, const std::string& scan, const std::string& output, const std::string& status,
           const std::string& error, std::uint64_t points, int lines, std::uint64_t notFinite) {
            return guarded([&] {
                return withRun(report, qkcli::RunRecord{scan, output, status, error, points, lines, notFinite});
            });
        },
        py::arg("report"), py::arg("scan"), py::arg("output"), py::arg("status"), py::arg("error"), py::arg("points"),
        py::arg("lines"), py::arg("not_finite"));
    m.def(
        "write",
        [](const std::string& path, InArray<double> xyz, InArray<std::uint8_t> rgb, InArray<std::int32_t> line,
           std::optional<InArray<double>> time, std::optional<InArray<float>> error,
           const std::map<std::string, InArray<float>>& figures, const std::vector<std::string>& attributes,
           int pixels, const std::optional<std::string>& crs, const std::optional<std::string>& lasVersion, bool force,
           bool defaultName) {
            guarded([&] {
                write(path, xyz, rgb, line, time, error, figures, attributes, pixels, crs, lasVersion, force,
                      defaultName);
            });
        },
        py::arg("path"), py::arg("xyz"), py::arg("rgb"), py::arg("line"), py::arg("time"), py::arg("error"),
        py::arg("figures"), py::arg("attributes"), py::arg("pixels"), py::arg("crs"), py::arg("las_version"),
        py::arg("force"),
        py::arg("default_name") = false);
    m.def(
        "check_options",
        [](const std::string& format, const std::vector<std::string>& attributes, std::optional<double> maxError,
           const std::optional<std::string>& crs, const std::optional<std::string>& lasVersion,
           std::optional<int> threads) {
            guarded([&] { checkOptions(format, attributes, maxError, crs, lasVersion, threads); });
        },
        py::arg("format"), py::arg("attributes"), py::arg("max_error"), py::arg("crs"), py::arg("las_version"),
        py::arg("threads"));
    m.def(
        "transform_file",
        [](const std::string& scan, const std::string& output, const std::vector<std::string>& attributes,
           std::optional<double> maxError, const std::optional<std::string>& crs,
           const std::optional<std::string>& lasVersion, bool interpolate, bool log, std::optional<int> threads,
           bool force, bool skipExisting, bool defaultName, const py::function& verdict) {
            return guarded([&] {
                const FileOptions o{interpolate, log, threads, force, skipExisting, defaultName};
                return transformFile(scan, output, outputOptions(attributes, maxError, crs, lasVersion), o, verdict);
            });
        },
        py::arg("scan"), py::arg("output"), py::arg("attributes"), py::arg("max_error"), py::arg("crs"),
        py::arg("las_version"), py::arg("interpolate"), py::arg("log"), py::arg("threads"), py::arg("force"),
        py::arg("skip_existing"), py::arg("default_name"), py::arg("verdict"));
    m.def(
        "summary_csv", [](const std::vector<BatchResult>& results) { return guarded([&] { return summaryCsv(results); }); },
        py::arg("results"));
    m.def(
        "check_run_files",
        [](const std::vector<std::pair<std::string, bool>>& scans,
           const std::vector<std::pair<std::string, std::string>>& outputs) {
            guarded([&] { checkRunFiles(scans, outputs); });
        },
        py::arg("scans"), py::arg("outputs"));
    m.def(
        "geo2utm",
        [](InArray<double> lat, InArray<double> lon, InArray<double> lon0, int system) {
            return guarded([&] { return geo2utm(lat, lon, lon0, system); });
        },
        py::arg("lat"), py::arg("lon"), py::arg("lon0"), py::arg("system"));
    m.def(
        "sensors",
        [](const std::string& scan) {
            return guarded([&] {
                py::gil_scoped_release release;
                return qkcli::jsonText(qkcli::sensorsJson(scan));
            });
        },
        py::arg("scan"));
    m.def(
        "read_pps", [](const std::string& path) { return guarded([&] { return readPps(path); }); },
        py::arg("path"));
    m.def(
        "simulate",
        [](const std::string& dir, const py::dict& keywords) {
            const auto [scan, summary] = guarded([&] { return simulate(dir, keywords); });
            return py::make_tuple(py::bytes(scan), py::bytes(summary));
        },
        py::arg("dir"), py::arg("keywords"));
    m.def(
        "format_of_output",
        [](const std::string& path) {
            return guarded([&] { return std::string(qkcli::formatName(qkcli::formatOfOutput(path))); });
        },
        py::arg("path"));
    m.def(
        "default_output",
        [](const std::string& scan, const std::string& format) {
            return guarded([&] {
                qkcli::PointFormat f = qkcli::PointFormat::Ply;
                if (!qkcli::formatOfName(format, f))
                    throw ModuleError("format: \"" + format + "\" is not one of ply, csv, las");
                return qkcli::defaultOutputName(scan, f, "outputs");
            });
        },
        py::arg("scan"), py::arg("format"));
}
