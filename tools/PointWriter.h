#pragma once
// One output format of the points that transform delivers: a header, the points
// line by line, and whatever the format puts after the last point.

#include <cstdint>
#include <memory>
#include <string>

#include "host/qks.h"

namespace qkcli {

class OutputFile;

// One point as the reader delivered it.
struct ScanPoint {
    double x = 0.0, y = 0.0, z = 0.0;
    QKrgb colour;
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
};

enum class PointFormat { Ply, Csv };

// The writer of format, writing into out.
std::unique_ptr<PointWriter> makePointWriter(PointFormat format, OutputFile& out);

}  // namespace qkcli
