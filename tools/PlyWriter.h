#pragma once
// Binary little-endian PLY: x y z (double), red green blue (uchar), line pixel (int).

#include "tools/PointWriter.h"

namespace qkcli {

class PlyWriter : public PointWriter {
public:
    explicit PlyWriter(ByteSink& out) : out_(out) {}
    void begin(std::uint64_t points) override;
    void writeLine(int line, const ScanPoint* points, int count) override;
    std::unique_ptr<PointWriter> forRange(ByteSink& sink) const override;

private:
    ByteSink& out_;
};

}  // namespace qkcli
