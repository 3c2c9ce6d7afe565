// qkworld info: what a scan file holds and whether the library handles it, as text or JSON.
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include <CLI/CLI.hpp>

#include "cli/CliSupport.h"
#include "cli/Commands.h"
#include "cli/Usage.h"
#include "formats/PointWriter.h"
#include "formats/ReportOutput.h"
#include "sensors/ScannerTypes.h"
#include "standin/ScanData.h"

namespace qkcli {

namespace {

// What info shows, gathered in one pass over the file without keeping its lines.
class ScanSummary : public qks::ScanVisitor {
public:
    // Copied whole in head(), because points() needs the matrix and the way mode, and the result
    // is printed after the read has ended. head() therefore has to come before the first points().
    qks::ScanHead scan;
    std::size_t lines = 0;
    std::size_t linesWithRecord = 0;
    // Milliseconds, with a meaning only when linesWithRecord is above 0. The stamp may wrap
    // between the two: from 4294967000 to 704, span() takes the difference modulo 2^32, which is
    // 1000 ms, and gives 1.0 s instead of a negative time.
    std::uint32_t firstStamp = 0;
    std::uint32_t lastStamp = 0;
    PointBounds scanner;
    PointBounds world;  // through the scan's world matrix, and the way in way mode

    void head(const qks::ScanHead& h, std::size_t lineCount) override {
        scan = h;
        lines = lineCount;
    }
    // The way is kept even for a line without a record, since points() is not given one and reads
    // way_. This relies on line() being called before points() for the same line.
    void line(std::size_t, const std::uint8_t* record, double way) override {
        way_ = way;
        if (record == nullptr) return;
        // The stamp is the four bytes at offset 8 of the record, copied with memcpy because a byte
        // pointer need not be aligned for a 32-bit read.
        std::uint32_t stamp = 0;
        std::memcpy(&stamp, record + 8, sizeof stamp);
        // Lines without a record have returned above, so firstStamp comes from the first line that
        // has one. A single record sets both stamps to the same value, and the span is 0.
        if (linesWithRecord++ == 0) firstStamp = stamp;
        lastStamp = stamp;
    }
    void points(std::size_t, const qks::ScanPoint* points, std::size_t count) override {
        // The matrix is stored row by row with the translation in m[3], m[7] and m[11]; the way is
        // added to world x after it. With an identity matrix, way mode on and a way of 2.5, the
        // point (1, 2, 3) gives world (3.5, 2, 3), while the scanner bounds take it unchanged.
        const auto& m = scan.worldMatrix;
        const double way = scan.wayMode ? way_ : 0.0;
        for (std::size_t i = 0; i < count; ++i) {
            const qks::ScanPoint& p = points[i];
            scanner.add(p.x, p.y, p.z);
            world.add(m[0] * p.x + m[1] * p.y + m[2] * p.z + m[3] + way, m[4] * p.x + m[5] * p.y + m[6] * p.z + m[7],
                      m[8] * p.x + m[9] * p.y + m[10] * p.z + m[11]);
        }
    }

    // Seconds from the first to the last line stamp, the difference taken modulo 2^32.
    double span() const { return static_cast<double>(static_cast<std::uint32_t>(lastStamp - firstStamp)) / 1000.0; }

private:
    double way_ = 0.0;
};

struct InfoOptions {
    std::string path;
    std::string format = "text";
    bool quiet = false;
};

// The reason the library would refuse the scan, empty when it handles it.
std::string refusalOf(const qks::ScanHead& scan) {
    // The loop goes on after a match, so of two entries with key 18 the later value counts.
    // Without a header the check gets a null pointer and not a 0, which keeps "no header" apart
    // from "header without key 18".
    long key18 = 0;
    bool hasKey18 = false;
    for (const auto& [key, value] : scan.longKeys)
        if (key == 18) {
            key18 = value;
            hasKey18 = true;
        }
    // A missing key 18 reads as 0, as the library reads it.
    return scanner_types::refusal(scan.typeCode, scan.hasHeader ? &key18 : nullptr, hasKey18);
}

// Empty bounds become JSON null, as there is no smallest or largest point to give. Otherwise json
// turns the pairs that start with a string into an object, and the three plain numbers into an
// array.
nlohmann::json boundsJson(const PointBounds& b) {
    if (b.empty) return nullptr;
    return {{"min", {b.min[0], b.min[1], b.min[2]}}, {"max", {b.max[0], b.max[1], b.max[2]}}};
}

void printJson(const std::string& shown, const ScanSummary& s) {
    const qks::ScanHead& h = s.scan;
    nlohmann::json j;
    j["scan"] = shown;
    j["scanner_type"] = scanner_types::typeOfCode(h.typeCode);
    j["type_code"] = h.typeCode;
    j["scanner_type_word"] = h.scannerType;
    j["model"] = h.modelName;
    j["lines"] = s.lines;
    j["points_per_line"] = h.pixelsPerLine;
    // Widened first, so that the product is formed in 64 bits: 70,000 lines of 100,000 points are
    // 7,000,000,000, more than 32 bits hold.
    j["points"] = static_cast<std::uint64_t>(s.lines) * h.pixelsPerLine;
    j["record_size"] = h.lineRecordSize;
    j["way_mode"] = h.wayMode;
    if (h.hasHeader) {
        // Started as arrays so that a header without keys prints [] and not null, which stands for
        // no header at all. A list of key and value entries also keeps a key that occurs twice.
        nlohmann::json longs = nlohmann::json::array(), doubles = nlohmann::json::array();
        for (const auto& [key, value] : h.longKeys) longs.push_back({{"key", key}, {"value", value}});
        for (const auto& [key, value] : h.doubleKeys) doubles.push_back({{"key", key}, {"value", value}});
        j["header"] = {{"long", longs}, {"double", doubles}};
    } else {
        j["header"] = nullptr;
    }
    j["first_file"] = h.firstFile;
    j["files"] = nlohmann::json::array();
    for (const qks::ScanFileEntry& f : h.files)
        j["files"].push_back({{"name", f.name}, {"lines", f.lineCount}, {"first_line", f.firstLine}});
    // Without a record both stamps still hold their initial 0, which would read like a real time,
    // so the whole block is null.
    if (s.linesWithRecord == 0)
        j["line_times"] = nullptr;
    else
        j["line_times"] = {{"lines_with_record", s.linesWithRecord},
                           {"first_stamp_ms", s.firstStamp},
                           {"last_stamp_ms", s.lastStamp},
                           {"span_s", s.span()}};
    j["bounds"] = {{"scanner", boundsJson(s.scanner)}, {"world", boundsJson(s.world)}};
    const std::string reason = refusalOf(h);
    j["handled"] = reason.empty();
    j["unhandled_reason"] = reason.empty() ? nlohmann::json(nullptr) : nlohmann::json(reason);
    OutputFile out("-");
    out.put(jsonText(j));
    out.put('\n');
    out.commit();
}

std::string boundsText(const PointBounds& b) {
    if (b.empty) return "none (no points)";
    return "x " + realText(b.min[0]) + " to " + realText(b.max[0]) + ", y " + realText(b.min[1]) + " to " +
           realText(b.max[1]) + ", z " + realText(b.min[2]) + " to " + realText(b.max[2]);
}

void printText(const std::string& shown, const ScanSummary& s) {
    const qks::ScanHead& scan = s.scan;
    const std::uint32_t type = scanner_types::typeOfCode(scan.typeCode);
    // Names are the file's bytes: shown printable, so that each stays on its line.
    std::printf("scan:            %s\n", printable(shown).c_str());
    std::printf("scanner type:    %" PRIu32 " (type code %" PRIu32 " = 0x%08" PRIX32 ", scanner type word %" PRIu32
                ")\n",
                type, scan.typeCode, scan.typeCode, scan.scannerType);
    std::printf("model:           %s\n", scan.modelName.empty() ? "(no name)" : printable(scan.modelName).c_str());
    std::printf("lines:           %zu\n", s.lines);
    std::printf("points per line: %" PRIu32 "\n", scan.pixelsPerLine);
    std::printf("record size:     %" PRIu32 " bytes\n", scan.lineRecordSize);
    std::printf("way mode:        %s\n", scan.wayMode ? "on" : "off");

    if (!scan.hasHeader) {
        std::printf("header:          none\n");
    } else {
        std::printf("header:          %s, %s\n",
                    counted(scan.longKeys.size(), "long key").c_str(),
                    counted(scan.doubleKeys.size(), "double key").c_str());
        for (const auto& [key, value] : scan.longKeys) std::printf("  long %" PRId32 " = %" PRId32 "\n", key, value);
        for (const auto& [key, value] : scan.doubleKeys)
            std::printf("  double %" PRId32 " = %s\n", key, realText(value).c_str());
    }

    if (scan.files.empty()) {
        std::printf("scan files:      none listed (the reader takes %s itself, all %zu lines)\n",
                    printable(shown).c_str(), s.lines);
    } else {
        std::printf("scan files:      %zu (first file %" PRIu32 ")\n", scan.files.size(), scan.firstFile);
        for (std::size_t i = 0; i < scan.files.size(); ++i) {
            const qks::ScanFileEntry& f = scan.files[i];
            std::printf("  %zu  %s  lines %" PRIu32 "  first line %" PRIu32 "\n", i, printable(f.name).c_str(),
                        f.lineCount, f.firstLine);
        }
    }
    if (s.linesWithRecord == 0)
        std::printf("line times:      none (no line has a record)\n");
    else
        std::printf("line times:      %s s over %s with a record (stamps %" PRIu32 " to %" PRIu32 " ms)\n",
                    realText(s.span()).c_str(), counted(s.linesWithRecord, "line").c_str(),
                    s.firstStamp, s.lastStamp);
    std::printf("bounds, scanner: %s\n", boundsText(s.scanner).c_str());
    std::printf("bounds, world:   %s\n", boundsText(s.world).c_str());

    const std::string reason = refusalOf(scan);
    if (reason.empty())
        std::printf("handled:         yes\n");
    else
        std::printf("handled:         no: %s\n", reason.c_str());
}

// A scan that the library would refuse is still a result here: the reason is printed and the
// function returns 0. A file that cannot be read ends in a Failure instead.
int runInfo(const InfoOptions& o) {
    requireStandardOutput();  // where the result goes
    // "-" reads descriptor 0 itself: reopening /dev/stdin fails on a socket and waits on
    // a FIFO whose writer has gone.
    const bool fromStdin = o.path == "-";
    RunFiles files;
    files.standardError();
    files.standardOutput();
    files.input(o.path, "the scan");
    const std::string file = fromStdin ? "standard input" : o.path;
    const std::string shown = file;
    ScanSummary summary;
    std::string message;
    // The visitor fills summary during this call, so it is complete only when the call returns
    // QKS_OK; nothing of it is printed before that check.
    const qks::qkserr_t read = fromStdin ? qks::VisitScanDescriptor(STDIN_FILENO, file, summary, message)
                                         : qks::VisitScanFile(file, summary, message);
    if (read != qks::QKS_OK) {
        if (message.empty()) message = "cannot be read as a scan";
        const std::string prefix = file + ": ";
        // The name is put in front again below, so it is cut here if the message already starts
        // with it: for scan.qks, "scan.qks: too short" becomes "too short" and is thrown with the
        // name once.
        if (message.compare(0, prefix.size(), prefix) == 0) message = message.substr(prefix.size());
        throw Failure(shown + ": " + message);
    }
    if (o.format == "json")
        printJson(shown, summary);
    else
        printText(shown, summary);
    return 0;
}

}  // namespace

void addInfoCommand(CLI::App& app, int& exitCode) {
    auto o = std::make_shared<InfoOptions>();
    auto* cmd = app.add_subcommand("info", "Show what a scan file holds and whether the library handles it");
    cmd->add_option("SCAN", o->path, "Scan file, \"-\" for standard input")->required();
    cmd->add_option("--format", o->format, "text or json (keys in docs/formats.md)")
        ->check(CLI::IsMember({"text", "json"}));
    cmd->add_flag("-q,--quiet", o->quiet, "Accepted for symmetry; info prints only its result");
    setHelpEnd(cmd,
               "Reads the file once without keeping its lines. World bounds: the points through the scan's own "
               "world matrix (and the way in way mode), without the sensors.\n",
               "qkworld info scan.qks --format json");
    // The callback runs during parsing, after this function has returned, so it holds its own
    // share of the options that the parser fills. exitCode is held by reference and must outlive
    // the parse.
    cmd->callback([o, &exitCode] { exitCode = runGuarded([&] { return runInfo(*o); }); });
}

}  // namespace qkcli
