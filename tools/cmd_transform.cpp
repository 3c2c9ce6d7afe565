// qkworld transform: every point of a scan as the library delivers it, as PLY or CSV.
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "host/qks.h"
#include "sensors/SensorExternBase.h"
#include "tools/CliSupport.h"
#include "tools/Commands.h"
#include "tools/PointWriter.h"
#include "tools/ReportOutput.h"
#include "world/DynamicWorld.h"

namespace qkcli {

namespace {

struct TransformOptions {
    std::string scan;
    std::string out;
    std::string format;  // "ply", "csv" or empty
    std::string report;  // --report FILE.json, empty when not asked for
    bool noLog = false;
    bool quiet = false;
    bool force = false;
    bool interpolate = false;
    bool strict = false;
};

// The extension of the file-name part, lower case, with its dot; empty when there is none.
std::string extensionOf(const std::string& path) {
    const std::string::size_type slash = path.rfind('/');
    const std::string::size_type nameStart = slash == std::string::npos ? 0 : slash + 1;
    const std::string::size_type dot = path.rfind('.');
    // A dot before the name or at its very start does not begin an extension: "run.1/scan" and
    // "dir/.scan" both give an empty string, while "dir/Scan.QKS" gives ".qks".
    if (dot == std::string::npos || dot <= nameStart) return {};
    std::string ext = path.substr(dot);
    // Only ASCII letters are changed, independent of the locale, and the length stays the same,
    // which replaceExtension relies on.
    for (char& c : ext) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return ext;
}

// SCAN with the extension of its file-name part replaced by replacement.
std::string replaceExtension(const std::string& path, const std::string& replacement) {
    // Only the length of the extension is used, so the path keeps its own case: "dir/Scan.QKS"
    // with ".world.ply" becomes "dir/Scan.world.ply".
    const std::string ext = extensionOf(path);
    return path.substr(0, path.size() - ext.size()) + replacement;
}

// An explicit --format wins over the file name, so "-o a.csv --format ply" writes PLY. Standard
// output has no extension and falls to PLY.
PointFormat chooseFormat(const TransformOptions& o) {
    if (o.format == "csv") return PointFormat::Csv;
    if (o.format == "ply") return PointFormat::Ply;
    if (!o.out.empty() && extensionOf(o.out) == ".csv") return PointFormat::Csv;
    return PointFormat::Ply;
}

// Control runs from the overwrite checks through the line loop to the report, and only then to
// out.commit(). Each throw before that point leaves the cloud uncommitted.
int runTransform(const TransformOptions& o) {
    const PointFormat format = chooseFormat(o);
    const std::string target =
        !o.out.empty() ? o.out : replaceExtension(o.scan, format == PointFormat::Csv ? ".world.csv" : ".world.ply");
    // Refuse before anything is written, the processing log included.
    refuseOverwrite(target, o.force);
    // The report is tested here as well, so that an existing one stops the run before the points
    // are read rather than after.
    if (!o.report.empty()) refuseOverwrite(o.report, o.force);

    ReaderPtr reader = openScan(o.scan);
    DynamicWorld* world = DynamicInstall(reader.get(), !o.noLog);
    if (world == nullptr) throw CliError(installRefusal(o.scan, *reader));
    // Both settings are made before the first line is read, because the points are read in the
    // loop below and the report is taken from the same world afterwards.
    world->setInterpolation(o.interpolate);
    world->setReport(true);

    QKSLinebyline* r = reader.get();
    const int lines = r->Lines();
    const int pixels = r->Pixel();
    // Each factor is widened before the multiplication: 100000 lines of 50000 pixels are
    // 5000000000 points, more than a 32-bit int holds.
    const std::uint64_t expected = static_cast<std::uint64_t>(lines) * static_cast<std::uint64_t>(pixels);

    OutputFile out(target);
    const std::unique_ptr<PointWriter> writer = makePointWriter(format, out);
    // The writer is told the number of points before it gets one, so the count must hold; the
    // comparison after the loop makes sure of it.
    writer->begin(expected);

    Progress progress("transform", static_cast<std::uint64_t>(lines), !o.quiet);
    const auto start = std::chrono::steady_clock::now();
    std::uint64_t points = 0;
    int linesRead = 0;
    // One buffer for all lines; ReadPoint refills each element before the row is written.
    std::vector<ScanPoint> row(static_cast<std::size_t>(pixels));
    // The reader gives the number of the line it stands on, and -1 ends the loop, also at once
    // when there is no first line.
    for (int line = r->SkipTo(0, false); line != -1; line = r->Skip(1)) {
        // ReadPoint's result only says whether the line had a record; the point is delivered either way.
        for (int p = 0; p < pixels; ++p) {
            ScanPoint& s = row[static_cast<std::size_t>(p)];
            r->ReadPoint(p, s.x, s.y, s.z, s.colour);
        }
        writer->writeLine(line, row.data(), pixels);
        points += static_cast<std::uint64_t>(pixels);
        progress.update(static_cast<std::uint64_t>(++linesRead));
    }
    progress.finish();
    // A short or long read throws before end() and commit(), so an announced count that does not
    // match is never committed.
    if (points != expected)
        throw CliError(o.scan + ": the reader delivered " + std::to_string(points) + " points of " +
                       std::to_string(expected));
    writer->end();
    // The time covers reading, formatting and the writer's end, but not the report or the commit.
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    // The report is written whatever it says: it tells why a cloud is not to be trusted.
    const qkworld::CorrectionReport report = world->correctionReport();
    if (!o.report.empty()) {
        // Committed before the --strict test, so the JSON is there even when the cloud is then
        // held back.
        OutputFile json(o.report);
        json.put(reportJson(report).dump(2));
        json.put('\n');
        json.commit();
    }
    // With --strict a warning keeps the cloud from being put in place (standard output
    // has already received it). Otherwise the warnings follow a successful write.
    const std::size_t warnings = report.problems.size();
    // The warnings are printed here even with --quiet, since they explain the failure. Without
    // --strict, --quiet suppresses them and the exit code stays 0.
    if (o.strict && warnings > 0) {
        printWarnings(report);
        throw CliError(std::to_string(warnings) + " warning" + (warnings == 1 ? "" : "s") + " with --strict: " +
                       (out.displayName() == "standard output" ? "the output is not to be used"
                                                                : out.displayName() + " not written"));
    }
    out.commit();
    if (!o.quiet) printWarnings(report);

    if (!o.quiet) {
        // Counts only containers in use, so the summary can name fewer than the world holds. An
        // empty slot in the list is skipped.
        std::size_t containers = 0;
        long long elements = 0;
        for (const SensorExternBase* s : world->sensors) {
            if (s == nullptr || !s->use) continue;
            ++containers;
            elements += s->count;
        }
        std::fprintf(stderr,
                     "transform: %d lines, %llu points, %zu sensor container%s with %lld element%s in use, "
                     "%s, %.3f s, %.0f points/s, written to %s\n",
                     linesRead, static_cast<unsigned long long>(points), containers, containers == 1 ? "" : "s",
                     elements, elements == 1 ? "" : "s", coverageSummary(report).c_str(), seconds,
                     seconds > 0.0 ? static_cast<double>(points) / seconds : 0.0, out.displayName().c_str());
    }
    return 0;
}

}  // namespace

void addTransformCommand(CLI::App& app, int& exitCode) {
    auto o = std::make_shared<TransformOptions>();
    auto* cmd = app.add_subcommand(
        "transform", "Read every point of a scan through the library and write the points as PLY or CSV");
    cmd->add_option("SCAN", o->scan, "Scan file")->required();
    cmd->add_option("-o,--output", o->out,
                    "Output file, \"-\" for standard output (default: SCAN with .world.ply in place of its "
                    "extension, .world.csv with --format csv)");
    cmd->add_option("--format", o->format, "ply or csv (default: from the output's extension, else ply)")
        ->check(CLI::IsMember({"ply", "csv"}));
    cmd->add_flag("--no-log", o->noLog, "Do not write the processing log beside the scan");
    cmd->add_flag("-q,--quiet", o->quiet, "No progress bar, no summary and no warnings (--strict still acts on them)");
    cmd->add_flag("--force", o->force, kForceHelp);
    cmd->add_flag("--interpolate", o->interpolate,
                  "Give each point the pose interpolated in time between the samples around it, "
                  "not the nearest sample's");
    cmd->add_flag("--strict", o->strict,
                  "Exit 1 on any warning about the correction, and then do not put the output in place");
    cmd->add_option("--report", o->report, "Write the correction report as JSON to this file");
    cmd->footer(
        "CSV columns: line,pixel,x,y,z,red,green,blue. PLY: binary little-endian, x y z (double), "
        "red green blue (uchar), line pixel (int).\n"
        "Problems of the correction (no configuration, points outside the samples' time span, samples "
        "dropped, gaps, ...) are \"qkworld: warning:\" lines on standard error; the summary gives the "
        "share of points within the samples' span and the estimated error bound.\n"
        "With --strict a warning exits 1 and leaves an output file unwritten; written to standard output, "
        "the points have gone out in full and only the exit status tells.\n"
        "An existing output file is not overwritten unless --force is given.\n");
    // runGuarded's result goes to the caller's exitCode, which is captured by reference and must
    // outlive the parsing; the options are kept alive by the copied shared_ptr.
    cmd->callback([o, &exitCode] { exitCode = runGuarded([&] { return runTransform(*o); }); });
}

}  // namespace qkcli
