#pragma once
// CSV points: line,pixel,x,y,z,red,green,blue, one row per point.

#include "tools/PointWriter.h"

namespace qkcli {

class CsvWriter : public PointWriter {
public:
    explicit CsvWriter(OutputFile& out) : out_(out) {}
    void begin(std::uint64_t points) override;
    void writeLine(int line, const ScanPoint* points, int count) override;

private:
    OutputFile& out_;
};

}  // namespace qkcli
