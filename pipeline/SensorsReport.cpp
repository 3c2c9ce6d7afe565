/*
 * Shows how the library itself read the sensor configuration beside a scan: as the correction
 * report in JSON, as a CSV table of the merged elements, or as text. Both entry points first call
 * install, which opens the scan and attaches the world, and then draw on that world's findings,
 * containers and coverage report. The text view goes through the findings sensor by sensor, then
 * the combined container, and gathers on the way a list of problems that it prints after the
 * report.
 */
#include "pipeline/SensorsReport.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "common/Errors.h"
#include "common/Text.h"
#include "formats/CsvWriter.h"
#include "formats/ReportOutput.h"
#include "host/qks.h"
#include "output/FileSafety.h"
#include "pipeline/ScanOpen.h"
#include "sensors/SensorDataMatrix.h"
#include "sensors/SensorExternBase.h"
#include "sensors/SensorKinds.h"
#include "sensors/config/ConfigFindings.h"
#include "sensors/config/ConfigReader.h"
#include "world/DynamicWorld.h"

namespace qkcli {

namespace {

using sensors_detail::ConfigFindings;
using sensors_detail::SensorSeen;

// The scan opened, the library installed (without a log) and the configuration's name.
struct Installed {
    ReaderPtr reader;
    // Not owned: it is destroyed when reader closes, so nothing that points into the world may
    // outlive this struct.
    DynamicWorld* world = nullptr;
    std::string config;
};

// The configuration is looked for after the install because the world makes its name from the
// reader's current file name. Callers get a world that is not null, or a Failure.
Installed install(const std::string& scan) {
    Installed in;
    in.reader = openScan(scan);
    in.world = DynamicInstall(in.reader.get(), false);
    if (in.world == nullptr) throw Failure(installRefusal(scan, *in.reader));
    in.config = narrow(in.world->createSensorFileName(in.reader->CurrentFileNameW()));
    struct stat st;
    // stat follows links, so a link to a regular file passes, while a directory of that name
    // counts as no configuration.
    if (::stat(in.config.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        throw Failure("no sensor configuration beside " + scan + " (looked for " + in.config + ")");
    return in;
}

// The second is padded by hand because realText decides its digits: 9, 5 and 7.5 give "09:05:",
// then "0", then the text of 7.5. A negative or NaN second gets no zero.
std::string timeOfDay(int hour, int minute, double second) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%02d:%02d:", hour, minute);
    return buf + (second < 10.0 && second >= 0.0 ? "0" : std::string()) + realText(second);
}

// The first few indices, "..." when there are more.
std::string indexList(const std::vector<std::int64_t>& indices, std::int64_t total) {
    std::string text;
    const std::size_t shown = std::min<std::size_t>(indices.size(), 8);
    for (std::size_t i = 0; i < shown; ++i) text += (i ? ", " : "") + std::to_string(indices[i]);
    // total may exceed the indices that were kept: 3 kept of 12 are all shown and still followed
    // by "...", and 9 kept of 9 show the first 8.
    if (total > static_cast<std::int64_t>(shown)) text += ", ...";
    return text;
}

// Null when the container has no sample array or poseElementOf finds no element in the sample, so
// callers test each result. i must lie below the container's count.
const SensorDataMatrix* elementAt(const SensorExternBase& c, int i) {
    return sensors_detail::poseElementOf(c.samples != nullptr ? c.samples[i] : nullptr);
}

void writeElementsCsv(const DynamicWorld& world) {
    OutputFile out("-");
    TableRows rows(out);
    rows.text("index,sync,x,y,z,angle,flag,show");
    for (const SensorExternBase* c : world.sensors) {
        if (c == nullptr) continue;
        // The index column is the place within its own container: it starts again at 0 for the
        // next one, and samples without an element leave gaps in it.
        for (int i = 0; i < c->count; ++i) {
            const SensorDataMatrix* e = elementAt(*c, i);
            if (e == nullptr) continue;
            double m[16];
            e->matrix.GetTRMatrix4x4(m);
            rows.integer(i);
            // The matrix lies row by row with the translation in the fourth column, so entries 3,
            // 7 and 11 are x, y and z.
            for (double v : {e->syncValue, m[3], m[7], m[11]}) rows.real(v);
            if (e->poseAngle != SensorDataMatrix::kPoseUnset)
                rows.real(static_cast<double>(e->poseAngle));
            else
                rows.word("");  // no angle given
            rows.integer(e->flag);
            rows.integer(e->show ? 1 : 0);
            rows.endRow();
        }
    }
    out.commit();
}

// "AngleZ, PosXYZ or Flag": the ids of the sensor kinds.
std::string kindNames() {
    // The first id is tested for before the last, so a table with a single kind would give that id
    // alone, without " or ".
    std::string names;
    for (int k = 0; k < sensors_detail::kKindCount; ++k)
        names += std::string(k == 0 ? "" : k + 1 == sensors_detail::kKindCount ? " or " : ", ") +
                 sensors_detail::kSensorKinds[k].id;
    return names;
}

void printSensor(int number, const SensorSeen& v) {
    // The texts come from the configuration: shown printable, so that each stays on its line.
    std::printf("sensor %d: %s\n", number, v.id.empty() ? "(no id)" : printable(v.id).c_str());
    // A sensor of an unknown kind ends here, since its use, unit, sync and samples have no effect
    // on an ignored sensor.
    if (!v.known) {
        std::printf("  ignored:     its id is not %s\n", kindNames().c_str());
        return;
    }
    if (!v.hasUse)
        std::printf("  in use:      yes (no use element)\n");
    else
        std::printf("  in use:      %s (use \"%s\")\n", v.inUse ? "yes" : "no", printable(v.useText).c_str());
    const sensors_detail::UnitWord& unit = sensors_detail::unitOf(v.unit);
    if (!v.hasUnit)
        std::printf("  unit:        none given (code 0)\n");
    else
        std::printf("  unit:        \"%s\" = %s (code %d, %s)\n", printable(v.unitWord).c_str(), unit.name, unit.code,
                    unit.effect);
    if (!v.resolution.empty()) std::printf("  resolution:  %s\n", printable(v.resolution).c_str());
    if (!v.hasSync)
        std::printf("  sync:        none (no time base of its own)\n");
    else if (v.syncType == "time")
        std::printf("  sync:        time, sensor time 0 at %s\n", timeOfDay(v.hour, v.minute, v.second).c_str());
    else
        std::printf("  sync:        \"%s\" (only \"time\" gives a time base)\n", printable(v.syncType).c_str());
    std::printf("  samples:     %lld", static_cast<long long>(v.samples));
    // The samples line is put together from optional pieces and closed by the newline at the end.
    // The sync range needs at least one sample, as firstSync and lastSync describe nothing
    // otherwise.
    if (v.samples > 0) std::printf(", sync %s to %s", realText(v.firstSync).c_str(), realText(v.lastSync).c_str());
    if (v.blocks == 0) std::printf(" (no data block with id \"%s\")", printable(v.id).c_str());
    if (v.blocks > 1) std::printf(" (the last of %d data blocks with this id)", v.blocks);
    if (v.withoutSync > 0) std::printf(", %lld without a sync value", static_cast<long long>(v.withoutSync));
    std::printf("\n");
}

// The combined container: elements, time base, pulse window, flags; the problems
// the report leaves to this view go into drops.
void printCombined(const SensorExternBase* combined, const ConfigFindings& found, const SensorSeen* first,
                   std::vector<std::string>& drops) {
    std::printf("combined container:\n");
    if (combined == nullptr) {
        std::printf("  none: the library failed to read the configuration (its processing log says why)\n");
        return;
    }
    const sensors_detail::PulseSeen& pulse = found.pulse;
    std::printf("  elements:    %d%s\n", combined->count,
                first != nullptr ? (" (from " + first->id + ", the first sensor in use)").c_str() : "");
    // The order of the tests decides: an active pulse that gives the time wins over a sensor's
    // time of day. The time of day needs both a sync source in the container and a first sensor to
    // take the clock time from; with the source alone only "time" can be said.
    std::string timeBase;
    if (pulse.active && pulse.useTime)
        timeBase = "pulse (the first point of the line where the pulse counter first changes gets sync " +
                   realText(pulse.start) + ")";
    else if (combined->syncSource != nullptr && first != nullptr)
        timeBase = "time of day (sensor time 0 at " + timeOfDay(first->hour, first->minute, first->second) + ")";
    else if (combined->syncSource != nullptr)
        timeBase = "time";
    else
        timeBase = "none";
    std::printf("  time base:   %s\n", timeBase.c_str());
    std::printf("  time offset: %s s\n", realText(combined->syncOffset).c_str());
    // A block that is present but not active prints why it was ignored, so that it is not mistaken
    // for a configuration without one.
    if (pulse.active)
        std::printf("  pulse window: sync %s to %s, show %s, use time %s\n", realText(pulse.start).c_str(),
                    realText(pulse.stop).c_str(), pulse.show ? "yes" : "no", pulse.useTime ? "yes" : "no");
    else if (pulse.present)
        std::printf("  pulse window: none (the sensorSync block is ignored: %s)\n", pulse.why.c_str());
    else
        std::printf("  pulse window: none\n");
    int flagged = 0;
    int shown = 0;
    std::vector<std::int64_t> unordered;
    for (int i = 0; i < combined->count; ++i) {
        const SensorDataMatrix* e = elementAt(*combined, i);
        if (e == nullptr) continue;
        if (e->flag == 1) ++flagged;
        // Counts a part of flagged: a shown element whose flag is not 1 is left out, so the second
        // figure in the line below never exceeds the first.
        if (e->flag == 1 && e->show) ++shown;
        const SensorDataMatrix* prev = i > 0 ? elementAt(*combined, i - 1) : nullptr;
        // The negated comparison also catches a NaN on either side, which a plain "less than"
        // would let through; equal values are in order. Sync values 1, 2, 2, 1.5 list index 3
        // only. An element after a sample without one is not compared.
        if (prev != nullptr && !(e->syncValue >= prev->syncValue)) unordered.push_back(i);
    }
    std::printf("  flagged:     %s, %d of them highlight their points\n", counted(flagged, "element").c_str(), shown);
    if (!unordered.empty())
        drops.push_back("sync values out of ascending order at " + plural(unordered.size(), "element") + " " +
                        indexList(unordered, static_cast<std::int64_t>(unordered.size())) +
                        ": the nearest-sample search may pick the wrong sample");
    if (combined->syncSource == nullptr)
        drops.push_back("the combined container has no time base: its samples correct no point");
}

// The refusals are thrown ahead of the first printf, so a configuration the library did not read
// leaves nothing on standard output.
void printText(const Installed& in, const qkworld::CorrectionReport& report) {
    const ConfigFindings& found = in.world->configFindings();
    const std::string& config = in.config;
    using sensors_detail::kMaxAttributes;
    using sensors_detail::kMaxNesting;
    if (found.cannotRead) throw Failure("cannot read " + config);
    // nulByte is negative when there is none. A NUL byte is named in place of the nesting or
    // attribute limit when one of these was exceeded too; by itself it does not end the report
    // here.
    if ((found.tooDeep || found.tooManyAttributes) && found.nulByte >= 0)
        throw Failure(config + ": a NUL byte at line " + std::to_string(found.nulLine) + ", column " +
                       std::to_string(found.nulColumn) + " (byte " + std::to_string(found.nulByte) +
                       "), which no XML text holds; the library does not read it");
    if (found.tooDeep)
        throw Failure(config + ": elements nested deeper than " + std::to_string(kMaxNesting) +
                       " levels; the library does not read it");
    if (found.tooManyAttributes)
        throw Failure(config + ": an element with more than " + std::to_string(kMaxAttributes) +
                       " attributes; the library does not read it");

    std::printf("configuration: %s\n", printable(config).c_str());
    if (found.xmlError)
        std::printf("  XML error at row %d, column %d: %s (the library reads what parsed)\n", found.xmlErrorRow,
                    found.xmlErrorColumn, found.xmlErrorDesc.c_str());
    if (found.tooManySensors)
        std::printf("  more than %d sensors merge samples of their own; the library does not read it\n",
                    sensors_detail::kMaxMergingSensors);
    if (!found.hasSensors) std::printf("  no \"sensors\" element\n");
    if (!found.hasDatas) std::printf("  no \"datas\" element\n");
    int number = 0;
    const SensorSeen* first = nullptr;
    for (const SensorSeen& v : found.sensors) {
        printSensor(++number, v);
        // Points into the world's findings, so it holds while in does. If several sensors were
        // marked, the last would be kept.
        if (v.fixesContainer) first = &v;
    }

    std::vector<std::string> drops;
    // Only the front container is described. An empty list reaches printCombined as null, which it
    // reports as a configuration that could not be read.
    printCombined(in.world->sensors.empty() ? nullptr : in.world->sensors.front(), found, first, drops);
    for (const SensorSeen& v : found.sensors) {
        // firstMismatched may hold fewer indices than mismatched counts, so the full count goes
        // along and indexList can add its "...".
        if (v.mismatched > 0)
            drops.push_back(v.id + ": " + counted(v.mismatched, "sample") +
                            " not merged, the sync value differs (index " +
                            indexList(v.firstMismatched, v.mismatched) + ")");
        if (v.beyond > 0)
            drops.push_back(v.id + ": " + counted(v.beyond, "sample") +
                            " beyond the first sensor's " + std::to_string(first != nullptr ? first->samples : 0) +
                            " ignored");
    }
    printReportText(report);
    if (!drops.empty()) std::printf("dropped without a word:\n");
    // The entries carry ids from the configuration as they stand there; they are made printable
    // here, once for the whole list, so each stays on its line.
    for (const std::string& d : drops) std::printf("  %s\n", printable(d).c_str());
}

}  // namespace

nlohmann::ordered_json sensorsJson(const std::string& scan) {
    const Installed in = install(scan);
    return reportJson(in.world->coverageReport());
}

std::size_t printSensors(const std::string& scan, const std::string& format, bool quiet) {
    const Installed in = install(scan);
    // Taken before the format is chosen, so that every format returns the same number of problems,
    // even CSV, which prints none of them.
    const qkworld::CorrectionReport report = in.world->coverageReport();
    if (format == "json") {
        OutputFile out("-");
        out.put(jsonText(reportJson(report)));
        out.put('\n');
        out.commit();
    } else if (format == "csv") {
        writeElementsCsv(*in.world);
        // The table then has nothing but its heading. The note goes to standard error to keep the
        // CSV on standard output readable by programs.
        if (in.world->sensors.empty() && !quiet)
            std::fprintf(stderr, "qkworld: note: the library could not read %s; no elements\n", in.config.c_str());
    } else {
        printText(in, report);
    }
    return report.problems.size();
}

}  // namespace qkcli
