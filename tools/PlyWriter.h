#pragma once
// Binary little-endian PLY: x y z (double), red green blue (uchar), line pixel (int).

#include "tools/PointWriter.h"

namespace qkcli {

class PlyWriter : public PointWriter {
public:
    explicit PlyWriter(OutputFile& out) : out_(out) {}
    void begin(std::uint64_t points) override;
    void writeLine(int line, const ScanPoint* points, int count) override;

private:
    OutputFile& out_;
};

}  // namespace qkcli
