// qkworld pps, lines, utm, enc: the services a host application calls directly.
#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "encoder/EncFile.h"
#include "gps/Geo2Utm.h"
#include "host/qks.h"
#include "sync/SyncPPS.h"
#include "tools/CliSupport.h"
#include "tools/Commands.h"

namespace qkcli {

namespace {

// Registers four subcommands, each with shared options and a callback that stores the status of
// one run function. The pulse and line listings refuse an existing output unless forced, let a
// SyncPPS collect the rows, and open the output after that. The grid conversion only computes and
// prints two numbers. The encoder command lists the files it expects, has the library write them,
// and then looks on disk to report what became of each. The two commands that walk a scan lend the
// reader a callback onto a local Progress and take it back afterwards.
const char* const kEncoderModel = "Ostrel 4721 Profilermode enc";

// ---- pps

struct PpsOptions {
    std::string file;
    std::string out;
    bool force = false;
};

// The overwrite check comes first, so a refused output costs no reading; the output itself is
// opened after the read, so an input that cannot be opened leaves it untouched.
int runPps(const PpsOptions& o) {
    const std::string target = o.out.empty() ? "-" : o.out;
    refuseOverwrite(target, o.force);

    // SyncPPS::Read answers false both for a file it cannot open and for one
    // without a pulse; only the first is an error, so look at the file first.
    struct stat st;
    if (::stat(o.file.c_str(), &st) != 0) throw CliError("cannot open " + o.file + ": " + errorText(errno));
    // On Linux fopen can open a directory for reading and only a later read fails, so the test
    // below would let it through. stat succeeded here and set no errno, hence the explicit EISDIR.
    if (S_ISDIR(st.st_mode)) throw CliError("cannot open " + o.file + ": " + errorText(EISDIR));
    // Opened and closed at once as a test of read permission, which stat does not need.
    if (std::FILE* f = std::fopen(o.file.c_str(), "rb")) {
        std::fclose(f);
    } else {
        throw CliError("cannot open " + o.file + ": " + errorText(errno));
    }

    qkworld::SyncPPS pps;
    // The result is not used, since false may just mean no pulse; the note further down tests the
    // pulse list itself.
    pps.Read(widen(o.file));

    OutputFile out(target);
    out.put("index,time,latitude,longitude,extra\n");
    for (const qkworld::SyncPPSPuls& p : pps.pulses) out.putCsvRow(p.index, {p.time, p.latitude, p.longitude, p.extra});
    out.commit();
    if (pps.pulses.empty())
        std::fprintf(stderr, "qkworld: note: %s holds no pulse (no line with four fields)\n", o.file.c_str());
    return 0;
}

// ---- lines

struct LinesOptions {
    std::string scan;
    std::string out;
    bool force = false;
    bool quiet = false;
};

// Line callback that only moves the progress bar while a library call walks the scan.
void progressOnLine(QKSLinebyline*, void* context, std::int32_t line) {
    static_cast<Progress*>(context)->update(static_cast<std::uint64_t>(line) + 1);
}

int runLines(const LinesOptions& o) {
    const std::string target = o.out.empty() ? "-" : o.out;
    refuseOverwrite(target, o.force);
    ReaderPtr reader = openScan(o.scan);
    const int recordSize = reader->scanInfo.lineRecordSize;
    // Checked before the walk starts: a record of 72 bytes passes, one of 71 is refused.
    if (recordSize < 72)
        throw CliError(o.scan + ": line records are " + std::to_string(recordSize) +
                       " bytes, shorter than the 72 that hold a GPS position");

    Progress progress("lines", static_cast<std::uint64_t>(reader->Lines()), !o.quiet);
    reader->lineCallback = progressOnLine;
    reader->lineContext = &progress;
    qkworld::SyncPPS pps;
    pps.Sync(reader.get(), qkworld::SyncPPSParam());
    // Cleared because lineContext points to a local Progress, which is destroyed before the
    // reader; a later line callback would reach a dead object.
    reader->lineCallback = nullptr;
    progress.finish();

    OutputFile out(target);
    out.put("line,time,latitude,longitude,easting,northing\n");
    // The rows come from the lines SyncPPS collected, which can be fewer than the scan has; the
    // summary therefore gives both counts.
    for (const qkworld::SyncPPSPuls& p : pps.lines)
        out.putCsvRow(p.line, {p.time, p.latitude, p.longitude, p.easting, p.northing});
    out.commit();
    if (!o.quiet)
        std::fprintf(stderr, "lines: %d lines, %zu with a line record, written to %s\n", reader->Lines(),
                     pps.lines.size(), out.displayName().c_str());
    return 0;
}

// ---- utm

struct UtmOptions {
    double latitude = 0.0;
    double longitude = 0.0;
    double centralMeridian = 0.0;
    bool grs80 = false;
    int precision = 3;
};

// Fixed-point text with the given decimals; a value that rounds to zero has no minus sign.
std::string fixed(double value, int decimals) {
    // Large enough for any double: the biggest has 309 digits before the point, and with a sign, a
    // point, the 12 decimals that --precision allows and the final null it takes 324 bytes.
    char buf[400];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, value);
    std::string text = buf;
    // With 3 decimals -0.0004 prints as "-0.000"; nothing but zeros and the point follows the
    // sign, so it becomes "0.000". "-0.001" keeps its sign.
    if (!text.empty() && text[0] == '-' && text.find_first_not_of("0.", 1) == std::string::npos) text.erase(0, 1);
    return text;
}

int runUtm(const UtmOptions& o) {
    double easting = 0.0;
    double northing = 0.0;
    const auto system = o.grs80 ? qkworld::gps::GRS80 : qkworld::gps::WGS84;
    if (!qkworld::gps::geo2utm(o.latitude, o.longitude, o.centralMeridian, easting, northing, system))
        throw CliError("the conversion refused the reference system");
    std::printf("%s %s\n", fixed(easting, o.precision).c_str(), fixed(northing, o.precision).c_str());
    return 0;
}

// A number option that must be finite and lie within [low, high].
CLI::Validator degrees(double low, double high) {
    return CLI::Validator(
        [low, high](std::string& text) -> std::string {
            char* end = nullptr;
            // strtod sets errno on a range error but does not clear it on success, so an old value
            // would look like a failure.
            errno = 0;
            double v = std::strtod(text.c_str(), &end);
            // The first test catches text with no number at all, the second one with something
            // left over, such as "12x".
            if (end == text.c_str() || *end != '\0') return "not a number: " + text;
            // strtod also reads "nan" and "inf". They must be refused before the range test,
            // because both comparisons with NaN are false and would let it pass.
            if (!std::isfinite(v) || errno == ERANGE) return "not a finite number: " + text;
            if (v < low || v > high) return text + " is outside " + realText(low) + " to " + realText(high);
            return {};
        },
        "DEGREES");
}

// ---- enc

struct EncOptions {
    std::string scan;
    std::string suffix;
    bool quiet = false;
};

int runEnc(const EncOptions& o) {
    ReaderPtr reader = openScan(o.scan);
    // A missing model or a missing name becomes an empty string, because building a std::string
    // from a null pointer is undefined.
    const std::string model = reader->model != nullptr && reader->model->Name() != nullptr ? reader->model->Name() : "";
    const bool encoderModel = model == kEncoderModel;

    // The library names each encoder file and keeps one that exists; decide
    // before the call which files it will write.
    struct Target {
        std::string scanFile;
        std::string encFile;
        bool existed = false;
    };
    std::vector<Target> targets;
    for (int i = reader->files.firstFile; i < reader->files.fileCount; ++i) {
        Target t;
        qksdll::FileName name = reader->files[i].name;
        t.scanFile = name.c_str();
        // For run1.qks and the suffix _a this gives run1_a.enc. It has to match the name
        // MakeEncFile uses, since the result is looked up under it.
        name.RemoveExt(".qks");
        name += o.suffix;
        name += ".enc";
        t.encFile = name.c_str();
        struct stat st;
        // Recorded before the library call: afterwards a kept file and a new one could not be told
        // apart.
        t.existed = ::stat(t.encFile.c_str(), &st) == 0;
        targets.push_back(std::move(t));
    }

    if (encoderModel) {
        Progress progress("enc", static_cast<std::uint64_t>(reader->Lines()), !o.quiet);
        reader->lineCallback = progressOnLine;
        reader->lineContext = &progress;
        MakeEncFile(reader.get(), o.suffix);
        // Cleared inside the block, because the Progress it uses ends with the block while the
        // reader lives on.
        reader->lineCallback = nullptr;
    }

    std::vector<std::string> failed;
    for (const Target& t : targets) {
        struct stat st;
        // The order of the tests matters: with another model nothing was attempted, and a file
        // that existed earlier would also pass the last stat and be called written.
        if (!encoderModel)
            std::printf("skipped  %s (model \"%s\", not \"%s\")\n", t.scanFile.c_str(), model.c_str(), kEncoderModel);
        else if (t.existed)
            std::printf("kept     %s (it existed)\n", t.encFile.c_str());
        else if (::stat(t.encFile.c_str(), &st) == 0)
            std::printf("written  %s\n", t.encFile.c_str());
        else {
            std::printf("failed   %s\n", t.encFile.c_str());
            // Collected instead of thrown at once, so that the remaining scan files still get
            // their line. Three failures end as the first name and "(and 2 more)".
            failed.push_back(t.encFile);
        }
    }
    if (targets.empty()) std::printf("no scan files listed in %s\n", o.scan.c_str());
    if (!failed.empty()) {
        std::string message = "cannot write " + failed.front();
        if (failed.size() > 1) message += " (and " + std::to_string(failed.size() - 1) + " more)";
        throw CliError(message);
    }
    return 0;
}

}  // namespace

// Each block has its own options object, kept alive by its callback. exitCode is captured by
// reference and must outlive the parsing.
void addServiceCommands(CLI::App& app, int& exitCode) {
    {
        auto o = std::make_shared<PpsOptions>();
        auto* cmd = app.add_subcommand(
            "pps", "Read a PPS file and list its pulses as CSV: index,time,latitude,longitude,extra");
        cmd->add_option("FILE", o->file, "PPS file")->required();
        cmd->add_option("-o,--output", o->out, "Output CSV file (default: standard output)");
        cmd->add_flag("--force", o->force, kForceHelp);
        cmd->footer("An existing output file is not overwritten unless --force is given.\n");
        cmd->callback([o, &exitCode] { exitCode = runGuarded([&] { return runPps(*o); }); });
    }
    {
        auto o = std::make_shared<LinesOptions>();
        auto* cmd = app.add_subcommand(
            "lines", "List the per-line GPS records of a scan as CSV: line,time,latitude,longitude,easting,northing");
        cmd->add_option("SCAN", o->scan, "Scan file")->required();
        cmd->add_option("-o,--output", o->out, "Output CSV file (default: standard output)");
        cmd->add_flag("--force", o->force, kForceHelp);
        cmd->add_flag("-q,--quiet", o->quiet, "No progress bar and no summary");
        cmd->footer("An existing output file is not overwritten unless --force is given.\n");
        cmd->callback([o, &exitCode] { exitCode = runGuarded([&] { return runLines(*o); }); });
    }
    {
        auto o = std::make_shared<UtmOptions>();
        auto* cmd = app.add_subcommand(
            "utm", "Convert latitude and longitude to Transverse Mercator grid coordinates: prints EASTING NORTHING");
        cmd->add_option("LAT", o->latitude, "Latitude in degrees, north positive")
            ->required()
            ->check(degrees(-90.0, 90.0));
        // Only the latitude is held to its natural range; a longitude such as 370 is let through
        // to the conversion.
        cmd->add_option("LON", o->longitude, "Longitude in degrees, east positive")
            ->required()
            ->check(degrees(-1e6, 1e6));
        cmd->add_option("LON0", o->centralMeridian, "Central meridian in degrees")
            ->required()
            ->check(degrees(-1e6, 1e6));
        cmd->add_flag("--grs80", o->grs80, "GRS 80 ellipsoid instead of WGS 84");
        cmd->add_option("--precision", o->precision, "Decimals of the metres (default 3)")->check(CLI::Range(0, 12));
        cmd->footer("Example: qkworld utm 50 12 9 prints 32714984.237 5542944.012\n");
        cmd->callback([o, &exitCode] { exitCode = runGuarded([&] { return runUtm(*o); }); });
    }
    {
        auto o = std::make_shared<EncOptions>();
        auto* cmd = app.add_subcommand(
            "enc", "Write the encoder files of a scan and say per scan file: written, kept or skipped");
        cmd->add_option("SCAN", o->scan, "Scan file")->required();
        // The suffix is pasted into a path, so a slash in it would point to another directory.
        cmd->add_option("--suffix", o->suffix, "Text between the scan file's base name and .enc")
            ->check(CLI::Validator(
                [](std::string& s) { return s.find('/') == std::string::npos ? std::string() : "must not contain '/'"; },
                "TEXT"));
        cmd->add_flag("-q,--quiet", o->quiet, "No progress bar");
        cmd->footer("An encoder file that exists is kept as it is.\n");
        cmd->callback([o, &exitCode] { exitCode = runGuarded([&] { return runEnc(*o); }); });
    }
}

}  // namespace qkcli
