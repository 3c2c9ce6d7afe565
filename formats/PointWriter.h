#pragma once
// One output format of the points that transform delivers: a header, the points
// line by line, and whatever the format puts after the last point.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "formats/CoordinateSystem.h"
#include "host/qks.h"

class DynamicWorld;
class SensorExternBase;

namespace qkcli {

class ByteSink;

// One point as the reader delivered it, with the sync value the library gave it
// (NaN where the point has none) and, when asked for, its estimated error in metres
// and its propagated uncertainty (1-sigma horizontal and vertical, 95% radius).
struct ScanPoint {
    double x = 0.0, y = 0.0, z = 0.0;
    QKrgb colour;
    double time = 0.0;
    double error = std::numeric_limits<double>::quiet_NaN();
    double sigmaH = std::numeric_limits<double>::quiet_NaN();
    double sigmaV = std::numeric_limits<double>::quiet_NaN();
    double tpu = std::numeric_limits<double>::quiet_NaN();
};

// A figure per point written after the colour (--attributes).
enum class PointAttribute { Time, Error, SigmaH, SigmaV, Tpu };

// Its name as --attributes, CSV, PLY, LAS and Python give it ("time", "sigma_h", ...).
const char* attributeName(PointAttribute a);
// The point's figure of that attribute.
inline double attributeValue(const ScanPoint& s, PointAttribute a) {
    switch (a) {
        case PointAttribute::Time: return s.time;
        case PointAttribute::Error: return s.error;
        case PointAttribute::SigmaH: return s.sigmaH;
        case PointAttribute::SigmaV: return s.sigmaV;
        case PointAttribute::Tpu: return s.tpu;
    }
    return s.time;
}

// The estimated error as a float that is not below it: rounding to the nearest float
// could make a bound smaller than the error it bounds. NaN stays NaN.
inline float errorAsFloat(double error) {
    const float f = static_cast<float>(error);
    return f < error ? std::nextafter(f, std::numeric_limits<float>::infinity()) : f;
}

// The smallest box around a cloud; empty while no point was added.
struct PointBounds {
    double min[3] = {0.0, 0.0, 0.0};
    double max[3] = {0.0, 0.0, 0.0};
    bool empty = true;

    void add(double x, double y, double z) {
        const double v[3] = {x, y, z};
        for (int i = 0; i < 3; ++i) {
            if (empty || v[i] < min[i]) min[i] = v[i];
            if (empty || v[i] > max[i]) max[i] = v[i];
        }
        empty = false;
    }
};

class PointWriter {
public:
    virtual ~PointWriter() = default;
    // Called once before the first point with the number of points to come.
    virtual void begin(std::uint64_t points) = 0;
    // The points of one line, pixel 0 first.
    virtual void writeLine(int line, const ScanPoint* points, int count) = 0;
    // Called once after the last line.
    virtual void end() {}
    // A writer of the same format and settings whose points go into sink: a range of
    // lines written apart from the rest, to follow the lines before it in the output.
    // Only its writeLine is called.
    virtual std::unique_ptr<PointWriter> forRange(ByteSink& sink) const = 0;
    // Puts what range (a forRange writer of this one) wrote, size bytes at bytes, after
    // the lines before it, and makes range ready for another range.
    virtual void appendRange(PointWriter& range, const char* bytes, std::size_t size) = 0;
    // The threads end() may use for what it does after the last line (1 unless given).
    virtual void setThreads(int) {}

    // The attributes each point carries after its colour, in this order; before begin.
    void setAttributes(const std::vector<PointAttribute>& attributes) { attributes_ = attributes; }
    const std::vector<PointAttribute>& attributes() const { return attributes_; }

protected:
    std::vector<PointAttribute> attributes_;
};

// A writer that takes every line in order on one thread, such as one that fills arrays
// in memory: it writes no range apart, and forRange and appendRange throw logic_error.
class SerialPointWriter : public PointWriter {
public:
    std::unique_ptr<PointWriter> forRange(ByteSink& sink) const override;
    void appendRange(PointWriter& range, const char* bytes, std::size_t size) override;
};

enum class PointFormat { Ply, Csv, Las };

// "ply", "csv" or "las".
const char* formatName(PointFormat f);
// The format of a name as formatName gives it; false for any other name.
bool formatOfName(const std::string& name, PointFormat& f);
// The format of an output file by its extension, in any case; throws UsageError for
// .laz and for any other extension.
PointFormat formatOfOutput(const std::string& path);

// The output beside a scan: its name with ".world.ply" (.csv, .las) in place of its extension.
// A scan read from a stream (/dev/stdin, a pipe) has no folder for one: UsageError, whose
// words tell to name one with nameIt ("-o").
std::string defaultOutputName(const std::string& scan, PointFormat f, const std::string& nameIt);

// The first container in use with a time base: its sync value is a point's time.
const SensorExternBase* timedContainer(const DynamicWorld& world);

// What a cloud declares besides its points.
struct CloudDescription {
    std::string source;  // the scan the points come from, named in messages
    std::string crs;     // the coordinate system as the user defined it; empty: none declared
    std::string crsWkt;  // the same as OGC WKT
    EpsgCodes crsEpsg;   // the same as EPSG codes, for LAS 1.2
    int lasMinor = 4;    // LAS 1.4 (point format 7) or 1.2 (point format 3)
};

// description declaring definition, as a cloud of format records it (LAS of
// description.lasMinor); throws UsageError "OPTION: why" (option names what set it,
// "--crs") where PROJ does not know it or format cannot record it (CSV declares none).
void declareCoordinateSystem(CloudDescription& description, PointFormat format, const std::string& definition,
                             const std::string& option = "--crs");

// The writer of format, writing into out.
std::unique_ptr<PointWriter> makePointWriter(PointFormat format, ByteSink& out,
                                             const CloudDescription& description = {});

}  // namespace qkcli
