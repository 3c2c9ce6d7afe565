#pragma once
// Binary little-endian PLY: x y z (double), red green blue (uchar), line pixel (int).

#include <string>

#include "formats/PointWriter.h"
#include "output/ByteSink.h"

namespace qkcli {

class PlyWriter : public PointWriter {
public:
    // crs: the coordinate system's definition, written as a "comment crs" line; empty: none.
    PlyWriter(ByteSink& out, std::string crs) : out_(out), crs_(std::move(crs)) {}
    void begin(std::uint64_t points) override;
    void writeLine(int line, const ScanPoint* points, int count) override;
    std::unique_ptr<PointWriter> forRange(ByteSink& sink) const override;
    void appendRange(PointWriter&, const char* bytes, std::size_t size) override { out_.write(bytes, size); }

private:
    ByteSink& out_;
    std::string crs_;
};

}  // namespace qkcli
