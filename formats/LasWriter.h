#pragma once
// ASPRS LAS 1.4, point data record format 7, or LAS 1.2, point format 3: x, y, z as
// scaled integers, intensity, GPS time, RGB, and the scan line and pixel as two extra
// bytes fields (int32), with the estimated error as a third (float) when asked for.
// LAS 1.4 records a coordinate system as WKT, LAS 1.2 as GeoTIFF keys of its EPSG codes.

#include <algorithm>
#include <cstddef>
#include <memory>
#include <string>

#include "formats/CoordinateSystem.h"
#include "formats/LasHeader.h"
#include "formats/PointWriter.h"

namespace qkcli {

class ScratchFile;

// The longest WKT a LAS record holds: its length is 16 bits, the terminating zero included.
constexpr std::size_t kLasMaxWkt = 65534;

// Why a LAS file of version 1.minor cannot record crs; empty when it can.
std::string lasCrsRefusal(const CoordinateSystem& crs, int minor);

// Scale and offset of one axis: value = offset + scale * integer.
struct LasAxis {
    double scale = 0.0001;
    double offset = 0.0;
    // value as the file stores it and a reader gets it back: offset + scale * integer.
    double stored(double value) const;
};

// The finest scale of 0.1 mm times a power of ten that holds [low, high] in int32
// around an offset of whole metres. Throws Failure naming the axis ("x", "y", "z")
// and the range when no finite scale and offset hold it, or low and high stored are
// not finite.
LasAxis chooseLasAxis(const char* axis, double low, double high);

// The header holds the scale and offset, chosen from the bounds of all points, and a
// point's integers depend on them. So each point is first written as a record of the
// same size that holds its coordinates as doubles, and end() turns the records into
// their final form where they lie: in place in a file, or, for a stream, from a
// scratch file that the stream then receives whole, header first.
class LasWriter : public PointWriter {
public:
    // description: the scan, for messages, the LAS version and the coordinate system
    // (none without crsWkt). Throws Failure when the version cannot record the system.
    LasWriter(ByteSink& out, CloudDescription description);
    ~LasWriter() override;
    void begin(std::uint64_t points) override;
    void writeLine(int line, const ScanPoint* points, int count) override;
    void end() override;
    // A range's records are written as this writer's are, its bounds and points counted.
    std::unique_ptr<PointWriter> forRange(ByteSink& sink) const override;
    void appendRange(PointWriter& range, const char* bytes, std::size_t size) override;
    // The records are finished on up to threads threads.
    void setThreads(int threads) override { threads_ = std::max(1, threads); }

private:
    std::size_t extraFloats() const;  // the attributes but the time, each a float32 extra bytes field
    bool legacy() const { return description_.lasMinor < 4; }  // LAS 1.2
    std::size_t recordSize() const;  // of a final record
    std::size_t wideSize() const;    // of a record before its scale is known
    // The header of the points written so far, with the axes' scales and offsets.
    LasHeader header(const LasAxis* axes) const;
    std::string sourcePrefix() const;  // "SCAN: ", or nothing without a source
    std::string legacyCountRefusal(std::uint64_t points) const;
    // Turns every record into its final form: read back from fd after headerBytes, and
    // written there again; from the scratch file, and written to the stream, for fd -1.
    void finishAll(const LasAxis* axes, int fd, std::size_t headerBytes);

    ByteSink& out_;
    CloudDescription description_;
    std::unique_ptr<ScratchFile> spool_;  // for a stream only
    PointBounds bounds_;
    std::uint64_t points_ = 0;
    int threads_ = 1;
    std::string buffer_;  // one line's records
};

}  // namespace qkcli
