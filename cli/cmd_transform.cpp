// qkworld transform: every point of a scan as the library delivers it, as PLY, CSV or LAS.
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "cli/CliSupport.h"
#include "cli/Commands.h"
#include "cli/Usage.h"
#include "formats/CloudOutput.h"
#include "formats/CoordinateSystem.h"
#include "formats/LasWriter.h"
#include "formats/PointAttributes.h"
#include "formats/PointWriter.h"
#include "formats/ReportOutput.h"
#include "host/qks.h"
#include "pipeline/ParallelTransform.h"
#include "pipeline/TransformJob.h"
#include "sensors/SensorExternBase.h"
#include "world/DynamicWorld.h"

namespace qkcli {

namespace {

// Why text is no limit for --max-error (a finite number of metres, 0 or more); empty
// when it is one.
std::string maxErrorRefusal(const std::string& text) {
    double v = 0.0;
    if (CLI::detail::lexical_cast(text, v) && isErrorLimit(v)) return std::string();
    return "\"" + text + "\" is not a finite number of metres, 0 or more";
}

struct TransformOptions {
    std::string scan;
    std::string out;
    std::string format;  // "ply", "csv", "las" or empty
    std::string report;  // --report FILE.json, empty when not asked for
    bool noLog = false;
    bool quiet = false;
    bool force = false;
    bool interpolate = false;
    bool strict = false;
    int threads = 0;  // 0: the default of the format
    bool threadsGiven = false;
    std::string attributes;  // --attributes
    bool attributesGiven = false;
    double maxError = std::nan("");  // --max-error, NaN when not asked for
    std::string accuracy;            // --accuracy
    bool accuracyGiven = false;
    double maxTpu = std::nan("");    // --max-tpu, NaN when not asked for
    std::string crs;  // --crs
    bool crsGiven = false;
    std::string lasVersion = "1.4";  // --las-version
    bool lasVersionGiven = false;
    bool skipExisting = false;
};

// The format follows the output file's extension; --format only chooses for
// standard output and the default name, or agrees with the extension.
PointFormat chooseFormat(const TransformOptions& o, std::string& target) {
    PointFormat chosen = PointFormat::Ply;
    const bool named = !o.format.empty() && formatOfName(o.format, chosen);
    if (o.out.empty()) {
        target = defaultOutputName(o.scan, chosen, "-o");
        return chosen;
    }
    target = o.out;
    if (isStandardOutput(o.out)) return chosen;
    const PointFormat byName = formatOfOutput(o.out);
    if (named && chosen != byName)
        throw UsageError("--format " + o.format + " disagrees with the extension of " + o.out);
    return byName;
}

// A regular file at path itself, not through a link: an output --skip-existing keeps.
bool regularFileAt(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// What --skip-existing says of a cloud it keeps, and of the report beside it.
std::string keptWords(const std::string& cloud, const std::string& report) {
    std::string words = cloud + " kept (it exists)";
    if (report.empty()) return words;
    if (regularFileAt(report)) return words + ", and its report " + report;
    return words + "; " + report + " is not written without reading the scan";
}

// What a transform writes, settled from the options before any file is touched.
struct TransformPlan {
    std::string target;  // the output's name, "-" for standard output
    CloudOutput cloud;
};

TransformPlan planTransform(const TransformOptions& o) {
    TransformPlan plan;
    const PointFormat format = chooseFormat(o, plan.target);
    OutputOptions asked;
    if (o.attributesGiven) asked.attributes = o.attributes;
    if (!std::isnan(o.maxError)) asked.maxError = o.maxError;
    if (o.accuracyGiven) asked.accuracy = o.accuracy;
    if (!std::isnan(o.maxTpu)) asked.maxTpu = o.maxTpu;
    if (o.crsGiven) asked.crs = o.crs;
    if (o.lasVersionGiven) asked.lasVersion = o.lasVersion;
    if (isStandardOutput(plan.target) && format != PointFormat::Csv && ::isatty(STDOUT_FILENO) == 1)
        throw UsageError(std::string("not writing binary ") + formatName(format) +
                         " onto a terminal; give -o FILE or send standard output into a pipe or file");
    plan.cloud = cloudOutput(format, o.scan, asked, kCommandOptionNames);
    return plan;
}

// The scan opened and the library installed into it, once the files the library names
// after the scan's file entry are known to be no output of this run.
TransformJob openJob(const TransformOptions& o, const TransformPlan& plan, RunFiles& files) {
    return openCheckedJob(o.scan, settingsFor(plan.cloud, !o.noLog, o.interpolate, o.threadsGiven ? o.threads : 0),
                          files);
}

// Every point of the scan into writer, with the progress bar, and a note where fewer
// threads than --threads asked could read.
TransformResult readScan(const TransformOptions& o, TransformJob& job, PointWriter& writer) {
    Progress progress("transform", static_cast<std::uint64_t>(job.lines()), !o.quiet);
    TransformEvents events;
    events.progress = [&progress](std::uint64_t done) { progress.update(done); };
    events.read = [&](const TransformResult& r) {
        progress.finish();
        if (o.threadsGiven && !o.quiet && r.threadsRan < r.threadsWanted)
            std::fprintf(stderr, "transform: --threads %d: %s could be had (memory or address space), the output is the same\n",
                         o.threads, counted(r.threadsRan, "thread").c_str());
    };
    return job.run(writer, events);
}

// "transform: 12 lines, 480 points, ...": what was read, the sensors in use, the coverage
// (and with --accuracy the points' tpu) and the speed.
void printSummary(TransformJob& job, const TransformResult& result, const OutputFile& out, const std::string& tpu) {
    std::size_t containers = 0;
    long long elements = 0;
    for (const SensorExternBase* s : job.world().sensors) {
        if (s == nullptr || !s->use) continue;
        ++containers;
        elements += s->count;
    }
    const double seconds = result.seconds;
    std::fprintf(stderr, "transform: %s, %s, %s with %s in use, %s, %.3f s, %.0f points/s, written to %s\n",
                 counted(result.lines, "line").c_str(), counted(static_cast<long long>(result.points), "point").c_str(),
                 counted(static_cast<long long>(containers), "sensor container").c_str(),
                 counted(elements, "element").c_str(), (coverageSummary(result.report) + tpu).c_str(), seconds,
                 seconds > 0.0 ? static_cast<double>(result.points) / seconds : 0.0, out.displayName().c_str());
}

int runTransform(const TransformOptions& o) {
    // An input named as an output is wrong usage, kept or not.
    RunFiles files;
    files.standardError();
    files.inputScan(o.scan, !o.noLog);
    const TransformPlan plan = planTransform(o);
    const std::string& target = plan.target;
    files.output(target, "the output (-o)");
    if (!o.report.empty()) files.output(o.report, "the report (--report)");
    // The cloud decides what --skip-existing skips: its report stays with it.
    if (o.skipExisting && !isStandardOutput(target) && regularFileAt(target)) {
        if (!o.quiet) std::fprintf(stderr, "transform: %s\n", keptWords(target, o.report).c_str());
        return 0;
    }
    // Every output is opened before anything is read or written, the processing log included.
    // A cloud another run of a restarted batch put in place meanwhile is whole: kept too.
    OutputFile out(target, {o.force, o.out.empty(), o.skipExisting});
    std::optional<OutputFile> json;
    // A report without its cloud is what an earlier run left (--strict refused the cloud,
    // or the run stopped, or it is a file of the user's): --skip-existing keeps it, as it
    // keeps one that appears meanwhile, and replaces nothing this run did not write.
    if (!o.report.empty()) {
        if (o.skipExisting && regularFileAt(o.report)) {
            if (!o.quiet) std::fprintf(stderr, "transform: %s kept (it exists); this run's report is not written\n", o.report.c_str());
        } else {
            json.emplace(o.report, OutputRules{o.force, false, o.skipExisting});
        }
    }

    TransformJob job = openJob(o, plan, files);
    warnOfLog(job.world());
    ErrorLimit limit(plan.cloud.maxError, job.lines());
    ErrorLimit tpuLimit = ErrorLimit::ofTpu(plan.cloud.maxTpu, job.lines());
    TpuTally tpus;
    std::unique_ptr<PointWriter> writer = cloudWriter(plan.cloud, out, limit, tpuLimit);
    if (plan.cloud.accuracy)
        writer = checkingWriter(std::move(writer), [&tpus](int l, const ScanPoint* row, int n) { tpus.check(l, row, n); });
    const TransformResult result = readScan(o, job, *writer);

    // The report is written whatever it says: it tells why a cloud is not to be trusted.
    const qkworld::CorrectionReport& report = result.report;
    // LAS refuses a point that is not finite; PLY and CSV write it, with a warning.
    const std::string notFiniteWarning = result.notFinite.warning();
    const std::size_t warnings = report.problems.size() + (notFiniteWarning.empty() ? 0 : 1);
    // With --strict a warning keeps the cloud from being put in place, as a point above
    // --max-error does. A stream has received most of it already: it gets the rest, so a
    // reader never meets a cut cloud, and only the exit status tells.
    const bool strictRefusal = o.strict && warnings > 0;
    std::string failure;
    if (strictRefusal)
        failure = counted(warnings, "warning") + " with --strict";
    else if (plan.cloud.limited())
        failure = limit.words();
    if (failure.empty() && plan.cloud.tpuLimited()) failure = tpuLimit.words();
    if (!failure.empty())
        failure += out.isStream() ? ": the output is not to be used" : ": " + out.displayName() + " not written";
    if (json) {
        nlohmann::ordered_json j = reportJson(report);
        if (plan.cloud.limited()) j["max_error"] = limit.json();
        if (plan.cloud.tpuLimited()) j["max_tpu"] = tpuLimit.json();
        // The figures of the points' tpu, in total and for the one container that gave them their time.
        if (plan.cloud.accuracy) {
            const nlohmann::ordered_json t = tpuJson(tpus.figures());
            j["total"]["tpu"] = t;
            if (j["containers"].size() == 1) j["containers"][0]["tpu"] = t;
        }
        RunRecord run{o.scan, target, "written", failure, result.points, result.lines, result.notFinite.points()};
        if (!failure.empty())
            run.status = "failed";
        else if (o.skipExisting && !out.isStream() && regularFileAt(target))
            run.status = "kept";
        j["run"] = runJson(run);
        json->put(jsonText(j));
        json->put('\n');
        json->commit();
        if (json->kept() && !o.quiet)
            std::fprintf(stderr, "transform: %s kept (it appeared while the scan was read)\n", o.report.c_str());
    }
    // Otherwise the warnings follow a successful write.
    const auto warn = [&] {
        printWarnings(report);
        if (!notFiniteWarning.empty()) std::fprintf(stderr, "qkworld: warning: %s\n", notFiniteWarning.c_str());
    };
    if (!failure.empty()) {
        if (strictRefusal || !o.quiet) warn();
        if (out.isStream()) out.commit();
        throw Failure(failure);
    }
    out.commit();
    if (!o.quiet) warn();
    if (out.kept()) {
        if (!o.quiet) std::fprintf(stderr, "transform: %s kept (it appeared while the scan was read)\n", target.c_str());
        return 0;
    }
    if (!o.quiet) printSummary(job, result, out, plan.cloud.accuracy ? ", " + tpuSummary(tpus.figures()) : std::string());
    return 0;
}

}  // namespace

void addTransformCommand(CLI::App& app, int& exitCode) {
    auto o = std::make_shared<TransformOptions>();
    auto* cmd = app.add_subcommand(
        "transform", "Read every point of a scan through the library and write the points as PLY, CSV or LAS");
    cmd->add_option("SCAN", o->scan, "Scan file")->required();
    namesAFile(cmd->add_option("-o,--output", o->out,
                    "Output file, .ply, .csv or .las; \"-\" for standard output (default: SCAN with "
                    ".world.ply in place of its extension, .world.csv or .world.las with --format)"));
    cmd->add_option("--format", o->format,
                    "ply, csv or las: for standard output and the default name; with -o FILE it must agree with "
                    "the extension")
        ->check(CLI::IsMember({"ply", "csv", "las"}));
    cmd->add_flag("--no-log", o->noLog, "Do not write the processing log beside the scan");
    cmd->add_flag("-q,--quiet", o->quiet, "No progress bar, no summary and no warnings (--strict still acts on them)");
    cmd->add_flag("--force", o->force, kForceHelp);
    cmd->add_flag("--skip-existing", o->skipExisting,
                  "Keep an output file that exists, and its report, say so and exit 0 without reading the scan "
                  "(for batches that are started again), and one that appears while the scan is read; where the "
                  "output is missing, a report that exists is kept too: nothing this run did not write is replaced")
        ->excludes("--force");
    cmd->add_flag("--interpolate", o->interpolate,
                  "Give each point the pose interpolated in time between the samples around it, "
                  "not the nearest sample's");
    cmd->add_flag("--strict", o->strict,
                  "Exit 1 on any warning about the correction, and then do not put the output in place");
    namesAFile(cmd->add_option("--report", o->report, "Write the correction report as JSON to this file"));
    cmd->add_option("--attributes", o->attributes,
                    "time, error or time,error: each point's sync value (s) and estimated error (m, NaN where "
                    "unknown) after its colour: CSV columns after blue, PLY properties time (double) and error "
                    "(float), LAS error as float32 extra bytes (the time is LAS's GPS time); with --accuracy also "
                    "sigma_h, sigma_v (1 sigma, m) and tpu (m, 95% radius), float like the error")
        ->type_name("LIST")
        ->each([o](const std::string&) { o->attributesGiven = true; });
    cmd->add_option("--max-error", o->maxError,
                    "Exit 1 and put no output in place when a point's estimated error is above METRES or "
                    "unknown; the JSON report lists the lines")
        ->type_name("METRES")
        ->check(CLI::Validator([](std::string& text) { return maxErrorRefusal(text); }, ""));
    cmd->add_option("--accuracy", o->accuracy,
                    "The sensors' 1-sigma accuracy, any of position=H/V (m), heading=DEG, latency=S (between the "
                    "sensors' clock and the scan's), range=M[+PPM], lever=M (each axis); a term not given counts 0. "
                    "With it, --attributes takes sigma_h, sigma_v and tpu")
        ->type_name("LIST")
        ->each([o](const std::string&) { o->accuracyGiven = true; });
    cmd->add_option("--max-tpu", o->maxTpu,
                    "Exit 1 and put no output in place when a point's total propagated uncertainty (tpu) is above "
                    "METRES or unknown; needs --accuracy; the JSON report's max_tpu lists the lines")
        ->type_name("METRES")
        ->check(CLI::Validator([](std::string& text) { return maxErrorRefusal(text); }, ""));
    cmd->add_option("--crs", o->crs,
                    "Declare the coordinate system of the points, a definition PROJ understands (EPSG:32632, "
                    "a PROJ string, WKT): LAS records it as WKT, PLY as a comment")
        ->type_name("DEF")
        ->each([o](const std::string&) { o->crsGiven = true; });
    cmd->add_option("--las-version", o->lasVersion,
                    "1.4 (point format 7, a --crs as WKT) or 1.2 (point format 3, a --crs as GeoTIFF keys of its EPSG "
                    "code), for readers that stop at 1.2 or 1.3 (default: 1.4)")
        ->check(CLI::IsMember({"1.2", "1.4"}))
        ->each([o](const std::string&) { o->lasVersionGiven = true; });
    cmd->add_option("--threads", o->threads,
                    "Read ranges of lines on N threads at once, each with its own reader and world; the output "
                    "is the same byte for byte (default: the machine's cores for CSV, at most 4 for PLY and LAS, whose "
                    "writes to one file stop scaling there; 1 reads on this thread alone)")
        ->check(CLI::Range(1, kMaxThreads))
        ->each([o](const std::string&) { o->threadsGiven = true; });
    setHelpEnd(cmd,
               "CSV columns: line,pixel,x,y,z,red,green,blue. PLY: binary little-endian, x y z (double), "
               "red green blue (uchar), line pixel (int). LAS: 1.4, point format 7, 0.1 mm scale, GPS time = "
               "the point's sync value, extra bytes line and pixel (int32); .laz is not available. LAS reads the scan "
               "once; to standard output, a FIFO or a device its points wait in a temporary file in $TMPDIR "
               "(44 bytes a point, 48 with the error) and go out whole after the last.\n"
               "--attributes time,error (either or both, in the order asked) adds each point's sync value (s) "
               "and the error the report estimates for it (m, NaN where unknown): CSV columns after blue, PLY "
               "properties time (double) and error (float) after pixel, LAS error as a third extra bytes field "
               "(float32; the time is LAS's GPS time). --max-error METRES exits 1 and puts no output in place "
               "when a point's estimated error is above METRES or unknown; the JSON report's max_error gives "
               "the points and lines above it.\n"
               "--accuracy position=H/V,heading=DEG,latency=S,range=M[+PPM],lever=M states the sensors' 1-sigma "
               "accuracy; each point's covariance follows from it through the correction (the position, the "
               "heading times the point's horizontal arm, the latency times the velocity and turn, the range "
               "along the beam, the lever arm in each axis). sigma_h is the root mean square of the two "
               "horizontal sigmas, sigma_v the vertical sigma, tpu the radius holding the point's true place with "
               "95% probability plus the error from motion between samples (NaN where that is unknown). "
               "--max-tpu METRES refuses a cloud as --max-error does.\n"
               "--threads: where a thread, its reader or its buffers cannot be had (memory, address space), "
               "fewer threads read, down to one, to the same bytes; with --threads N given, a note on standard "
               "error says how many read.\n"
               "Binary output is not written onto a terminal.\n"
               "Problems of the correction (no configuration, points outside the samples' time span, samples "
               "dropped, gaps, ...) and points that are not finite (PLY, CSV; LAS refuses them) are \"qkworld: warning:\" lines on standard error; the summary gives the "
               "share of points within the samples' span and the error the motion between samples can cause "
               "(range noise, sensor accuracy, a fixed latency between the clocks, lever arm and mounting "
               "calibration are not in it).\n"
               "With --strict a warning (and with --max-error a point above it) exits 1 and leaves an output file "
               "unwritten; written to standard output, a FIFO or a device, the points have gone out in full and "
               "only the exit status tells.\n"
               "--las-version 1.2 writes LAS 1.2, point format 3 (34 bytes: the same integers, intensity, GPS time "
               "and RGB), for readers that stop at 1.2 or 1.3; line, pixel and --attributes error follow as the same "
               "extra bytes, described by the same extra bytes record (readers that know it read them, others skip "
               "them by the record length); at most 4294967295 points.\n"
               "--crs DEF: LAS gets DEF as OGC WKT (WKT 1, as LAS 1.4 readers take it) in the record "
               "LASF_Projection 2112, with the global encoding's WKT bit; without --crs neither. LAS 1.2 gets it as "
               "GeoTIFF keys (LASF_Projection 34735) of the EPSG code PROJ gives for it (and of a compound "
               "system's vertical part); one PROJ finds no code for is refused for 1.2. The points are in metres: a "
               "system whose axes are not (geographic degrees, feet) is refused. PLY gets a "
               "\"comment crs DEF\" line (line breaks and tabs as spaces, other bytes but printable ASCII as \\xHH). "
               "A definition PROJ does not know, one that would have PROJ open a file "
               "(+init=, grids) and a WKT too long for LAS are refused before any work; PROJ never uses the network.\n"
               "An existing output file is not overwritten unless --force is given; --skip-existing keeps it "
               "(and the --report file) and exits 0, and where the output is missing it runs and keeps a report "
               "that exists (a regular file), such as one an earlier run left whose cloud --strict refused: it "
               "replaces nothing this run did not write.\n",
               "qkworld transform scan.qks -o scan.world.las");
    cmd->callback([o, &exitCode] { exitCode = runGuarded([&] { return runTransform(*o); }); });
}

}  // namespace qkcli
