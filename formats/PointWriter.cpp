/*
 * Maps format and attribute names to their enums and back, picks the format and name of an output
 * file, and creates the writer for it. A coordinate system goes into the CloudDescription through
 * declareCoordinateSystem before makePointWriter receives that description. Input that cannot be
 * honoured ends in a UsageError naming the path or option, while asking a serial writer for a
 * range is a programming error and throws logic_error.
 */
#include "formats/PointWriter.h"

#include <filesystem>
#include <stdexcept>

#include "common/Errors.h"
#include "common/SafeFile.h"
#include "formats/CsvWriter.h"
#include "formats/LasWriter.h"
#include "formats/PlyWriter.h"
#include "sensors/SensorExternBase.h"
#include "world/DynamicWorld.h"

namespace qkcli {

std::unique_ptr<PointWriter> SerialPointWriter::forRange(ByteSink&) const {
    throw std::logic_error("a serial point writer writes no range apart: read its scan on one thread");
}

void SerialPointWriter::appendRange(PointWriter&, const char*, std::size_t) {
    throw std::logic_error("a serial point writer writes no range apart: read its scan on one thread");
}

// parseAttributes matches the user's words against these names, so a change here also changes what
// the option accepts.
const char* attributeName(PointAttribute a) {
    switch (a) {
        case PointAttribute::Time: return "time";
        case PointAttribute::Error: return "error";
        case PointAttribute::SigmaH: return "sigma_h";
        case PointAttribute::SigmaV: return "sigma_v";
        case PointAttribute::Tpu: return "tpu";
    }
    return "time";
}

const char* formatName(PointFormat f) {
    return f == PointFormat::Csv ? "csv" : f == PointFormat::Las ? "las" : "ply";
}

// For an unknown name f is left as it was.
bool formatOfName(const std::string& name, PointFormat& f) {
    if (name == "ply") f = PointFormat::Ply;
    else if (name == "csv") f = PointFormat::Csv;
    else if (name == "las") f = PointFormat::Las;
    else return false;
    return true;
}

PointFormat formatOfOutput(const std::string& path) {
    // The extension of the file-name part, lower case, with its dot.
    std::string ext = std::filesystem::path(path).extension().string();
    // Only A to Z are lowered, whatever the locale: "cloud.LAS" gives ".las".
    for (char& c : ext) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    PointFormat f = PointFormat::Ply;
    // Tested ahead of the general refusal so that the user is told what to do instead.
    if (ext == ".laz")
        throw UsageError(path + ": LAZ compression is not available; write .las and compress it with another tool");
    // The size test comes first because substr(1) throws on an empty extension; it also refuses a
    // lone dot. A file named just ".ply" counts as having no extension.
    if (ext.size() < 2 || !formatOfName(ext.substr(1), f))
        throw UsageError(path + ": unknown output extension \"" + ext +
                         "\" (the format follows the extension: .ply, .csv or .las)");
    return f;
}

std::string defaultOutputName(const std::string& scan, PointFormat f, const std::string& nameIt) {
    // The default lies beside the scan, and a stream has no place: /dev/stdin.world.ply.
    if (qkworld_detail::isStream(scan))
        throw UsageError(scan + " is a stream, with no folder for a default output: name one with " + nameIt);
    // Only the last extension is replaced: "dir/a.b.scan" becomes "dir/a.b.world.ply".
    return std::filesystem::path(scan).replace_extension(std::string(".world.") + formatName(f)).string();
}

// The order of world.sensors decides where several qualify; null is returned where none does, and
// the caller must allow for it.
const SensorExternBase* timedContainer(const DynamicWorld& world) {
    for (const SensorExternBase* s : world.sensors)
        if (s != nullptr && s->use && s->syncSource != nullptr) return s;
    return nullptr;
}

std::unique_ptr<PointWriter> makePointWriter(PointFormat format, ByteSink& out,
                                             const CloudDescription& description) {
    switch (format) {
        case PointFormat::Csv:
            return std::make_unique<CsvWriter>(out);
        case PointFormat::Las:
            return std::make_unique<LasWriter>(out, description);
        case PointFormat::Ply:
            break;
    }
    // PLY leaves the switch by break, so this return also serves as the fallback and no path ends
    // without a writer.
    return std::make_unique<PlyWriter>(out, description.crs);
}

// The description is changed only after the last refusal, so a throw leaves it as it was.
void declareCoordinateSystem(CloudDescription& description, PointFormat format, const std::string& definition,
                             const std::string& option) {
    if (format == PointFormat::Csv)
        throw UsageError(option + ": a CSV file cannot declare a coordinate system; write .las or .ply");
    const CoordinateSystem crs = coordinateSystem(definition, option);
    // lasMinor is read here, so the LAS version must be chosen before this call.
    const std::string refusal = format == PointFormat::Las ? lasCrsRefusal(crs, description.lasMinor) : "";
    if (!refusal.empty()) throw UsageError(option + ": " + refusal);
    description.crs = crs.definition;
    description.crsWkt = crs.wkt;
    description.crsEpsg = crs.epsg;
}

}  // namespace qkcli
